#include "varnel-core/money.h"

#include <algorithm>

#include "varnel-core/text.h"

namespace varnel {
namespace {

constexpr std::string_view kCurrencySigns[] = {"$", "\u20AC", "\u00A3"};  // tried in this order

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Drops one currency sign from the start of `text`; false when there is none.
bool drop_currency_prefix(std::string_view& text) {
  for (std::string_view sign : kCurrencySigns) {
    if (text.starts_with(sign)) {
      text.remove_prefix(sign.size());
      return true;
    }
  }
  return false;
}

// Drops one currency sign from the end of `text`; false when there is none.
bool drop_currency_suffix(std::string_view& text) {
  for (std::string_view sign : kCurrencySigns) {
    if (text.ends_with(sign)) {
      text.remove_suffix(sign.size());
      return true;
    }
  }
  return false;
}

// The length of the run of leader dots that `text` starts with: two or more full stops or
// ellipsis characters ("........45.00", "\u2026\u202645.00"), as a table of contents or a
// statement prints between a label and its amount. 0 when it starts with no such run: one
// point starts a fraction (".5").
std::size_t leader_dots_length(std::string_view text) {
  constexpr std::string_view kEllipsis = "\u2026";
  std::size_t length = 0;
  std::size_t dots = 0;
  for (;;) {
    if (length < text.size() && text[length] == '.') {
      ++length;
      ++dots;
    } else if (text.substr(length).starts_with(kEllipsis)) {
      length += kEllipsis.size();
      dots += 3;
    } else {
      break;
    }
  }
  return dots >= 2 ? length : 0;
}

// The right single quotation mark, which typeset text prints for the apostrophe that groups
// thousands in Switzerland ("1\u2019320.75").
constexpr std::string_view kTypesetApostrophe = "\u2019";

// The length of the apostrophe at `text[at]`, either form; 0 when there is none.
std::size_t apostrophe_length_at(std::string_view text, std::size_t at) {
  if (text[at] == '\'') return 1;
  return text.substr(at).starts_with(kTypesetApostrophe) ? kTypesetApostrophe.size() : 0;
}

// Whether a comma followed by one or two final digits ends `text`: 12,5 and 0,50 written with a
// decimal comma, not a grouping comma before a short last group.
bool ends_with_short_comma_group(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && digits < 3 && is_digit(text[text.size() - 1 - digits])) ++digits;
  return (digits == 1 || digits == 2) && digits < text.size() &&
         text[text.size() - 1 - digits] == ',';
}

template <typename Token>
bool vote(std::span<const Token> tokens) {
  DecimalVote votes;
  for (const Token& token : tokens) votes.add(token);
  return votes.decimal_comma();
}

// Whether `c` can be the first (at_start) or the last byte of one of the framing characters
// DecimalVote::add strips: the ASCII ones, or the first (last) byte of the euro sign E2 82 AC
// and the pound sign C2 A3.
bool may_be_framing_byte(char c, bool at_start) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte == '$' || byte == '(' || byte == ')' || byte == '+' || byte == '-') return true;
  return at_start ? byte == 0xE2 || byte == 0xC2 : byte == 0xAC || byte == 0xA3;
}

}  // namespace

void DecimalVote::add(std::string_view text) {
  // Characters that frame an amount without being part of its digits.
  constexpr std::string_view kFraming[] = {"$", "(", ")", "+", "-", "\u20AC", "\u00A3"};
  // Most tokens have no framing at all; only those that might are stripped piece by piece.
  if (!text.empty() && (may_be_framing_byte(text.front(), true) || may_be_framing_byte(text.back(), false))) {
    for (bool again = true; again;) {
      again = false;
      for (std::string_view piece : kFraming) {
        while (text.starts_with(piece)) text.remove_prefix(piece.size()), again = true;
        while (text.ends_with(piece)) text.remove_suffix(piece.size()), again = true;
      }
    }
  }
  // The last separator, found by hand: a plain loop over a short token costs a fraction of
  // the general find_last_of.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] != ',' && text[end - 1] != '.') --end;
  if (end == 0) return;
  const std::size_t separator = end - 1;
  // Exactly two digits after the separator: 1,234 (grouping) and 12.5 prove nothing.
  const std::string_view after = text.substr(separator + 1);
  if (after.size() != 2 || !all_digits(after)) return;
  const std::string_view before = text.substr(0, separator);
  if (std::none_of(before.begin(), before.end(), is_digit)) return;
  ++(text[separator] == '.' ? dot_votes_ : comma_votes_);
}

