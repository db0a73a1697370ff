#include "ppocr/detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varnel::ppocr {
namespace {

TEST(DetectionInputSize, ScalesLongPagesDownAndRoundsToTheModelStride) {
  struct Case {
    ImageSize page;
    ImageSize want;
  };
  const Case cases[] = {
      {{1700, 2200}, {1696, 2176}},  // US Letter at 200 dpi: not scaled, cut to multiples of 32
      {{2550, 3300}, {1824, 2400}},  // 300 dpi: longer side scaled to 2400
      {{4000, 30}, {2400, 32}},      // a strip: the short side is stretched to 32
      {{2400, 640}, {2400, 640}},    // 2400 is not scaled
      {{2401, 640}, {2400, 608}},    // 2401 is: 640 * 2400/2401 cuts to 639, then to 608
      {{20, 20}, {32, 32}},          // a small image is never below 32
      {{1, 1}, {32, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page.width) + "x" + std::to_string(c.page.height));
    EXPECT_EQ(detection_input_size(c.page), c.want);
  }
}

// A map of `width` x `height` with the given value in the rectangle of columns [x0, x1) and
// rows [y0, y1).
struct Map {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<float> values;

  Map(std::uint32_t w, std::uint32_t h) : width(w), height(h), values(std::size_t{w} * h) {}
  Map& fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, float v) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) values[std::size_t{y} * width + x] = v;
    return *this;
  }
  std::vector<TextBox> boxes(ImageSize page) const {
    return text_boxes_from_map(values, width, height, page);
  }
  std::vector<TextBox> boxes() const { return boxes({width, height}); }
};

void expect_box(const TextBox& got, const TextBox& want) {
  EXPECT_NEAR(got.x0, want.x0, 1e-3);
  EXPECT_NEAR(got.y0, want.y0, 1e-3);
  EXPECT_NEAR(got.x1, want.x1, 1e-3);
  EXPECT_NEAR(got.y1, want.y1, 1e-3);
}

TEST(TextBoxesFromMap, GrowsTheRegionByAreaOverPerimeter) {
  // Columns 10 to 19, rows 5 to 9: bw = 10, bh = 5, growth = 50 * 1.6 / 30 = 2.667.
  const auto boxes = Map(40, 20).fill(10, 5, 20, 10, 0.9f).boxes();
  ASSERT_EQ(boxes.size(), 1u);
  expect_box(boxes[0], {7.3333f, 2.3333f, 22.6667f, 12.6667f});
}

TEST(TextBoxesFromMap, ScalesToThePageAndClampsAtItsEdges) {
  // A 10 x 10 map of a 20 x 30 page: rx = 2, ry = 3. A 4 x 3 region in the top-left corner
  // grows by 12 * 1.6 / 14 = 1.371 and is clamped to 0 on the left and top.
  auto boxes = Map(10, 10).fill(0, 0, 4, 3, 0.8f).boxes({20, 30});
  ASSERT_EQ(boxes.size(), 1u);
  expect_box(boxes[0], {0.0f, 0.0f, (4 + 1.3714286f) * 2, (3 + 1.3714286f) * 3});
  // In the bottom-right corner it is clamped to the page width and height.
  boxes = Map(10, 10).fill(6, 7, 10, 10, 0.8f).boxes({20, 30});
  ASSERT_EQ(boxes.size(), 1u);
  expect_box(boxes[0], {(6 - 1.3714286f) * 2, (7 - 1.3714286f) * 3, 20.0f, 30.0f});
}

TEST(TextBoxesFromMap, KeepsOnlyRegionsOfTwelveValuesWithAMeanOverHalf) {
  struct Case {
    const char* name;
    Map map;
    std::size_t want_boxes;
  };
  const Case cases[] = {
      {"12 values, mean 0.6", Map(20, 10).fill(2, 2, 8, 4, 0.6f), 1},
      {"11 values", Map(20, 10).fill(2, 2, 13, 3, 0.9f), 0},
      {"mean exactly 0.5", Map(20, 10).fill(2, 2, 8, 4, 0.5f), 0},
      {"values at the threshold 0.3 are background", Map(20, 10).fill(0, 0, 20, 10, 0.3f), 0},
      {"empty page", Map(20, 10), 0},
      {"non-numbers are background",
       Map(20, 10).fill(0, 0, 20, 10, std::numeric_limits<float>::quiet_NaN()), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.map.boxes().size(), c.want_boxes);
  }
}

TEST(TextBoxesFromMap, DiagonalContactDoesNotJoinRegions) {
  // Two 4 x 4 blocks touching only at one corner.
  const auto boxes = Map(20, 20).fill(2, 2, 6, 6, 0.9f).fill(6, 6, 10, 10, 0.9f).boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_LT(boxes[0].y0, boxes[1].y0);
}

TEST(TextBoxesFromMap, ReturnsBoxesInTheOrderTheirRegionsStart) {
  // An L-shaped region starting at row 1 on the right comes before a block starting at row 3
  // on the left, though the block's box lies further left and its region is larger.
  Map map(30, 12);
  map.fill(20, 1, 24, 2, 0.9f).fill(23, 1, 24, 8, 0.9f).fill(20, 7, 24, 8, 0.9f);
  map.fill(1, 3, 10, 9, 0.9f);
  const auto boxes = map.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_GT(boxes[0].x0, 15.0f);
  EXPECT_LT(boxes[1].x0, 5.0f);
}

TEST(TextBoxesFromMap, MeanIsTakenOverTheWholeConnectedRegion) {
  // A weak 0.35 tail joined to a strong block pulls the mean under 0.5: no box, though the
  // block alone would make one.
  EXPECT_EQ(Map(40, 10).fill(0, 0, 4, 4, 0.9f).boxes().size(), 1u);
  Map map(40, 10);
  map.fill(0, 0, 4, 4, 0.9f).fill(4, 0, 40, 2, 0.35f);
  EXPECT_TRUE(map.boxes().empty());
}

}  // namespace
}  // namespace varnel::ppocr
