/*
 * Checks the date readers against tables of sample text. The readers cover month and weekday
 * names, complete dates found in text, and year tables filled by record_years and
 * record_partial_years. They also cover resolving day and month order, turning tokens into
 * YYYY-MM-DD, splitting a leading date off a line, and voting on and proving the slash order. The
 * rest are date ranges, calendar checks and padded date text. Most tests loop over a const array
 * of Case structs. Year tables are built from sample texts first and then handed to the function
 * under test, and some tests change slash_order or order_settled on a table between calls.
 */
#include "varnel-core/dates.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace varnel {
namespace {

// Feeds the texts to record_years in order on a default table, read month first. Order matters: a
// month keeps the last year recorded for it, and slot 13 keeps the first year of all.
YearTable table_from(std::initializer_list<std::string_view> texts) {
  YearTable table;
  for (std::string_view text : texts) record_years(table, text);
  return table;
}

// Full English names and three-letter abbreviations are read in any case, and so are "Sept" and
// any trailing points. Partial names, two letters, surrounding spaces, an inner point, non-ASCII
// letters and other languages are refused.
TEST(MonthFromName, ReadsEnglishNamesAndAbbreviations) {
  struct Case { std::string_view text; std::optional<std::uint32_t> want; };
  const Case cases[] = {
      {"January", 1}, {"jan", 1}, {"FEB", 2}, {"march", 3}, {"Apr.", 4}, {"May", 5},
      {"may.", 5}, {"June", 6}, {"jul", 7}, {"August", 8}, {"Sept.", 9}, {"SEPT..", 9},
      {"sep", 9}, {"September", 9}, {"oct", 10}, {"Nov", 11}, {"DECEMBER", 12},
      {"Janu", std::nullopt}, {"ja", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
      {" jan", std::nullopt}, {"jan ", std::nullopt}, {"j.an", std::nullopt},
      {"m\u00C4rz", std::nullopt}, {"janvier", std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels any failing expectation with the input, so one bad row of the table can be found
    // among many.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(month_from_name(c.text), c.want);
  }
}

// Only complete dates count, with a four-digit year: "01/15/1989" and "1/5/24" give nothing. Slash
// dates are month first by default, hyphen dates only year first, and point dates day first. A '+'
// before a piece is allowed but a '-' is not. A month name needs a day and a year beside it. The
// year 2147483647 is kept while 4294967296 is refused, and a trailing extra slash spoils the date.
TEST(ParseDateParts, FindsCompleteDates) {
  using Dates = std::vector<DateParts>;
  struct Case { std::string_view text; Dates want; };
  const Case cases[] = {
      {"Statement period 12/01/2023 to 12/31/2023", {{2023, 12, 1}, {2023, 12, 31}}},
      {"1/5/24", {}},  // two-digit years are never complete
      {"01/15/1989", {}},
      {"2024-01-15", {{2024, 1, 15}}},
      {"01-15-2024", {}},
      {"24-01-15", {}},
      {"15.01.2024", {{2024, 1, 15}}},
      {"+01/+15/+2024", {{2024, 1, 15}}},
      {"01/15/-2024", {}},
      {"Jan 15, 2024", {{2024, 1, 15}}},
      {"Jan. 15,2024", {{2024, 1, 15}}},
      {"15 January 2024", {{2024, 1, 15}}},
      {"January 15 2024 and 3 Feb 2025", {{2024, 1, 15}, {2025, 2, 3}}},
      {"Period 01-Jan-2026 to 31JAN2026", {{2026, 1, 1}, {2026, 1, 31}}},
      {"Period 2026/01/01 - 01/Feb/2026", {{2026, 1, 1}, {2026, 2, 1}}},
      {"01-Jan-26 01JAN26 01-Jan-1989 01-Jan2026", {}},  // four-digit years of 1990 on only
      {"Jan 15", {}},  // names need a year token
      {"Jan 32 2024", {}},
      {"May 2024 1", {}},  // a month name is not read as a day even when its own date fails
      {"31/02/2024", {}},  // month 31: the slash form is month first
      {"02/31/2024", {{2024, 2, 31}}},  // no calendar check
      {"13/01/2024", {}},
      {"0/1/2024 1/0/2024", {}},
      {"01/15/4294967296", {}},
      {"01/15/2147483647", {{2147483647, 1, 15}}},
      {"1/2/2024/", {}},
      {"", {}},
  };
  // Compares the whole vector, so the order in which dates were found matters as well as their
  // values.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_date_parts(c.text), c.want);
  }
}

// The year table gets years for months 1 to 12 and the first year found in slot 13. Slot 0 stays
// zero, and no year-only slot is ever marked seen.
TEST(RecordYears, KeepsLastYearPerMonthAndFirstYearOverall) {
  YearTable table;
  // A two-digit year is not complete, so this text leaves the table equal to a default one.
  record_years(table, "no dates here 1/5/24");
  EXPECT_EQ(table, YearTable{});
  record_years(table, "12/28/2023 01/02/2024");
  record_years(table, "Period Dec 1, 2022 to 12/31/2023");
  // December comes as 2023, then 2022, then 2023 again; the last one recorded wins.
  EXPECT_EQ(table.years[12], 2023);
  EXPECT_EQ(table.years[1], 2024);
  // Slot 13 holds 2023, the year of 12/28/2023, the first complete date of the first call that had
  // one; the later 2022 does not replace it.
  EXPECT_EQ(table.years[13], 2023);
  EXPECT_TRUE(table.seen[12]);
  EXPECT_TRUE(table.seen[1]);
  EXPECT_FALSE(table.seen[2]);
  EXPECT_FALSE(table.seen[0]);
  EXPECT_FALSE(table.seen[13]);
  EXPECT_EQ(table.years[0], 0);
}

// record_partial_years fills the same table from dates that are not complete: two-digit years in
// slash or point dates, a month name followed by a four-digit year, and a day and month name with
// a two-digit year.
TEST(RecordPartialYears, ReadsTwoDigitYearsAndMonthsNamedWithAYear) {
  YearTable month_first;
  // Only 12/15/25 and 01/14/26 count here. The reference 1.234.56 and "page 1/2" followed by a
  // lone 2026 add nothing, so February stays unseen. Slot 13 takes 2025 from the first of the two.
  record_partial_years(month_first, "Period 12/15/25 to 01/14/26, ref 1.234.56 page 1/2 2026");
  EXPECT_EQ(month_first.years[12], 2025);
  EXPECT_EQ(month_first.years[1], 2026);
  EXPECT_EQ(month_first.years[13], 2025);
  EXPECT_TRUE(month_first.seen[12]);
  EXPECT_FALSE(month_first.seen[2]);

  YearTable day_first;
  // With the slash order set to day first, 01/02/25 is 1 February, and 28.02.25 with its closing
  // point is February too, so January is never marked.
  day_first.slash_order = DateOrder::DayFirst;
  record_partial_years(day_first, "Period 01/02/25 - 28.02.25.");
  EXPECT_EQ(day_first.years[2], 2025);
  EXPECT_FALSE(day_first.seen[1]);

  YearTable named;
  // "January 2026" gives January, and 01JAN26, 15-Feb-26 and 3 Mar 26 each give their month the
  // year 2026.
  record_partial_years(named, "Statement for January 2026, period 01JAN26 - 15-Feb-26 to 3 Mar 26");
  EXPECT_EQ(named.years[1], 2026);
  EXPECT_EQ(named.years[2], 2026);
  EXPECT_EQ(named.years[3], 2026);
  EXPECT_EQ(named.years[13], 2026);
  YearTable december;
  // A month name with a four-digit year and a day-month pair with a two-digit year can sit in one
  // line, each giving its own month its year.
  record_partial_years(december, "Period: Dec 2025 - 14 Jan 26");
  EXPECT_EQ(december.years[12], 2025);
  EXPECT_EQ(december.years[1], 2026);

  YearTable none;
  // Nothing counts here: no year, a year before 1990, a three-digit year, a hyphen on only one
  // side, a month name as the year, and complete dates that are left to record_years.
  record_partial_years(none, "Jan 15 May 1989 15 Jan 123 15-Jan26 15 Jan Mar");
  // Neither do amounts, words joined by slashes, the year 024, or complete dates, so both calls
  // leave the table default.
  record_partial_years(none, "01/15/2024 15.01.2024 1/5/024 12.50 Coffee/Tea/Milk 2024-01-15");
  EXPECT_EQ(none, YearTable{});
}

// A piece over 12 can only be the day and decides the order whatever was asked. When both pieces
// could be the month, a table where only one of the two months was seen picks that month.
// Otherwise the asked order stands. Space and a no-break space around the pieces are ignored.
TEST(ResolveMonthDay, DecidesTheOrder) {
  const YearTable empty;
  // Read month first, 04/10/2024 marks April only, and the next table marks April and March.
  const YearTable april = table_from({"04/10/2024"});
  const YearTable both = table_from({"04/10/2024 03/10/2024"});
  using MonthDay = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::string_view first, second; DateOrder order; const YearTable* table; MonthDay want;
  };
  const Case cases[] = {
      {"01", "15", DateOrder::MonthFirst, &empty, std::pair{1u, 15u}},
      {"15", "01", DateOrder::MonthFirst, &empty, std::pair{1u, 15u}},
      {"15", "01", DateOrder::DayFirst, &empty, std::pair{1u, 15u}},
      {"01", "15", DateOrder::DayFirst, &empty, std::pair{1u, 15u}},
      {"03", "04", DateOrder::MonthFirst, &april, std::pair{4u, 3u}},
      {"03", "04", DateOrder::MonthFirst, &both, std::pair{3u, 4u}},
      {"03", "04", DateOrder::MonthFirst, &empty, std::pair{3u, 4u}},
      {"04", "03", DateOrder::DayFirst, &april, std::pair{4u, 3u}},  // only April seen
      {" 5 ", "\u00A010", DateOrder::DayFirst, &empty, std::pair{10u, 5u}},
      {"31", "02", DateOrder::DayFirst, &empty, std::pair{2u, 31u}},
      {"12", "50", DateOrder::DayFirst, &empty, std::nullopt},
      {"13", "13", DateOrder::MonthFirst, &empty, std::nullopt},
      {"0", "5", DateOrder::MonthFirst, &empty, std::nullopt},
      {"x", "5", DateOrder::MonthFirst, &empty, std::nullopt},
      {"", "5", DateOrder::MonthFirst, &empty, std::nullopt},
      {"-1", "5", DateOrder::MonthFirst, &empty, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both pieces go into the trace, split by a bar, since either one alone may not say which row
    // failed.
    SCOPED_TRACE(testing::Message() << c.first << " | " << c.second);
    EXPECT_EQ(resolve_month_day(c.first, c.second, c.order, *c.table), c.want);
  }
}

TEST(ResolveMonthDay, PrefersMonthsSeenAsDayFirstToo) {
  // 04.03 day first is April 3; with only March seen the document means March 4.
  const YearTable march = table_from({"03/10/2024"});
  EXPECT_EQ(resolve_month_day("04", "03", DateOrder::DayFirst, march), (std::pair{3u, 4u}));
}

TEST(NormalizeDateToken, ReadsTransactionDates) {
  // With no years at all, a date printed without one comes out in year 0000.
  const YearTable empty;
  // Only April 2024 is seen, so an ambiguous 03/04 turns to April 3.
  const YearTable april_2024 = table_from({"Period 04/01/2024 - 04/30/2024"});
  // March and April are both seen, so 03/04 keeps its printed month-first reading.
  const YearTable march_and_april = table_from({"03/01/2024 04/30/2024"});
  // Two texts: December takes 2023 and January 2024, and the first year is 2023, which months seen
  // in neither go to.
  const YearTable year_end = table_from({"12/01/2023", "01/31/2024"});
  // Only May 2022 is seen, so a year-less date in any other month takes 2022, the first year.
  const YearTable may_2022 = table_from({"05/01/2022"});
  // A January statement date: unseen months a few before January take the year before, a few after
  // take the same year, and one too far away falls back to the first year.
  const YearTable dated_in_january = table_from({"Statement date 14 January 2026"});
  struct Case { std::string_view token; const YearTable* table; std::optional<std::string> want; };
  // The rows also show the following. Two-digit years become 20xx, so "89" becomes 2089, while
  // four-digit years must be 1990 or later. Hyphen dates with the year last accept only one- or
  // two-digit day and month pieces and a four-digit year. Point dates are day first. An amount
  // such as 12.50 is refused. A named month joined to the day and year must use hyphens throughout
  // or none. Long tokens are measured after trimming.
  const Case cases[] = {
      {"01/15/2024", &empty, "2024-01-15"},
      {"15/01/2024", &empty, "2024-01-15"},
      {"15.01.24", &empty, "2024-01-15"},
      {"15.01.2024.", &empty, "2024-01-15"},
      {"1/5/89", &empty, "2089-01-05"},
      {"1/5/1989", &empty, std::nullopt},
      {"1/5/024", &empty, std::nullopt},  // the year 024 is 24
      {"1/5/", &empty, std::nullopt},
      {"2024-01-15", &empty, "2024-01-15"},
      {"01-15-2024", &empty, "2024-01-15"},  // hyphens with the year last: like a slash date
      {"15-01-2024", &empty, "2024-01-15"},
      {"1-5-2024", &empty, "2024-01-05"},
      {"01-15-24", &empty, std::nullopt},      // a two-digit year only with slashes or points
      {"01-15-1989", &empty, std::nullopt},
      {"001-15-2024", &empty, std::nullopt},   // a reference, not a date
      {"01-23-4567", &empty, std::nullopt},    // a telephone number
      {"12-31-2099", &empty, "2099-12-31"},
      {"13-13-2024", &empty, std::nullopt},
      {"03/04", &april_2024, "2024-04-03"},
      {"03/04", &march_and_april, "2024-03-04"},
      {"03/04", &may_2022, "2022-03-04"},  // the first year of the document
      {"12/28", &year_end, "2023-12-28"},
      {"01/03", &year_end, "2024-01-03"},
      {"5.10", &empty, "0000-10-05"},
      {"12.50", &may_2022, std::nullopt},  // an amount, not a date
      {"31/02", &may_2022, "2022-02-31"},
      {"Jan 15th", &year_end, "2024-01-15"},
      {"Jan 15", &empty, "0000-01-15"},
      {"15 Jan", &year_end, "2024-01-15"},
      {"15th Jan", &year_end, std::nullopt},
      {"Sept. 3", &year_end, "2023-09-03"},  // September unseen: the first year
      // December unseen on a statement dated in January: the December before, not after.
      {"28 Dec", &dated_in_january, "2025-12-28"},
      {"Oct 5", &dated_in_january, "2025-10-05"},
      {"Mar 3", &dated_in_january, "2026-03-03"},
      {"Aug 3", &dated_in_january, "2026-08-03"},  // too far either way: the first year
      {"Jan. 15, 2024", &empty, "2024-01-15"},
      {"January 15 2024", &empty, "2024-01-15"},
      {"15-Jan-2026", &empty, "2026-01-15"},  // the day, the month's name and the year in one word
      {"Paid 15-Jan-2026", &empty, std::nullopt},
      {"15-JAN-26", &empty, "2026-01-15"},
      {"15JAN26", &empty, "2026-01-15"},
      {"5Sept2025", &empty, "2025-09-05"},
      {"15-Jan", &year_end, "2024-01-15"},
      {"28DEC", &year_end, "2023-12-28"},
      {"15/Jan/2026", &empty, "2026-01-15"},
      {"15 Jan 26", &empty, "2026-01-15"},
      {"15 Jan 026", &empty, std::nullopt},
      {"2026/01/15", &empty, "2026-01-15"},  // the year first
      {"2026.01.15", &empty, "2026-01-15"},
      {"2026/15/01", &empty, std::nullopt},
      {"1989/01/15", &empty, std::nullopt},
      {"15-Jan/2026", &empty, std::nullopt},
      {"15-Jan26", &empty, std::nullopt},     // hyphens join all the parts or none
      {"15Jan-2026", &empty, std::nullopt},
      {"15-Jan-1989", &empty, std::nullopt},
      {"15-Jan-026", &empty, std::nullopt},
      {"32-Jan-2026", &empty, std::nullopt},
      {"115JAN26", &empty, std::nullopt},
      {"15JANUS", &empty, std::nullopt},
      {"Jan 32", &empty, std::nullopt},
      {"Jan 0", &empty, std::nullopt},
      {"Jan x", &empty, std::nullopt},
      {"Coffee/Tea", &empty, std::nullopt},
      {"Coffee Tea", &empty, std::nullopt},
      {"  01/15  ", &april_2024, "2024-01-15"},
      {"01/15/2024              ", &empty, "2024-01-15"},  // trimmed before measuring
      {"01/15/2024             x", &empty, std::nullopt},  // 24 bytes
      {"2024-01-15               ", &empty, "2024-01-15"},
      {"Mon 2024-01-15 at 10 o'clock", &empty, std::nullopt},  // over 24 bytes
      {"", &empty, std::nullopt},
      {"1/2/3/4", &empty, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // Each token is read against its own table; the tables are not changed by reading.
    EXPECT_EQ(normalize_date_token(c.token, *c.table), c.want);
  }
}

TEST(NormalizeDateToken, ASettledOrderIsNeverTurnedByTheMonthsSeen) {
  // Only April seen month first, only May seen day first: the dates that read both ways round
  // turn towards those months while the order is open, and keep it once it is settled. Points
  // are read day first whatever the slash order, so a settled slash order leaves them be.
  YearTable april = table_from({"04/03/2026"});
  YearTable may{};
  // The order is set before recording, so 03/05/2026 is 3 May and only May is marked.
  may.slash_order = DateOrder::DayFirst;
  record_years(may, "03/05/2026");
  struct Case {
    std::string_view token; YearTable* table; std::string_view open, settled;
  };
  const Case cases[] = {
      {"03/04", &april, "2026-04-03", "2026-03-04"},
      {"03/04/2026", &april, "2026-04-03", "2026-03-04"},
      {"03-04-2026", &april, "2026-04-03", "2026-03-04"},
      {"05/04", &may, "2026-05-04", "2026-04-05"},
      {"05-04-2026", &may, "2026-05-04", "2026-04-05"},
      {"04.03", &april, "2026-04-03", "2026-04-03"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The same table is read twice, once with the order open and once settled, which is why the
    // cases hold non-const pointers.
    c.table->order_settled = false;
    EXPECT_EQ(normalize_date_token(c.token, *c.table), c.open);
    c.table->order_settled = true;
    EXPECT_EQ(normalize_date_token(c.token, *c.table), c.settled);
  }
}

TEST(SplitLeadingDate, TakesTheDateBeforeTheDescription) {
  // January 2024 is marked and is the first year, so a year-less date takes 2024, and so does an
  // unseen month such as September.
  const YearTable table = table_from({"Statement period 01/01/2024 to 01/31/2024"});
  using Split = std::optional<std::pair<std::string, std::string>>;
  struct Case { std::string_view line; Split want; };
  const Case cases[] = {
      {"01/15 Coffee shop 4.50", std::pair{"2024-01-15", "Coffee shop 4.50"}},
      {"Jan 15 Coffee", std::pair{"2024-01-15", "Coffee"}},
      {"Sept. 3 Coffee 4.50", std::pair{"2024-09-03", "Coffee 4.50"}},
      {"15 Jan Transfer", std::pair{"2024-01-15", "Transfer"}},
      {"\u00A0 15.01\u2003 Rent 800,00", std::pair{"2024-01-15", "Rent 800,00"}},
      {"Jan 15 2024", std::pair{"2024-01-15", ""}},
      // A date with its year keeps the year out of the description, however short the line.
      {"02 Jan 2024 RENT PAYMENT", std::pair{"2024-01-02", "RENT PAYMENT"}},
      {"Jan 15, 2024 Coffee", std::pair{"2024-01-15", "Coffee"}},
      {"15 January 2024 Rent 800.00", std::pair{"2024-01-15", "Rent 800.00"}},
      {"2024-01-15 Coffee", std::pair{"2024-01-15", "Coffee"}},
      // A number after the day that is no year of this statement is description (a store).
      {"Jan 15 2045 SHELL STATION", std::pair{"2024-01-15", "2045 SHELL STATION"}},
      {"Jan 15 2045 SHELL", std::pair{"2024-01-15", "2045 SHELL"}},
      {"Jan 15 2023 SHELL", std::pair{"2023-01-15", "SHELL"}},
      {"15 Jan 24 SHELL", std::pair{"2024-01-15", "SHELL"}},
      {"15 Jan 12 SHELL", std::pair{"2024-01-15", "12 SHELL"}},
      {"Coffee 01/15/2024", std::nullopt},
      {"Paid 15 Jan 2024", std::nullopt},
      {"01/15/2024 Deposit 100.00", std::pair{"2024-01-15", "Deposit 100.00"}},
      {"01/15", std::pair{"2024-01-15", ""}},
      {"01/15 ", std::pair{"2024-01-15", ""}},
      {"Coffee 01/15", std::nullopt},
      {"Opening balance 1,000.00", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_leading_date(c.line, table), c.want);
  }
}

// slash_order_of gives day first only when some complete slash date can only be read day first and
// none can only be read month first; every other mix, including no dates, gives month first. Here
// a two-digit year makes the date complete enough to vote, a trailing point does not stop it, but
// a year-less, pre-1990 or malformed date casts no vote.
TEST(SlashOrderVote, DayFirstOnlyWhenTheDocumentShowsItAndNothingSaysOtherwise) {
  struct Case {
    std::string name;
    std::vector<std::string_view> texts;
    DateOrder want;
  };
  const Case cases[] = {
      {"a period printed day first",
       {"Statement period 01/01/2026 to 31/01/2026", "02/01/2026 | Coffee | -4.50"},
       DateOrder::DayFirst},
      {"a two-digit year counts", {"13/01/26 Coffee"}, DateOrder::DayFirst},
      {"at the end of a sentence", {"Printed on 31/01/2026."}, DateOrder::DayFirst},
      {"a period printed month first", {"Statement period 01/01/2026 to 01/31/2026"},
       DateOrder::MonthFirst},
      {"both shown: nothing decided", {"31/01/2026", "01/31/2026"}, DateOrder::MonthFirst},
      {"every piece 12 or less: ambiguous", {"01/01/2026 to 12/01/2026", "02/01/2026"},
       DateOrder::MonthFirst},
      {"no year: not a complete date", {"31/01 Coffee"}, DateOrder::MonthFirst},
      {"a year before 1990", {"31/01/1989"}, DateOrder::MonthFirst},
      {"not a date at all", {"32/01/2026", "13/13/2026", "0/13/2026", "31/1/2026/5"},
       DateOrder::MonthFirst},
      {"nothing", {}, DateOrder::MonthFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slash_order_of(c.texts), c.want);
  }
}

// The order is set before the period and the carried-over line are recorded, so January and
// December are marked and February is not.
TEST(SlashOrder, DayFirstReadsEverySlashDateOfTheDocumentDayFirst) {
  YearTable table{};
  table.slash_order = DateOrder::DayFirst;
  record_years(table, "Statement period 01/01/2026 to 31/01/2026");
  record_years(table, "28/12/2025 Carried over");
  // Read day first, 01/31/2026 is dropped because 31 cannot be a month.
  EXPECT_EQ(parse_date_parts("02/01/2026 31/01/2026 01/31/2026", DateOrder::DayFirst),
            (std::vector<DateParts>{{2026, 1, 2}, {2026, 1, 31}}));
  EXPECT_TRUE(table.seen[1]);
  EXPECT_TRUE(table.seen[12]);
  EXPECT_FALSE(table.seen[2]);
  struct Case { std::string_view token; std::optional<std::string> want; };
  // Every slash date, ambiguous ones such as 12/01 included, is read day first, and the year-less
  // 28/12 takes December's 2025.
  const Case cases[] = {
      {"02/01/2026", "2026-01-02"}, {"12/01/2026", "2026-01-12"}, {"13/01/2026", "2026-01-13"},
      {"05/01/26", "2026-01-05"},   {"05/01", "2026-01-05"},      {"28/12", "2025-12-28"},
      {"15.01.2026", "2026-01-15"},  // points were always day first
      {"02-01-2026", "2026-01-02"},  // hyphens with the year last follow the slash order
      {"2026-01-02", "2026-01-02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(normalize_date_token(c.token, table), c.want);
  }
}

// Evidence gathers transaction dates in runs, other dates and date lines, and decide() names the
// order, any conflict and the rule that chose it. A date that reads only one way decides, even
// against the lines. With dates each way, a conflict is reported and the closer reading chosen.
// Otherwise date lines, periods, printed order within runs and spans between dates each get a say,
// and a tie goes to month first.
TEST(SlashOrderEvidence, DecidesFromTheStatementsOwnEvidenceBeforeTheSpans) {
  // December 2025 and January 2026, so year-less 12/28 and 01/03 get years across the year end.
  const YearTable years = table_from({"Statement period 12/01/2025 to 01/31/2026"});
  struct Case {
    std::string name;
    std::vector<std::string_view> transactions;  // tokens; "|" starts a new run of rows
    std::vector<std::string_view> lines;
    SlashOrderDecision want;
    // Dates that are not transaction dates, such as posting dates; most cases have none.
    std::vector<std::string_view> other_dates = {};
  };
  // Builds an expected decision with no conflict.
  const auto decided = [](DateOrder order, OrderRule rule) {
    return SlashOrderDecision{order, std::nullopt, rule};
  };
  using enum DateOrder;
  const Case cases[] = {
      {"nothing", {}, {}, decided(MonthFirst, OrderRule::MonthFirst)},
      {"a date that can only be day first", {"02/01/2026", "13/01/2026"}, {},
       decided(DayFirst, OrderRule::ImpossibleDate)},
      {"a date that can only be month first, the lines saying otherwise",
       {"02/01/2026", "01/13/2026"}, {"period 01/01/2026 to 31/01/2026"},
       decided(MonthFirst, OrderRule::ImpossibleDate)},
      {"a hyphen date", {"01-08-2024", "13-08-2024"}, {},
       decided(DayFirst, OrderRule::ImpossibleDate)},
      {"a posting date that can only be day first", {"02/01/2026", "12/01/2026"}, {},
       decided(DayFirst, OrderRule::ImpossibleDate), {"13/01/2026"}},
      {"a weekday that only January 5 falls on", {"Mon 05/01/2026"}, {},
       decided(DayFirst, OrderRule::ImpossibleDate)},
      {"a weekday that only May 1 falls on", {"Fri. 05/01/2026"}, {},
       decided(MonthFirst, OrderRule::ImpossibleDate)},
      {"both ways round: the conflict, then the closer reading",
       {"02/01/2026", "13/01/2026", "01/14/2026"}, {},
       {DayFirst, std::pair<std::string, std::string>{"13/01/2026", "01/14/2026"},
        OrderRule::PrintedOrder}},
      {"a statement date before a span of 89 days day first",
       {"02/01/2026", "01/02/2026", "01/03/2026", "01/04/2026"}, {"statement date 14/04/2026"},
       decided(DayFirst, OrderRule::DateLines)},
      {"the lines before the span", {"01/01/2026", "03/04/2026"}, {"31/01/2026 to 28/02/2026"},
       decided(DayFirst, OrderRule::DateLines)},
      {"over 62 days either way: the date lines", {"01/05/2026", "12/01/2026"},
       {"statement date 01/31/2026"}, decided(MonthFirst, OrderRule::DateLines)},
      {"a period with the months' names", {"02/02/2026", "05/02/2026", "01/03/2026"},
       {"statement period 2 february 2026 to 3 march 2026"}, decided(DayFirst, OrderRule::Period)},
      {"a month named with its year", {"05/01/2026", "12/01/2026"},
       {"statement for january 2026"}, decided(DayFirst, OrderRule::Period)},
      {"a period that runs backwards month first", {"01/02/2026"},
       {"period 12/01/2026 to 01/02/2026"}, decided(DayFirst, OrderRule::Period)},
      {"a card's dates a few days before its period", {"02/01/2026", "03/01/2026"},
       {"period 05/01/2026 - 04/02/2026"}, decided(DayFirst, OrderRule::Period)},
      {"a statement date beside a due date is no period", {"02/01/2026", "03/01/2026"},
       {"statement date 05/01/2026 payment due 04/02/2026"},
       decided(DayFirst, OrderRule::CloserSpan)},
      {"in printed order only day first", {"02/03/2026", "05/03/2026", "01/04/2026"}, {},
       decided(DayFirst, OrderRule::PrintedOrder)},
      {"newest first, in order only month first", {"02/04/2026", "02/03/2026", "01/05/2026"}, {},
       decided(MonthFirst, OrderRule::PrintedOrder)},
      {"runs in order each way", {"02/03/2026", "05/03/2026", "01/04/2026", "|", "02/04/2026",
                                  "02/03/2026", "01/05/2026"},
       {}, decided(DayFirst, OrderRule::Span)},
      {"a section in order either way does not count",
       {"02/03/2026", "05/03/2026", "01/04/2026", "|", "01/01/2026", "02/02/2026"}, {},
       decided(DayFirst, OrderRule::PrintedOrder)},
      {"more than 62 days apart month first only", {"02/01/2026", "05/01/2026"}, {},
       decided(DayFirst, OrderRule::Span)},
      {"60 days apart month first, 33 day first: the closer reading",
       {"01/01/2026", "03/02/2026"}, {}, decided(DayFirst, OrderRule::CloserSpan)},
      {"close either way, lines both ways: the closer reading", {"01/02/2026", "01/03/2026"},
       {"31/01/2026 to 01/31/2026"}, decided(MonthFirst, OrderRule::CloserSpan)},
      {"years from the table across the year end", {"12/28", "01/03"}, {},
       decided(MonthFirst, OrderRule::ImpossibleDate)},
      {"a tie: month first", {"01/01/2026"}, {}, decided(MonthFirst, OrderRule::MonthFirst)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlashOrderEvidence evidence;
    for (const auto token : c.transactions) {
      // A "|" starts a new run of rows; every other token is a transaction date passed without its
      // parsed text.
      if (token == "|") evidence.start_run();
      else evidence.add_transaction_date(token, "", years);
    }
    for (const auto token : c.other_dates) evidence.add_other_date(token);
    for (const auto line : c.lines) evidence.add_date_line(line);
    const SlashOrderDecision decision = evidence.decide();
    EXPECT_EQ(decision.order, c.want.order);
    EXPECT_EQ(decision.rule, c.want.rule);
    EXPECT_EQ(decision.conflict, c.want.conflict);
    // OrderRule is ordered, and proved() must hold exactly for the rules that compare at or below
    // PrintedOrder.
    EXPECT_EQ(decision.proved(), c.want.rule <= OrderRule::PrintedOrder);
  }
  // Dates that are not numeric count with the date the parser made of them, in both orders.
  SlashOrderEvidence named;
  // The parsed text is given here, so the name date is counted by what the parser made of it.
  named.add_transaction_date("Jan 2", "2026-01-02", years);
  named.add_transaction_date("01/02", "2026-01-02", years);  // February 1 would be a month on
  EXPECT_EQ(named.decide(), decided(DateOrder::MonthFirst, OrderRule::CloserSpan));
}

TEST(SlashOrderEvidence, DecidesADocumentFromTheEvidenceOfAllItsAccounts) {
  const YearTable years = table_from({"Statement period 01/01/2026 to 31/01/2026"});
  // Each account keeps its own evidence, and decide_slash_order weighs them together.
  std::vector<SlashOrderEvidence> accounts(2);
  // Each account's rows in printed order only day first; together they are not.
  for (const auto token : {"02/03/2026", "05/03/2026", "01/04/2026"})
    accounts[0].add_transaction_date(token, "", years);
  for (const auto token : {"03/01/2026", "10/01/2026", "02/02/2026"})
    accounts[1].add_transaction_date(token, "", years);
  // Called twice on the same accounts, it gives the same decision, so reading the order does not
  // change the evidence.
  EXPECT_EQ(decide_slash_order(accounts).rule, OrderRule::PrintedOrder);
  EXPECT_EQ(decide_slash_order(accounts).order, DateOrder::DayFirst);
  // A date of one account that can only be day first and one of the other that can only be month
  // first make a conflict of the document, though neither account has one of its own.
  accounts[0].add_transaction_date("13/04/2026", "", years);
  accounts[1].add_transaction_date("01/13/2026", "", years);
  EXPECT_TRUE(decide_slash_order(accounts).conflict);
  EXPECT_FALSE(accounts[0].decide().conflict);
  EXPECT_FALSE(accounts[1].decide().conflict);
}

// date_read_either_way keeps the first date that reads differently in the two orders, with the
// text it was read as and the order that gave that text. Dates that read one way only, read the
// same both ways, or are pinned by a weekday are passed over, and later dates do not replace the
// first kept.
TEST(SlashOrderEvidence, KeepsTheFirstDateThatReadsEitherWayRoundAndHowItWasRead) {
  const YearTable years = table_from({"Statement period 01/01/2026 to 31/01/2026"});
  SlashOrderEvidence evidence;
  evidence.add_transaction_date("13/01/2026", "2026-01-13", years);  // one way only
  evidence.add_transaction_date("03/03/2026", "2026-03-03", years);  // the same both ways
  EXPECT_EQ(evidence.date_read_either_way(), std::nullopt);
  evidence.add_transaction_date("Tue 02/03/2026", "2026-03-02", years);  // May 3 is a Sunday
  EXPECT_EQ(evidence.date_read_either_way(), std::nullopt);
  evidence.add_transaction_date("02/03/2026", "2026-03-02", years);
  evidence.add_transaction_date("04/03/2026", "2026-04-03", years);
  EXPECT_EQ(evidence.date_read_either_way(),
            (DateReadEitherWay{"02/03/2026", "2026-03-02", DateOrder::DayFirst}));
}

TEST(WeekdayFromName, ReadsEnglishNamesAndAbbreviations) {
  struct Case { std::string_view text; std::optional<std::uint32_t> want; };
  // Monday is 0 and Sunday 6. Three-letter forms, "TUES" and full names are read in any case, with
  // one trailing point or comma. "Su", "Mond", a month name, an empty text and a point followed by
  // a comma are refused.
  const Case cases[] = {
      {"Mon", 0}, {"TUES", 1}, {"Wed.", 2}, {"thursday,", 3}, {"Thu", 3}, {"Fri", 4},
      {"sat", 5}, {"Sunday", 6}, {"Su", std::nullopt}, {"Mond", std::nullopt},
      {"March", std::nullopt}, {"", std::nullopt}, {"Sun.,", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(weekday_from_name(c.text), c.want);
  }
}

// A range is two dates read as one period, or one month named with its year, which spans the whole
// month: February 2024 ends on the 29th. Slash dates follow the given order, so 01/01/2026 to
// 31/01/2026 read month first is no range. A statement date beside a due date, or a single date,
// gives nothing.
TEST(DateRangeIn, FindsAPeriodInFiguresOrMonthNames) {
  struct Case {
    std::string_view text;
    DateOrder order;
    std::optional<std::pair<DateParts, DateParts>> want;
  };
  using Range = std::pair<DateParts, DateParts>;
  // An en dash joins the two dates as well as a hyphen or "to" does.
  const Case cases[] = {
      {"Statement period 2 February 2026 to 3 March 2026", DateOrder::MonthFirst,
       Range{{2026, 2, 2}, {2026, 3, 3}}},
      {"01/02/2026 - 28/02/2026", DateOrder::DayFirst, Range{{2026, 2, 1}, {2026, 2, 28}}},
      {"01/02/2026 \u2013 03/02/2026", DateOrder::MonthFirst, Range{{2026, 1, 2}, {2026, 3, 2}}},
      {"From Jan 5, 2026 through Feb 4, 2026", DateOrder::MonthFirst,
       Range{{2026, 1, 5}, {2026, 2, 4}}},
      {"Statement for February 2024", DateOrder::MonthFirst, Range{{2024, 2, 1}, {2024, 2, 29}}},
      {"Statement date 05/01/2026 Payment due 04/02/2026", DateOrder::DayFirst, std::nullopt},
      {"Statement period 01/01/2026 to 31/01/2026", DateOrder::MonthFirst, std::nullopt},
      {"Opening balance on 1 January 2026", DateOrder::MonthFirst, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_range_in(c.text, c.order), c.want);
  }
}

TEST(SplitLeadingDate, ReadsAWeekdayBeforeTheDateAsPartOfIt) {
  // The period was recorded month first; January is marked either way, because 01/01/2026 reads
  // the same in both orders.
  YearTable table = table_from({"Statement period 01/01/2026 to 31/01/2026"});
  table.slash_order = DateOrder::DayFirst;
  struct Case {
    std::string_view line;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // A weekday word is taken into the date only when a date follows it; otherwise the line is not
  // split at all.
  const Case cases[] = {
      {"Mon 05/01 Card payment", std::pair<std::string, std::string>{"2026-01-05", "Card payment"}},
      {"Tue 6 Jan Salary", std::pair<std::string, std::string>{"2026-01-06", "Salary"}},
      {"WED. 7 January 2026", std::pair<std::string, std::string>{"2026-01-07", ""}},
      {"Sun Life premium", std::nullopt},  // a weekday word that no date follows is a payee
      {"Sat", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_leading_date(c.line, table), c.want);
  }
}

// transactions_settle tells whether the transaction dates alone fix the order: one date that reads
// only one way does, a gap too long one way does, dates each way do not. months_seen_turn_a_date
// tells whether some date would read differently because of the months the table has seen.
TEST(SlashOrderEvidence, SaysWhenTheTransactionDatesSettleTheOrderAndWhenTheMonthsSeenMatter) {
  // Only April seen, month first: 03/04 would turn into April 3 while the order is open.
  const YearTable april = table_from({"Statement date 04/03/2026"});
  struct Case {
    std::string name;
    std::vector<std::string_view> transactions;
    bool settle;
    bool turnable;
  };
  const Case cases[] = {
      {"nothing", {}, false, false},
      {"a date only month first, one turnable", {"03/04", "03/15"}, true, true},
      {"a date only day first, none turnable", {"15/03", "05/05", "04/03"}, true, false},
      {"both ways round", {"15/03", "03/16"}, false, false},
      {"too long month first only", {"01/01/2026", "04/01/2026"}, true, false},
      {"close either way, one turnable", {"03/04/2026", "04/04/2026"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlashOrderEvidence evidence;
    for (const auto token : c.transactions)
      evidence.add_transaction_date(token, normalize_date_token(token, april).value_or(""), april);
    EXPECT_EQ(evidence.transactions_settle(), c.settle);
    EXPECT_EQ(evidence.months_seen_turn_a_date(), c.turnable);
  }
}

// Only the exact form of a four-digit year, a two-digit month and a two-digit day joined by
// hyphens is accepted, with nothing before or after. Month lengths and the leap-year rule are
// kept, so 2000-02-29 is accepted while 1900-02-29 and 2023-02-29 are refused. Year 0000 is
// allowed, and a '+' in place of a digit is refused.
TEST(IsCalendarDate, OnlyRealDaysWrittenYyyyMmDd) {
  struct Case { std::string_view text; bool want; };
  const Case cases[] = {
      {"2024-01-15", true},  {"2024-02-29", true},   {"2000-02-29", true},
      {"2023-02-28", true},  {"0000-01-15", true},   {"9999-12-31", true},
      {"2023-02-29", false}, {"1900-02-29", false},  {"2024-02-30", false},
      {"2024-04-31", false}, {"2024-13-01", false},  {"2024-00-10", false},
      {"2024-01-00", false}, {"2024-1-15", false},   {"24-01-15", false},
      {"01/15/2024", false}, {"2024-01-15 ", false}, {" 2024-01-15", false},
      {"2024-01-15\n", false}, {"2024-01-1x", false}, {"+024-01-15", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_calendar_date(c.text), c.want);
  }
}

// The year is padded to four digits and the month and day to two; a year of more than four digits
// is printed in full.
TEST(DateText, PadsYearMonthAndDay) {
  EXPECT_EQ(date_text(2024, 1, 5), "2024-01-05");
  EXPECT_EQ(date_text(0, 12, 31), "0000-12-31");
  EXPECT_EQ(date_text(12345, 10, 10), "12345-10-10");
}

}  // namespace
}  // namespace varnel
