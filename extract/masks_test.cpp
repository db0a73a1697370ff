/*
 * Exercises the mask functions on white PNGs built in memory. masked runs mask_page_image on a
 * blank page and decodes the result. painted_columns and painted_rows then read back which pixels
 * turned black, so each case states its expected paint as spans. Single masks are parsed through
 * nlohmann::json, and lists through StrictJson, which must keep repeated keys so masks_from_json
 * can refuse them.
 */
#include "extract/masks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>
#include <png.h>

#include "ppocr/image.h"

namespace varnel::extract {
namespace {

// 200 dots per inch over 72 points per inch: the scale from PDF points to a 200 dpi render.
constexpr float kOcrScale = 200.0f / 72.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<std::uint8_t> white_png(std::uint32_t width, std::uint32_t height) {
  ppocr::RgbImage image;
  image.width = width;
  image.height = height;
  // Every byte is 255, so any all-zero pixel found afterwards was painted by a mask.
  image.pixels.assign(std::size_t{width} * height * 3, 255);
  return *ppocr::encode_png(image);
}

ppocr::RgbImage masked(std::uint32_t width, std::uint32_t height, std::span<const MaskRect> rects,
                       float scale) {
  auto png = mask_page_image(white_png(width, height), rects, scale);
  EXPECT_TRUE(png) << png.error();
  // On failure the error is recorded and an empty image returned. Its zero width and height make
  // painted_columns and painted_rows report {-1, -1}.
  return png ? *ppocr::decode_image(*png) : ppocr::RgbImage{};
}

bool black(const ppocr::RgbImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.row(y) + 3 * x;
  return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// The painted columns and rows as [first, last] spans, or {-1, -1} when nothing is painted.
std::pair<int, int> painted_columns(const ppocr::RgbImage& image, std::uint32_t y) {
  int first = -1, last = -1;
  for (std::uint32_t x = 0; x < image.width; ++x)
    if (black(image, x, y)) {
      if (first < 0) first = static_cast<int>(x);
      last = static_cast<int>(x);
    }
  return {first, last};
}

std::pair<int, int> painted_rows(const ppocr::RgbImage& image, std::uint32_t x) {
  int first = -1, last = -1;
  for (std::uint32_t y = 0; y < image.height; ++y)
    if (black(image, x, y)) {
      if (first < 0) first = static_cast<int>(y);
      last = static_cast<int>(y);
    }
  return {first, last};
}

TEST(PageMaskRects, ConvertsPreviewPixelsToPointsForOnePage) {
  // The third mask shows negative and zero sizes are divided like any other value: (1.5, 3, -3, 0)
  // becomes (1, 2, -2, 0). Page 1 holds no mask, so its list is empty.
  const Mask masks[] = {{2, 15, 30, 45, 60}, {0, 150, 300, 300, 150}, {2, 1.5f, 3, -3, 0}};
  EXPECT_EQ(page_mask_rects(masks, 0), (std::vector<MaskRect>{{100, 200, 200, 100}}));
  EXPECT_EQ(page_mask_rects(masks, 2), (std::vector<MaskRect>{{10, 20, 30, 40}, {1, 2, -2, 0}}));
  EXPECT_TRUE(page_mask_rects(masks, 1).empty());
}

TEST(ImageMaskRects, KeepsPixelsOfPageZeroOnly) {
  // The page 1 mask is skipped, and the fractional 0.5 is kept, since nothing is scaled.
  const Mask masks[] = {{1, 1, 2, 3, 4}, {0, 10, 20, 30, 40}, {0, 0.5f, 0, 1, 1}};
  EXPECT_EQ(image_mask_rects(masks), (std::vector<MaskRect>{{10, 20, 30, 40}, {0.5f, 0, 1, 1}}));
}

TEST(OverlapsAnyMask, NeedsAPositiveOverlapOnBothAxes) {
  const MaskRect rect = {100, 200, 50, 20};  // x 100..150, y 200..220
  struct Case {
    const char* what;
    MaskRect box;
    bool want;
  };
  // For "starts 0.01 left of the right edge", box.x 149.99 is strictly below the mask's right edge
  // 150, so it overlaps. A start of exactly 150 does not.
  const Case cases[] = {
      {"inside", {110, 205, 10, 5}, true},
      {"starts at the right edge", {150, 205, 10, 5}, false},
      {"starts 0.01 left of the right edge", {149.99f, 205, 10, 5}, true},
      {"ends at the left edge", {90, 205, 10, 5}, false},
      {"ends on the top edge", {110, 190, 10, 10}, false},
      {"starts on the bottom edge", {110, 220, 10, 10}, false},
      {"covers it whole", {0, 0, 1000, 1000}, true},
      {"level but beside", {200, 205, 10, 5}, false},
      {"NaN x", {kNaN, 205, 10, 5}, false},
      {"NaN height", {110, 205, 10, kNaN}, false},
      {"zero width inside", {120, 205, 0, 5}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(overlaps_any_mask(c.box, std::span<const MaskRect>(&rect, 1)), c.want);
  }
  // None of these can overlap. With width -5 the right edge is -5, not past 0. NaN makes every
  // comparison false. The all-zero rectangle's right edge 0 is not past the box's left edge 0.
  const MaskRect none[] = {{0, 0, -5, 10}, {kNaN, 0, 100, 100}, {0, 0, 0, 0}};
  EXPECT_FALSE(overlaps_any_mask({0, 0, 50, 50}, none)) << "empty, negative or NaN rectangles";
  // Only the second rectangle meets the box, so the search must go past a miss.
  const MaskRect second[] = {{500, 500, 1, 1}, {0, 0, 1, 1}};
  EXPECT_TRUE(overlaps_any_mask({0.5f, 0.5f, 1, 1}, second)) << "any rectangle decides";
}

TEST(MaskPageImage, PaintsScaledRectanglesTruncatedTowardZero) {
  // The preview mask (150, 300, 300, 150) is the point rectangle (100, 200, 200, 100); at 200 dpi
  // it covers columns 277..832 and rows 555..832.
  const MaskRect rect = page_mask_rects(std::vector<Mask>{{0, 150, 300, 300, 150}}, 0)[0];
  // Worked through: 100 * 200 / 72 truncates to 277, and 300 * 200 / 72 (833.3) to 833, giving
  // columns 277 to 832. 200 * 200 / 72 (555.6) gives top row 555, so row 554 stays white.
  const auto image = masked(1000, 1000, std::span<const MaskRect>(&rect, 1), kOcrScale);
  EXPECT_EQ(painted_columns(image, 600), std::make_pair(277, 832));
  EXPECT_EQ(painted_rows(image, 500), std::make_pair(555, 832));
  EXPECT_FALSE(black(image, 500, 554));

  // 10.7 to 20.7 pixels paints columns 10 to 19.
  const MaskRect fractional = {10.7f, 0, 10, 5};
  const auto small = masked(40, 10, std::span<const MaskRect>(&fractional, 1), 1.0f);
  EXPECT_EQ(painted_columns(small, 2), std::make_pair(10, 19));
  // Rows 0 up to 5 exclusive, read down column 15, which lies inside the painted span.
  EXPECT_EQ(painted_rows(small, 15), std::make_pair(0, 4));
}

TEST(MaskPageImage, ClampsToTheImage) {
  struct Case {
    const char* what;
    MaskRect rect;
    std::pair<int, int> columns;  // painted on row 5
  };
  // Worked through on a 40 x 10 image: x 30 to 130 is capped at 40, giving columns 30 to 39.
  // Wholly above, the bottom edge -30 is under the clamped top 0, so no row runs. Huge, 1e30
  // saturates and is then capped at 40.
  const Case cases[] = {
      {"past the right and bottom edges", {30, 0, 100, 100}, {30, 39}},
      {"wholly left of the image", {-50, 0, 20, 10}, {-1, -1}},
      {"wholly above the image", {0, -50, 40, 20}, {-1, -1}},
      {"from left of the image into it", {-5, 0, 10, 10}, {0, 4}},
      {"negative width", {20, 0, -10, 10}, {-1, -1}},
      {"NaN", {kNaN, 0, 10, 10}, {-1, -1}},
      {"huge", {0, 0, 1e30f, 1e30f}, {0, 39}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto image = masked(40, 10, std::span<const MaskRect>(&c.rect, 1), 1.0f);
    EXPECT_EQ(painted_columns(image, 5), c.columns);
  }
}

TEST(MaskPageImage, DropsAlphaAndRefusesWhatItCannotDecode) {
  // A 4 x 2 RGBA PNG, half transparent.
  std::vector<std::uint8_t> rgba_png;
  {
    // libpng's simplified writer is called twice: with a null buffer it only reports the size
    // needed, then it writes into a buffer of that size.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 2;
    image.format = PNG_FORMAT_RGBA;
    // Every channel is 128, alpha included, which makes each pixel half transparent.
    const std::vector<std::uint8_t> pixels(4 * 2 * 4, 128);
    png_alloc_size_t size = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    rgba_png.resize(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, rgba_png.data(), &size, 0, pixels.data(), 0, nullptr));
  }
  const MaskRect rect = {0, 0, 1, 1};
  auto png = mask_page_image(rgba_png, std::span<const MaskRect>(&rect, 1), 1.0f);
  ASSERT_TRUE(png) << png.error();
  // In a PNG, byte 25 is the IHDR colour type: 8 signature bytes, then length, chunk name, width,
  // height and bit depth. Value 2 means truecolour without alpha.
  EXPECT_EQ((*png)[25], 2) << "colour type RGB";
  const auto image = *ppocr::decode_image(*png);
  EXPECT_TRUE(black(image, 0, 0));
  // The 1 x 1 mask at scale 1 covers only pixel (0, 0), so its neighbour stays unpainted.
  EXPECT_FALSE(black(image, 1, 0));

  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'};
  auto refused = mask_page_image(garbage, std::span<const MaskRect>(&rect, 1), 1.0f);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("decoding page for masking: ")) << refused.error();
}

TEST(TextExtractionError, WrapsTheExtractorsText) {
  EXPECT_EQ(text_extraction_error("not a PDF file"), "text extraction failed: not a PDF file");
}

TEST(MaskFromJson, ReadsBothFormsAndNamesWhatIsWrong) {
  const Mask want = {0, 10, 20, 30, 40};
  EXPECT_EQ(mask_from_json(nlohmann::json::parse("[0, 10, 20, 30, 40]")), want);
  EXPECT_EQ(mask_from_json(nlohmann::json::parse(
                R"({"x": 10, "y": 20, "w": 30, "h": 40, "page": 0, "note": "kept out"})")),
            want);
  // 4294967295 is the largest page accepted. 1e40 in the w position shows a coordinate beyond
  // float range does not fail the read.
  EXPECT_EQ(mask_from_json(nlohmann::json::parse("[4294967295, 0.1, -2, 1e40, 0]"))->page,
            4294967295u);
  EXPECT_FLOAT_EQ(mask_from_json(nlohmann::json::parse("[1, 0.1, -2, 3, 0]"))->x, 0.1f);

  struct Case {
    const char* json;
    const char* error;
  };
  // Arrays fail on length first and objects on a missing key first. Page errors split whole
  // numbers out of range ("invalid value") from non-integers ("invalid type").
  const Case cases[] = {
      {"[0, 10, 20, 30]", "invalid length 4, expected struct Mask with 5 elements"},
      {"[0, 10, 20, 30, 40, 50]", "invalid length 6, expected fewer elements in array"},
      {R"({"page": 0, "x": 1, "y": 2, "w": 3})", "missing field `h`"},
      {R"({"x": 1, "y": 2, "w": 3, "h": 4})", "missing field `page`"},
      {R"("mask")", "invalid type: string \"mask\", expected struct Mask"},
      {"[-1, 10, 20, 30, 40]", "invalid value: integer `-1`, expected u32"},
      {"[4294967296, 10, 20, 30, 40]", "invalid value: integer `4294967296`, expected u32"},
      {"[0.5, 10, 20, 30, 40]", "invalid type: floating point `0.5`, expected u32"},
      {R"([0, "10", 20, 30, 40])", "invalid type: string \"10\", expected f32"},
      {R"({"page": 0, "x": null, "y": 2, "w": 3, "h": 4})", "invalid type: null, expected f32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto mask = mask_from_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(mask);
    EXPECT_EQ(mask.error(), c.error);
  }
}

TEST(MasksFromJson, ReadsAListFromTextAndRefusesARepeatedKey) {
  struct Case {
    const char* text;
    std::vector<Mask> want;
    const char* error;  // nullptr: decodes to `want`
  };
  // A repeated key the mask does not read is accepted. In the case whose first element is valid,
  // the repeated page in the second element still fails the whole list, so nothing is returned.
  const Case cases[] = {
      {"[]", {}, nullptr},
      {R"([[0, 10, 20, 30.5, 40], {"h": 40, "w": 30.5, "y": 20, "x": 10, "page": 0, "z": 1}])",
       {{0, 10, 20, 30.5f, 40}, {0, 10, 20, 30.5f, 40}}, nullptr},
      {R"([{"page": 1, "x": 1, "y": 2, "w": 3, "h": 4, "z": 1, "z": 2}])", {{1, 1, 2, 3, 4}},
       nullptr},  // a key the mask does not read may come twice
      {R"([{"page": 0, "x": 1, "x": 2, "y": 2, "w": 3, "h": 4}])", {}, "duplicate field `x`"},
      {R"([{"page": 0, "x": 1, "y": 2, "w": 3}, {"h": 1, "h": 2}])", {}, "missing field `h`"},
      {R"([[0, 1, 2, 3, 4], {"page": 0, "page": 0, "x": 1, "y": 2, "w": 3, "h": 4}])", {},
       "duplicate field `page`"},
      {R"([{"page": 0, "y": 1, "y": 2}])", {}, "duplicate field `y`"},  // before the missing x
      {R"({"page": 0})", {}, "invalid type: map, expected a sequence"},
      {"[[0, 1, 2, 3]]", {}, "invalid length 4, expected struct Mask with 5 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // StrictJson::parse must accept every text here, repeated keys included, so each expected
    // failure comes from masks_from_json.
    auto document = StrictJson::parse(c.text);
    ASSERT_TRUE(document) << document.error();
    auto masks = masks_from_json(document->root());
    if (!c.error) {
      ASSERT_TRUE(masks) << masks.error();
      EXPECT_EQ(*masks, c.want);
    } else {
      ASSERT_FALSE(masks);
      EXPECT_EQ(masks.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace varnel::extract
