// Small helpers that the statement parser and the document analysis share for reading rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varnel-core/dates.h"
#include "varnel-core/money.h"
#include "varnel-core/records.h"
#include "varnel-core/text.h"

namespace varnel {

// The text of a row: its cells joined with one space.
inline std::string row_text(const Row& row) {
  std::size_t length = row.cells.size();
  for (const auto& cell : row.cells) length += cell.size();
  std::string text;
  text.reserve(length);
  for (std::size_t index = 0; index < row.cells.size(); ++index) {
    if (index > 0) text += ' ';
    text += row.cells[index];
  }
  return text;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&phrases)[N]) {
  return std::any_of(std::begin(phrases), std::end(phrases), [&](std::string_view phrase) {
    return text.find(phrase) != std::string_view::npos;
  });
}

// Finding the complete dates of every row is the bulk of reading a long statement, and most
// rows hold none. A complete date has a year of 1990 or later, so at least four digits in a
// row, standing where one of the date forms puts its year:
//  - after the second '/' or '.' of M/D/YYYY or D.M.YYYY, so right after a '/' or '.' (a sign
//    may come between);
//  - as the first piece of YYYY-MM-DD, so four digits followed by '-';
//  - as a whole word after or before a month name, which starts with one of the twelve
//    three-letter month abbreviations.
// A text that fits none of these has no complete date and is not handed to the date finder.
// (Any text that does fit is, so the outcome is exactly that of finding its dates.)
inline bool may_hold_complete_date(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool four_digits = false;
  for (std::size_t at = 0; at + 4 <= text.size(); ++at) {
    if (!(digit(text[at]) && digit(text[at + 1]) && digit(text[at + 2]) && digit(text[at + 3])))
      continue;
    four_digits = true;
    if (at > 0 && (text[at - 1] == '/' || text[at - 1] == '.')) return true;
    if (at > 1 && (text[at - 1] == '+' || text[at - 1] == '-') &&
        (text[at - 2] == '/' || text[at - 2] == '.'))
      return true;
    if (at + 4 < text.size() && text[at + 4] == '-') return true;
  }
  if (!four_digits) return false;
  static constexpr std::string_view kMonthStarts[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
  for (std::size_t at = 0; at + 3 <= text.size(); ++at) {
    const char first = ascii_lower(text[at]);
    if (std::string_view("adfjmnos").find(first) == std::string_view::npos) continue;
    const char lower[3] = {first, ascii_lower(text[at + 1]), ascii_lower(text[at + 2])};
    for (const auto month : kMonthStarts)
      if (std::string_view(lower, 3) == month) return true;
  }
  return false;
}

inline void record_years_of_row(YearTable& table, std::string_view text) {
  if (may_hold_complete_date(text)) record_years(table, text);
}

// Whether a row, lower-cased, names a statement's own dates: its period or its statement date
// ("Statement period 15 Dec 2025 to 14 Jan 2026", "Statement date 14/01/2026"). Above the
// table (before its header row and its first transaction), such a row is the statement's
// heading: for their months its years outrank those of dates printed anywhere else (a notice,
// an old invoice or a billing period quoted in a description), so its dates are recorded once
// more after all the others.
inline bool names_own_dates(std::string_view lower) {
  return lower.find("period") != std::string_view::npos ||
         lower.find("statement") != std::string_view::npos;
}

// What record_years does with the dates of one text, for dates found once and recorded into
// several tables: the last date of a month sets its year, the first date of all the fallback.
inline void record_date_parts(YearTable& table, const std::vector<DateParts>& dates) {
  for (const auto& date : dates) {
    table.years[date.month] = date.year;
    table.seen[date.month] = true;
    if (table.years[13] == 0) table.years[13] = date.year;
  }
}

// A text without any ASCII digit is never an amount; most description cells are passed over
// without the full amount reader.
inline bool may_be_amount(std::string_view text) {
  return text.find_first_of("0123456789") != std::string_view::npos;
}

// Whether a cell reads as an amount with a decimal point or is one written with a decimal comma
// and no point (see reads_as_money); most description cells are passed over unread.
inline bool reads_as_money_cell(std::string_view cell) {
  return may_be_amount(cell) && reads_as_money(cell);
}

// The decimal-separator vote over every white-space separated token of every cell. Only a
// token holding a '.' or a ',' can vote, so only those are counted: on a long statement the
// others (dates, words, references) would be most of them.
inline bool decimal_comma_vote_of_rows(std::span<const Row> rows) {
  const auto has_mark = [](std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c == '.' || c == ','; });
  };
  DecimalVote votes;
  for (const auto& row : rows)
    for (const auto& cell : row.cells) {
      if (!has_mark(cell)) continue;
      const std::string_view text = cell;
      std::size_t start = 0;
      const auto add = [&](std::size_t end) {
        const std::string_view token = text.substr(start, end - start);
        if (has_mark(token)) votes.add(token);
      };
      for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t space = white_space_length_at(text, pos)) {
          if (pos > start) add(pos);
          pos += space;
          start = pos;
        } else {
          pos += decode_utf8_at(text, pos).length;
        }
      }
      if (text.size() > start) add(text.size());
    }
  return votes.decimal_comma();
}

}  // namespace varnel
