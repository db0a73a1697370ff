// Money amounts: printed amount tokens into signed cents and back.
//
// Every amount in the system is a signed 64-bit count of cents. Reading accepts the forms bank
// statements print: grouping separators, the currency signs $, £ and €, a minus before or
// after, parentheses, and a trailing CR (credit, always positive) or DR (debit, negative).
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
// separator, 3 or more fraction digits, 14 or more integer digits. A CR suffix makes the
// amount positive whatever other sign markers it has; otherwise any minus sign, parentheses or
// DR make it negative (several markers do not cancel). A token without a decimal separator is
// read as whole units ("7" is 700 cents).
std::optional<std::int64_t> parse_amount_cents(std::string_view token, bool decimal_comma);

// The amounts of one text line, in reading order. Only white-space separated tokens that hold
// the decimal separator of the mode ("." or ",") are considered, so dates without it, check
// numbers and bare integers never count as amounts.
std::vector<std::int64_t> find_amounts_in_line(std::string_view line, bool decimal_comma);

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
