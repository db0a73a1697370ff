/*
 * Unit tests for the tie-out routines, which correct transaction signs on a parsed Statement. The
 * routines tested are: detecting a table printed newest first, walking printed running balances,
 * settling signs between two balances, and reconciling opening plus the sum of amounts against
 * closing by flipping uncertain rows. Each test builds a Statement from small helpers, calls one
 * routine, and compares the resulting amounts, sign_certain flags, recon counters and warnings.
 * The finish_statement tests check the whole chain: signs taken from hint rows, then a fresh
 * tie-out whose warnings replace the old ones.
 */
#include "varnel-core/tie_out.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "varnel-core/dates.h"

namespace varnel {
namespace {

using Cents = std::int64_t;

// Every amount becomes one row with the same date. Tests that need printed balances or other dates
// overwrite the transactions or fields after the call.
Statement make_statement(std::optional<Cents> opening, std::optional<Cents> closing,
                         const std::vector<Cents>& amounts) {
  Statement statement;
  statement.doc_type = "statement";
  statement.recon.opening_cents = opening;
  statement.recon.closing_cents = closing;
  for (const Cents amount : amounts) {
    Transaction transaction;
    transaction.date = "2024-01-05";
    transaction.amount_cents = amount;
    statement.transactions.push_back(transaction);
  }
  return statement;
}

// Pulling amounts into a vector lets one EXPECT_EQ compare every row at once and print them all on
// a mismatch.
std::vector<Cents> amounts_of(const Statement& statement) {
  std::vector<Cents> amounts;
  for (const auto& transaction : statement.transactions) amounts.push_back(transaction.amount_cents);
  return amounts;
}

std::vector<bool> certainty_of(const Statement& statement) {
  std::vector<bool> certain;
  for (const auto& transaction : statement.transactions) certain.push_back(transaction.sign_certain);
  return certain;
}

// A row of a statement: its amount and printed balance in cents.
Transaction balance_row(Cents amount, std::optional<Cents> balance) {
  Transaction transaction;
  transaction.date = "2024-01-05";
  transaction.amount_cents = amount;
  transaction.balance_cents = balance;
  return transaction;
}

// The upper row's amount added to the lower row's balance should give the upper balance when
// newest first. In "newest first", 850 + 200 = 1050, while the oldest-first reading gives 1050 -
// 50 = 1000, not 850.
TEST(RunsNewestFirst, ComparesBalancesWithTheUpperAndLowerAmounts) {
  struct Case {
    std::string name;
    std::vector<Transaction> rows;
    bool want;
  };
  // In the tie case both readings fit, 900 + 100 = 1000 and 1000 - 100 = 900, so the answer falls
  // back to oldest first.
  const Case cases[] = {
      {"oldest first", {balance_row(-100, 900), balance_row(-50, 850), balance_row(200, 1050)},
       false},
      {"newest first", {balance_row(200, 1050), balance_row(-50, 850), balance_row(-100, 900)},
       true},
      {"no two neighbouring balances", {balance_row(-100, 900), balance_row(-50, std::nullopt)},
       false},
      {"a tie stays oldest first", {balance_row(-100, 900), balance_row(100, 1000)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runs_newest_first(c.rows), c.want);
  }
}

TEST(CheckRunningBalancesInTimeOrder, WalksANewestFirstTableFromItsFoot) {
  // Opening 500.00; printed newest first: the salary's sign comes from the balance below it,
  // and the rows keep their printed order.
  Statement statement = make_statement(50000, 191500, {});
  // Walk from the foot: 50000 - 2000 = 48000 and 48000 - 500 = 47500. Only +150000 reaches 197500
  // from 47500, so that row is flipped to a credit, and 197500 - 6000 = 191500.
  statement.transactions = {balance_row(-6000, 191500), balance_row(-150000, 197500),
                            balance_row(-500, 47500), balance_row(-2000, 48000)};
  check_running_balances_in_time_order(statement);
  EXPECT_EQ(amounts_of(statement), (std::vector<Cents>{-6000, 150000, -500, -2000}));
  EXPECT_EQ(certainty_of(statement), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(statement.recon.balance_rows_checked, 4u);
  EXPECT_EQ(statement.recon.balance_rows_ok, 4u);
}

TEST(SettleSignsBetweenBalances, TakesTheOneChoiceThatCarriesTheBalance) {
  struct Case {
    std::string name;
    std::optional<Cents> opening;
    std::vector<Transaction> rows;
    std::vector<Cents> want_amounts;
    std::vector<bool> want_certain;
  };
  // Case one needs the three amounts to add to 336, and only 529 - 97 - 96 does. Case two needs
  // -10, which either 50 - 50 - 10 or -50 + 50 - 10 gives, so nothing is settled. In case three
  // the later stretch from 500 to 515 needs +15, and only 40 - 25 gives it.
  const Case cases[] = {
      {"a day of three rows with its balance on the last",
       1000, {balance_row(-529, std::nullopt), balance_row(-97, std::nullopt),
              balance_row(-96, 1336)},
       {529, -97, -96}, {true, true, true}},
      {"two choices reach the balance: left as read",
       1000, {balance_row(-50, std::nullopt), balance_row(-50, std::nullopt),
              balance_row(-10, 990)},
       {-50, -50, -10}, {false, false, false}},
      {"no balance before the first stretch: only the later one is settled",
       std::nullopt, {balance_row(-20, std::nullopt), balance_row(-30, 500),
                      balance_row(-40, std::nullopt), balance_row(-25, 515)},
       {-20, -30, 40, -25}, {false, false, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No closing balance, so only the printed row balances can settle signs here.
    Statement statement = make_statement(c.opening, std::nullopt, {});
    statement.transactions = c.rows;
    settle_signs_between_balances(statement);
    EXPECT_EQ(amounts_of(statement), c.want_amounts);
    EXPECT_EQ(certainty_of(statement), c.want_certain);
  }
}

TEST(ReconcileStatement, TiesOutOrInfersSigns) {
  struct Case {
    std::string name;
    std::optional<Cents> opening;
    std::optional<Cents> closing;
    std::vector<Cents> amounts;
    std::vector<Cents> want_amounts;
    std::vector<bool> want_certain;
    Cents want_sum;
    std::optional<bool> want_ties;
    std::vector<std::string> want_warnings;
  };
  // Worked traces: in "only the 300 row", 0 + 1000 misses 400 by 600, which is 2 * 300. In "a zero
  // amount blocks the search", flipping the 300 reaches 200 both with and without the zero row
  // flipped, so there are two answers. An odd gap like 101 - 100 can never be closed, because each
  // flip changes the sum by twice an amount.
  const Case cases[] = {
      {"direct tie-out makes every sign certain", 1000, 1300, {500, -200}, {500, -200},
       {true, true}, 300, true, {}},
      {"only the 300 row can settle it", 0, 400, {500, 300, 200}, {500, -300, 200},
       {false, true, false}, 400, true,
       {"signs of 1 transactions inferred from the balance tie-out"}},
      {"flipping all is tried first", 10000, 5000, {2000, 3000}, {-2000, -3000}, {true, true},
       -5000, true, {"signs of 2 transactions inferred from the balance tie-out"}},
      {"two ways to reach the target stay unresolved", 0, 200, {500, 500, 200},
       {500, 500, 200}, {false, false, false}, 1200, false,
       {"balances do not reconcile: opening 0.00 + transactions 12.00 != closing 2.00"}},
      {"two equal rows flipped together are one answer", 0, 100, {100, 100, 300},
       {-100, -100, 300}, {true, true, false}, 100, true,
       {"signs of 2 transactions inferred from the balance tie-out"}},
      {"an odd target cannot be reached", 0, 101, {100}, {100}, {false}, 100, false,
       {"balances do not reconcile: opening 0.00 + transactions 1.00 != closing 1.01"}},
      {"a zero amount does not stop flipping all", 0, -400, {100, 300, 0}, {-100, -300, 0},
       {true, true, true}, -400, true,
       {"signs of 3 transactions inferred from the balance tie-out"}},
      {"a zero amount blocks the search", 0, 200, {100, 300, 0, 400}, {100, 300, 0, 400},
       {false, false, false, false}, 800, false,
       {"balances do not reconcile: opening 0.00 + transactions 8.00 != closing 2.00"}},
      {"closing missing: warning only", 100, std::nullopt, {500}, {500}, {false}, 500,
       std::nullopt, {"opening or closing balance not found; tie-out not checked"}},
      {"opening missing: warning only", std::nullopt, 100, {500}, {500}, {false}, 500,
       std::nullopt, {"opening or closing balance not found; tie-out not checked"}},
      {"negative opening and amounts", -5000, -1000, {-2000, -2000}, {2000, 2000},
       {true, true}, 4000, true, {"signs of 2 transactions inferred from the balance tie-out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Statement statement = make_statement(c.opening, c.closing, c.amounts);
    reconcile_statement(statement);
    EXPECT_EQ(amounts_of(statement), c.want_amounts);
    EXPECT_EQ(certainty_of(statement), c.want_certain);
    // sum_cents holds the total after any flips, e.g. 500 - 300 + 200 = 400; it is the read total,
    // 1200, when the search fails.
    EXPECT_EQ(statement.recon.sum_cents, c.want_sum);
    EXPECT_EQ(statement.recon.ties_out, c.want_ties);
    EXPECT_EQ(statement.warnings, c.want_warnings);
  }
}

// The 300 row is the only one whose flip gives 400. Marking it certain leaves the rows as read and
// the statement unreconciled.
TEST(ReconcileStatement, CertainRowsAreNeverFlipped) {
  Statement statement = make_statement(0, 400, {500, 300, 200});
  statement.transactions[1].sign_certain = true;  // the only row whose flip would tie out
  reconcile_statement(statement);
  EXPECT_EQ(amounts_of(statement), (std::vector<Cents>{500, 300, 200}));
  EXPECT_EQ(statement.recon.ties_out, false);

  // With no uncertain rows left, flipping all is not tried, so the mismatch is reported even
  // though flipping the one row would reach 0 - 100 != 0 anyway.
  Statement all_certain = make_statement(0, 0, {100});
  all_certain.transactions[0].sign_certain = true;
  reconcile_statement(all_certain);
  EXPECT_EQ(all_certain.recon.ties_out, false);
  EXPECT_EQ(all_certain.warnings,
            (std::vector<std::string>{
                "balances do not reconcile: opening 0.00 + transactions 1.00 != closing 0.00"}));
}

// A missing opening balance leaves a ties_out set by an earlier step untouched, and the new
// warning is appended after the existing ones.
TEST(ReconcileStatement, KeepsEarlierWarningsAndTiesOutWhenBalancesMissing) {
  Statement statement = make_statement(std::nullopt, 100, {100});
  statement.warnings = {"earlier"};
  statement.recon.ties_out = true;
  reconcile_statement(statement);
  EXPECT_EQ(statement.recon.ties_out, true);  // left as it was
  EXPECT_EQ(statement.warnings,
            (std::vector<std::string>{
                "earlier", "opening or closing balance not found; tie-out not checked"}));
}

// Distinct subset sums of 1, 2, 4 ... 2^16 are 0 .. 131071; an extra amount b adds b more
// deltas. The search must still answer at exactly 200,000 deltas and give up at 200,001.
TEST(ReconcileStatement, SearchGivesUpJustAboveTheCap) {
  // 131072 + 68928 = 200000 deltas, the last count the search still answers; 68929 pushes it to
  // 200001.
  for (const Cents extra : {Cents{68'928}, Cents{68'929}}) {
    SCOPED_TRACE(extra);
    std::vector<Cents> amounts;
    Cents total = 0;
    for (int bit = 0; bit < 17; ++bit) amounts.push_back(Cents{1} << bit);
    amounts.push_back(extra);
    for (const Cents amount : amounts) total += amount;
    // Flip every row except the 1: only the set holding `extra` reaches that far.
    const Cents flipped = total - 1;
    Statement statement = make_statement(0, total - 2 * flipped, amounts);
    reconcile_statement(statement);
    const bool within_cap = extra == 68'928;
    EXPECT_EQ(statement.recon.ties_out, within_cap);
    // The 1 is the one row left unflipped, so it reads 1 whether or not the search gives up.
    EXPECT_EQ(statement.transactions[0].amount_cents, 1);
    EXPECT_EQ(statement.transactions[1].amount_cents, within_cap ? -2 : 2);
    // Either way there is exactly one warning: the inference note within the cap, the mismatch
    // line above it.
    ASSERT_EQ(statement.warnings.size(), 1u);
    if (within_cap) {
      EXPECT_EQ(statement.warnings[0], "signs of 17 transactions inferred from the balance tie-out");
    }
  }
}

// The search groups equal amounts and walks deltas in a clever order; compare it with the
// plain definition (flip all first, else the one subset of uncertain rows that ties out) on
// many small statements with repeated, negative and zero amounts.
TEST(ReconcileStatement, AgreesWithExhaustiveSearch) {
  // A fixed seed makes every round repeatable, so a failing round number from the trace can be
  // replayed.
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    const int rows = 1 + static_cast<int>(random() % 10);
    std::vector<Cents> amounts;
    std::vector<bool> certain;
    for (int row = 0; row < rows; ++row) {
      // Repeated 100s and a zero are included so that grouping of equal amounts and zero-amount
      // ambiguity are both exercised.
      const Cents choices[] = {0, 100, 100, 250, -250, 300, 400, 700, -100, 1000};
      amounts.push_back(choices[random() % 10] + static_cast<Cents>(random() % 3) * 50);
      certain.push_back(random() % 5 == 0);
    }
    const Cents opening = static_cast<Cents>(random() % 1000);
    // Aim at a reachable closing balance most of the time.
    Cents closing = opening;
    // A random sign for each row makes the closing reachable by at least one subset of flips.
    for (int row = 0; row < rows; ++row) closing += (random() % 2 ? 1 : -1) * amounts[row];
    // Sometimes the closing is moved by an even 0 to 8 cents. Parity then still matches, so a
    // different subset, or none, may hit it.
    if (random() % 4 == 0) closing += 2 * static_cast<Cents>(random() % 5);

    Statement statement = make_statement(opening, closing, amounts);
    for (int row = 0; row < rows; ++row) statement.transactions[row].sign_certain = certain[row];

    // The definition, by enumeration.
    Cents sum = 0;
    for (const Cents amount : amounts) sum += amount;
    std::vector<int> uncertain;
    for (int row = 0; row < rows; ++row)
      if (!certain[row]) uncertain.push_back(row);
    std::vector<Cents> want = amounts;
    std::optional<bool> want_ties;
    // Mirrors the order the routine must follow: direct tie first, then flip all uncertain rows,
    // then a search for a single subset.
    if (opening + sum == closing) {
      want_ties = true;
    } else {
      Cents flip_all = 0;
      for (const int row : uncertain) flip_all -= 2 * amounts[row];
      // Flip-all needs at least one uncertain row. Otherwise it is the direct check again, which
      // already failed.
      if (!uncertain.empty() && opening + sum + flip_all == closing) {
        for (const int row : uncertain) want[row] = -amounts[row];
        want_ties = true;
      } else {
        int hits = 0;
        unsigned hit_mask = 0;
        // Enumerates all subsets of uncertain rows, up to 2^10 = 1024 masks. Mask 0 never hits
        // here, since the direct check failed.
        for (unsigned mask = 0; mask < (1u << uncertain.size()); ++mask) {
          Cents delta = 0;
          for (std::size_t bit = 0; bit < uncertain.size(); ++bit)
            if (mask & (1u << bit)) delta -= 2 * amounts[uncertain[bit]];
          if (opening + sum + delta == closing) {
            ++hits;
            hit_mask = mask;
          }
        }
        // Two masks that differ only by a zero-amount row count as two hits, which is why such a
        // row blocks the answer.
        want_ties = hits == 1 && !uncertain.empty();
        if (*want_ties)
          for (std::size_t bit = 0; bit < uncertain.size(); ++bit)
            if (hit_mask & (1u << bit)) want[uncertain[bit]] = -amounts[uncertain[bit]];
      }
    }
    reconcile_statement(statement);
    // Placed before the asserts so the failing round number appears in the message.
    SCOPED_TRACE(round);
    ASSERT_EQ(amounts_of(statement), want);
    ASSERT_EQ(statement.recon.ties_out, want_ties);
  }
}

TEST(ReconcileStatement, HugeAmountsDoNotOverflow) {
  // 20000 rows of this size add to about 2 * 10^19, well past the int64 maximum of about 9.22 *
  // 10^18.
  const Cents big = 999'999'999'999'999;  // the largest printable amount
  std::vector<Cents> amounts(20'000, big);
  Statement statement = make_statement(0, 0, amounts);
  reconcile_statement(statement);
  EXPECT_EQ(statement.recon.ties_out, false);
  // The total saturates at the largest int64 instead of wrapping to a negative number.
  EXPECT_EQ(statement.recon.sum_cents, std::numeric_limits<Cents>::max());
}

TEST(ReconcileStatement, MostNegativeAmountIsNeverFlipped) {
  const Cents most_negative = std::numeric_limits<Cents>::min();
  Statement statement = make_statement(0, 0, {most_negative, 5});
  // Flipping both would tie out in wide arithmetic, but the first amount has no 64-bit negation.
  statement.recon.closing_cents = std::numeric_limits<Cents>::max() - 4;
  reconcile_statement(statement);
  // Neither row is flipped, since no single 64-bit amount can represent the negated minimum.
  EXPECT_EQ(statement.recon.ties_out, false);
  EXPECT_EQ(amounts_of(statement), (std::vector<Cents>{most_negative, 5}));
}

TEST(CheckRunningBalances, FollowsPrintedBalances) {
  struct Row {
    Cents amount;
    std::optional<Cents> balance;
    bool certain;
  };
  struct Case {
    std::string name;
    std::optional<Cents> opening;
    std::vector<Row> rows;
    std::vector<Cents> want_amounts;
    std::vector<bool> want_certain;
    std::uint32_t want_checked;
    std::uint32_t want_ok;
  };
  // Case one: 10000 + 2000 misses 8000 but 10000 - 2000 hits it. The unbalanced -500 carries 7500
  // forward, and 7500 + 1000 confirms 8500. In "a mismatch is counted", neither 1300 nor 700 is
  // 1500; the walk resumes from the printed 1500, and 1500 - 200 = 1300 succeeds.
  const Case cases[] = {
      {"flip, carry forward, confirm", 10000,
       {{2000, 8000, false}, {-500, std::nullopt, false}, {1000, 8500, false}},
       {-2000, -500, 1000}, {true, false, true}, 2, 2},
      {"first printed balance starts the walk without an opening", std::nullopt,
       {{-100, 900, false}, {-100, 800, false}, {50, 750, false}},
       {-100, -100, -50}, {false, true, true}, 2, 2},
      {"a mismatch is counted but keeps its sign", 1000, {{300, 1500, true}, {-200, 1300, false}},
       {300, -200}, {true, true}, 2, 1},
      {"a printed balance outranks a certain sign", 1000, {{300, 700, true}}, {-300}, {true}, 1,
       1},
      {"a zero amount is never flipped", 1000, {{0, 1000, false}, {0, 1200, false}}, {0, 0},
       {true, false}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No closing balance: this routine works only from the opening and the printed row balances.
    Statement statement = make_statement(c.opening, std::nullopt, {});
    for (const auto& row : c.rows) {
      Transaction transaction;
      transaction.amount_cents = row.amount;
      transaction.balance_cents = row.balance;
      transaction.sign_certain = row.certain;
      statement.transactions.push_back(transaction);
    }
    check_running_balances(statement);
    EXPECT_EQ(amounts_of(statement), c.want_amounts);
    EXPECT_EQ(certainty_of(statement), c.want_certain);
    EXPECT_EQ(statement.recon.balance_rows_checked, c.want_checked);
    EXPECT_EQ(statement.recon.balance_rows_ok, c.want_ok);
  }
}

// A hint row carries a date and a signed amount. Only hints marked certain are applied, as the
// finish_statement tests show.
Transaction hint(std::string date, Cents amount, bool certain = true) {
  Transaction transaction;
  transaction.date = std::move(date);
  transaction.amount_cents = amount;
  transaction.sign_certain = certain;
  return transaction;
}

TEST(FinishStatement, TakesSignsFromHintsThenRetiesOut) {
  // Two uncertain rows of the same date and size: the first hint serves the first row.
  Statement statement = make_statement(1000, 1000, {-500, -500, -300});
  statement.transactions[2].date = "2024-01-06";
  statement.warnings = {"an earlier warning", "balances do not reconcile: old"};
  statement.recon.balance_rows_checked = 7;
  const std::vector<Transaction> hints = {
      hint("2024-01-05", 500),
      hint("2024-01-05", -500),
      hint("2024-01-06", 300, /*certain=*/false),  // ignored: not certain itself
  };
  finish_statement(statement, hints);
  EXPECT_EQ(amounts_of(statement), (std::vector<Cents>{500, -500, -300}));
  EXPECT_EQ(certainty_of(statement), (std::vector<bool>{true, true, false}));
  // 1000 + 500 - 500 - 300 = 700 misses 1000, and flipping the still-uncertain -300 gives 1300, so
  // nothing ties out.
  EXPECT_EQ(statement.recon.ties_out, false);
  EXPECT_EQ(statement.recon.balance_rows_checked, 0u);
  // Neither earlier warning survives; the fresh mismatch line comes before the count of hint-taken
  // signs. Only the flip of the first row is counted.
  EXPECT_EQ(statement.warnings,
            (std::vector<std::string>{
                "balances do not reconcile: opening 10.00 + transactions -3.00 != closing 10.00",
                "signs of 1 transactions taken from the document's printed column layout"}));
}

TEST(FinishStatement, KeepsTheWarningsOnTheDates) {
  // The rows' dates are what they were: the warning that asks to check them stays first.
  const std::string warnings[] = {
      std::string(kDatesBothWaysRound) +
          "13/01/2026 can only be day first, 01/14/2026 only month first; check the dates",
      "02/03/2026 and dates like it can be read either way round; read as 2026-02-03 (month "
      "first); check the dates",
  };
  for (const std::string& dates : warnings) {
    SCOPED_TRACE(dates);
    Statement statement = make_statement(1000, 1500, {-500});
    statement.warnings = {dates, "balances do not reconcile: old"};
    // The hint turns -500 into 500, and 1000 + 500 = 1500 ties out directly, so no mismatch
    // warning follows the dates warning.
    finish_statement(statement, std::vector<Transaction>{hint("2024-01-05", 500)});
    EXPECT_EQ(statement.warnings,
              (std::vector<std::string>{
                  dates,
                  "signs of 1 transactions taken from the document's printed column layout"}));
  }
}

TEST(FinishStatement, ConfirmingHintsAreNotCountedAndCertainRowsStay) {
  Statement statement = make_statement(1000, 700, {-300, 200});
  statement.transactions[1].sign_certain = true;
  // The -300 hint only confirms, and the -200 hint is refused by the certain 200 row. 1000 - 300 +
  // 200 = 900 misses 700, and no uncertain row is left to flip.
  const std::vector<Transaction> hints = {hint("2024-01-05", -300), hint("2024-01-05", -200)};
  finish_statement(statement, hints);
  EXPECT_EQ(amounts_of(statement), (std::vector<Cents>{-300, 200}));
  EXPECT_EQ(statement.recon.ties_out, false);
  EXPECT_EQ(statement.warnings.size(), 1u);  // the tie-out warning only: no sign changed

  Statement ties = make_statement(1000, 500, {-300, 200});
  // The flip gives 1000 - 300 - 200 = 500, a direct tie, so reconciliation adds no inference
  // warning.
  finish_statement(ties, std::vector<Transaction>{hint("2024-01-05", -200)});
  // The hint flips the 200 row; the tie-out then settles nothing more and adds no warning.
  EXPECT_EQ(amounts_of(ties), (std::vector<Cents>{-300, -200}));
  EXPECT_EQ(ties.recon.ties_out, true);
  EXPECT_EQ(ties.warnings,
            (std::vector<std::string>{
                "signs of 1 transactions taken from the document's printed column layout"}));
}

}  // namespace
}  // namespace varnel
