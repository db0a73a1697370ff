#include "varnel-core/dateless_rows.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "varnel-core/tie_out.h"

namespace varnel {
namespace {

using Wide = __int128;

// Sums over the signs of a stretch of rows grow as two (three for a row that may be left out)
// to the power of its open rows; a stretch between two printed balances holds a few. Beyond
// this many open rows, or this many distinct sums, no search is made: each row of a statement
// then costs a bounded time however long the statement.
constexpr std::size_t kMaxOpenRows = 12;
constexpr std::size_t kMaxSums = 4096;

Wide magnitude(std::int64_t cents) { return cents < 0 ? -Wide{cents} : Wide{cents}; }

// The distinct totals that a stretch of rows can add up to, each row counted with its printed
// sign or, when uncertain, with either sign, and an optional row also left out. Rows of certain
// sign only move every total, so they cost nothing.
class Sums {
 public:
  void add(Wide amount, bool either_sign, bool optional) {
    if (!either_sign && !optional) {
      offset_ += amount;
      return;
    }
    if (full()) return;
    if (++open_ > kMaxOpenRows) return;
    // The sums stay sorted: the sums moved by +amount, those moved by -amount and the sums
    // themselves are three sorted runs, merged in linear time.
    const auto moved = [&](Wide by) {
      std::vector<Wide> run(values_.size());
      std::transform(values_.begin(), values_.end(), run.begin(),
                     [&](Wide value) { return value + by; });
      return run;
    };
    std::vector<Wide> next = moved(amount);
    const auto merge_in = [&](const std::vector<Wide>& run) {
      std::vector<Wide> merged;
      merged.reserve(next.size() + run.size());
      std::merge(next.begin(), next.end(), run.begin(), run.end(), std::back_inserter(merged));
      next = std::move(merged);
    };
    if (either_sign) merge_in(moved(-amount));
    if (optional) merge_in(values_);
    next.erase(std::unique(next.begin(), next.end()), next.end());
    overflow_ = next.size() > kMaxSums;
    values_ = std::move(next);
  }
  // Whether the search was given up: too many open rows or sums.
  bool full() const { return overflow_ || open_ > kMaxOpenRows; }
  // Whether some choice adds up to `total`; nothing once the search was given up.
  std::optional<bool> holds(Wide total) const {
    if (full()) return std::nullopt;
    return std::binary_search(values_.begin(), values_.end(), total - offset_);
  }

 private:
  std::vector<Wide> values_{0};
  Wide offset_ = 0;
  std::size_t open_ = 0;
  bool overflow_ = false;
};

enum class State { Dated, Pending, Kept, Dropped, Unproved };

class Settler {
 public:
  Settler(std::span<const Transaction> rows, std::span<const std::size_t> dateless,
          std::span<const std::size_t> table_starts, const Reconciliation& recon)
      : rows_(rows), dateless_(dateless), table_starts_(table_starts), recon_(recon),
        states_(rows.size(), State::Dated), newest_first_(runs_newest_first(rows)) {
    for (const std::size_t position : dateless)
      if (position < rows.size()) states_[position] = State::Pending;
    for (std::size_t position = 0; position < rows.size(); ++position) {
      any_balance_ = any_balance_ || rows[position].balance_cents.has_value();
      open_rows_ += states_[position] == State::Pending || !rows[position].sign_certain;
      pending_rows_ += states_[position] == State::Pending;
      if (states_[position] == State::Dated) count_in_the_tie_out(rows[position]);
    }
  }