std::optional<std::int64_t> parse_amount_cents(std::string_view token, bool decimal_comma) {
  bool negative = false;
  bool credit = false;

  std::string_view text = trim(token);
  // Leader dots run into the amount ("Card purchase ........45.00") are not part of it.
  text.remove_prefix(leader_dots_length(text));
  if (text.empty()) return std::nullopt;

  // "CR" marks a credit and "DR" a debit, printed as the very last two characters.
  if (text.size() > 1) {
    const char first = ascii_lower(text[text.size() - 2]);
    if ((first == 'c' || first == 'd') && ascii_lower(text.back()) == 'r') {
      (first == 'c' ? credit : negative) = true;
      text = trim_end(text.substr(0, text.size() - 2));
      if (text.empty()) return std::nullopt;
    }
  }

  // Accounting parentheses: (45.00). Nothing is trimmed inside them, so "( $45.00)" keeps its
  // blank before the currency sign and is refused below.
  if (text.size() >= 3 && text.front() == '(' && text.back() == ')') {
    text = text.substr(1, text.size() - 2);
    negative = true;
  }

  if (text.ends_with('-') || text.ends_with('+')) {  // 45.00- and 45.00+
    if (text.back() == '-') negative = true;
    text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
  }

  if (text.starts_with('+') || text.starts_with('-')) {
    if (text.front() == '-') negative = true;
    text = trim_start(text.substr(1));
    if (text.empty()) return std::nullopt;
  }

  drop_currency_prefix(text);
  text = trim(text);
  if (text.starts_with('-')) {  // $-45.00: the minus may stand between the sign and the digits
    negative = true;
    text = trim_start(text.substr(1));
  }

  while (drop_currency_suffix(text)) {}
  text = trim_end(text);

  // Where the point is the decimal mark, 12,5 and 0,50 are amounts written with a decimal comma
  // in a document that mostly prints points; read as whole units they would be ten or a
  // hundred times too large.
  if (!decimal_comma && ends_with_short_comma_group(text)) return std::nullopt;

  // The digits are read in place. Grouping separators are skipped (in decimal-comma mode the
  // points group and the comma is the decimal separator), and so is an apostrophe between a
  // digit and a group of three; anything else but digits and one decimal separator refuses
  // the text.
  const char decimal = decimal_comma ? ',' : '.';
  const char grouping = decimal_comma ? '.' : ',';
  std::int64_t whole = 0;
  std::size_t whole_digits = 0;
  std::size_t fraction_digits = 0;
  std::int64_t fraction = 0;
  bool after_point = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == grouping) continue;
    if (const std::size_t apostrophe = apostrophe_length_at(text, at)) {
      const std::size_t group = at + apostrophe;
      // 1'320.75: a digit before it and exactly three whole digits after it.
      if (after_point || at == 0 || !is_digit(text[at - 1]) || group + 3 > text.size() ||
          !all_digits(text.substr(group, 3)) ||
          (group + 3 < text.size() && is_digit(text[group + 3])))
        return std::nullopt;
      at = group - 1;
      continue;
    }
    if (c == decimal) {
      if (after_point) return std::nullopt;  // a second separator
      after_point = true;
    } else if (!is_digit(c)) {
      return std::nullopt;
    } else if (after_point) {
      // 2 decimals at most, and 13 whole digits keep every value far inside 64 bits.
      if (++fraction_digits > 2) return std::nullopt;
      fraction = fraction * 10 + (c - '0');
    } else {
      if (++whole_digits > 13) return std::nullopt;
      whole = whole * 10 + (c - '0');
    }
  }
  if (whole_digits + fraction_digits == 0) return std::nullopt;

  std::int64_t value = whole * 100;
  if (fraction_digits == 1) value += fraction * 10;
  if (fraction_digits == 2) value += fraction;

  // A trailing CR is the bank's own statement that the amount is a credit; it outranks any
  // minus or parenthesis printed with it.
  if (credit) return value;
  return negative ? -value : value;
}

