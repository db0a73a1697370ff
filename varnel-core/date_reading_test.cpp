/*
 * Checks the date-reading rules against hand-built evidence, without parsing any document.
 * date_warning is tested for which account gets which warning under a proved and a chosen
 * decision, and every warning it produces must also pass is_date_warning. date_of_dateless_row and
 * printed_period are tested on lower-cased lines. read_in_proved_order gets a fake reader that
 * records the order of each call, so the tests can count how many readings happen.
 */
#include "varnel-core/date_reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {
namespace {

// Every test passes these years to add_transaction_date, so the tokens below are read against
// January 2026.
YearTable january_2026() {
  YearTable years;
  record_years(years, "01/01/2026 31/01/2026");
  return years;
}

TEST(DateWarning, SpeaksOnlyOfTheAccountsOwnDatesAndOnlyWhenNothingProvedTheOrder) {
  const YearTable years = january_2026();
  // One account's evidence, built from pairs of the token as printed and the date it was read as.
  const auto evidence_of = [&](std::vector<std::pair<std::string_view, std::string_view>> dates) {
    SlashOrderEvidence evidence;
    for (const auto& [token, date] : dates) evidence.add_transaction_date(token, date, years);
    return evidence;
  };
  // The two decisions differ in their rule: PrintedOrder proves the order, CloserSpan only chooses
  // it. Only the chosen one lets an either-way warning through.
  const SlashOrderDecision proved{DateOrder::DayFirst, std::nullopt, OrderRule::PrintedOrder};
  const SlashOrderDecision chosen{DateOrder::MonthFirst, std::nullopt, OrderRule::CloserSpan};
  struct Case {
    std::string name;
    SlashOrderEvidence account;
    SlashOrderDecision decision;
    std::optional<std::string> want;
  };
  // 03/03/2026 reads the same either way and 20/01/2026 only one way, so neither of those cases is
  // warned even though the decision was only chosen.
  const Case cases[] = {
      {"its own dates both ways round",
       evidence_of({{"13/01/2026", "2026-01-13"}, {"01/14/2026", "2026-01-14"}}), proved,
       "transaction dates are printed both ways round: 13/01/2026 can only be day first, "
       "01/14/2026 only month first; check the dates"},
      {"a date either way round, the order chosen by a weak rule",
       evidence_of({{"Jan 2", "2026-01-02"}, {"02/03/2026", "2026-02-03"}}), chosen,
       "02/03/2026 and dates like it can be read either way round; read as 2026-02-03 (month "
       "first); check the dates"},
      {"read day first", evidence_of({{"Mon 05/01", "2026-01-05"}, {"06/02", "2026-02-06"}}),
       chosen,
       "06/02 and dates like it can be read either way round; read as 2026-02-06 (day first); "
       "check the dates"},
      {"the same date either way round", evidence_of({{"03/03/2026", "2026-03-03"}}), chosen,
       std::nullopt},
      {"every date one way only", evidence_of({{"20/01/2026", "2026-01-20"}}), chosen,
       std::nullopt},
      {"the order proved", evidence_of({{"02/03/2026", "2026-03-02"}}), proved, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto warning = date_warning(c.account, c.decision);
    EXPECT_EQ(warning, c.want);
    if (warning) {
      // Every produced warning must be recognised, or a later pass over signs and balances would
      // drop it.
      EXPECT_TRUE(is_date_warning(*warning));
    }
  }
  EXPECT_FALSE(is_date_warning("balances do not reconcile: opening 1.00 + transactions 0.00"));
}

TEST(DateOfDatelessRow, TakesTheDateItsTextStatesInsideThePeriod) {
  const std::optional<DatePeriod> january = DatePeriod{"2026-01-01", "2026-01-31"};
  struct Case {
    std::string_view text;
    std::string above;
    std::optional<DatePeriod> period;
    DateOrder order;
    std::string want;
  };
  // Each case is built around the January period with the row above on 2026-01-27: a date is taken
  // only if it is single, inside the period and not before 2026-01-27.
  const Case cases[] = {
      {"credit interest paid 31/01/2026 0.52", "2026-01-27", january, DateOrder::DayFirst,
       "2026-01-31"},
      {"interest to jan 31, 2026 0.52", "2026-01-27", january, DateOrder::MonthFirst,
       "2026-01-31"},
      {"same day 27/01/2026", "2026-01-27", january, DateOrder::DayFirst, "2026-01-27"},
      {"before the row above 20/01/2026", "2026-01-27", january, DateOrder::DayFirst,
       "2026-01-27"},
      {"invoice of 15/12/2025 settled", "2026-01-27", january, DateOrder::DayFirst, "2026-01-27"},
      {"after the period 03/02/2026", "2026-01-27", january, DateOrder::DayFirst, "2026-01-27"},
      {"two dates 28/01/2026 29/01/2026", "2026-01-27", january, DateOrder::DayFirst,
       "2026-01-27"},
      {"no period 31/01/2026", "2026-01-27", std::nullopt, DateOrder::DayFirst, "2026-01-27"},
      {"card payment 45.00", "2026-01-27", january, DateOrder::DayFirst, "2026-01-27"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_of_dateless_row(c.text, c.above, c.period, c.order), c.want);
  }
}

TEST(PrintedPeriod, IsTheRangeOfALineNamingTheStatementsDates) {
  const auto period = printed_period("statement period 2 february 2026 to 3 march 2026",
                                     DateOrder::MonthFirst);
  ASSERT_TRUE(period);
  EXPECT_EQ(period->from, "2026-02-02");
  EXPECT_EQ(period->to, "2026-03-03");
  const auto day_first = printed_period("period 01/02/2026 - 28/02/2026", DateOrder::DayFirst);
  ASSERT_TRUE(day_first);
  EXPECT_EQ(day_first->from, "2026-02-01");
  // A statement date beside a due date is no period, nor a range on a line that names none.
  EXPECT_FALSE(printed_period("statement date 05/01/2026 payment due 04/02/2026",
                              DateOrder::DayFirst));
  // The same range as the first line, but "rent" names no statement dates, so no period comes
  // back.
  EXPECT_FALSE(printed_period("rent 2 february 2026 to 3 march 2026", DateOrder::DayFirst));
}

TEST(ReadInProvedOrder, ReadsAgainOnlyWhenTheFirstReadingWasWrong) {
  const YearTable years = january_2026();
  struct Case {
    std::string name;
    DateOrder likely;
    std::vector<std::string_view> tokens;
    std::vector<DateOrder> want_reads;
    OrderRule want_rule;
  };
  using enum DateOrder;
  // 13/01/2026 can only be day first, so the ImpossibleDate rule decides it; a MonthFirst guess
  // then costs a second read. 01/01/2026 reads the same either way, so the MonthFirst fallback
  // needs just one read.
  const Case cases[] = {
      {"guessed right", DayFirst, {"13/01/2026"}, {DayFirst}, OrderRule::ImpossibleDate},
      {"guessed wrong", MonthFirst, {"13/01/2026"}, {MonthFirst, DayFirst},
       OrderRule::ImpossibleDate},
      {"nothing decides", MonthFirst, {"01/01/2026"}, {MonthFirst}, OrderRule::MonthFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DateOrder> reads;
    std::vector<SlashOrderEvidence> evidence;
    const DateReading reading = read_in_proved_order(
        c.likely, evidence,
        [&](DateOrder order, bool, std::vector<SlashOrderEvidence>& collect) {
          reads.push_back(order);
          SlashOrderEvidence& account = collect.emplace_back();
          for (const auto token : c.tokens) account.add_transaction_date(token, "", years);
        });
    EXPECT_EQ(reads, c.want_reads);
    EXPECT_EQ(reading.order, c.want_reads.back());
    EXPECT_EQ(reading.decision.rule, c.want_rule);
    // "guessed wrong" reads twice, each time appending one account, so a size of 1 shows the
    // evidence is cleared before the second read.
    EXPECT_EQ(evidence.size(), 1u);  // the evidence of the last reading only
  }
}

}  // namespace
}  // namespace varnel
