#include "varnel-core/column_hints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel {
namespace {

// A word of 40 pixels centred at `centre`, 20 pixels high.
Word centred(std::string text, float centre, float y) {
  return {std::move(text), centre - 20, y, 40, 20};
}

// The header of a scanned statement with its debit and credit columns centred as given.
std::vector<Word> header(float debit_centre, float credit_centre, float y = 100,
                         std::string debit = "Withdrawals", std::string credit = "Deposits") {
  return {centred("Date", 60, y), centred("Description", 200, y),
          centred(std::move(debit), debit_centre, y), centred(std::move(credit), credit_centre, y),
          centred("Balance", 700, y)};
}

// A dated line with one amount centred at `centre`.
std::vector<Word> dated_line(std::string date, std::string amount, float centre, float y) {
  return {centred(std::move(date), 60, y), centred("Payment", 200, y),
          centred(std::move(amount), centre, y)};
}

std::vector<Word> join(std::vector<std::vector<Word>> parts) {
  std::vector<Word> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::vector<std::int64_t> amounts(const Statement& hints) {
  std::vector<std::int64_t> out;
  for (const auto& t : hints.transactions) out.push_back(t.amount_cents);
  return out;
}

TEST(ColumnSignHints, SignFromTheNearerColumnOutsideTheMargin) {
  // Debit centre 400, credit centre 500: the margin is 25.
  struct Case {
    float centre;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {430, -1250},        {470, 1250},  {455, std::nullopt},  // |55 - 45| = 10 < 25
      {440, std::nullopt},                                     // |40 - 60| = 20 < 25
      {437.5f, -1250},  // |37.5 - 62.5| = 25, not less than 25
      {462.5f, 1250},      {350, -1250}, {560, 1250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.centre);
    const std::vector<std::vector<Word>> pages = {
        join({header(400, 500), dated_line("01/15/2024", "12.50", c.centre, 200)})};
    const auto hints = column_sign_hints(pages);
    if (!c.want) {
      EXPECT_TRUE(hints.transactions.empty());
      continue;
    }
    ASSERT_EQ(hints.transactions.size(), 1u);
    Transaction want;
    want.date = "2024-01-15";
    want.amount_cents = *c.want;
    want.sign_certain = true;
    EXPECT_EQ(hints.transactions[0], want);  // no description, no balance
  }
}

TEST(ColumnSignHints, HintStatementCarriesNothingElse) {
  const std::vector<std::vector<Word>> pages = {
      join({header(400, 500), dated_line("01/15/2024", "(12.50)", 420, 200)})};
  Statement want;
  want.transactions.push_back({"2024-01-15", "", -1250, std::nullopt, true});
  // The printed sign is dropped: only the column counts.
  EXPECT_EQ(column_sign_hints(pages), want);
  EXPECT_EQ(column_sign_hints({}), Statement{});
}

TEST(ColumnSignHints, DatesAreReadInTheOrderTheWordsShow) {
  // A page printed day first (the statement date 31/01/2026 above the table): 02/01/2026 is
  // January 2, and the hint must carry the date of the row it stands for. Alone, 02/01/2026 is
  // February 1; a date above the table that names nothing is no statement date.
  const auto dates_of = [](std::vector<Word> words) {
    const std::vector<std::vector<Word>> pages = {std::move(words)};
    std::vector<std::string> dates;
    for (const auto& t : column_sign_hints(pages).transactions)
      dates.push_back(t.date);
    return dates;
  };
  EXPECT_EQ(dates_of(join({{centred("Statement", 500, 50), centred("31/01/2026", 600, 50)},
                           header(400, 500), dated_line("02/01/2026", "12.50", 420, 200)})),
            std::vector<std::string>{"2026-01-02"});
  EXPECT_EQ(dates_of(join({{centred("31/01/2026", 600, 50)}, header(400, 500),
                           dated_line("02/01/2026", "12.50", 420, 200)})),
            std::vector<std::string>{"2026-02-01"});
  EXPECT_EQ(dates_of(join({header(400, 500), dated_line("02/01/2026", "12.50", 420, 200)})),
            std::vector<std::string>{"2026-02-01"});
  // A date quoted in a description (a reference printed month first) decides nothing: the
  // period line still makes the page day first.
  EXPECT_EQ(dates_of(join({{centred("Period", 60, 50), centred("31/01/2026", 200, 50)},
                           header(400, 500),
                           {centred("02/01/2026", 60, 200), centred("REF", 150, 200),
                            centred("01/13/2026", 250, 200), centred("12.50", 420, 200)}})),
            std::vector<std::string>{"2026-01-02"});
  // A weekday read as a word of its own is part of the date, and it proves the order: January
  // 5, 2026 is a Monday, May 1 a Friday.
  EXPECT_EQ(dates_of(join({header(400, 500),
                           {centred("Mon", 40, 200), centred("05/01/2026", 90, 200),
                            centred("12.50", 420, 200)}})),
            std::vector<std::string>{"2026-01-05"});
}

TEST(ColumnSignHints, LinesWithoutADateTakeTheDateAbove) {
  // A statement that prints each day's date once: the later lines of the day have none, and
  // their hint carries the date of the line above, as their transaction does. Not before the
  // first dated line, not across a header, not on a totals line.
  const auto line = [](std::string text, std::string amount, float centre, float y) {
    return std::vector<Word>{centred(std::move(text), 200, y),
                             centred(std::move(amount), centre, y)};
  };
  const std::vector<std::vector<Word>> pages = {
      join({line("Fees", "3.00", 420, 80), header(400, 500),
            dated_line("01/15/2024", "12.50", 420, 200), line("Coffee", "4.00", 420, 230),
            line("Refund", "9.00", 500, 260), line("Total", "25.50", 420, 290),
            header(400, 500, 320), line("Cake", "2.00", 420, 350)}),
      join({line("Tea", "1.00", 420, 80)})};  // a new page starts without a date
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& hint : column_sign_hints(pages).transactions)
    got.emplace_back(hint.date, hint.amount_cents);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"2024-01-15", -1250}, {"2024-01-15", -400}, {"2024-01-15", 900}}));
}

