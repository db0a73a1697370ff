#include "varnel-core/dates.h"

#include <algorithm>
#include <array>
#include <limits>

#include "varnel-core/text.h"

namespace varnel {
namespace {

// The pieces of `text` between the separators, empty pieces kept ("1/5/" has three), as views
// into it. The date forms have two or three pieces, so only up to four are kept: `count` stops
// at 4, which stands for "more than three".
struct Pieces {
  std::array<std::string_view, 4> items;
  std::size_t count = 0;

  std::size_t size() const { return count; }
  std::string_view operator[](std::size_t index) const { return items[index]; }
};

Pieces split_at(std::string_view text, char separator) {
  Pieces pieces;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(separator, start)) != std::string_view::npos;) {
    pieces.items[pieces.count++] = text.substr(start, pos - start);
    start = pos + 1;
    if (pieces.count == 4) return pieces;
  }
  pieces.items[pieces.count++] = text.substr(start);
  return pieces;
}

// The tokens of a text for the complete-date finder: the runs between white space and commas,
// never empty, so "Jan 15, 2024" gives three.
class DateTokens {
 public:
  explicit DateTokens(std::string_view text) : text_(text) {}

  bool next(std::string_view& token) {
    std::size_t start = pos_;
    bool in_token = false;
    while (pos_ < text_.size()) {
      const std::size_t length = separator_length_at(pos_);
      if (length == 0) {
        if (!in_token) start = pos_;
        in_token = true;
        pos_ += utf8_length_at(pos_);
        continue;
      }
      if (in_token) {
        token = text_.substr(start, pos_ - start);
        pos_ += length;
        return true;
      }
      pos_ += length;
    }
    if (!in_token) return false;
    token = text_.substr(start);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;

  // The length of the separator (a comma or a white-space character) at `pos`, else 0.
  std::size_t separator_length_at(std::size_t pos) const {
    const unsigned char byte = static_cast<unsigned char>(text_[pos]);
    if (byte == ',') return 1;
    if (byte < 0x80) return byte == ' ' || (byte >= '\t' && byte <= '\r') ? 1 : 0;
    return white_space_length_at(text_, pos);
  }
  std::size_t utf8_length_at(std::size_t pos) const {
    return static_cast<unsigned char>(text_[pos]) < 0x80 ? 1 : decode_utf8_at(text_, pos).length;
  }
};

// Digits after an optional sign, as a value within [lowest, highest]; nothing else accepted.
std::optional<std::int64_t> read_number(std::string_view text, bool allow_minus,
                                        std::int64_t lowest, std::int64_t highest) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Leading zeros never push the value up, so stopping here is safe and keeps it in range.
    if (value > highest + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> read_unsigned(std::string_view text) {
  const auto value = read_number(text, false, 0, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::int32_t> read_signed(std::string_view text) {
  const auto value = read_number(text, true, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

constexpr std::int32_t kEarliestYear = 1990;

// A complete date from year, month and day pieces, when all three read and lie in range.
std::optional<DateParts> complete_date(std::string_view year_piece, std::string_view month_piece,
                                       std::string_view day_piece) {
  const auto year = read_signed(year_piece);
  const auto month = read_unsigned(month_piece);
  const auto day = read_unsigned(day_piece);
  if (!year || !month || !day) return std::nullopt;
  if (*year < kEarliestYear || *month < 1 || *month > 12 || *day < 1 || *day > 31)
    return std::nullopt;
  return DateParts{*year, *month, *day};
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// The parts of a date in one word with the month's name between the day and the year
// (15-Jan-2026, 15/Jan/2026, 15JAN26, 15-Jan): the day, one or two digits, 1 to 31; the month;
// the year's digits as printed, two or four of them, or none. One separator, a hyphen or a
// slash, joins all the parts, or none does.
struct NamedWordDate {
  std::uint32_t day = 0;
  std::uint32_t month = 0;
  std::string_view year;
};

std::optional<NamedWordDate> named_word_date(std::string_view word) {
  const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t at = 0;
  while (at < word.size() && at < 3 && is_ascii_digit(word[at])) ++at;
  if (at == 0 || at > 2) return std::nullopt;
  const auto day = read_unsigned(word.substr(0, at));
  const char separator = at < word.size() && (word[at] == '-' || word[at] == '/') ? word[at] : 0;
  at += separator != 0;
  const std::size_t name_start = at;
  while (at < word.size() && is_letter(word[at])) ++at;
  const auto month = month_from_name(word.substr(name_start, at - name_start));
  if (!day || *day < 1 || *day > 31 || !month) return std::nullopt;
  if (at == word.size()) return NamedWordDate{*day, *month, {}};
  if (separator != 0) {
    if (word[at] != separator) return std::nullopt;
    ++at;
  }
  const std::string_view year = word.substr(at);
  if ((year.size() != 2 && year.size() != 4) || !all_digits(year)) return std::nullopt;
  return NamedWordDate{*day, *month, year};
}

// A year printed with two digits (26) is this century's. Nothing for any other piece.
std::optional<std::int32_t> two_digit_year(std::string_view piece) {
  if (piece.size() != 2 || !all_digits(piece)) return std::nullopt;
  return 2000 + *read_signed(piece);
}

// 15 Jan 26 as three words: a day of one or two digits, 1 to 31, a month's name and a two-digit
// year.
std::optional<DateParts> day_name_short_year(std::string_view day, std::string_view name,
                                             std::string_view year) {
  if (day.size() > 2 || !all_digits(day)) return std::nullopt;
  const std::uint32_t day_value = *read_unsigned(day);
  const auto month = month_from_name(name);
  const auto year_value = two_digit_year(year);
  if (!month || day_value < 1 || day_value > 31 || !year_value) return std::nullopt;
  return DateParts{*year_value, *month, day_value};
}

// The date that starts at the first of `count` tokens (at most three are needed), trying the
// numeric forms first and then the month names.
std::optional<DateParts> date_at(const std::array<std::string_view, 3>& tokens, std::size_t count,
                                 DateOrder slash_order) {
  const std::string_view token = tokens[0];
  // A numeric form has exactly two of its separator: count them once instead of splitting the
  // token three times.
  std::size_t slashes = 0, points = 0, dashes = 0;
  for (const char c : token) {
    slashes += c == '/';
    points += c == '.';
    dashes += c == '-';
  }
  if (slashes == 2) {  // 01/15/2024, or 15/01/2024 in a day-first document; 2024/01/15
    const auto pieces = split_at(token, '/');
    if (pieces[0].size() == 4) return complete_date(pieces[0], pieces[1], pieces[2]);
    const bool day_first = slash_order == DateOrder::DayFirst;
    if (auto date = complete_date(pieces[2], pieces[day_first ? 1 : 0], pieces[day_first ? 0 : 1]))
      return date;
  }
  if (points == 2) {  // 15.01.2024
    const auto pieces = split_at(token, '.');
    if (auto date = complete_date(pieces[2], pieces[1], pieces[0])) return date;
  }
  if (dashes == 2) {  // 2024-01-15
    const auto pieces = split_at(token, '-');
    if (pieces[0].size() == 4) {
      if (auto date = complete_date(pieces[0], pieces[1], pieces[2])) return date;
    }
  }
  if (const auto named = named_word_date(token); named && named->year.size() == 4) {
    const std::int32_t year = *read_signed(named->year);  // 15-Jan-2026, 15/Jan/2026, 15JAN2026
    if (year >= kEarliestYear) return DateParts{year, named->month, named->day};
  }
  if (count < 3) return std::nullopt;
  const auto month = month_from_name(token);
  if (month) {  // January 15 2024; a month name is never also read as a day
    const auto day = read_unsigned(tokens[1]);
    const auto year = read_signed(tokens[2]);
    if (!day || !year || *year < kEarliestYear || *day < 1 || *day > 31) return std::nullopt;
    return DateParts{*year, *month, *day};
  }
  const auto named_month = month_from_name(tokens[1]);  // 15 January 2024
  const auto day = read_unsigned(token);
  const auto year = read_signed(tokens[2]);
  if (!named_month || !day || !year || *year < kEarliestYear || *day < 1 || *day > 31)
    return std::nullopt;
  return DateParts{*year, *named_month, *day};
}

// Calls `found` with each complete date of `text` in text order until it returns false. The
// tokens are read as they are needed, three at a time, so nothing is allocated.
template <typename Found>
void for_each_date_part(std::string_view text, DateOrder slash_order, Found found) {
  DateTokens reader(text);
  std::array<std::string_view, 3> window;
  std::size_t count = 0;
  while (count < 3 && reader.next(window[count])) ++count;
  while (count > 0) {
    if (auto date = date_at(window, count, slash_order); date && !found(*date)) return;
    const bool full = count == 3;
    window[0] = window[1];
    window[1] = window[2];
    --count;
    if (full && reader.next(window[2])) ++count;
  }
}

// A statement covers at most a quarter: a month printed without a year that lies this many
// months or fewer from the months the document printed complete dates in belongs with them.
constexpr std::int64_t kMostMonthsOfAStatement = 3;

// The year for a date printed without one: the document's year for that month; for a month it
// printed no complete date in, the year of its first complete date, unless the year before or
// after puts the month nearer to the months it did print, and within a statement's reach
// (December on a statement dated in January is the December before); else 0.
std::int32_t year_for_month(const YearTable& table, std::uint32_t month) {
  if (table.years[month] != 0) return table.years[month];
  const std::int32_t first = table.years[13];
  if (first == 0) return 0;
  // Months between the date in `year` and the nearest month with a year.
  const auto distance = [&](std::int64_t year) {
    std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
    for (std::uint32_t known = 1; known <= 12; ++known) {
      if (table.years[known] == 0) continue;
      const std::int64_t apart =
          (year - table.years[known]) * 12 + static_cast<std::int64_t>(month) - known;
      nearest = std::min(nearest, apart < 0 ? -apart : apart);
    }
    return nearest;
  };
  std::int64_t best = first;
  std::int64_t best_distance = distance(first);
  for (const std::int64_t year : {std::int64_t{first} - 1, std::int64_t{first} + 1}) {
    if (year < std::numeric_limits<std::int32_t>::min() ||
        year > std::numeric_limits<std::int32_t>::max())
      continue;
    if (const std::int64_t apart = distance(year);
        apart < best_distance && apart <= kMostMonthsOfAStatement) {
      best = year;
      best_distance = apart;
    }
  }
  return static_cast<std::int32_t>(best);
}

std::string_view drop_trailing_points(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

// The year of the third piece of a slash or point date as the token reader takes it: a
// two-digit year is this century's, and no year before 1990 is one.
std::optional<std::int32_t> token_year(std::string_view piece) {
  const std::string_view year_piece = trim(piece);
  auto year = read_signed(year_piece);
  if (!year) return std::nullopt;
  if (year_piece.size() == 2) *year += 2000;  // two-digit years are this century's
  if (*year < kEarliestYear) return std::nullopt;
  return year;
}

// A hyphen date with the year last, 31-01-2026 or 01-31-2026: one or two digits, one or two
// digits, and a year of four digits from 1990 to 2099. YYYY-MM-DD has four digits first and is
// read by the complete-date finder; anything else with hyphens (a reference, a phone number
// such as 01-23-4567) is no date.
constexpr std::int32_t kLatestHyphenYear = 2099;

bool is_hyphen_year_last(const Pieces& pieces) {
  const auto digits = [](std::string_view piece, std::size_t lowest, std::size_t highest) {
    return piece.size() >= lowest && piece.size() <= highest &&
           std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return pieces.size() == 3 && digits(pieces[0], 1, 2) && digits(pieces[1], 1, 2) &&
         digits(pieces[2], 4, 4) && *read_signed(pieces[2]) >= kEarliestYear &&
         *read_signed(pieces[2]) <= kLatestHyphenYear;
}

// A date in one word with the month's name between the day and the year: 15-Jan-2026,
// 15-Jan-26, 15JAN26, 15Jan2026, or without the year 15-Jan and 15JAN (the year then comes from
// the table). The day has one or two digits, the year two (2000 to 2099) or four (1990 on);
// hyphens join all the parts or none.
std::optional<std::string> day_name_year_word(std::string_view word, const YearTable& table) {
  const auto named = named_word_date(word);
  if (!named) return std::nullopt;
  if (named->year.empty())
    return date_text(year_for_month(table, named->month), named->month, named->day);
  const std::int32_t year =
      named->year.size() == 2 ? *two_digit_year(named->year) : *read_signed(named->year);
  if (year < kEarliestYear) return std::nullopt;
  return date_text(year, named->month, named->day);
}

// The two numbers and the year, if printed, of a numeric date whose order must be decided:
// M/D, M/D/Y (or D/M...) and M-D-YYYY (or D-M-YYYY). Nothing for any other token.
struct NumericDate {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::optional<std::int32_t> year;
};

std::optional<NumericDate> numeric_date(std::string_view token, bool with_hyphens) {
  const std::string_view text = drop_trailing_points(trim(token));
  Pieces pieces = split_at(text, '/');
  std::optional<std::int32_t> year;
  if (pieces.size() == 3) {
    year = token_year(pieces[2]);
    if (!year) return std::nullopt;
  } else if (pieces.size() != 2) {
    pieces = split_at(text, '-');
    if (!with_hyphens || !is_hyphen_year_last(pieces)) return std::nullopt;
    year = read_signed(pieces[2]);
  }
  const auto first = read_unsigned(trim(pieces[0]));
  const auto second = read_unsigned(trim(pieces[1]));
  if (!first || !second || *first < 1 || *second < 1) return std::nullopt;
  return NumericDate{*first, *second, year};
}

// Days since 1970-01-01 of a year, month and day in the proleptic Gregorian calendar; a day
// beyond the month's end simply runs on into the next month.
std::int64_t day_number(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The day number of a date text made by date_text; nothing for any other text.
std::optional<std::int64_t> day_number_of(std::string_view date) {
  const std::size_t second_dash = date.rfind('-');
  if (second_dash == std::string_view::npos || second_dash == 0) return std::nullopt;
  const std::size_t first_dash = date.rfind('-', second_dash - 1);
  if (first_dash == std::string_view::npos || first_dash == 0) return std::nullopt;
  const auto year = read_signed(date.substr(0, first_dash));
  const auto month = read_unsigned(date.substr(first_dash + 1, second_dash - first_dash - 1));
  const auto day = read_unsigned(date.substr(second_dash + 1));
  if (!year || !month || !day) return std::nullopt;
  return day_number(*year, *month, *day);
}

// resolve_month_day, for the slash and hyphen dates when `settled` is the table's
// order_settled: a settled order is never turned round by the months seen.
std::optional<std::pair<std::uint32_t, std::uint32_t>> month_and_day(
    std::string_view first, std::string_view second, DateOrder order, const YearTable& table,
    bool settled) {
  const auto first_value = read_unsigned(trim(first));
  const auto second_value = read_unsigned(trim(second));
  if (!first_value || !second_value) return std::nullopt;
  std::uint32_t month = *first_value;
  std::uint32_t day = *second_value;
  if (order == DateOrder::DayFirst) std::swap(month, day);

  if (month >= 1 && month <= 12 && day >= 1 && day <= 31) {
    // Both orders fit (03/04): trust the months in which the document printed complete dates.
    if (!settled && day <= 12 && !table.seen[month] && table.seen[day]) std::swap(month, day);
    return std::pair{month, day};
  }
  if (month >= 1 && month <= 31 && day >= 1 && day <= 12) return std::pair{day, month};
  return std::nullopt;
}

// A statement covers a month or so; transaction dates more than this many days apart under one
// order, and not under the other, were read the wrong way round.
constexpr std::int64_t kMostDaysOfAStatement = 62;

constexpr bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The day of the week, 0 (Monday) to 6, of a day number: 1970-01-01 was a Thursday.
std::uint32_t weekday_of(std::int64_t day) {
  return static_cast<std::uint32_t>(((day % 7) + 7 + 3) % 7);
}

// The weekday printed before a date ("Mon 05/01") and the date after it; no weekday and the
// whole token when its first word names none.
std::pair<std::optional<std::uint32_t>, std::string_view> leading_weekday(std::string_view token) {
  const std::string_view text = trim(token);
  std::size_t end = 0;
  while (end < text.size() && white_space_length_at(text, end) == 0) ++end;
  if (end == text.size()) return {std::nullopt, text};
  const auto weekday = weekday_from_name(text.substr(0, end));
  if (!weekday) return {std::nullopt, text};
  return {weekday, trim_start(text.substr(end))};
}

}  // namespace

void SlashOrderVote::add(std::string_view text) { add_numeric_dates(text, false); }

void SlashOrderVote::add_numeric_dates(std::string_view text, bool with_hyphens) {
  // Most texts hold no numeric date at all: two slashes (or hyphens) are needed before any
  // token is read.
  const auto twice = [&](char separator) {
    const auto first = text.find(separator);
    return first != std::string_view::npos &&
           text.find(separator, first + 1) != std::string_view::npos;
  };
  if (!twice('/') && !(with_hyphens && twice('-'))) return;
  DateTokens reader(text);
  for (std::string_view token; reader.next(token);) {
    const auto date = numeric_date(token, with_hyphens);
    if (!date || !date->year) continue;
    if (date->first > 12 && date->first <= 31 && date->second <= 12) day_first_seen_ = true;
    if (date->second > 12 && date->second <= 31 && date->first <= 12) month_first_seen_ = true;
  }
}

void SlashOrderEvidence::add_transaction_date(std::string_view token, std::string_view date,
                                              const YearTable& years) {
  const auto [weekday, printed] = leading_weekday(token);
  std::array<std::optional<std::int64_t>, 2> days;  // month first, day first
  if (const auto numeric = numeric_date(printed, true)) {
    const std::uint32_t first = numeric->first;
    const std::uint32_t second = numeric->second;
    bool month_first = first <= 12 && second <= 31;
    bool day_first = second <= 12 && first <= 31;
    if (!month_first && !day_first) return;  // no date either way: the parser took none
    const auto day_of = [&](std::uint32_t month, std::uint32_t day) -> std::optional<std::int64_t> {
      const std::int32_t year = numeric->year.value_or(year_for_month(years, month));
      if (year == 0) return std::nullopt;
      return day_number(year, month, day);
    };
    // "Mon 05/01/2026": May 1 is a Friday, so only January 5 is a date.
    if (weekday && month_first && day_first && first != second) {
      const auto falls_on = [&](std::optional<std::int64_t> day) {
        return day && weekday_of(*day) == *weekday;
      };
      const bool month_first_fits = falls_on(day_of(first, second));
      const bool day_first_fits = falls_on(day_of(second, first));
      if (month_first_fits != day_first_fits) (month_first_fits ? day_first : month_first) = false;
    }
    if (!month_first && !day_first_only_) day_first_only_ = std::string(trim(token));
    if (!day_first && !month_first_only_) month_first_only_ = std::string(trim(token));
    if (month_first && day_first && first != second) {
      // Both pieces are months: the one the table's order takes as the day may be turned.
      const bool in_order = years.slash_order == DateOrder::MonthFirst;
      const std::uint32_t month = in_order ? first : second;
      const std::uint32_t day = in_order ? second : first;
      turnable_ = turnable_ || (!years.seen[month] && years.seen[day]);
      if (!either_way_) {
        // The order the parser read it in shows in the month of the date text it made.
        const auto month = date.size() >= 5 ? read_unsigned(date.substr(date.size() - 5, 2))
                                            : std::nullopt;
        const DateOrder read = !month                ? years.slash_order
                               : *month == first ? DateOrder::MonthFirst
                                                 : DateOrder::DayFirst;
        either_way_ = DateReadEitherWay{std::string(trim(token)), std::string(date), read};
      }
    }
    const auto day_in = [&](std::uint32_t month, std::uint32_t day) {
      return day_number(numeric->year.value_or(year_for_month(years, month)), month, day);
    };
    // An order that cannot read the date reads it the other way round, as the readers do.
    days[0] = month_first ? day_in(first, second) : day_in(second, first);
    days[1] = day_first ? day_in(second, first) : day_in(first, second);
  } else {
    days[0] = days[1] = day_number_of(date);
    if (!days[0]) return;
  }
  for (std::size_t order = 0; order < 2; ++order) {
    Span& span = spans_[order];
    if (!any_ || *days[order] < span.first) span.first = *days[order];
    if (!any_ || *days[order] > span.last) span.last = *days[order];
    Run& run = run_[order];
    if (!run_started_) {
      run = Run{*days[order], true, true};
      continue;
    }
    run.rising = run.rising && *days[order] >= run.last;
    run.falling = run.falling && *days[order] <= run.last;
    run.last = *days[order];
  }
  any_ = true;
  run_started_ = true;
}

void SlashOrderEvidence::add_other_date(std::string_view token) {
  const auto order = only_order_of(leading_weekday(token).second);
  if (!order) return;
  auto& only = *order == DateOrder::DayFirst ? day_first_only_ : month_first_only_;
  if (!only) only = std::string(trim(token));
}

void SlashOrderEvidence::add_date_line(std::string_view text) {
  lines_.add_numeric_dates(text, true);
  if (period_) return;
  std::array<Period, 2> period;
  for (const DateOrder order : {DateOrder::MonthFirst, DateOrder::DayFirst}) {
    // A line that reads as a period only one way round is settled by its dates alone.
    const auto range = date_range_in(text, order);
    if (!range) return;
    const std::int64_t from = day_number(range->first.year, range->first.month, range->first.day);
    const std::int64_t to = day_number(range->second.year, range->second.month, range->second.day);
    period[order == DateOrder::DayFirst] = Period{from, to, to < from};
  }
  period_ = period;
}

void SlashOrderEvidence::start_run() {
  const auto counted = runs_in_order();
  runs_in_order_ = counted;
  run_started_ = false;
}

std::array<std::size_t, 2> SlashOrderEvidence::runs_in_order() const {
  std::array<std::size_t, 2> counted = runs_in_order_;
  if (!run_started_) return counted;
  const bool month_first = run_[0].rising || run_[0].falling;
  const bool day_first = run_[1].rising || run_[1].falling;
  if (month_first != day_first) ++counted[day_first];
  return counted;
}

bool SlashOrderEvidence::transactions_settle() const {
  return varnel::transactions_settle(std::span(this, 1));
}

SlashOrderDecision SlashOrderEvidence::decide() const {
  return decide_slash_order(std::span(this, 1));
}

std::array<std::int64_t, 2> SlashOrderEvidence::days_spanned(
    std::span<const SlashOrderEvidence> accounts) {
  std::array<std::int64_t, 2> spanned{};
  for (std::size_t order = 0; order < 2; ++order) {
    std::optional<std::int64_t> first, last;
    for (const auto& account : accounts) {
      if (!account.any_) continue;
      const Span& span = account.spans_[order];
      if (!first || span.first < *first) first = span.first;
      if (!last || span.last > *last) last = span.last;
    }
    if (first) spanned[order] = *last - *first;
  }
  return spanned;
}

bool transactions_settle(std::span<const SlashOrderEvidence> accounts) {
  bool day_first_only = false, month_first_only = false;
  for (const auto& account : accounts) {
    day_first_only = day_first_only || account.day_first_only_;
    month_first_only = month_first_only || account.month_first_only_;
  }
  if (day_first_only || month_first_only) return !(day_first_only && month_first_only);
  const auto spanned = SlashOrderEvidence::days_spanned(accounts);
  return (spanned[0] > kMostDaysOfAStatement) != (spanned[1] > kMostDaysOfAStatement);
}

SlashOrderDecision decide_slash_order(std::span<const SlashOrderEvidence> accounts) {
  SlashOrderDecision decision;
  const auto decided = [&](DateOrder order, OrderRule rule) {
    decision.order = order;
    decision.rule = rule;
    return decision;
  };
  // 1. A date that cannot be read one way round.
  const std::string* day_first_only = nullptr;
  const std::string* month_first_only = nullptr;
  for (const auto& account : accounts) {
    if (!day_first_only && account.day_first_only_) day_first_only = &*account.day_first_only_;
    if (!month_first_only && account.month_first_only_)
      month_first_only = &*account.month_first_only_;
  }
  if (day_first_only && month_first_only)
    decision.conflict = std::pair{*day_first_only, *month_first_only};
  else if (day_first_only || month_first_only)
    return decided(day_first_only ? DateOrder::DayFirst : DateOrder::MonthFirst,
                   OrderRule::ImpossibleDate);

  // 2. The statement's own date lines, then its period.
  SlashOrderVote lines;
  for (const auto& account : accounts) lines.add_vote(account.lines_);
  if (const auto order = lines.decided()) return decided(*order, OrderRule::DateLines);
  // A card's transaction date may lie a few days before the period in which it posted.
  constexpr std::int64_t kDaysAroundThePeriod = 7;
  std::array<bool, 2> outside{};
  for (const auto& account : accounts) {
    if (!account.period_) continue;
    for (std::size_t order = 0; order < 2; ++order) {
      const auto& period = (*account.period_)[order];
      const auto& span = account.spans_[order];
      outside[order] = outside[order] || period.backwards ||
                       (account.any_ && (span.first < period.from - kDaysAroundThePeriod ||
                                         span.last > period.to + kDaysAroundThePeriod));
    }
  }
  if (outside[0] != outside[1])
    return decided(outside[0] ? DateOrder::DayFirst : DateOrder::MonthFirst, OrderRule::Period);

  // 3. The printed order of the rows.
  std::array<std::size_t, 2> in_order{};
  for (const auto& account : accounts) {
    const auto counted = account.runs_in_order();
    in_order[0] += counted[0];
    in_order[1] += counted[1];
  }
  if ((in_order[0] > 0) != (in_order[1] > 0))
    return decided(in_order[1] > 0 ? DateOrder::DayFirst : DateOrder::MonthFirst,
                   OrderRule::PrintedOrder);

  // 4 to 6. How far apart the transaction dates lie.
  const auto spanned = SlashOrderEvidence::days_spanned(accounts);
  const bool month_first_too_long = spanned[0] > kMostDaysOfAStatement;
  const bool day_first_too_long = spanned[1] > kMostDaysOfAStatement;
  if (month_first_too_long != day_first_too_long)
    return decided(month_first_too_long ? DateOrder::DayFirst : DateOrder::MonthFirst,
                   OrderRule::Span);
  if (spanned[0] != spanned[1])
    return decided(spanned[1] < spanned[0] ? DateOrder::DayFirst : DateOrder::MonthFirst,
                   OrderRule::CloserSpan);
  return decided(DateOrder::MonthFirst, OrderRule::MonthFirst);
}

std::optional<DateOrder> only_order_of(std::string_view token) {
  const auto date = numeric_date(token, true);
  if (!date) return std::nullopt;
  if (date->first > 12 && date->first <= 31 && date->second <= 12) return DateOrder::DayFirst;
  if (date->second > 12 && date->second <= 31 && date->first <= 12) return DateOrder::MonthFirst;
  return std::nullopt;
}

std::optional<std::uint32_t> month_from_name(std::string_view text) {
  static constexpr std::string_view kNames[][3] = {
      {"january", "jan", ""},   {"february", "feb", ""}, {"march", "mar", ""},
      {"april", "apr", ""},     {"may", "", ""},         {"june", "jun", ""},
      {"july", "jul", ""},      {"august", "aug", ""},   {"september", "sep", "sept"},
      {"october", "oct", ""},   {"november", "nov", ""}, {"december", "dec", ""},
  };
  // The longest name has nine letters; lower-case into a buffer rather than a new string.
  // Every name starts with one of these letters and has three to nine of them: most tokens
  // are turned away by that alone.
  if (text.empty() ||
      std::string_view("adfjmnosADFJMNOS").find(text.front()) == std::string_view::npos)
    return std::nullopt;
  const std::string_view stripped = drop_trailing_points(text);
  if (stripped.size() < 3 || stripped.size() > 9 ||
      std::string_view("adfjmnos").find(ascii_lower(stripped.front())) == std::string_view::npos)
    return std::nullopt;
  char buffer[9];
  for (std::size_t index = 0; index < stripped.size(); ++index)
    buffer[index] = ascii_lower(stripped[index]);
  const std::string_view name(buffer, stripped.size());
  for (std::uint32_t month = 1; month <= 12; ++month) {
    for (std::string_view candidate : kNames[month - 1]) {
      if (candidate == name) return month;
    }
  }
  return std::nullopt;
}

namespace {

// The first and last day of a month named with its year and no day ("Statement for January
// 2026"), when the text prints no complete date.
std::optional<std::pair<DateParts, DateParts>> month_alone(std::string_view text) {
  bool complete = false;
  for_each_date_part(text, DateOrder::MonthFirst, [&](const DateParts&) {
    complete = true;
    return false;
  });
  if (complete) return std::nullopt;
  DateTokens reader(text);
  std::string_view previous;
  for (std::string_view token; reader.next(token); previous = token) {
    const auto month = month_from_name(previous);
    if (!month || token.size() != 4 || !all_digits(token)) continue;
    const std::int32_t year = *read_signed(token);
    if (year < kEarliestYear) continue;
    constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const std::uint32_t last = *month == 2 && is_leap_year(year) ? 29 : kDays[*month - 1];
    return std::pair{DateParts{year, *month, 1}, DateParts{year, *month, last}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<DateParts, DateParts>> date_range_in(std::string_view text,
                                                             DateOrder slash_order) {
  static constexpr std::string_view kRangeWords[] = {"to",   "-",     "\u2013", "through",
                                                     "thru", "until", "till"};
  bool range = false;
  DateTokens reader(text);
  for (std::string_view word; !range && reader.next(word);)
    range = word.size() <= 7 && std::any_of(std::begin(kRangeWords), std::end(kRangeWords),
                                            [&](std::string_view range_word) {
                                              return ascii_lower(word) == range_word;
                                            });
  if (!range) return month_alone(text);
  std::array<DateParts, 2> ends;
  std::size_t found = 0;
  for_each_date_part(text, slash_order, [&](const DateParts& date) {
    ends[found++] = date;
    return found < 2;
  });
  if (found < 2) return std::nullopt;
  return std::pair{ends[0], ends[1]};
}

std::optional<std::uint32_t> weekday_from_name(std::string_view text) {
  static constexpr std::string_view kNames[][4] = {
      {"monday", "mon", "", ""},          {"tuesday", "tue", "tues", ""},
      {"wednesday", "wed", "", ""},       {"thursday", "thu", "thur", "thurs"},
      {"friday", "fri", "", ""},          {"saturday", "sat", "", ""},
      {"sunday", "sun", "", ""},
  };
  // Every name starts with one of these letters: most words are turned away by that alone.
  if (text.empty() || std::string_view("fmstwFMSTW").find(text.front()) == std::string_view::npos)
    return std::nullopt;
  if (text.ends_with('.') || text.ends_with(',')) text.remove_suffix(1);
  if (text.size() < 3 || text.size() > 9) return std::nullopt;
  char buffer[9];
  for (std::size_t index = 0; index < text.size(); ++index)
    buffer[index] = ascii_lower(text[index]);
  const std::string_view name(buffer, text.size());
  for (std::uint32_t weekday = 0; weekday < 7; ++weekday)
    for (const std::string_view candidate : kNames[weekday])
      if (candidate == name) return weekday;
  return std::nullopt;
}

std::vector<DateParts> parse_date_parts(std::string_view text, DateOrder slash_order) {
  std::vector<DateParts> dates;
  for_each_date_part(text, slash_order, [&](const DateParts& date) {
    dates.push_back(date);
    return true;
  });
  return dates;
}

void record_years(YearTable& table, std::string_view text) {
  for_each_date_part(text, table.slash_order, [&](const DateParts& date) {
    table.years[date.month] = date.year;
    table.seen[date.month] = true;
    if (table.years[13] == 0) table.years[13] = date.year;
    return true;
  });
}

void record_partial_years(YearTable& table, std::string_view text) {
  const auto record = [&](std::uint32_t month, std::int32_t year) {
    table.years[month] = year;
    table.seen[month] = true;
    if (table.years[13] == 0) table.years[13] = year;
  };
  const YearTable none{};
  std::vector<std::string_view> tokens;
  DateTokens reader(text);
  for (std::string_view token; reader.next(token);) tokens.push_back(token);
  for (std::size_t index = 0; index < tokens.size(); ++index) {
    const std::string_view token = tokens[index];
    const std::string_view date = drop_trailing_points(token);
    const bool slashes = std::count(date.begin(), date.end(), '/') == 2;
    if (slashes || std::count(date.begin(), date.end(), '.') == 2) {  // 15/12/25, 15.12.25
      const auto pieces = split_at(date, slashes ? '/' : '.');
      const auto year = two_digit_year(pieces[2]);
      const auto month_day = resolve_month_day(
          pieces[0], pieces[1], slashes ? table.slash_order : DateOrder::DayFirst, none);
      if (year && month_day) record(month_day->first, *year);
      continue;
    }
    if (const auto named = named_word_date(token)) {  // 15JAN26, 15-Jan-26
      if (const auto year = two_digit_year(named->year)) record(named->month, *year);
      continue;
    }
    if (index + 1 >= tokens.size()) break;
    const auto month = month_from_name(token);
    if (month) {  // January 2026
      const std::string_view next = tokens[index + 1];
      if (next.size() == 4 && all_digits(next) && *read_signed(next) >= kEarliestYear)
        record(*month, *read_signed(next));
      continue;
    }
    if (index + 2 >= tokens.size()) continue;
    if (const auto date = day_name_short_year(token, tokens[index + 1], tokens[index + 2]))
      record(date->month, date->year);  // 15 Jan 26
  }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> resolve_month_day(
    std::string_view first, std::string_view second, DateOrder order, const YearTable& table) {
  return month_and_day(first, second, order, table, false);
}

std::optional<std::string> normalize_date_token(std::string_view token, const YearTable& table) {
  const std::string_view trimmed = trim(token);
  if (trimmed.empty() || trimmed.size() > 24) return std::nullopt;

  // 15/Jan/2026 before the slash dates, which would take it for three numbers.
  if (auto date = day_name_year_word(trimmed, table)) return date;

  struct Form { char separator; DateOrder order; bool settled; };
  for (const Form form : {Form{'/', table.slash_order, table.order_settled},
                          Form{'.', DateOrder::DayFirst, false}}) {
    const auto pieces = split_at(drop_trailing_points(trimmed), form.separator);
    if (pieces.size() == 2) {
      // A separator that does not join two date numbers ("Sept. 3", "Coffee/Tea") is no
      // evidence against the forms below, so they still get their turn.
      const auto month_day = month_and_day(pieces[0], pieces[1], form.order, table, form.settled);
      if (!month_day) continue;
      const auto [month, day] = *month_day;
      return date_text(year_for_month(table, month), month, day);
    }
    if (pieces.size() == 3) {
      if (pieces[0].size() == 4) {  // 2026/01/15, 2026.01.15: the year first, then month and day
        const auto date = complete_date(pieces[0], pieces[1], pieces[2]);
        if (!date) return std::nullopt;
        return date_text(date->year, date->month, date->day);
      }
      const auto year = token_year(pieces[2]);
      if (!year) return std::nullopt;
      const auto month_day =
          month_and_day(pieces[0], pieces[1], form.order, table, form.settled);
      if (!month_day) return std::nullopt;
      return date_text(*year, month_day->first, month_day->second);
    }
  }

  // 31-01-2026: read like a slash date, in the document's order.
  if (const auto pieces = split_at(trimmed, '-'); is_hyphen_year_last(pieces)) {
    const auto month_day =
        month_and_day(pieces[0], pieces[1], table.slash_order, table, table.order_settled);
    if (!month_day) return std::nullopt;
    return date_text(*read_signed(pieces[2]), month_day->first, month_day->second);
  }

  // A complete date that is the whole token (2024-01-15, Jan. 15, 2024, 15 January 2024): a
  // date with more words around it ("02 Jan 2026 RENT") is read from the start of the line with
  // the words left to the description, and one behind other words is not a leading date.
  {
    DateTokens reader(trimmed);
    std::array<std::string_view, 3> window;
    std::size_t count = 0;
    for (std::string_view token; reader.next(token);) {
      if (count == 3) {
        count = 4;
        break;
      }
      window[count++] = token;
    }
    std::optional<DateParts> whole;
    if (count == 1) whole = date_at(window, 1, table.slash_order);
    // Three tokens are a date of names only when the first is no numeric date by itself.
    if (count == 3 && !date_at(window, 1, table.slash_order))
      whole = date_at(window, 3, table.slash_order);
    if (whole) return date_text(whole->year, whole->month, whole->day);
  }

  // Two words, or three for 15 Jan 26: counting stops at a fourth.
  std::array<std::string_view, 3> words;
  std::size_t word_count = 0;
  for (std::size_t pos = 0, start = 0; pos <= trimmed.size();) {
    const std::size_t space = pos < trimmed.size() ? white_space_length_at(trimmed, pos) : 1;
    if (space == 0) {
      pos += decode_utf8_at(trimmed, pos).length;
      continue;
    }
    if (pos > start) {
      if (word_count == 3) return std::nullopt;
      words[word_count++] = trimmed.substr(start, pos - start);
    }
    pos += space;
    start = pos;
  }
  if (word_count == 3) {  // 15 Jan 26
    const auto date = day_name_short_year(words[0], words[1], words[2]);
    if (!date) return std::nullopt;
    return date_text(date->year, date->month, date->day);
  }
  if (word_count != 2) return std::nullopt;
  std::optional<std::uint32_t> month = month_from_name(words[0]);
  std::string_view day_text;
  if (month) {  // Jan 15th
    day_text = words[1];
    while (!day_text.empty() && (day_text.back() < '0' || day_text.back() > '9'))
      day_text.remove_suffix(1);
  } else if ((month = month_from_name(words[1]))) {  // 15 Jan
    day_text = words[0];
  } else {
    return std::nullopt;
  }
  const auto day = read_unsigned(day_text);
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  return date_text(year_for_month(table, *month), *month, *day);
}

namespace {

std::optional<std::pair<std::string, std::string>> split_leading_date_without_weekday(
    std::string_view line, const YearTable& table) {
  const std::string_view text = trim_start(line);
  if (auto date = normalize_date_token(text, table))
    return std::pair{std::move(*date), std::string()};

  // Where the first three words end: at the white-space character that follows each.
  std::array<std::size_t, 3> word_ends;
  std::size_t ends = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size() && ends < 3;) {
    const CodePoint cp = decode_utf8_at(text, pos);
    if (is_white_space(cp.value)) {
      if (in_word) word_ends[ends++] = pos;
      in_word = false;
    } else {
      in_word = true;
    }
    pos += cp.length;
  }
  // The longer prefix first, so "Jan 15, 2026 Coffee" keeps its year out of the description
  // and "Jan 15 Coffee" reads Jan 15 and not a lone "Jan".
  // A third word read as the year must be a year of this document, give or take one: a store
  // or reference number after the day (Jan 15 2045 SHELL) is description.
  const auto plausible = [&](std::string_view date, bool three_words) {
    if (!three_words || table.years[13] == 0) return true;
    const auto year = read_signed(date.substr(0, date.size() - 6));
    const auto month = read_unsigned(date.substr(date.size() - 5, 2));
    if (!year || !month || *month < 1 || *month > 12) return false;
    const std::int64_t expected = year_for_month(table, *month);
    return *year >= expected - 1 && *year <= expected + 1;
  };
  while (ends > 0) {
    const bool three_words = ends == 3;
    const std::size_t end = word_ends[--ends];
    auto date = normalize_date_token(text.substr(0, end), table);
    if (date && plausible(*date, three_words))
      return std::pair{std::move(*date), std::string(trim_start(text.substr(end)))};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_leading_date(std::string_view line,
                                                                      const YearTable& table) {
  // "Mon 05/01 Card payment", "Tue 6 Jan Salary": the weekday belongs to the date.
  if (const auto [weekday, rest] = leading_weekday(line); weekday) {
    return split_leading_date_without_weekday(rest, table);
  }
  return split_leading_date_without_weekday(line, table);
}

bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<std::uint32_t> {
    std::uint32_t value = 0;
    for (std::size_t index = at; index < at + count; ++index) {
      if (text[index] < '0' || text[index] > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(text[index] - '0');
    }
    return value;
  };
  const auto year = digits(0, 4);
  const auto month = digits(5, 2);
  const auto day = digits(8, 2);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return false;
  constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const std::uint32_t days = *month == 2 && is_leap_year(*year) ? 29 : kDays[*month - 1];
  return *day <= days;
}

std::string date_text(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  // Written backwards into a buffer: a sign, up to ten digits of each number and two dashes.
  char buffer[40];
  char* at = buffer + sizeof buffer;
  const auto put = [&](std::uint64_t value, std::size_t width) {
    std::size_t digits = 0;
    do {
      *--at = static_cast<char>('0' + value % 10);
      value /= 10;
      ++digits;
    } while (value != 0);
    for (; digits < width; ++digits) *--at = '0';
  };
  put(day, 2);
  *--at = '-';
  put(month, 2);
  *--at = '-';
  const std::int64_t wide_year = year;
  put(static_cast<std::uint64_t>(wide_year < 0 ? -wide_year : wide_year), 4);
  if (year < 0) *--at = '-';
  return std::string(at, buffer + sizeof buffer);
}

}  // namespace varnel
