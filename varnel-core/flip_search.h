// The search behind the tie-out's sign inference: which set of uncertain rows, flipped, moves
// a statement's sum onto its closing balance, when exactly one set does.
//
// Flipping a row of amount a changes the sum by -2a. The search counts, for every reachable
// change (delta), whether one set of rows or several reach it; only a target reached by
// exactly one set is an answer. It gives up once more than kMaxFlipDeltas distinct deltas
// are reachable, which bounds its time and memory.
//
// Two exact methods give the same answer: a hash map over the reachable deltas (rows of equal
// amount taken together), and bit sets over a dense range of deltas, far faster when many
// small amounts make the deltas fill a range. Pure functions; no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varnel {

inline constexpr std::size_t kMaxFlipDeltas = 200'000;

enum class FlipSearchMethod { Auto, Map, Bits };

// `amounts` are the uncertain rows' amounts; `target` the change of the sum that would tie
// out. The caller guarantees that twice the sum of the absolute amounts, and the absolute
// target, fit in 64 bits. Returns the positions in `amounts` to flip, ascending, or nothing
// when no set, or more than one, reaches the target, or when the cap was exceeded.
// Method Bits falls back to Map when the deltas do not fill a small range; it is chosen for
// tests only. Auto tries Bits first where it pays.
std::optional<std::vector<std::size_t>> find_unique_flips(
    std::span<const std::int64_t> amounts, std::int64_t target,
    FlipSearchMethod method = FlipSearchMethod::Auto);

}  // namespace varnel