  std::vector<DatelessVerdict> run() {
    // Rows with a balance of their own first: once decided, they are the fixed points that
    // the rows without one are measured between.
    for (const std::size_t position : in_time_order())
      if (states_[position] == State::Pending && rows_[position].balance_cents)
        decide(position, by_own_balance(position));
    for (const std::size_t position : in_time_order()) {
      if (states_[position] != State::Pending) continue;
      std::optional<bool> taken = between_balances(position);
      if (!taken) taken = by_tie_out(position);
      if (!taken && drops_out_of_the_tie_out(position)) taken = false;
      if (!taken && states_the_balance_above(position)) taken = false;
      if (!taken && closes_a_total(position)) taken = false;
      decide(position, taken);
    }
    // A totals line followed by another ("Total debits", then "Total credits") ends what it
    // closes only once the one below it is known to be no transaction.
    for (bool dropped = true; dropped;) {
      dropped = false;
      for (const std::size_t position : dateless_) {
        if (position >= rows_.size() || states_[position] != State::Pending ||
            !closes_a_total(position))
          continue;
        decide(position, false);
        dropped = true;
      }
    }
    std::vector<DatelessVerdict> verdicts;
    verdicts.reserve(dateless_.size());
    for (const std::size_t position : dateless_) {
      const State state = position < states_.size() ? states_[position] : State::Unproved;
      verdicts.push_back(state == State::Kept      ? DatelessVerdict::Transaction
                         : state == State::Dropped ? DatelessVerdict::NotATransaction
                                                   : DatelessVerdict::Unproved);
    }
    return verdicts;
  }

 private:
  std::span<const Transaction> rows_;
  std::span<const std::size_t> dateless_;
  std::span<const std::size_t> table_starts_;
  const Reconciliation& recon_;
  std::vector<State> states_;
  bool newest_first_;
  bool any_balance_ = false;
  // The rows not dropped whose sign or whose being a transaction is open.
  std::size_t open_rows_ = 0;
  std::size_t pending_rows_ = 0;
  // The sum of the rows known to be transactions, with their signs as read and with every
  // uncertain sign turned: the two readings of the tie-out that need no search.
  Wide sum_as_read_ = 0;
  Wide sum_turned_ = 0;

  void count_in_the_tie_out(const Transaction& row) {
    sum_as_read_ += row.amount_cents;
    sum_turned_ += row.sign_certain ? Wide{row.amount_cents} : -Wide{row.amount_cents};
  }

  void decide(std::size_t position, std::optional<bool> taken) {
    if (!taken) return;
    states_[position] = *taken ? State::Kept : State::Dropped;
    dropped_ += !*taken;
    if (!*taken || rows_[position].sign_certain) --open_rows_;
    --pending_rows_;
    if (*taken) count_in_the_tie_out(rows_[position]);
  }

  std::vector<std::size_t> in_time_order() const {
    std::vector<std::size_t> order;
    order.reserve(dateless_.size());
    for (const std::size_t position : dateless_)
      if (position < rows_.size()) order.push_back(position);
    if (newest_first_) std::reverse(order.begin(), order.end());
    return order;
  }

  // The neighbour of `position` one step earlier or later in time, or nothing at the edge.
  std::optional<std::size_t> step(std::size_t position, bool earlier) const {
    const bool up = earlier != newest_first_;
    if (up) return position == 0 ? std::nullopt : std::optional(position - 1);
    return position + 1 < rows_.size() ? std::optional(position + 1) : std::nullopt;
  }

  void add_row(Sums& sums, std::size_t position) const {
    const Transaction& row = rows_[position];
    sums.add(row.amount_cents, !row.sign_certain, states_[position] == State::Pending);
  }

  // How many rows with an open sign, or open to being a transaction, stand between `position`
  // and the nearest printed balance earlier or later in time (counting that later row, whose
  // amount the stretch holds), up to one more than a search takes: counted first, so that a
  // long stretch costs no search.
  std::size_t open_rows_towards(std::size_t position, bool earlier) const {
    std::size_t count = 0;
    for (auto at = step(position, earlier); at && count <= kMaxOpenRows;
         at = step(*at, earlier)) {
      if (states_[*at] == State::Dropped) continue;
      const bool open = states_[*at] == State::Pending || !rows_[*at].sign_certain;
      if (rows_[*at].balance_cents && states_[*at] != State::Pending) {
        if (!earlier) count += open;
        break;
      }
      count += open;
    }
    return count;
  }

  // The running balance before `position`: the nearest printed balance earlier in time (of a
  // row that stays), or the opening balance, with the rows between added to `between`.
  std::optional<Wide> balance_before(std::size_t position, Sums& between) const {
    for (auto at = step(position, true); at; at = step(*at, true)) {
      if (states_[*at] == State::Dropped) continue;
      if (rows_[*at].balance_cents && states_[*at] != State::Pending)
        return *rows_[*at].balance_cents;
      add_row(between, *at);
      if (between.full()) return std::nullopt;
    }
    if (recon_.opening_cents) return *recon_.opening_cents;
    return std::nullopt;
  }