std::vector<std::int64_t> find_amounts_in_line(std::string_view line, bool decimal_comma) {
  const char separator = decimal_comma ? ',' : '.';
  std::vector<std::int64_t> amounts;
  const std::vector<std::string_view> tokens = split_white_space(line);
  for (std::size_t index = 0; index < tokens.size(); ++index) {
    const std::string_view token = tokens[index];
    if (token.find(separator) == std::string_view::npos) continue;
    // A sign printed apart from its amount ("- 12.00", "+ 154,00") is still its sign. The
    // tokens are views into `line`, so the sign and the amount are read as one text.
    if (index > 0 && (tokens[index - 1] == "-" || tokens[index - 1] == "+")) {
      const char* const begin = tokens[index - 1].data();
      const std::string_view signed_text(begin, static_cast<std::size_t>(
                                                    token.data() + token.size() - begin));
      if (const auto cents = parse_amount_cents(signed_text, decimal_comma)) {
        amounts.push_back(*cents);
        continue;
      }
    }
    if (const auto cents = parse_amount_cents(token, decimal_comma)) amounts.push_back(*cents);
  }
  return amounts;
}

bool reads_as_money(std::string_view text) {
  if (parse_amount_cents(text, false)) return true;
  return text.find(',') != std::string_view::npos && text.find('.') == std::string_view::npos &&
         parse_amount_cents(text, true).has_value();
}

std::optional<LeaderDotsSplit> split_at_leader_dots(std::string_view text) {
  if (text.find("..") == std::string_view::npos && text.find("\u2026") == std::string_view::npos)
    return std::nullopt;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Only where a run starts: the dots of a run's tail are no run of their own.
    if (at > 0 && text[at - 1] == '.') continue;
    const std::size_t run = leader_dots_length(text.substr(at));
    if (run == 0) continue;
    const std::string_view amount = trim(text.substr(at + run));
    // Only an amount printed with its cents: "Contents ........ 3" ends in a page number.
    if (!amount.empty() && amount.find_first_of(".,") != std::string_view::npos &&
        reads_as_money(amount))
      return LeaderDotsSplit{trim(text.substr(0, at)), amount};
    at += run - 1;
  }
  return std::nullopt;
}

void split_cells_at_leader_dots(std::vector<std::string>& cells) {
  for (std::size_t index = 0; index < cells.size(); ++index) {
    const auto split = split_at_leader_dots(cells[index]);
    if (!split) continue;
    std::string amount(split->amount);
    if (split->label.empty()) {
      cells[index] = std::move(amount);
      continue;
    }
    cells[index] = std::string(split->label);
    cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(++index), std::move(amount));
  }
}

bool decimal_comma_vote(std::span<const std::string_view> tokens) { return vote(tokens); }

bool decimal_comma_vote(std::span<const std::string> tokens) { return vote(tokens); }

std::string format_cents(std::int64_t cents) {
  // Negating in unsigned arithmetic keeps the most negative value representable.
  const std::uint64_t magnitude =
      cents < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(cents)
                : static_cast<std::uint64_t>(cents);
  const std::uint64_t hundredths = magnitude % 100;
  std::string text = cents < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  text += '.';
  text += static_cast<char>('0' + hundredths / 10);
  text += static_cast<char>('0' + hundredths % 10);
  return text;
}

}  // namespace varnel
