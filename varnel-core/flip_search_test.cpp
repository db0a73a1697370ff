#include "varnel-core/flip_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace varnel {
namespace {

using Cents = std::int64_t;
using Flips = std::optional<std::vector<std::size_t>>;

// The two methods are independent implementations of one definition; on random statements
// of every shape (small dense amounts, repeated amounts, large sparse ones, both signs) they
// must give the same answer, including where the cap is reached.
TEST(FindUniqueFlips, MapAndBitsAgree) {
  std::mt19937_64 random(99);
  int answered = 0;
  for (int round = 0; round < 400; ++round) {
    const int rows = 1 + static_cast<int>(random() % (round % 3 == 0 ? 150 : 40));
    const Cents scale = round % 4 == 0 ? 1 : round % 4 == 1 ? 25 : round % 4 == 2 ? 997 : 100'003;
    const Cents spread = 1 + static_cast<Cents>(random() % (round % 5 == 0 ? 3 : 60));
    std::vector<Cents> amounts;
    for (int row = 0; row < rows; ++row) {
      const Cents size = scale * (1 + static_cast<Cents>(random() % spread));
      amounts.push_back(random() % 3 == 0 ? size : -size);
    }
    // A target reached by flipping a random subset (often unique for sparse amounts).
    Cents target = 0;
    for (const Cents amount : amounts)
      if (random() % 4 == 0) target -= 2 * amount;
    if (random() % 8 == 0) target += 2 * scale;
    SCOPED_TRACE(round);
    const Flips by_map = find_unique_flips(amounts, target, FlipSearchMethod::Map);
    const Flips by_bits = find_unique_flips(amounts, target, FlipSearchMethod::Bits);
    ASSERT_EQ(by_map, by_bits);
    if (by_map) {
      ++answered;
      Cents moved = 0;
      for (const std::size_t row : *by_map) moved -= 2 * amounts[row];
      EXPECT_EQ(moved, target);
    }
  }
  EXPECT_GT(answered, 30);  // the comparison covers found answers, not only failures
}

TEST(FindUniqueFlips, CapBoundaryInBothMethods) {
  // Subset sums of 1, 2, 4 ... 2^16 are 0 .. 131071; `extra` adds `extra` more.
  for (const auto method : {FlipSearchMethod::Map, FlipSearchMethod::Bits}) {
    for (const Cents extra : {Cents{68'928}, Cents{68'929}}) {
      std::vector<Cents> amounts;
      for (int bit = 0; bit < 17; ++bit) amounts.push_back(Cents{1} << bit);
      amounts.push_back(extra);
      const Cents target = -2 * (131'071 + extra - 1);  // all but the 1
      const Flips flips = find_unique_flips(amounts, target, method);
      EXPECT_EQ(flips.has_value(), extra == 68'928);
      if (flips) {
        EXPECT_EQ(flips->size(), 17u);
      }
    }
  }
}

TEST(FindUniqueFlips, SmallCases) {
  struct Case {
    std::vector<Cents> amounts;
    Cents target;
    Flips want;
  };
  const Case cases[] = {
      {{500, 300, 200}, -600, std::vector<std::size_t>{1}},
      {{500, 500, 200}, -1400, std::nullopt},  // either 500 with the 200
      {{100, 100, 300}, -400, std::vector<std::size_t>{0, 1}},
      {{100, 0, 300}, -200, std::nullopt},     // a zero amount doubles every count
      {{100, 300}, -300, std::nullopt},        // not a multiple of the step unit
      {{-250, 750}, 500, std::vector<std::size_t>{0}},
      {{-250, 750}, 1000, std::nullopt},       // out of reach
  };
  for (const auto& c : cases) {
    for (const auto method : {FlipSearchMethod::Map, FlipSearchMethod::Bits}) {
      SCOPED_TRACE(c.target);
      EXPECT_EQ(find_unique_flips(c.amounts, c.target, method), c.want);
    }
  }
}

}  // namespace
}  // namespace varnel
