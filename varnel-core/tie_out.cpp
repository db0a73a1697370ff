/*
 * Checks one statement's balances and infers the signs of amounts its layout left open, changing
 * the Statement in place. Sums and differences are formed in 128-bit Wide and narrowed to 64-bit
 * cents only after a fits_64 check or through clamp_64. Inference changes the amounts of uncertain
 * rows only, except the balance walk, where a printed balance overrides any row. finish_statement
 * is the full second pass: it applies hints, drops the earlier warnings, then reruns the
 * time-ordered walk and reconcile_statement, which comes last because it reads which rows the walk
 * left uncertain.
 */
#include "varnel-core/tie_out.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnel-core/date_reading.h"
#include "varnel-core/dateless_rows.h"
#include "varnel-core/flip_search.h"
#include "varnel-core/money.h"

namespace varnel {
namespace {

using Wide = __int128;

constexpr Wide kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr Wide kMax64 = std::numeric_limits<std::int64_t>::max();

bool fits_64(Wide value) { return value >= kMin64 && value <= kMax64; }

// A sum that no longer fits in 64 bits (thousands of the largest printable amounts) is shown
// at the nearest representable value rather than wrapped around to the opposite sign.
std::int64_t clamp_64(Wide value) {
  // A sum of -2^64 comes back as the int64 minimum rather than as a wrapped value.
  return static_cast<std::int64_t>(std::clamp(value, kMin64, kMax64));
}

Wide sum_of_amounts(const Statement& statement) {
  Wide sum = 0;
  // Each amount is at most 2^63 in size and a vector holds fewer than 2^64 rows, so the 128-bit
  // sum cannot overflow.
  for (const auto& transaction : statement.transactions) sum += transaction.amount_cents;
  return sum;
}

// magnitude of the int64 minimum is 2^63, which only the unsigned type holds.
std::uint64_t magnitude(std::int64_t value) {
  // Unsigned negation, so the most negative value does not overflow.
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

std::string flips_warning(std::size_t count) {
  return "signs of " + std::to_string(count) + " transactions inferred from the balance tie-out";
}

}  // namespace

void check_running_balances(Statement& statement) {
  std::uint32_t compared = 0;
  std::uint32_t confirmed = 0;
  // Without an opening balance, the first printed balance only seeds the walk, and its row is not
  // compared.
  std::optional<Wide> previous;
  if (statement.recon.opening_cents) previous = *statement.recon.opening_cents;
  for (auto& transaction : statement.transactions) {
    if (!transaction.balance_cents) {
      // A row without a balance moves the expected balance by its current amount, so the next
      // printed balance is checked against everything since the last one.
      if (previous) *previous += transaction.amount_cents;
      continue;
    }
    const Wide printed = *transaction.balance_cents;
    if (previous) {
      ++compared;
      const Wide change = printed - *previous;
      const Wide amount = transaction.amount_cents;
      // From a previous 10000, a printed 9500 gives change -500: an amount of -500 is confirmed
      // here, and one of 500 is turned into -500 by the next branch.
      if (change == amount) {
        ++confirmed;
        transaction.sign_certain = true;
      } else if (change == -amount && amount != 0 && fits_64(change)) {
        transaction.amount_cents = static_cast<std::int64_t>(change);
        ++confirmed;
        transaction.sign_certain = true;
      }
    }
    // The printed balance, not the computed one, seeds the next comparison, so one mismatch does
    // not spread to later rows.
    previous = printed;
  }
  statement.recon.balance_rows_checked = compared;
  statement.recon.balance_rows_ok = confirmed;
}

bool runs_newest_first(std::span<const Transaction> rows) {
  std::size_t forward = 0;
  std::size_t backward = 0;
  // Only neighbouring pairs that both print a balance vote. With balances 1000 then 800 and
  // amounts 50 (upper) and 200 (lower), the size 200 matches the lower amount: a forward vote.
  for (std::size_t index = 1; index < rows.size(); ++index) {
    const Transaction& upper = rows[index - 1];
    const Transaction& lower = rows[index];
    if (!upper.balance_cents || !lower.balance_cents) continue;
    const Wide change = Wide{*lower.balance_cents} - *upper.balance_cents;
    const Wide size = change < 0 ? -change : change;
    // When both amounts have the same size, a pair votes both ways.
    if (size == magnitude(lower.amount_cents)) ++forward;
    if (size == magnitude(upper.amount_cents)) ++backward;
  }
  return backward > forward;
}

void settle_signs_between_balances(Statement& statement) {
  // Choices of signs are counted one by one: 2^12 of them at most per stretch.
  constexpr std::size_t kMaxUncertain = 12;
  std::optional<Wide> previous;
  if (statement.recon.opening_cents) previous = *statement.recon.opening_cents;
  auto& transactions = statement.transactions;
  std::size_t first = 0;  // the first row of the stretch that the next printed balance closes
  std::vector<std::size_t> uncertain;
  for (std::size_t index = 0; index < transactions.size(); ++index) {
    if (!transactions[index].balance_cents) continue;
    const Wide printed = *transactions[index].balance_cents;
    if (previous) {
      Wide change = printed - *previous;
      uncertain.clear();
      for (std::size_t row = first; row <= index; ++row) {
        // change starts as the balance difference and loses each certain amount of the stretch,
        // leaving what the uncertain rows must add up to.
        if (transactions[row].sign_certain) change -= transactions[row].amount_cents;
        else uncertain.push_back(row);
      }
      if (!uncertain.empty() && uncertain.size() <= kMaxUncertain) {
        std::optional<std::uint32_t> found;
        bool unique = true;
        // A set bit b makes uncertain row b positive. With change 300 and uncertain amounts 500
        // and 200, only choice 1 (500 - 200) matches, so 500 stays positive and 200 becomes -200.
        const std::uint32_t choices = std::uint32_t{1} << uncertain.size();
        // The loop stops at a second match, which clears unique. A zero amount always gives two
        // matching choices, so a stretch holding one is never settled.
        for (std::uint32_t choice = 0; choice < choices && unique; ++choice) {
          Wide sum = 0;
          for (std::size_t bit = 0; bit < uncertain.size(); ++bit) {
            const Wide size = magnitude(transactions[uncertain[bit]].amount_cents);
            sum += (choice >> bit & 1) ? size : -size;
          }
          if (sum != change) continue;
          unique = !found;
          found = choice;
        }
        if (found && unique)
          for (std::size_t bit = 0; bit < uncertain.size(); ++bit) {
            auto& row = transactions[uncertain[bit]];
            const Wide size = magnitude(row.amount_cents);
            // The positive size of the int64 minimum does not fit, so that row keeps its amount
            // and stays uncertain.
            if (!fits_64((*found >> bit & 1) ? size : -size)) continue;
            row.amount_cents = static_cast<std::int64_t>((*found >> bit & 1) ? size : -size);
            row.sign_certain = true;
          }
      }
    }
    previous = printed;
    // first moves past every printed balance, even one that only seeded previous, so rows above
    // the first balance without an opening are never settled.
    first = index + 1;
  }
}

void check_running_balances_in_time_order(Statement& statement) {
  auto& transactions = statement.transactions;
  // Reversing makes both passes walk from the oldest row, which the opening balance precedes; the
  // second reverse restores document order.
  const bool reversed = runs_newest_first(transactions);
  if (reversed) std::reverse(transactions.begin(), transactions.end());
  settle_signs_between_balances(statement);
  check_running_balances(statement);
  if (reversed) std::reverse(transactions.begin(), transactions.end());
}

void reconcile_statement(Statement& statement) {
  auto& recon = statement.recon;
  auto& transactions = statement.transactions;
  // Computed before the missing-balance check so that sum_cents is set in every case.
  const Wide sum = sum_of_amounts(statement);
  recon.sum_cents = clamp_64(sum);
  if (!recon.opening_cents || !recon.closing_cents) {
    statement.warnings.push_back("opening or closing balance not found; tie-out not checked");
    return;
  }
  const Wide opening = *recon.opening_cents;
  const Wide closing = *recon.closing_cents;
  // A direct tie-out makes every row sign-certain, including rows the walk left uncertain.
  if (opening + sum == closing) {
    for (auto& transaction : transactions) transaction.sign_certain = true;
    recon.ties_out = true;
    return;
  }

  // The warning shows the clamped sum, so it stays in 64-bit cents even when the true sum exceeds
  // that.
  const auto fail = [&] {
    recon.ties_out = false;
    statement.warnings.push_back("balances do not reconcile: opening " +
                                 format_cents(*recon.opening_cents) + " + transactions " +
                                 format_cents(recon.sum_cents) + " != closing " +
                                 format_cents(*recon.closing_cents));
  };

  std::vector<std::size_t> uncertain;
  for (std::size_t row = 0; row < transactions.size(); ++row)
    if (!transactions[row].sign_certain) uncertain.push_back(row);
  // With every row certain there is nothing left to flip.
  if (uncertain.empty()) return fail();
  // The one amount whose sign cannot be flipped in 64 bits; no real statement prints it.
  for (const std::size_t row : uncertain)
    if (transactions[row].amount_cents == std::numeric_limits<std::int64_t>::min()) return fail();

  Wide flip_all = 0;
  Wide reach = 0;  // the largest distance any set of flips can move the sum
  for (const std::size_t row : uncertain) {
    // Flipping an amount a moves the sum by -2a, so flip_all is the move made by flipping every
    // uncertain row.
    flip_all -= Wide{2} * transactions[row].amount_cents;
    reach += Wide{2} * magnitude(transactions[row].amount_cents);
  }
  if (opening + sum + flip_all == closing) {
    for (const std::size_t row : uncertain) {
      transactions[row].amount_cents = -transactions[row].amount_cents;
      transactions[row].sign_certain = true;
    }
    recon.sum_cents = clamp_64(sum + flip_all);
    recon.ties_out = true;
    statement.warnings.push_back(flips_warning(uncertain.size()));
    return;
  }

  // Every flip moves the sum by an even number of cents.
  const Wide target = closing - opening - sum;
  // Opening 1000, closing 1200 and sum 600 give target -400, met by flipping one +200 row; an odd
  // target such as -401 is met by no set of flips.
  if (target % 2 != 0) return fail();
  // Out of reach of every set of flips; this also keeps all deltas within 64 bits.
  if (target > reach || -target > reach || reach > kMax64) return fail();

  std::vector<std::int64_t> amounts;
  amounts.reserve(uncertain.size());
  for (const std::size_t row : uncertain) amounts.push_back(transactions[row].amount_cents);
  // The search sees only the uncertain amounts; the positions it returns index into uncertain,
  // which maps them back to rows.
  const auto flips = find_unique_flips(amounts, static_cast<std::int64_t>(target));
  if (!flips) return fail();
  for (const std::size_t position : *flips) {
    auto& transaction = transactions[uncertain[position]];
    transaction.amount_cents = -transaction.amount_cents;
    transaction.sign_certain = true;
  }
  // Recomputed from the rows, since the flipped set is known only as positions.
  recon.sum_cents = clamp_64(sum_of_amounts(statement));
  recon.ties_out = true;
  statement.warnings.push_back(flips_warning(flips->size()));
}

void finish_statement(Statement& statement, std::span<const Transaction> hints) {
  // The certain hints by date and size, each list in the given order; a row takes the first
  // unused hint of its list, so each hint serves one row at most.
  struct Unused {
    std::vector<const Transaction*> hints;
    std::size_t next = 0;
  };
  // Keys are views of the hints' date text; the pool lives only during this call, while hints is
  // in scope.
  std::map<std::pair<std::string_view, std::uint64_t>, Unused> pool;
  for (const auto& hint : hints)
    if (hint.sign_certain) pool[{hint.date, magnitude(hint.amount_cents)}].hints.push_back(&hint);
  std::size_t changed = 0;
  for (auto& transaction : statement.transactions) {
    if (transaction.sign_certain) continue;
    const auto found = pool.find({transaction.date, magnitude(transaction.amount_cents)});
    if (found == pool.end() || found->second.next == found->second.hints.size()) continue;
    // next advances, so two rows with the same date and size take two different hints.
    const Transaction& hint = *found->second.hints[found->second.next++];
    // changed counts rows whose sign changed; a hint with the same sign still makes its row
    // certain.
    if (hint.amount_cents != transaction.amount_cents) {
      transaction.amount_cents = hint.amount_cents;
      ++changed;
    }
    transaction.sign_certain = true;
  }

  // The walk and the tie-out give their warnings again; one on the dates still holds, and one
  // naming unconfirmed rows without a date while the statement still does not tie out.
  std::erase_if(statement.warnings, [](const std::string& warning) {
    // Keeps only the date warnings and the dateless-rows warning; the reruns below add their own
    // warnings afresh, so none appears twice.
    return !is_date_warning(warning) && !warning.starts_with(kUnprovedDatelessRows);
  });
  // reconcile_statement leaves ties_out untouched when a balance is missing, so it is cleared here
  // to drop the earlier verdict.
  statement.recon.ties_out.reset();
  statement.recon.balance_rows_checked = 0;
  statement.recon.balance_rows_ok = 0;
  check_running_balances_in_time_order(statement);
  reconcile_statement(statement);
  // The dateless-rows warning is dropped once the statement ties out.
  if (statement.recon.ties_out.value_or(false))
    std::erase_if(statement.warnings, [](const std::string& warning) {
      return warning.starts_with(kUnprovedDatelessRows);
    });
  if (changed != 0)
    statement.warnings.push_back("signs of " + std::to_string(changed) +
                                 " transactions taken from the document's printed column layout");
}

}  // namespace varnel
