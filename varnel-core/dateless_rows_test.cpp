/*
 * Exercises settle_dateless_rows on small statements built by `row`. Each case lists the positions
 * of its dateless rows, the opening and closing balances, and one expected verdict per position.
 * The first test runs a table of cases through the balance, tie-out, stated-balance and totals
 * rules. The later tests build long statements to pass the open-row limits, and one supplies
 * header positions.
 */
#include "varnel-core/dateless_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel {
namespace {

using Cents = std::int64_t;
// The balance of a row that prints no running balance of its own.
constexpr std::optional<Cents> kNoBalance;

// A row of a statement: its amount in cents, its printed balance, whether its sign is certain,
// and its date (the rows of one day share it).
Transaction row(std::int64_t amount, std::optional<std::int64_t> balance, bool certain,
                std::string date = "2026-03-02") {
  // Rows left on the default date share one day, which closes_a_total uses to find where the day
  // above began.
  Transaction transaction;
  transaction.date = std::move(date);
  transaction.amount_cents = amount;
  transaction.balance_cents = balance;
  transaction.sign_certain = certain;
  return transaction;
}

using Verdict = DatelessVerdict;

TEST(SettleDatelessRows, DecidesByTheStatementsFigures) {
  struct Case {
    std::string name;
    std::vector<Transaction> rows;
    std::vector<std::size_t> dateless;
    std::optional<std::int64_t> opening;
    std::optional<std::int64_t> closing;
    std::vector<Verdict> want;
  };
  // For example, in "between two balances, tying only with the row", row 1 sits between 99000 and
  // 98000, a change of -1000. The dated -750 only shifts the sums, so the stretch ties with the
  // row (-1000 - -250 = -750) and not without it. The row is kept.
  const Case cases[] = {
      {"own balance carried by the amount, of either sign",
       {row(-1000, 99000, true), row(-500, 99500, true), row(700, 98800, false)},
       {1, 2}, 100000, std::nullopt,
       {Verdict::Transaction, Verdict::Transaction}},
      {"own balance the amount does not reach: a totals or card-number line",
       {row(-1000, 99000, true), row(-70210, 5000, false)},
       {1}, 100000, std::nullopt,
       {Verdict::NotATransaction}},
      {"balance above reached over an uncertain row without a balance",
       {row(-1000, 99000, true), row(-300, kNoBalance, false), row(-200, 99500, false)},
       {2}, 100000, std::nullopt,
       {Verdict::Transaction}},
      {"between two balances, tying only with the row",
       {row(-1000, 99000, true), row(-250, kNoBalance, true), row(-750, 98000, true)},
       {1}, 100000, std::nullopt,
       {Verdict::Transaction}},
      {"between a balance and the closing, tying only without the rows",
       {row(-1000, 99000, true), row(-123456, kNoBalance, false), row(-2500, kNoBalance, false)},
       {1, 2}, 100000, 99000,
       {Verdict::NotATransaction, Verdict::NotATransaction}},
      {"two lines stating the balance reached above them, which could net to zero",
       {row(-1000, 99000, true), row(-99000, kNoBalance, false), row(-99000, kNoBalance, false)},
       {1, 2}, 100000, 99000,
       {Verdict::NotATransaction, Verdict::NotATransaction}},
      {"a payment and its refund without balances: both readings tie out",
       {row(-1000, kNoBalance, true), row(-3999, kNoBalance, false),
        row(3999, kNoBalance, false)},
       {1, 2}, 100000, 99000,
       {Verdict::Unproved, Verdict::Unproved}},
      {"the tie-out of the whole statement drops a line it cannot hold",
       {row(-1000, kNoBalance, true), row(-2500, kNoBalance, false), row(-2000, kNoBalance, true)},
       {1}, 100000, 97000,
       {Verdict::NotATransaction}},
      {"the tie-out of the whole statement keeps a line it needs",
       {row(-1000, kNoBalance, true), row(-2500, kNoBalance, false), row(-2000, kNoBalance, true)},
       {1}, 100000, 94500,
       {Verdict::Transaction}},
      {"the sum of the day's rows, without balances or a closing balance",
       {row(-2000, kNoBalance, true), row(-1500, kNoBalance, true),
        row(-3500, kNoBalance, true), row(150000, kNoBalance, true, "2026-03-03"),
        row(-3999, kNoBalance, true, "2026-03-03")},
       {1, 2, 4}, 100000, std::nullopt,
       {Verdict::Unproved, Verdict::NotATransaction, Verdict::Unproved}},
      {"a payment equal to the sum above it with a row of the same day below",
       {row(-2000, kNoBalance, true), row(-1500, kNoBalance, true),
        row(-3500, kNoBalance, true), row(-450, kNoBalance, true)},
       {1, 2, 3}, 100000, std::nullopt,
       {Verdict::Unproved, Verdict::Unproved, Verdict::Unproved}},
      {"two totals lines below the table, debits then credits",
       {row(-2000, kNoBalance, true), row(150000, kNoBalance, true, "2026-03-03"),
        row(-3999, kNoBalance, true, "2026-03-03"), row(-5999, kNoBalance, false),
        row(-150000, kNoBalance, false)},
       {2, 3, 4}, 100000, std::nullopt,
       {Verdict::Unproved, Verdict::NotATransaction, Verdict::NotATransaction}},
      {"one row closed by a line printing both of its sides",
       {row(-1000, kNoBalance, true), row(-1000, 0, false)},
       {1}, std::nullopt, std::nullopt,
       {Verdict::NotATransaction}},
      {"one row of the same amount is no total",
       {row(-1000, kNoBalance, true), row(-1000, kNoBalance, false)},
       {1}, std::nullopt, std::nullopt,
       {Verdict::Unproved}},
      {"a table printed newest first: the balance below is the one before",
       {row(-6000, 191500, true), row(150000, 197500, false), row(-500, 47500, true),
        row(-2000, 48000, true)},
       {2}, 50000, 191500,
       {Verdict::Transaction}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reconciliation recon;
    recon.opening_cents = c.opening;
    recon.closing_cents = c.closing;
    // No header positions are passed, so a totals line is measured from the statement's start, the
    // last dropped line or its day's start.
    EXPECT_EQ(settle_dateless_rows(c.rows, c.dateless, {}, recon), c.want);
  }
}

// Twenty-one rows leave their sign open, more than the 13 that by_tie_out accepts. The one pending
// row lets the drop rule run, but the change of 0 equals neither -21210 as read nor 21210 turned.
// The rows above also have uncertain signs, so no stated balance is known.
TEST(SettleDatelessRows, TooManyOpenSignsDecideNothing) {
  // Twenty uncertain rows and no balances: no tie-out search is made, so the line stays.
  std::vector<Transaction> rows;
  for (std::int64_t index = 1; index <= 20; ++index)
    rows.push_back(row(-index * 101, kNoBalance, false));
  // 777 equals no debit total of the rows above, so no totals rule takes the line either.
  rows.push_back(row(-777, kNoBalance, false));
  Reconciliation recon;
  recon.opening_cents = 0;
  recon.closing_cents = 0;
  const std::vector<std::size_t> dateless = {20};
  EXPECT_EQ(settle_dateless_rows(rows, dateless, {}, recon),
            std::vector<Verdict>{Verdict::Unproved});
}

// Twenty-four rows are open, too many for by_tie_out. Only four are pending, so the drop rule
// still searches over them.
TEST(SettleDatelessRows, AStatementTyingOutWithoutItsUndatedLinesAsItsSignsRead) {
  // A card statement: twenty purchases of uncertain sign (read as money out, the balance owed
  // grows by them) and a payment; it ties out with every uncertain sign turned. A balance due
  // and a minimum payment cannot net to zero with anything: no transactions. A payment and its
  // refund can: they stay, unproved.
  std::vector<Transaction> rows = {row(-50000, kNoBalance, true)};
  // Sums the purchases' magnitudes: 1001 × (1 + … + 20) = 210210.
  Cents purchases = 0;
  for (Cents index = 1; index <= 20; ++index) {
    rows.push_back(row(-index * 1001, kNoBalance, false));
    purchases += index * 1001;
  }
  rows.push_back(row(-123456, kNoBalance, false));
  rows.push_back(row(-2500, kNoBalance, false));
  rows.push_back(row(-3999, kNoBalance, false));
  rows.push_back(row(3999, kNoBalance, false));
  Reconciliation recon;
  recon.opening_cents = 50000;
  // The change is 160210. That equals the dated rows with uncertain signs turned (-50000 +
  // 210210), not the dated rows as read (-260210).
  recon.closing_cents = 50000 - 50000 + purchases;
  const std::vector<std::size_t> dateless = {21, 22, 23, 24};
  // -123456 cannot reach zero with -2500 and ±3999 and is dropped first. -2500 then faces only
  // ±3999 and is dropped too. Each 3999 nets with the other, and as a single row closed neither is
  // a total.
  EXPECT_EQ(settle_dateless_rows(rows, dateless, {}, recon),
            (std::vector<Verdict>{Verdict::NotATransaction, Verdict::NotATransaction,
                                  Verdict::Unproved, Verdict::Unproved}));
  // Where it does not tie out without them either, nothing is dropped.
  recon.closing_cents = *recon.closing_cents + 100;
  // The change becomes 160310, which matches neither reading, so the drop rule decides nothing.
  EXPECT_EQ(settle_dateless_rows(rows, dateless, {}, recon),
            (std::vector<Verdict>{Verdict::Unproved, Verdict::Unproved, Verdict::Unproved,
                                  Verdict::Unproved}));
}

TEST(SettleDatelessRows, ATotalClosesTheRowsSinceItsHeader) {
  // The page's rows since the repeated header add up to the line; the rows of the page before
  // do not count.
  const std::vector<Transaction> rows = {row(-5000, kNoBalance, true),
                                         row(-1000, kNoBalance, true),
                                         row(-2500, kNoBalance, true, "2026-03-04"),
                                         row(-3500, kNoBalance, true, "2026-03-04")};
  const std::vector<std::size_t> dateless = {3};
  // The last table start at or before row 2 is 1, so the line closes rows 1 and 2, whose debits
  // are 3500. From the statement's start the debits would be 8500.
  const std::vector<std::size_t> table_starts = {0, 1};
  EXPECT_EQ(settle_dateless_rows(rows, dateless, table_starts, Reconciliation{}),
            std::vector<Verdict>{Verdict::NotATransaction});
}

}  // namespace
}  // namespace varnel