  // Whether the row's amount, of either sign, carries the balance above it to its own.
  std::optional<bool> by_own_balance(std::size_t position) const {
    if (open_rows_towards(position, true) > kMaxOpenRows) return std::nullopt;
    Sums between;
    const auto before = balance_before(position, between);
    if (!before) return std::nullopt;
    const Wide change = Wide{*rows_[position].balance_cents} - *before;
    const Wide amount = magnitude(rows_[position].amount_cents);
    const auto up = between.holds(change - amount);
    const auto down = between.holds(change + amount);
    if (!up || !down) return std::nullopt;
    return *up || *down;
  }

  // Measured between the balance before the row and the next printed balance after it (a
  // row's, or the closing balance): taken when the two tie only with the row, dropped when they
  // tie only without it.
  std::optional<bool> between_balances(std::size_t position) const {
    if (!any_balance_ ||
        open_rows_towards(position, true) + open_rows_towards(position, false) > kMaxOpenRows)
      return std::nullopt;
    Sums others;
    const auto before = balance_before(position, others);
    if (!before) return std::nullopt;
    std::optional<Wide> after;
    for (auto at = step(position, false); at && !after; at = step(*at, false)) {
      if (states_[*at] == State::Dropped) continue;
      add_row(others, *at);
      if (others.full()) return std::nullopt;
      if (rows_[*at].balance_cents && states_[*at] != State::Pending)
        after = *rows_[*at].balance_cents;
    }
    if (!after && recon_.closing_cents) after = *recon_.closing_cents;
    if (!after) return std::nullopt;
    return with_or_without(others, *after - *before, rows_[position]);
  }

  // Whether the stretch `others` ties to `change` only with `row` (true), only without it
  // (false); nothing when both, neither, or the sums were too many.
  static std::optional<bool> with_or_without(const Sums& others, Wide change,
                                             const Transaction& row) {
    const Wide amount = row.amount_cents;
    const auto without = others.holds(change);
    auto with = others.holds(change - amount);
    if (!row.sign_certain && with && !*with) with = others.holds(change + amount);
    if (!without || !with || *without == *with) return std::nullopt;
    return *with;
  }

  // A line whose figure is the balance reached just above it states that balance: only when
  // every row since the last printed balance (or the opening) has a certain sign, so the
  // balance is known.
  bool states_the_balance_above(std::size_t position) const {
    const Wide amount = magnitude(rows_[position].amount_cents);
    if (amount == 0) return false;
    Wide balance = 0;
    auto at = step(position, true);
    for (; at; at = step(*at, true)) {
      if (states_[*at] == State::Dropped) continue;
      const Transaction& row = rows_[*at];
      if (row.balance_cents && states_[*at] != State::Pending) {
        balance += *row.balance_cents;
        break;
      }
      if (states_[*at] == State::Pending || !row.sign_certain) return false;
      balance += row.amount_cents;
    }
    if (!at) {
      if (!recon_.opening_cents) return false;
      balance += *recon_.opening_cents;
    }
    return amount == (balance < 0 ? -balance : balance);
  }

