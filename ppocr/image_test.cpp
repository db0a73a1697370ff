#include "ppocr/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace varnel::ppocr {
namespace {

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream file(std::string(VARNEL_SOURCE_DIR) + "/tests/ppocr/images/" + name,
                     std::ios::binary);
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The 5x3 pattern every fixture shows: pixel (x, y) = (x*50, y*100, (x+y)*20).
RgbImage pattern() {
  RgbImage image = RgbImage::black(5, 3);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      image.row(y)[x * 3] = static_cast<std::uint8_t>(x * 50);
      image.row(y)[x * 3 + 1] = static_cast<std::uint8_t>(y * 100);
      image.row(y)[x * 3 + 2] = static_cast<std::uint8_t>((x + y) * 20);
    }
  return image;
}

RgbImage grey_pattern() {
  RgbImage image = RgbImage::black(5, 3);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) image.row(y)[x * 3 + c] = static_cast<std::uint8_t>(x * 50 + y);
  return image;
}

TEST(DecodeImage, RecognisesEachFormatByContentAndGivesExactPixels) {
  struct Case {
    const char* file;
    ImageFormat format;
    RgbImage want;
  };
  const Case cases[] = {
      {"rgb.png", ImageFormat::Png, pattern()},
      {"rgba.png", ImageFormat::Png, pattern()},  // alpha dropped, even where it is 0
      {"grey.png", ImageFormat::Png, grey_pattern()},
      {"palette.png", ImageFormat::Png, pattern()},
      {"rgb16.png", ImageFormat::Png, pattern()},  // high byte of each sample
      {"interlaced.png", ImageFormat::Png, pattern()},
      {"rgb.bmp", ImageFormat::Bmp, pattern()},
      {"grey.bmp", ImageFormat::Bmp, grey_pattern()},
      {"rgb_lossless.webp", ImageFormat::Webp, pattern()},
      {"rgba_lossless.webp", ImageFormat::Webp, pattern()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = read_fixture(c.file);
    auto by_content = decode_image(bytes);
    ASSERT_TRUE(by_content) << by_content.error();
    EXPECT_EQ(*by_content, c.want);
    auto by_format = decode_image_as(bytes, c.format);
    ASSERT_TRUE(by_format) << by_format.error();
    EXPECT_EQ(*by_format, c.want);
  }
}

TEST(DecodeImage, ReadsJpegColourAndGreyWithinCompressionError) {
  struct Case {
    const char* file;
    int r, g, b;
  };
  const Case cases[] = {{"flat.jpg", 200, 30, 90}, {"flat_grey.jpg", 77, 77, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto image = decode_image(read_fixture(c.file));
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 16u);
    ASSERT_EQ(image->height, 16u);
    for (std::size_t i = 0; i < image->pixels.size(); i += 3) {
      ASSERT_NEAR(image->pixels[i], c.r, 3);
      ASSERT_NEAR(image->pixels[i + 1], c.g, 3);
      ASSERT_NEAR(image->pixels[i + 2], c.b, 3);
    }
  }
}

TEST(DecodeImage, ErrorsNameTheFormatAndTheReason) {
  auto png = read_fixture("rgb.png");
  auto truncated_png = std::vector<std::uint8_t>(png.begin(), png.begin() + 40);
  auto corrupt_png = png;
  corrupt_png[30] ^= 0xff;  // inside the IHDR chunk: its checksum no longer matches
  auto webp = read_fixture("rgb_lossless.webp");
  auto truncated_webp = std::vector<std::uint8_t>(webp.begin(), webp.begin() + 30);
  auto jpeg = read_fixture("flat.jpg");
  auto bmp = read_fixture("rgb.bmp");
  auto truncated_bmp = std::vector<std::uint8_t>(bmp.begin(), bmp.begin() + 20);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<ImageFormat> format;  // none: by content
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt, "unrecognised image format (expected PNG, JPEG, WebP or BMP)"},
      {"text", bytes_of("<html>not an image</html>"), std::nullopt,
       "unrecognised image format (expected PNG, JPEG, WebP or BMP)"},
      {"truncated png", truncated_png, std::nullopt, "PNG: file is truncated"},
      {"corrupt png", corrupt_png, std::nullopt, "PNG: IHDR: CRC error"},
      {"truncated webp", truncated_webp, std::nullopt,
       "WebP: not enough data (file is truncated)"},
      {"truncated bmp", truncated_bmp, std::nullopt, "BMP: corrupt or truncated file"},
      // Decoding by a named format ignores what the content is.
      {"png as jpeg", png, ImageFormat::Jpeg, "JPEG: Not a JPEG file: starts with 0x89 0x50"},
      {"jpeg as png", jpeg, ImageFormat::Png, "PNG: not a PNG image"},
      {"png as bmp", png, ImageFormat::Bmp, "BMP: not a BMP image"},
      {"png as webp", png, ImageFormat::Webp, "WebP: bitstream error"},
      {"empty as jpeg", {}, ImageFormat::Jpeg, "JPEG: empty file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = c.format ? decode_image_as(c.bytes, *c.format) : decode_image(c.bytes);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.want);
  }
}

