#include "varnel-core/flip_search.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <map>
#include <numeric>

namespace varnel {
namespace {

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
  static std::optional<std::vector<std::size_t>> run(std::span<const std::int64_t> amounts,
                                                     std::int64_t target) {
    FlipSearch search;
    return search.solve(amounts, target);
  }

 private:
  struct Group {
    std::int64_t step;  // delta of flipping one row of the group: -2 * amount
    std::vector<std::size_t> rows;
  };

  // Entries in insertion order; slots_ is an open-addressing index over them (0 for an empty
  // slot, else the entry's index + 1). An entry's origin (the entry it was reached from, and
  // the group being taken when it was added, found from group_start_) is kept only so that a
  // delta reached exactly once can be traced back to its rows.
  std::vector<std::int64_t> delta_;
  std::vector<std::uint8_t> count_;       // 1, or 2 for "two or more"
  std::vector<std::int32_t> from_entry_;  // -1 for the empty set
  std::vector<std::int32_t> group_start_;  // first entry added while taking each group
  // Zeroed by calloc, so its pages cost nothing until a probe reaches them.
  std::unique_ptr<std::uint32_t, void (*)(void*)> slots_{nullptr, std::free};
  std::size_t mask_ = 0;
  std::size_t singles_ = 0;  // entries whose count is 1
  std::vector<std::uint8_t> counts_before_;  // counts as they were before the current group

  static std::uint64_t hash(std::int64_t key) {
    auto x = static_cast<std::uint64_t>(key);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
  }

  // Room for `entries` entries at a load of at most one half; never grows afterwards.
  bool allocate(std::size_t entries) {
    std::size_t capacity = 1024;
    while (capacity < 2 * entries) capacity *= 2;
    slots_.reset(static_cast<std::uint32_t*>(std::calloc(capacity, sizeof(std::uint32_t))));
    mask_ = capacity - 1;
    return slots_ != nullptr;
  }

  std::int32_t find(std::int64_t key) const {
    for (std::size_t slot = hash(key) & mask_;; slot = (slot + 1) & mask_) {
      const std::uint32_t stored = slots_.get()[slot];
      if (stored == 0) return -1;
      if (delta_[stored - 1] == key) return static_cast<std::int32_t>(stored - 1);
    }
  }

  // Adds `count` ways of reaching `key`; a new entry remembers where it came from. Returns
  // the entry's index.
  std::int32_t add(std::int64_t key, std::uint8_t count, std::int32_t from) {
    std::uint32_t* slots = slots_.get();
    std::size_t slot = hash(key) & mask_;
    while (slots[slot] != 0) {
      const auto index = static_cast<std::int32_t>(slots[slot] - 1);
      if (delta_[index] == key) {
        const std::uint8_t before = count_[index];
        count_[index] = static_cast<std::uint8_t>(std::min(before + count, 2));
        if (before == 1 && count_[index] == 2) --singles_;
        return index;
      }
      slot = (slot + 1) & mask_;
    }
    const auto index = static_cast<std::int32_t>(delta_.size());
    slots[slot] = static_cast<std::uint32_t>(index) + 1;
    delta_.push_back(key);
    count_.push_back(count);
    from_entry_.push_back(from);
    if (count == 1) ++singles_;
    return index;
  }

  bool over_cap() const { return delta_.size() > kMaxFlipDeltas; }

  std::optional<std::vector<std::size_t>> solve(std::span<const std::int64_t> amounts,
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

    // Reserved address space is only paid for when the search reaches it.
    const std::size_t expected =
        amounts.size() >= 20 ? kMaxFlipDeltas + 1
                             : std::min(kMaxFlipDeltas + 1, std::size_t{1} << amounts.size());
    delta_.reserve(expected);
    count_.reserve(expected);
    from_entry_.reserve(expected);
    // The cap bounds the entries (one more may be added before the search gives up).
    if (!allocate(expected)) return std::nullopt;
    add(0, 1, -1);
    for (std::size_t group_index = 0; group_index < groups.size(); ++group_index) {
      group_start_.push_back(static_cast<std::int32_t>(delta_.size()));
      if (!spread_group(groups[group_index])) return std::nullopt;
      // Entries reached two ways only ever lead to entries reached two ways.
      if (singles_ == 0) return std::nullopt;
    }

    const std::int32_t found = find(target);
    if (found < 0 || count_[found] != 1) return std::nullopt;
    std::vector<std::size_t> flips;
    for (std::int32_t index = found; from_entry_[index] >= 0; index = from_entry_[index]) {
      const auto group = std::upper_bound(group_start_.begin(), group_start_.end(), index) -
                         group_start_.begin() - 1;
      const auto& rows = groups[static_cast<std::size_t>(group)].rows;
      flips.insert(flips.end(), rows.begin(), rows.end());
    }
    std::sort(flips.begin(), flips.end());
    return flips;
  }