  // A line whose amount is the sum of the rows it closes: those since the statement's start,
  // the last header row or the last dropped line, or since the day of the row above began.
  // One row closed is a total only when the line prints both sides (debits and credits) of it.
  // A total ends what it closes: the row below it is a dated one, or under the next header,
  // or there is none; a row of the same day below it makes the line one of the day's
  // payments that happens to equal the sum above it.
  bool closes_a_total(std::size_t position) const {
    if (position == 0) return false;
    std::size_t next = position + 1;
    while (next < rows_.size() && states_[next] == State::Dropped) ++next;
    if (next < rows_.size() && states_[next] != State::Dated &&
        !std::binary_search(table_starts_.begin(), table_starts_.end(), next))
      return false;
    std::size_t start = last_dropped_before(position);
    const auto table = std::upper_bound(table_starts_.begin(), table_starts_.end(), position - 1);
    if (table != table_starts_.begin()) start = std::max(start, *std::prev(table));
    std::size_t day = position - 1;
    while (day > start && rows_[day - 1].date == rows_[position - 1].date) --day;
    const Transaction& line = rows_[position];
    const Wide amount = magnitude(line.amount_cents);
    if (amount == 0) return false;
    refresh_prefixes();
    for (const std::size_t from : {std::size_t{0}, start, day}) {
      const Wide debits = prefixes_[position].debits - prefixes_[from].debits;
      const Wide credits = prefixes_[position].credits - prefixes_[from].credits;
      const std::size_t count = prefixes_[position].count - prefixes_[from].count;
      if (count == 0) continue;
      const Wide net = credits - debits;
      if (count >= 2 && (amount == debits + credits || amount == debits || amount == credits ||
                         amount == (net < 0 ? -net : net)))
        return true;
      if (line.balance_cents) {
        const Wide other = magnitude(*line.balance_cents);
        if ((amount == debits && other == credits) || (amount == credits && other == debits))
          return true;
      }
    }
    return false;
  }

  // The sums of the rows not dropped ahead of each position, made again after a row was dropped:
  // few rows are.
  struct Prefix {
    Wide debits = 0;
    Wide credits = 0;
    std::size_t count = 0;
    std::size_t after_dropped = 0;  // the position after the last dropped row before this one
  };
  mutable std::vector<Prefix> prefixes_;
  mutable std::size_t dropped_seen_ = static_cast<std::size_t>(-1);
  std::size_t dropped_ = 0;

  void refresh_prefixes() const {
    if (dropped_seen_ == dropped_) return;
    dropped_seen_ = dropped_;
    prefixes_.assign(rows_.size() + 1, Prefix{});
    for (std::size_t at = 0; at < rows_.size(); ++at) {
      Prefix next = prefixes_[at];
      if (states_[at] == State::Dropped) {
        next.after_dropped = at + 1;
      } else {
        ++next.count;
        (rows_[at].amount_cents < 0 ? next.debits : next.credits) +=
            magnitude(rows_[at].amount_cents);
      }
      prefixes_[at + 1] = next;
    }
  }

  std::size_t last_dropped_before(std::size_t position) const {
    refresh_prefixes();
    return prefixes_[position].after_dropped;
  }

  // A statement with too many open signs for a search, that ties out without its undecided
  // rows as read or with every uncertain sign turned (a card statement's purchases): a row
  // that cannot net to zero with some of the other undecided rows has no place in it. A
  // payment and its refund can, and stay.
  bool drops_out_of_the_tie_out(std::size_t position) const {
    if (!recon_.opening_cents || !recon_.closing_cents || pending_rows_ > kMaxOpenRows + 1)
      return false;
    const Wide change = Wide{*recon_.closing_cents} - *recon_.opening_cents;
    if (change != sum_as_read_ && change != sum_turned_) return false;
    Sums others;
    for (const std::size_t at : dateless_)
      if (at != position && at < rows_.size() && states_[at] == State::Pending)
        others.add(rows_[at].amount_cents, true, true);
    const Wide amount = rows_[position].amount_cents;
    const auto up = others.holds(-amount);
    const auto down = others.holds(amount);
    return up && down && !*up && !*down;
  }

  // The tie-out of the whole statement, when few enough rows leave their sign open.
  std::optional<bool> by_tie_out(std::size_t position) const {
    if (!recon_.opening_cents || !recon_.closing_cents || open_rows_ > kMaxOpenRows + 1)
      return std::nullopt;
    Sums others;
    for (std::size_t at = 0; at < rows_.size(); ++at)
      if (at != position && states_[at] != State::Dropped) add_row(others, at);
    return with_or_without(others, Wide{*recon_.closing_cents} - *recon_.opening_cents,
                           rows_[position]);
  }
};

}  // namespace

std::vector<DatelessVerdict> settle_dateless_rows(std::span<const Transaction> rows,
                                                  std::span<const std::size_t> dateless,
                                                  std::span<const std::size_t> table_starts,
                                                  const Reconciliation& recon) {
  if (dateless.empty()) return {};
  return Settler(rows, dateless, table_starts, recon).run();
}

}  // namespace varnel
