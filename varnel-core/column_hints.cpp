#include "varnel-core/column_hints.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnel-core/date_reading.h"
#include "varnel-core/dates.h"
#include "varnel-core/layout.h"
#include "varnel-core/money.h"
#include "varnel-core/statement_parser.h"
#include "varnel-core/text.h"

namespace varnel {
namespace {

constexpr std::array<std::string_view, 4> kDebitHeaders = {"debit", "debits", "withdrawal",
                                                           "withdrawals"};
constexpr std::array<std::string_view, 4> kCreditHeaders = {"credit", "credits", "deposit",
                                                            "deposits"};
// Columns closer than this cannot be told apart by the position of an amount.
constexpr float kMinimumColumnDistance = 20.0f;
// An amount whose distances to the two columns differ by less than this share of the
// distance between them stands too near the middle to say which column it belongs to.
constexpr float kAmbiguityShare = 0.25f;

bool is_one_of(std::string_view text, std::span<const std::string_view> names) {
  // Only white space is removed: "Debit:" is a label in running text, not a column header.
  const std::string lowered = ascii_lower(trim(text));
  return std::find(names.begin(), names.end(), lowered) != names.end();
}

float centre(const Word& word) { return word.x + 0.5f * word.w; }

struct Columns {
  float debit_centre = 0;
  float credit_centre = 0;
};

// The column centres from the first line naming both sides; nothing when no line does.
std::optional<Columns> find_columns(const std::vector<std::vector<Word>>& lines) {
  for (const auto& line : lines) {
    const Word* debit = nullptr;
    const Word* credit = nullptr;
    for (const Word& word : line) {  // left to right, so the last match is the rightmost
      if (is_one_of(word.text, kDebitHeaders)) debit = &word;
      if (is_one_of(word.text, kCreditHeaders)) credit = &word;
    }
    if (debit && credit) return Columns{centre(*debit), centre(*credit)};
  }
  return std::nullopt;
}

// A line naming both a debit and a credit column.
bool is_column_header(const std::vector<Word>& line) {
  const auto names = [&](std::span<const std::string_view> headers) {
    return std::any_of(line.begin(), line.end(),
                       [&](const Word& word) { return is_one_of(word.text, headers); });
  };
  return names(kDebitHeaders) && names(kCreditHeaders);
}

// A line that sums or carries the transactions above it rather than being one.
bool is_totals_line(const std::vector<Word>& line) {
  std::string lower;
  for (const Word& word : line) lower += ascii_lower(word.text) + " ";
  const std::string_view text = trim(lower);
  return names_a_total(text) || states_a_balance(text) ||
         text.find("brought forward") != std::string_view::npos ||
         text.find("carried forward") != std::string_view::npos;
}

// The text a line's date is read from: its first word, and the word after it when the first
// names a weekday ("Mon" "05/01"), which is part of the date.
std::string leading_text(const std::vector<Word>& line) {
  if (line.size() >= 2 && weekday_from_name(trim(line[0].text)))
    return line[0].text + " " + line[1].text;
  return line.front().text;
}

}  // namespace

Statement column_sign_hints(std::span<const std::vector<Word>> pages) {
  std::vector<std::string_view> tokens;
  for (const auto& page : pages)
    for (const Word& word : page)
      for (std::string_view token : split_white_space(word.text)) tokens.push_back(token);
  const bool decimal_comma = decimal_comma_vote(std::span<const std::string_view>(tokens));

  std::vector<std::vector<std::vector<Word>>> page_lines;
  page_lines.reserve(pages.size());
  for (const auto& page : pages) page_lines.push_back(group_words_into_lines(page));

  // Dates on the rows often lack the year; learn it from every word first, so a hint on the
  // first page gets the year printed on the last.
  const auto year_table = [&](DateOrder order, bool settled) {
    YearTable years{};
    years.slash_order = order;
    years.order_settled = settled;
    for (const auto& page : pages)
      for (const Word& word : page) record_years(years, word.text);
    return years;
  };
  const auto amount_of = [&](const Word& word) {
    return parse_amount_cents(word.text, decimal_comma);
  };
  const auto holds_amount = [&](const std::vector<Word>& line) {
    return std::any_of(line.begin(), line.end(),
                       [&](const Word& word) { return amount_of(word).has_value(); });
  };
  // The order of day and month as the statement parser decides it, so that a hint carries the
  // date of the row it stands for: a line's own date is its first word when the line holds an
  // amount; the lines without one right below such a line are its wrapped description.
  YearTable years;
  std::vector<SlashOrderEvidence> evidence;
  read_in_proved_order(
      DateOrder::MonthFirst, evidence,
      [&](DateOrder order, bool settled, std::vector<SlashOrderEvidence>& collect) {
        years = year_table(order, settled);
        SlashOrderEvidence& found = collect.emplace_back();
        for (const auto& lines : page_lines) {
          bool continuation_open = false;
          for (const auto& line : lines) {
            const bool has_amount = holds_amount(line);
            const std::string first = leading_text(line);
            const auto date = split_leading_date(first, years);
            if (date && has_amount) {
              const std::string_view word = trim_start(first);
              found.add_transaction_date(word.substr(0, word.size() - date->second.size()),
                                         date->first, years);
              continuation_open = true;
              continue;
            }
            continuation_open = continuation_open && !has_amount;
            if (!continuation_open) {
              std::string lower;
              for (const Word& word : line) lower += ascii_lower(word.text) + " ";
              if (names_statement_dates(lower)) found.add_date_line(lower);
            }
          }
        }
      });

  Statement hints;
  for (const auto& lines : page_lines) {
    const std::optional<Columns> columns = find_columns(lines);
    if (!columns) continue;
    const float distance = std::fabs(columns->credit_centre - columns->debit_centre);
    // Written so that a centre that is not a number also gives no hints.
    if (!(distance >= kMinimumColumnDistance)) continue;
    const float margin = kAmbiguityShare * distance;

    // Every line, also those above the header: a statement may repeat the header lower down
    // the page, and a dated line above it still stands in the same columns. A line without a
    // date of its own takes the date of the dated line above it, as the statement parser does
    // on statements that print each day's date once: never across a header line or from the
    // page before, never on a totals or balance line.
    std::optional<std::string> last_date;
    for (const auto& line : lines) {
      if (is_column_header(line)) {
        last_date.reset();
        continue;
      }
      const Word* amount_word = nullptr;
      std::int64_t cents = 0;
      for (auto word = line.rbegin(); word != line.rend(); ++word) {
        if (const auto amount = amount_of(*word)) {
          amount_word = &*word;
          cents = *amount;
          break;
        }
      }
      if (!amount_word) continue;
      std::string date;
      if (auto leading = split_leading_date(leading_text(line), years)) {
        date = std::move(leading->first);
        last_date = date;
      } else if (last_date && !is_totals_line(line)) {
        date = *last_date;
      } else {
        continue;
      }
      const float c = centre(*amount_word);
      const float to_debit = std::fabs(c - columns->debit_centre);
      const float to_credit = std::fabs(c - columns->credit_centre);
      // Near the middle the column is a guess, and a wrong sign is worse than none; an amount
      // whose position is not a number is skipped the same way.
      if (!(std::fabs(to_debit - to_credit) >= margin)) continue;
      const std::int64_t magnitude = cents < 0 ? -cents : cents;
      Transaction hint;
      hint.date = std::move(date);
      hint.amount_cents = to_debit < to_credit ? -magnitude : magnitude;
      hint.sign_certain = true;
      hints.transactions.push_back(std::move(hint));
    }
  }
  return hints;
}

}  // namespace varnel