  // Flipping k of the group's m rows moves an entry d to d + k * step, in C(m, k) ways. Every
  // entry that existed before the group is taken with its count from before the group:
  //  - k = m: d + m * step gains d's count (the only move that can keep a count of 1);
  //  - 0 < k < m: the run d + step .. d + (m - 1) * step is reached at least twice. The run
  //    stops at the first entry that existed before the group: that entry's own run covers
  //    the rest. So each delta is visited about once per group instead of m times.
  // Returns false when the cap was exceeded.
  bool spread_group(const Group& group) {
    const std::size_t older = delta_.size();
    counts_before_.assign(count_.begin(), count_.end());
    const auto size = static_cast<std::int64_t>(group.rows.size());
    for (std::size_t index = 0; index < older; ++index) {
      const std::int64_t delta = delta_[index];
      add(delta + size * group.step, counts_before_[index], static_cast<std::int32_t>(index));
      if (over_cap()) return false;
      for (std::int64_t k = 1; k < size; ++k) {
        const std::int32_t reached = add(delta + k * group.step, 2, static_cast<std::int32_t>(index));
        if (over_cap()) return false;
        if (static_cast<std::size_t>(reached) < older) break;
      }
    }
    return true;
  }
};

// The same search on bit sets. Deltas are multiples of 2g (g the greatest common divisor of
// the amounts), so they are counted in units of 2g, over the range that all flips together
// span. One set holds the deltas reached at least once, another those reached at least twice;
// a row shifts both by its step, in words of 64 deltas. Rows are taken in the order of their
// size, so the range in use grows as slowly as possible. The first row to reach a delta is its
// origin, which traces a delta reached exactly once back to its rows.
class BitFlipSearch {
 public:
  // Nothing in `decided` when the range is too wide or the work too large for bit sets.
  struct Outcome {
    bool decided = false;
    std::optional<std::vector<std::size_t>> flips;
  };

  static Outcome run(std::span<const std::int64_t> amounts, std::int64_t target) {
    BitFlipSearch search;
    return search.solve(amounts, target);
  }

 private:
  // Bit sets of up to 2^23 deltas (1 MiB each); beyond that the map is the better tool.
  static constexpr std::int64_t kMaxRange = std::int64_t{1} << 23;
  // Word operations after which a search that has not finished is handed to the map.
  static constexpr std::int64_t kMaxWork = std::int64_t{1} << 23;
  // Below this many deltas in use the range is cheap to scan whatever its density; above it,
  // fewer than one delta in kMinDensity reached means the map does less work.
  static constexpr std::int64_t kSparseSpan = 1 << 16;
  static constexpr std::int64_t kMinDensity = 16;

  // A zeroed block from calloc costs nothing until a page of it is touched, and a search
  // touches only the part of the window that its deltas reach.
  struct Bits {
    std::unique_ptr<std::uint64_t, void (*)(void*)> words{nullptr, std::free};
    std::int64_t size = 0;

    explicit Bits(std::int64_t count)
        : words(static_cast<std::uint64_t*>(
                    std::calloc(static_cast<std::size_t>(count), sizeof(std::uint64_t))),
                std::free),
          size(count) {}
    std::uint64_t& operator[](std::int64_t index) { return words.get()[index]; }
    std::uint64_t operator[](std::int64_t index) const { return words.get()[index]; }
    explicit operator bool() const { return words != nullptr; }
  };
  Bits once_{0};   // reached at least once
  Bits twice_{0};  // reached at least twice
  // index << 32 | row, for the first row to reach each index (indices stay below 2^23)
  std::vector<std::uint64_t> origins_;

  static bool test(const Bits& bits, std::int64_t index) {
    return (bits[index >> 6] >> (index & 63)) & 1;
  }

  // Word `word` of `bits` moved up (step > 0) or down (step < 0) by |step| bit positions.
  static std::uint64_t shifted(const Bits& bits, std::int64_t word, std::int64_t step) {
    const auto at = [&](std::int64_t index) -> std::uint64_t {
      return index >= 0 && index < bits.size ? bits[index] : 0;
    };
    const std::int64_t distance = step > 0 ? step : -step;
    const std::int64_t words = distance >> 6;
    const int rest = static_cast<int>(distance & 63);
    if (step > 0) {
      const std::uint64_t high = at(word - words);
      const std::uint64_t low = rest ? at(word - words - 1) >> (64 - rest) : 0;
      return (high << rest) | low;
    }
    const std::uint64_t low = at(word + words);
    const std::uint64_t high = rest ? at(word + words + 1) << (64 - rest) : 0;
    return (low >> rest) | high;
  }

