#include "extract/previews_png.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "ppocr/image.h"

namespace varnel::extract {
namespace {

// A page of `width` x `height` pixels whose R, G, B come from `colour` and whose alpha bytes
// vary, since the encoder is to ignore them.
PagePixels page(std::uint32_t width, std::uint32_t height,
                const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& colour) {
  PagePixels pixels{width, height, {}};
  pixels.rgba.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* at = pixels.rgba.data() + (std::size_t{y} * width + x) * 4;
      const auto rgb = colour(x, y);
      at[0] = rgb[0];
      at[1] = rgb[1];
      at[2] = rgb[2];
      at[3] = static_cast<std::uint8_t>(x * 7 + y);
    }
  return pixels;
}

ppocr::RgbImage rgb_of(const PagePixels& pixels) {
  ppocr::RgbImage image = ppocr::RgbImage::black(pixels.width, pixels.height);
  for (std::size_t i = 0; i < std::size_t{pixels.width} * pixels.height; ++i)
    for (int c = 0; c < 3; ++c) image.pixels[3 * i + c] = pixels.rgba[4 * i + c];
  return image;
}

// A grey ramp with text-like dark strokes: the kind of page most statements are.
std::array<std::uint8_t, 3> grey(std::uint32_t x, std::uint32_t y) {
  const auto level = static_cast<std::uint8_t>((x * 3 + y * 5) % 7 == 0 ? 20 : 255 - (x + y) % 64);
  return {level, level, level};
}

TEST(PreviewPngEncoder, DecodesToTheSamePixelsGreyWhereEveryPixelIsGrey) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)> colour;
    std::uint8_t colour_type;  // 0 grey, 2 RGB
  };
  const Case cases[] = {
      {"grey page", 918, 40, grey, 0},
      {"one pixel", 1, 1, grey, 0},
      {"narrower than a block", 15, 3, grey, 0},
      {"one block and one pixel", 17, 3, grey, 0},
      {"white", 64, 64, [](std::uint32_t, std::uint32_t) { return std::array<std::uint8_t, 3>{255, 255, 255}; }, 0},
      // One pixel with colour makes the page RGB, wherever it is, also in a row's tail that
      // is not a whole block.
      {"colour at the start", 918, 40,
       [](std::uint32_t x, std::uint32_t y) {
         return x == 0 && y == 0 ? std::array<std::uint8_t, 3>{200, 10, 10} : grey(x, y);
       }, 2},
      {"colour in the last pixel", 918, 40,
       [](std::uint32_t x, std::uint32_t y) {
         return x == 917 && y == 39 ? std::array<std::uint8_t, 3>{9, 9, 10} : grey(x, y);
       }, 2},
      {"G differs only", 33, 5,
       [](std::uint32_t x, std::uint32_t y) {
         return x == 20 && y == 4 ? std::array<std::uint8_t, 3>{100, 101, 100} : grey(x, y);
       }, 2},
      {"B differs only", 33, 5,
       [](std::uint32_t x, std::uint32_t y) {
         return x == 32 && y == 2 ? std::array<std::uint8_t, 3>{100, 100, 99} : grey(x, y);
       }, 2},
      {"colour everywhere", 101, 67,
       [](std::uint32_t x, std::uint32_t y) {
         return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                            static_cast<std::uint8_t>(x ^ y)};
       }, 2},
  };
  PreviewPngEncoder encoder;  // one for all: its buffers are reused from page to page
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PagePixels pixels = page(c.width, c.height, c.colour);
    auto png = encoder.encode(pixels);
    ASSERT_TRUE(png) << png.error();
    ASSERT_GT(png->size(), 26u);
    EXPECT_EQ((*png)[24], 8) << "bit depth";
    EXPECT_EQ((*png)[25], c.colour_type) << "colour type";
    auto decoded = ppocr::decode_image_as(*png, ppocr::ImageFormat::Png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(*decoded == rgb_of(pixels));
  }
}

TEST(PreviewPngEncoder, RefusesAnImageWithoutPixels) {
  PreviewPngEncoder encoder;
  for (const PagePixels& pixels : {PagePixels{0, 10, {}}, PagePixels{10, 0, {}}}) {
    auto png = encoder.encode(pixels);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), "the image has no pixels");
  }
}

}  // namespace
}  // namespace varnel::extract
