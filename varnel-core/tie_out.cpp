#include "varnel-core/tie_out.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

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
  return static_cast<std::int64_t>(std::clamp(value, kMin64, kMax64));
}

Wide sum_of_amounts(const Statement& statement) {
  Wide sum = 0;
  for (const auto& transaction : statement.transactions) sum += transaction.amount_cents;
  return sum;
}

std::uint64_t magnitude(std::int64_t value) {
  // Unsigned negation, so the most negative value does not overflow.
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

std::string flips_warning(std::size_t count) {
  return "signs of " + std::to_string(count) + " transactions inferred from the balance tie-out";
}

// The counting knapsack over sign flips. A flip of row i changes the sum by -2a (a its amount);
// the question is whether exactly one set of uncertain rows reaches the target delta.
//
// Rows of equal amount are taken together as one group of m rows: flipping k of them (0 < k < m)
// is possible in C(m, k) >= 2 ways, so every delta reached that way counts twice at once; only
// k = 0 and k = m can be part of a unique answer. The final map (deltas with counts saturated at
// 2) does not depend on the order in which rows are taken, and it only ever grows, so giving up
// once it holds more deltas than the cap gives the same outcome as any row-by-row order would.
class FlipSearch {
 public:
  // Returns the rows to flip, or nothing when no unique set exists or the cap was reached.
  static std::optional<std::vector<std::size_t>> run(const std::vector<std::int64_t>& amounts,
                                                     std::int64_t target) {
    FlipSearch search;
    return search.solve(amounts, target);
  }

 private:
  struct Group {
    std::int64_t step;  // delta of flipping one row of the group: -2 * amount
    std::vector<std::size_t> rows;
  };

  // Entries in insertion order; slots_ is an open-addressing index over them.
  std::vector<std::int64_t> delta_;
  std::vector<std::uint8_t> count_;       // 1, or 2 for "two or more"
  std::vector<std::int32_t> from_group_;  // -1 for the empty set
  std::vector<std::int64_t> from_delta_;
  std::vector<std::int32_t> slots_;
  std::size_t mask_ = 0;
  std::size_t singles_ = 0;  // entries whose count is 1

  static std::uint64_t hash(std::int64_t key) {
    auto x = static_cast<std::uint64_t>(key);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
  }

  std::int32_t find(std::int64_t key) const {
    for (std::size_t slot = hash(key) & mask_;; slot = (slot + 1) & mask_) {
      const std::int32_t index = slots_[slot];
      if (index < 0 || delta_[index] == key) return index;
    }
  }

  void rehash(std::size_t capacity) {
    slots_.assign(capacity, -1);
    mask_ = capacity - 1;
    for (std::size_t index = 0; index < delta_.size(); ++index) {
      std::size_t slot = hash(delta_[index]) & mask_;
      while (slots_[slot] >= 0) slot = (slot + 1) & mask_;
      slots_[slot] = static_cast<std::int32_t>(index);
    }
  }

  // Adds `count` ways of reaching `key`; a new entry remembers where it came from.
  void add(std::int64_t key, std::uint8_t count, std::int32_t group, std::int64_t from) {
    std::size_t slot = hash(key) & mask_;
    while (slots_[slot] >= 0) {
      const std::int32_t index = slots_[slot];
      if (delta_[index] == key) {
        const std::uint8_t before = count_[index];
        count_[index] = static_cast<std::uint8_t>(std::min(before + count, 2));
        if (before == 1 && count_[index] == 2) --singles_;
        return;
      }
      slot = (slot + 1) & mask_;
    }
    slots_[slot] = static_cast<std::int32_t>(delta_.size());
    delta_.push_back(key);
    count_.push_back(count);
    from_group_.push_back(group);
    from_delta_.push_back(from);
    if (count == 1) ++singles_;
    if (delta_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
  }

  bool over_cap() const { return delta_.size() > kMaxFlipDeltas; }

  std::optional<std::vector<std::size_t>> solve(const std::vector<std::int64_t>& amounts,
                                                std::int64_t target) {
    // Group the rows by amount, in the order of each amount's first row.
    std::vector<Group> groups;
    std::map<std::int64_t, std::size_t> group_of_amount;
    for (std::size_t row = 0; row < amounts.size(); ++row) {
      // A flip of a zero amount reaches every delta a second way: no answer can be unique.
      if (amounts[row] == 0) return std::nullopt;
      auto [it, added] = group_of_amount.try_emplace(amounts[row], groups.size());
      if (added) groups.push_back({-2 * amounts[row], {}});
      groups[it->second].rows.push_back(row);
    }

    rehash(1024);
    add(0, 1, -1, 0);
    std::vector<std::pair<std::int64_t, std::uint8_t>> snapshot;
    for (std::size_t group_index = 0; group_index < groups.size(); ++group_index) {
      const Group& group = groups[group_index];
      const auto group_id = static_cast<std::int32_t>(group_index);
      const auto size = static_cast<std::int64_t>(group.rows.size());
      if (size == 1) {
        snapshot.clear();
        for (std::size_t index = 0; index < delta_.size(); ++index)
          snapshot.emplace_back(delta_[index], count_[index]);
        for (const auto& [delta, count] : snapshot) {
          add(delta + group.step, count, group_id, delta);
          if (over_cap()) return std::nullopt;
        }
      } else {
        if (!spread_group(group, group_id, size)) return std::nullopt;
      }
      // Entries reached two ways only ever lead to entries reached two ways.
      if (singles_ == 0) return std::nullopt;
    }

    const std::int32_t found = find(target);
    if (found < 0 || count_[found] != 1) return std::nullopt;
    std::vector<std::size_t> flips;
    for (std::int32_t index = found; from_group_[index] >= 0;) {
      const auto& rows = groups[from_group_[index]].rows;
      flips.insert(flips.end(), rows.begin(), rows.end());
      index = find(from_delta_[index]);
    }
    std::sort(flips.begin(), flips.end());
    return flips;
  }

  // Flipping k of the group's m rows moves an entry d to d + k * step. Entries are taken in
  // the order of their position along step, farthest ahead first: then every entry that an
  // update lands on either was taken already (its own count is no longer needed) or is new,
  // so no copy of the counts is needed. The run d + step .. d + (m - 1) * step stops at the
  // first older entry, whose own run (taken already) covers the rest; each delta is so
  // visited about once per group instead of m times.
  bool spread_group(const Group& group, std::int32_t group_id, std::int64_t size) {
    std::vector<std::size_t> order(delta_.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    const bool forward = group.step > 0;
    std::sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
      return forward ? delta_[left] > delta_[right] : delta_[left] < delta_[right];
    });
    const std::size_t older = delta_.size();
    for (const std::size_t index : order) {
      const std::int64_t delta = delta_[index];
      const std::uint8_t count = count_[index];
      add(delta + size * group.step, count, group_id, delta);
      if (over_cap()) return false;
      for (std::int64_t k = 1; k < size; ++k) {
        const std::int64_t key = delta + k * group.step;
        const std::int32_t existing = find(key);
        add(key, 2, group_id, delta);
        if (over_cap()) return false;
        if (existing >= 0 && static_cast<std::size_t>(existing) < older) break;
      }
    }
    return true;
  }
};

}  // namespace