TEST(ColumnSignHints, TotalsAreNamedByAWordAndWrappedLinesAreNoDateLines) {
  // A dateless payee that begins with TOTAL takes the date above; a page total does not. Two
  // close dates that read either way round stay day first, as the statement parser reads them,
  // although a second wrapped line quotes a period printed month first.
  const auto line = [](std::vector<std::string> texts, float y) {
    std::vector<Word> words;
    float at = 150;
    for (auto& text : texts) {
      words.push_back(centred(std::move(text), at, y));
      at += 50;
    }
    return words;
  };
  const std::vector<std::vector<Word>> pages = {
      join({header(400, 500), dated_line("05/06/2026", "10.99", 420, 200),
            line({"NETFLIX", "INTERNATIONAL"}, 215),
            line({"BILLING", "PERIOD", "05/13/2026", "TO", "06/12/2026"}, 230),
            {centred("TOTALENERGIES", 200, 245), centred("65.43", 420, 245)},
            {centred("Page", 150, 260), centred("total", 200, 260), centred("76.42", 420, 260)},
            dated_line("06/06/2026", "34.56", 420, 275)})};
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& hint : column_sign_hints(pages).transactions)
    got.emplace_back(hint.date, hint.amount_cents);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"2026-06-05", -1099}, {"2026-06-05", -6543}, {"2026-06-06", -3456}}));
}

TEST(ColumnSignHints, ASettledOrderHoldsForDatesWithoutAYear) {
  // Month first (03/15 reads only so); the only complete date is in April. 03/04 is March 4,
  // as the statement parser reads it.
  const std::vector<std::vector<Word>> pages = {
      join({{centred("Statement", 60, 50), centred("Date", 110, 50), centred("04/03/2026", 200, 50)},
            header(400, 500), dated_line("03/04", "23.45", 420, 200),
            dated_line("03/15", "500.00", 500, 230)})};
  std::vector<std::string> dates;
  for (const auto& hint : column_sign_hints(pages).transactions) dates.push_back(hint.date);
  EXPECT_EQ(dates, (std::vector<std::string>{"2026-03-04", "2026-03-15"}));
}

TEST(ColumnSignHints, ColumnsMustBeTwentyApart) {
  const auto hints_for = [](float credit_centre, float amount_centre) {
    const std::vector<std::vector<Word>> pages = {
        join({header(400, credit_centre), dated_line("01/15/2024", "9.99", amount_centre, 200)})};
    return amounts(column_sign_hints(pages));
  };
  EXPECT_TRUE(hints_for(419.9f, 380).empty());
  // 20 apart: the margin is 5.
  EXPECT_EQ(hints_for(420, 380), (std::vector<std::int64_t>{-999}));
  EXPECT_EQ(hints_for(420, 412.6f), (std::vector<std::int64_t>{999}));  // 12.6 - 7.4 = 5.2
  EXPECT_TRUE(hints_for(420, 412.4f).empty());                          // 12.4 - 7.6 = 4.8
}

TEST(ColumnSignHints, OnlyTheFirstHeaderLineOfAPageCounts) {
  // The first header's columns are too close, so the page gives nothing, even though a later
  // header line would be usable.
  const std::vector<std::vector<Word>> pages = {join(
      {header(400, 410, 100), header(400, 500, 150), dated_line("01/15/2024", "1.00", 420, 200)})};
  EXPECT_TRUE(column_sign_hints(pages).transactions.empty());
}

TEST(ColumnSignHints, HeaderWordsMatchWholeAfterTrimmingAndLowerCasing) {
  struct Case {
    const char* debit;
    const char* credit;
    bool found;
  };
  const Case cases[] = {
      {"DEBIT", "CREDIT", true},       {"debits", "credits", true},
      {"Withdrawal", "Deposit", true}, {" Debit\u00a0", "\tCredit", true},
      {"Debit:", "Credit", false},     {"Debit", "Credit:", false},
      {"Debito", "Credit", false},     {"Withdrawn", "Deposits", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.debit) + " / " + c.credit);
    const std::vector<std::vector<Word>> pages = {join(
        {header(400, 500, 100, c.debit, c.credit), dated_line("01/15/2024", "5.00", 400, 200)})};
    EXPECT_EQ(column_sign_hints(pages).transactions.size(), c.found ? 1u : 0u);
  }
}

