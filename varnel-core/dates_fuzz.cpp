// Fuzzes the date readers, which see every row of every document. Every date they give must
// have the one form the rest of the system relies on: YYYY-MM-DD with a real month and day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "varnel-core/dates.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Aborts unless the text is year, hyphen, two-digit month, hyphen, two-digit day, with a year of
// at least four digits. For "2024-01-05", dash is 4 and the size is 4 + 6. Only the day range 1 to
// 31 is checked, because readers keep February 31.
void check_date_text(const std::string& date) {
  // Years are at least four digits; four unless a document prints a five-digit year.
  const std::size_t dash = date.find('-');
  if (dash == std::string::npos || dash < 4 || date.size() != dash + 6) std::abort();
  for (std::size_t i = 0; i < date.size(); ++i)
    if (i != dash && i != dash + 3 && !is_digit(date[i])) std::abort();
  if (date[dash + 3] != '-') std::abort();
  const int month = (date[dash + 1] - '0') * 10 + (date[dash + 2] - '0');
  const int day = (date[dash + 4] - '0') * 10 + (date[dash + 5] - '0');
  if (month < 1 || month > 12 || day < 1 || day > 31) std::abort();
}

}  // namespace

// Runs every reader on the same bytes and aborts when one gives a value outside its promised
// range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  varnel::YearTable table{};
  const varnel::YearTable empty{};
  varnel::YearTable day_first{};
  day_first.slash_order = varnel::DateOrder::DayFirst;
  for (const auto order : {varnel::DateOrder::MonthFirst, varnel::DateOrder::DayFirst})
    for (const varnel::DateParts& parts : varnel::parse_date_parts(text, order))
      if (parts.year < 1990 || parts.month < 1 || parts.month > 12 || parts.day < 1 ||
          parts.day > 31)
        std::abort();
  // Builds the table the way a document is read: the slash order is voted first, then the years
  // are recorded, since recording depends on the order.
  varnel::SlashOrderVote vote;
  vote.add(text);
  table.slash_order = vote.order();
  varnel::record_years(table, text);
  varnel::YearTable partial{};
  varnel::record_partial_years(partial, text);
  for (std::size_t month = 1; month <= 12; ++month)
    if (partial.years[month] != 0 && (partial.years[month] < 1990 || !partial.seen[month]))
      std::abort();
  // The empty table makes yearless dates come out with year 0, as "0000-...", which
  // check_date_text accepts.
  for (const varnel::YearTable* years : {&empty, static_cast<const varnel::YearTable*>(&day_first),
                                         static_cast<const varnel::YearTable*>(&table),
                                         static_cast<const varnel::YearTable*>(&partial)}) {
    if (const auto date = varnel::normalize_date_token(text, *years)) check_date_text(*date);
    if (const auto split = varnel::split_leading_date(text, *years)) {
      check_date_text(split->first);
      // The rest of the line is a tail of the input, so it can never be longer than it.
      if (split->second.size() > text.size()) std::abort();
    }
  }
  if (const auto month = varnel::month_from_name(text); month && (*month < 1 || *month > 12))
    std::abort();
  // Only checks that nothing crashes. For a 5-byte input, the pieces are 2 and 3 bytes.
  const std::size_t half = text.size() / 2;
  for (const auto order : {varnel::DateOrder::MonthFirst, varnel::DateOrder::DayFirst})
    (void)varnel::resolve_month_day(text.substr(0, half), text.substr(half), order, table);
  return 0;
}