void check_running_balances(Statement& statement) {
  std::uint32_t compared = 0;
  std::uint32_t confirmed = 0;
  std::optional<Wide> previous;
  if (statement.recon.opening_cents) previous = *statement.recon.opening_cents;
  for (auto& transaction : statement.transactions) {
    if (!transaction.balance_cents) {
      if (previous) *previous += transaction.amount_cents;
      continue;
    }
    const Wide printed = *transaction.balance_cents;
    if (previous) {
      ++compared;
      const Wide change = printed - *previous;
      const Wide amount = transaction.amount_cents;
      if (change == amount) {
        ++confirmed;
        transaction.sign_certain = true;
      } else if (change == -amount && amount != 0 && fits_64(change)) {
        transaction.amount_cents = static_cast<std::int64_t>(change);
        ++confirmed;
        transaction.sign_certain = true;
      }
    }
    previous = printed;
  }
  statement.recon.balance_rows_checked = compared;
  statement.recon.balance_rows_ok = confirmed;
}

void reconcile_statement(Statement& statement) {
  auto& recon = statement.recon;
  auto& transactions = statement.transactions;
  const Wide sum = sum_of_amounts(statement);
  recon.sum_cents = clamp_64(sum);
  if (!recon.opening_cents || !recon.closing_cents) {
    statement.warnings.push_back("opening or closing balance not found; tie-out not checked");
    return;
  }
  const Wide opening = *recon.opening_cents;
  const Wide closing = *recon.closing_cents;
  if (opening + sum == closing) {
    for (auto& transaction : transactions) transaction.sign_certain = true;
    recon.ties_out = true;
    return;
  }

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
  if (uncertain.empty()) return fail();

  Wide flip_all = 0;
  Wide reach = 0;  // the largest distance any set of flips can move the sum
  for (const std::size_t row : uncertain) {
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
  if (target % 2 != 0) return fail();
  // Out of reach of every set of flips; this also keeps all deltas within 64 bits.
  if (target > reach || -target > reach || reach > kMax64) return fail();

  std::vector<std::int64_t> amounts;
  amounts.reserve(uncertain.size());
  for (const std::size_t row : uncertain) amounts.push_back(transactions[row].amount_cents);
  const auto flips = FlipSearch::run(amounts, static_cast<std::int64_t>(target));
  if (!flips) return fail();
  for (const std::size_t position : *flips) {
    auto& transaction = transactions[uncertain[position]];
    transaction.amount_cents = -transaction.amount_cents;
    transaction.sign_certain = true;
  }
  recon.sum_cents = clamp_64(sum_of_amounts(statement));
  recon.ties_out = true;
  statement.warnings.push_back(flips_warning(flips->size()));
}

void finish_statement(Statement& statement, std::span<const Transaction> hints) {
  std::vector<const Transaction*> pool;
  for (const auto& hint : hints)
    if (hint.sign_certain) pool.push_back(&hint);
  std::size_t changed = 0;
  for (auto& transaction : statement.transactions) {
    if (transaction.sign_certain) continue;
    const auto match = std::find_if(pool.begin(), pool.end(), [&](const Transaction* hint) {
      return hint->date == transaction.date &&
             magnitude(hint->amount_cents) == magnitude(transaction.amount_cents);
    });
    if (match == pool.end()) continue;
    if ((*match)->amount_cents != transaction.amount_cents) {
      transaction.amount_cents = (*match)->amount_cents;
      ++changed;
    }
    transaction.sign_certain = true;
    pool.erase(match);
  }

  statement.warnings.clear();
  statement.recon.ties_out.reset();
  statement.recon.balance_rows_checked = 0;
  statement.recon.balance_rows_ok = 0;
  check_running_balances(statement);
  reconcile_statement(statement);
  if (changed != 0)
    statement.warnings.push_back("signs of " + std::to_string(changed) +
                                 " transactions taken from the document's printed column layout");
}

}  // namespace varnel