  Outcome solve(std::span<const std::int64_t> amounts, std::int64_t target) {
    std::int64_t divisor = 0;
    for (const std::int64_t amount : amounts) divisor = std::gcd(divisor, amount);
    const std::int64_t unit = 2 * divisor;
    // Every delta is a multiple of the unit; any other target is out of reach.
    if (unit == 0 || target % unit != 0) return {true, std::nullopt};

    struct Step {
      std::int64_t step;  // in units
      std::uint32_t row;
    };
    std::vector<Step> steps;
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    for (std::size_t row = 0; row < amounts.size(); ++row) {
      const std::int64_t step = -amounts[row] / divisor;
      steps.push_back({step, static_cast<std::uint32_t>(row)});
      (step < 0 ? lowest : highest) += step;
    }
    std::stable_sort(steps.begin(), steps.end(), [](const Step& left, const Step& right) {
      return (left.step < 0 ? -left.step : left.step) < (right.step < 0 ? -right.step : right.step);
    });

    // The range that all flips together span may be far wider than the bit sets; the search
    // usually ends (at the cap) long before it is used up. The sets then cover a window of
    // it that keeps delta 0 at the same relative place, and a search that outgrows the
    // window is handed to the map.
    const std::int64_t full_range = highest - lowest + 1;
    const std::int64_t range = std::min(full_range, kMaxRange);
    const auto zero = static_cast<std::int64_t>(static_cast<__int128>(range - 1) * -lowest /
                                                (full_range - 1 == 0 ? 1 : full_range - 1));
    const std::int64_t words = (range + 63) / 64;
    once_ = Bits(words);
    twice_ = Bits(words);
    if (!once_ || !twice_) return {};  // no memory for bit sets: the map needs less
    once_[zero >> 6] |= std::uint64_t{1} << (zero & 63);
    std::int64_t used_low = zero;  // indices in use so far
    std::int64_t used_high = zero;
    std::int64_t work = 0;
    std::size_t reached = 1;
    // Fresh memory is slow to touch the first time: reserve once what the cap allows.
    origins_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(range, kMaxFlipDeltas + 64)));

    for (const Step& step : steps) {
      used_low += std::min<std::int64_t>(step.step, 0);
      used_high += std::max<std::int64_t>(step.step, 0);
      if (used_low < 0 || used_high >= range) return {};
      // Sparse deltas (large, varied amounts) are the map's strength: hand them over early.
      const std::int64_t span = used_high - used_low + 1;
      if (span > kSparseSpan && span > kMinDensity * static_cast<std::int64_t>(reached)) return {};
      const std::int64_t first = used_low >> 6;
      const std::int64_t last = used_high >> 6;
      work += last - first + 1;
      if (work > kMaxWork) return {};
      // Update in place, reading only words not yet updated: from the top when moving up.
      for (std::int64_t count = 0; count <= last - first; ++count) {
        const std::int64_t word = step.step > 0 ? last - count : first + count;
        const std::uint64_t moved_once = shifted(once_, word, step.step);
        const std::uint64_t moved_twice = shifted(twice_, word, step.step);
        auto& once = once_[word];
        auto& twice = twice_[word];
        const std::uint64_t fresh = moved_once & ~once;
        twice |= moved_twice | (once & moved_once);
        once |= moved_once;
        for (std::uint64_t bits = fresh; bits != 0; bits &= bits - 1) {
          if (++reached > kMaxFlipDeltas) return {true, std::nullopt};
          const auto index = static_cast<std::uint64_t>(word * 64 + std::countr_zero(bits));
          origins_.push_back(index << 32 | step.row);
        }
      }
    }

    const std::int64_t goal = zero + target / unit;
    if (goal < 0 || goal >= range || !test(once_, goal) || test(twice_, goal))
      return {true, std::nullopt};
    std::sort(origins_.begin(), origins_.end());
    std::vector<std::int64_t> step_of_row(amounts.size());
    for (const Step& step : steps) step_of_row[step.row] = step.step;
    std::vector<std::size_t> flips;
    for (std::int64_t index = goal; index != zero;) {
      const auto origin = std::lower_bound(origins_.begin(), origins_.end(),
                                           static_cast<std::uint64_t>(index) << 32);
      const auto row = static_cast<std::uint32_t>(*origin & 0xffffffffu);
      flips.push_back(row);
      index -= step_of_row[row];
    }
    std::sort(flips.begin(), flips.end());
    return {true, std::move(flips)};
  }
};

}  // namespace

std::optional<std::vector<std::size_t>> find_unique_flips(std::span<const std::int64_t> amounts,
                                                          std::int64_t target,
                                                          FlipSearchMethod method) {
  // A flip of a zero amount reaches every delta a second way: no answer can be unique.
  if (std::find(amounts.begin(), amounts.end(), 0) != amounts.end()) return std::nullopt;
  if (method != FlipSearchMethod::Map) {
    auto outcome = BitFlipSearch::run(amounts, target);
    if (outcome.decided) return std::move(outcome.flips);
  }
  return FlipSearch::run(amounts, target);
}

}  // namespace varnel