TEST(DecodeImage, RefusesAHugeSizeBeforeAllocating) {
  // A valid PNG header claiming 100000 x 100000 pixels, with no pixel data behind it.
  auto png = read_fixture("rgb.png");
  auto huge = std::vector<std::uint8_t>(png.begin(), png.begin() + 33);
  const std::uint8_t size[8] = {0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0};
  std::copy(size, size + 8, huge.begin() + 16);
  // Fix the IHDR checksum so that libpng gets as far as the size.
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= huge[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  for (int k = 0; k < 4; ++k) huge[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  huge.insert(huge.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xaf, 0x06, 0x1e});
  huge.insert(huge.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82});
  auto image = decode_image(huge);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "image too large: 100000x100000 pixels");
}

TEST(EncodePng, RoundTripsExactly) {
  RgbImage image = RgbImage::black(300, 7);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 5));
  auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error();
  auto back = decode_image(*png);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, image);
}

TEST(EncodePng, RefusesAnImageWithoutPixels) {
  auto png = encode_png(RgbImage::black(0, 5));
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().rfind("PNG: ", 0), 0u) << png.error();
}

RgbImage filled(std::uint32_t width, std::uint32_t height,
                std::uint8_t (*value)(std::uint32_t x, std::uint32_t y)) {
  RgbImage image = RgbImage::black(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) image.row(y)[x * 3 + c] = value(x, y);
  return image;
}

TEST(ResizeImage, MatchesPillowsBilinearFilterWithinRounding) {
  // Pillow's bilinear resize stretches its triangle by the reduction factor too; it rounds to
  // bytes between its two passes, we round once, so values may differ by one.
  auto noise = decode_image(read_fixture("noise.png"));
  ASSERT_TRUE(noise) << noise.error();
  struct Case {
    const char* file;
    std::uint32_t width, height;
  };
  const Case cases[] = {{"noise_pillow_23x48.png", 23, 48}, {"noise_pillow_200x17.png", 200, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto want = decode_image(read_fixture(c.file));
    ASSERT_TRUE(want) << want.error();
    const RgbImage got = resize_image(*noise, c.width, c.height);
    ASSERT_EQ(got.pixels.size(), want->pixels.size());
    int largest = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
      largest = std::max(largest, std::abs(got.pixels[i] - want->pixels[i]));
    EXPECT_LE(largest, 1);
  }
}

TEST(ResizeImage, SameSizeKeepsEveryPixel) {
  const RgbImage image = pattern();
  EXPECT_EQ(resize_image(image, 5, 3), image);
}

TEST(ResizeImage, ShrinkingAveragesEverythingCovered) {
  // One-pixel black and white stripes: a two-tap bilinear sample at a reduction of 4 would
  // land on a few stripes only and give black, white or stripes; an area-aware filter gives
  // an even grey everywhere.
  const RgbImage stripes =
      filled(64, 64, [](std::uint32_t x, std::uint32_t) -> std::uint8_t { return x % 2 ? 255 : 0; });
  const RgbImage small = resize_image(stripes, 16, 16);
  ASSERT_EQ(small.width, 16u);
  ASSERT_EQ(small.height, 16u);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 1; x < 15; ++x) {  // inner pixels; the edges are clamped
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_NEAR(small.row(y)[x * 3], 128, 2);
    }
}

TEST(ResizeImage, EnlargingInterpolatesBetweenNeighbours) {
  RgbImage two = RgbImage::black(2, 1);
  for (int c = 0; c < 3; ++c) two.pixels[3 + c] = 200;
  const RgbImage wide = resize_image(two, 4, 1);
  // Output centres fall at input 0.25, 0.75, 1.25, 1.75: clamped, 1/4, 3/4, clamped.
  const int want[4] = {0, 50, 150, 200};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(wide.pixels[x * 3], want[x]) << x;
}

TEST(ResizeImage, FlatImageStaysFlatAtOddSizes) {
  const RgbImage flat =
      filled(1700, 37, [](std::uint32_t, std::uint32_t) -> std::uint8_t { return 93; });
  for (auto [w, h] : {std::pair{1696u, 32u}, std::pair{240u, 48u}, std::pair{3u, 1u},
                      std::pair{4000u, 48u}}) {
    const RgbImage out = resize_image(flat, w, h);
    ASSERT_EQ(out.pixels.size(), std::size_t{w} * h * 3);
    for (auto v : out.pixels) ASSERT_EQ(v, 93) << w << "x" << h;
  }
}

}  // namespace
}  // namespace varnel::ppocr
