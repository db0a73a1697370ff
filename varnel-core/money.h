// Money amounts: printed amount tokens into signed cents and back.
//
// Every amount in the system is a signed 64-bit count of cents. Reading accepts the forms bank
// statements print: grouping separators (also an apostrophe, 1'320.75), the currency signs $,
// £ and €, a sign before (also apart from the amount, "- 12.00") or after ("45.00-", "45.00+"),
// parentheses, a trailing CR (credit, always positive) or DR (debit, negative), and leader dots
// run into the amount ("........45.00").
// At most 13 digits before the decimal separator and 2 after it are read, so no reading can
// overflow. The decimal mode is decided once per document (see decimal_comma_vote):
// decimal_comma false reads 1,234.56; true reads 1.234,56.
//
// Pure functions without state; readers never fail loudly, they return nothing instead.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// Reads one printed amount token (surrounding white space allowed) as cents. Returns nothing
// when the token is not an amount: no digit, letters or inner spaces, a second decimal
// separator, 3 or more fraction digits, 14 or more integer digits, an apostrophe that does not
// stand between a digit and a group of three whole digits, and, with decimal_comma false, a
// comma followed by one or two final digits ("12,5", "0,50": a decimal comma, never 125.00 or
// 50.00). A leading run of two or more dots or ellipsis characters (leader dots) is skipped. A
// CR suffix makes the amount positive whatever other sign markers it has; otherwise any minus
// sign, parentheses or DR make it negative (several markers do not cancel). A sign may be
// followed by blanks ("+ 154,00"), and a final '+' reads as a final '-' does, with the other
// sign. A token without a decimal separator is read as whole units ("7" is 700 cents).
std::optional<std::int64_t> parse_amount_cents(std::string_view token, bool decimal_comma);

// The amounts of one text line, in reading order. Only white-space separated tokens that hold
// the decimal separator of the mode ("." or ",") are considered, so dates without it, check
// numbers and bare integers never count as amounts. A token of a lone "-" or "+" right before
// such a token is its sign ("Closing balance - 12.00" gives -1200).
std::vector<std::int64_t> find_amounts_in_line(std::string_view line, bool decimal_comma);

// Whether `text` reads as an amount with a decimal point, or with a decimal comma when it holds
// a comma and no point ("12,50", "0,5"), which the point reading refuses but which is money all
// the same. For the questions asked whatever a document's separator is: does a row hold money,
// is a text a figure rather than a description. (Both readings of every text would take a
// dotted date, 02.02.2024, for an amount.)
bool reads_as_money(std::string_view text);

// A text that ends in leader dots and an amount: "Card purchase ........45.00" is the label
// "Card purchase" and the amount "45.00" (views into the text, trimmed; the label may be
// empty). Only an amount that reads_as_money and holds a '.' or ',' counts, so a contents line
// ending in a page number is no such text. Nothing when the text has no run of leader dots (two
// or more full stops or ellipsis characters) followed by such an amount and nothing else.
struct LeaderDotsSplit {
  std::string_view label;
  std::string_view amount;
};
std::optional<LeaderDotsSplit> split_at_leader_dots(std::string_view text);

// Where a row's words became cells: each cell that split_at_leader_dots splits becomes two, its
// label and its amount (one, the amount, when the label is empty), so the amount stands in a
// cell of its own as it would have without the dots. Other cells are left as they are.
void split_cells_at_leader_dots(std::vector<std::string>& cells);

// Decides a document's decimal mode from its white-space separated tokens: true (decimal
// comma) only when more tokens end in ",dd" than in ".dd" (after sign, parenthesis and
// currency characters are stripped from both ends, with at least one digit before the
// separator). Ties and documents without votes give false. Both overloads behave the same.
bool decimal_comma_vote(std::span<const std::string_view> tokens);
bool decimal_comma_vote(std::span<const std::string> tokens);

// The same vote counted one token at a time, for callers that walk their tokens themselves
// rather than collect them: decimal_comma() after every token was added equals
// decimal_comma_vote of those tokens.
class DecimalVote {
 public:
  void add(std::string_view token);
  bool decimal_comma() const { return comma_votes_ > dot_votes_; }

 private:
  int dot_votes_ = 0;
  int comma_votes_ = 0;
};

// Cents as money text: optional "-", whole units without grouping, ".", two cent digits
// (0 -> "0.00", -5 -> "-0.05", 123456789 -> "1234567.89"). Handles the most negative value.
std::string format_cents(std::int64_t cents);

}  // namespace varnel