TEST(ColumnSignHints, RightmostHeaderWordOfASideCounts) {
  // "Credit" at 300 and again at 500: the column is the rightmost one, so an amount at 420
  // is nearer the debit at 400 than the credit at 500.
  std::vector<Word> page = header(400, 500, 100, "Debit", "Credit");
  page.push_back(centred("Credit", 300, 100));
  const auto lines = join({page, dated_line("01/15/2024", "7.00", 420, 200)});
  const std::vector<std::vector<Word>> pages = {lines};
  EXPECT_EQ(amounts(column_sign_hints(pages)), (std::vector<std::int64_t>{-700}));
}

TEST(ColumnSignHints, RightmostAmountDecidesAlone) {
  // Amount in the debit column, running balance further right, nearer the credit column.
  const std::vector<std::vector<Word>> balance_right = {
      join({header(400, 500),
            dated_line("01/15/2024", "12.50", 400, 200),
            {centred("1,000.00", 700, 200)}})};
  EXPECT_EQ(amounts(column_sign_hints(balance_right)), (std::vector<std::int64_t>{100000}));
  // The rightmost amount is ambiguous: no hint, though the debit amount to its left is clear.
  const std::vector<std::vector<Word>> ambiguous = {
      join({header(400, 500),
            dated_line("01/15/2024", "12.50", 400, 200),
            {centred("1,000.00", 450, 200)}})};
  EXPECT_TRUE(column_sign_hints(ambiguous).transactions.empty());
  // Words that do not read as amounts are passed over on the way left.
  const std::vector<std::vector<Word>> text_right = {join(
      {header(400, 500), dated_line("01/15/2024", "12.50", 500, 200), {centred("ref", 700, 200)}})};
  EXPECT_EQ(amounts(column_sign_hints(text_right)), (std::vector<std::int64_t>{1250}));
}

TEST(ColumnSignHints, LinesWithoutDateOrAmountGiveNothing) {
  const std::vector<std::vector<Word>> pages = {join({
      header(400, 500),
      {centred("Opening", 60, 150), centred("balance", 200, 150), centred("10.00", 400, 150)},
      {centred("01/15/2024", 60, 200), centred("no", 200, 200), centred("amount", 400, 200)},
      // A date split over two words is looked for in the first word alone.
      {centred("Jan", 40, 250), centred("16", 80, 250), centred("3.00", 400, 250)},
  })};
  EXPECT_TRUE(column_sign_hints(pages).transactions.empty());
}

TEST(ColumnSignHints, PagesInOrderEachWithItsOwnHeader) {
  // Page 1: header with debit left; a dated line above the header counts too. Page 2: no
  // header, nothing. Page 3: the columns in the other order, found afresh. The year comes from
  // the last page's complete date even for the first page's short dates.
  const std::vector<std::vector<Word>> pages = {
      join({dated_line("03/01", "1.00", 400, 50), header(400, 500, 100),
            dated_line("03/02", "2.00", 500, 200)}),
      join({dated_line("03/03", "3.00", 400, 50)}),
      join({header(600, 300, 100),
            dated_line("03/04", "4.00", 300, 200),
            {centred("Statement", 60, 900), centred("date", 200, 900),
             centred("03/31/2023", 400, 900)}}),
  };
  const auto hints = column_sign_hints(pages);
  std::vector<std::string> dates;
  for (const auto& t : hints.transactions) dates.push_back(t.date);
  EXPECT_EQ(dates, (std::vector<std::string>{"2023-03-01", "2023-03-02", "2023-03-04"}));
  EXPECT_EQ(amounts(hints), (std::vector<std::int64_t>{-100, 200, 400}));
}

TEST(ColumnSignHints, DecimalSeparatorIsVotedOverAllPages) {
  // Two comma votes against one full-stop vote: "1.234" is then 1234.00 (grouping), not 12.34.
  const std::vector<std::vector<Word>> pages = {
      join({header(400, 500), dated_line("15.01.2024", "1.234", 500, 200)}),
      {centred("1.234,56", 60, 100), centred("12,50", 200, 100), centred("1,234.56", 400, 100)},
  };
  EXPECT_EQ(amounts(column_sign_hints(pages)), (std::vector<std::int64_t>{123400}));
}

TEST(ColumnSignHints, PositionsThatAreNotNumbersGiveNoHint) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  auto bad_header = header(400, 500);
  bad_header[2].w = kNaN;  // the debit header's centre is unknown
  const std::vector<std::vector<Word>> pages_a = {
      join({bad_header, dated_line("01/15/2024", "1.00", 400, 200)})};
  EXPECT_TRUE(column_sign_hints(pages_a).transactions.empty());
  auto line = dated_line("01/15/2024", "1.00", 400, 200);
  line[2].x = kNaN;
  const std::vector<std::vector<Word>> pages_b = {join({header(400, 500), line})};
  EXPECT_TRUE(column_sign_hints(pages_b).transactions.empty());
}

}  // namespace
}  // namespace varnel
