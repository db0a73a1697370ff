#include "ppocr/image.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/peak_memory.h"

namespace varnel::ppocr {
namespace {

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream file(std::string(VARNEL_SOURCE_DIR) + "/tests/ppocr/images/" + name,
                     std::ios::binary);
  EXPECT_TRUE(file) << name;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One PNG chunk: length, type, data and the CRC-32 of type and data.
void append_png_chunk(std::vector<std::uint8_t>& out, std::string_view type,
                      const std::vector<std::uint8_t>& data) {
  append_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t crc_from = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = crc_from; i < out.size(); ++i) {
    crc ^= out[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  append_be32(out, crc ^ 0xffffffffu);
}

// A PNG that declares a size (8-bit samples of `colour_type`) and holds `idat` as its data.
std::vector<std::uint8_t> png_declaring(std::uint32_t width, std::uint32_t height,
                                        std::uint8_t colour_type,
                                        const std::vector<std::uint8_t>& idat) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  append_be32(header, width);
  append_be32(header, height);
  header.insert(header.end(), {8, colour_type, 0, 0, 0});
  append_png_chunk(png, "IHDR", header);
  append_png_chunk(png, "IDAT", idat);
  append_png_chunk(png, "IEND", {});
  return png;
}

// A JPEG of a flat grey image made with libjpeg, baseline or progressive.
std::vector<std::uint8_t> encode_test_jpeg(std::uint32_t width, std::uint32_t height,
                                           bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(std::size_t{width} * 3, 200);
  while (info.next_scanline < height) {
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

// The same JPEG with its frame header claiming another size (the scans stay as they were).
std::vector<std::uint8_t> with_jpeg_size(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                         std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

// A BMP with a 40-byte info header that declares a size (negative height: rows run top-down) and
// carries `pixels` after the headers.
std::vector<std::uint8_t> bmp_declaring(std::int32_t width, std::int32_t height,
                                        std::uint16_t bits,
                                        const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> bmp = {'B', 'M'};
  append_le(bmp, static_cast<std::uint32_t>(54 + pixels.size()), 4);
  append_le(bmp, 0, 4);
  append_le(bmp, 54, 4);  // pixels start right after the headers
  append_le(bmp, 40, 4);
  append_le(bmp, static_cast<std::uint32_t>(width), 4);
  append_le(bmp, static_cast<std::uint32_t>(height), 4);
  append_le(bmp, 1, 2);
  append_le(bmp, bits, 2);
  for (int i = 0; i < 6; ++i) append_le(bmp, 0, 4);  // uncompressed; sizes and palette unset
  bmp.insert(bmp.end(), pixels.begin(), pixels.end());
  return bmp;
}

// A lossless WebP that declares a size (at most 16384 per side) followed by `data`.
std::vector<std::uint8_t> webp_declaring(std::uint32_t width, std::uint32_t height,
                                         const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunk = {0x2f};
  append_le(chunk, (width - 1) | (height - 1) << 14, 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  if (chunk.size() % 2) chunk.push_back(0);
  std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F'};
  append_le(webp, static_cast<std::uint32_t>(12 + chunk.size()), 4);
  webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  append_le(webp, static_cast<std::uint32_t>(chunk.size()), 4);
  webp.insert(webp.end(), chunk.begin(), chunk.end());
  return webp;
}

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

TEST(DecodeImage, ReadsTopDownBmpRowsInTheirOrder) {
  // Three by two pixels, 24-bit, rows stored top first (negative height), each padded to 12
  // bytes. ImageMagick (`convert topdown.bmp rgb:-`) reads: red, green, blue; white, grey, black.
  const std::vector<std::uint8_t> pixels = {
      0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,            // B, G, R per pixel
      255, 255, 255, 128, 128, 128, 0, 0, 0, 0, 0, 0,
  };
  const std::vector<std::uint8_t> want = {255, 0,   0,   0,   255, 0,   0, 0, 255,
                                          255, 255, 255, 128, 128, 128, 0, 0, 0};
  for (const bool top_down : {true, false}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    std::vector<std::uint8_t> stored = pixels;
    if (!top_down) std::rotate(stored.begin(), stored.begin() + 12, stored.end());
    auto image = decode_image(bmp_declaring(3, top_down ? -2 : 2, 24, stored));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.end()), want);
  }
}

TEST(DecodeImage, ReadsAdobeCmykJpegAsImageMagickDoes) {
  // Made with ImageMagick: four 8x8 squares, rgb(200,30,90), rgb(20,120,220), rgb(250,240,10),
  // rgb(60,60,60), `-colorspace CMYK -quality 95`, which writes inverted samples and Adobe's
  // marker. `convert cmyk_adobe.jpg -colorspace sRGB rgb:-` reads the square centres as below.
  auto image = decode_image(read_fixture("cmyk_adobe.jpg"));
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 16u);
  ASSERT_EQ(image->height, 16u);
  struct Case {
    std::uint32_t x, y;
    int r, g, b;
  };
  const Case cases[] = {
      {3, 3, 200, 29, 90}, {11, 3, 20, 119, 220}, {3, 11, 250, 240, 9}, {11, 11, 60, 60, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const std::uint8_t* p = image->row(c.y) + 3 * c.x;
    EXPECT_NEAR(p[0], c.r, 2);
    EXPECT_NEAR(p[1], c.g, 2);
    EXPECT_NEAR(p[2], c.b, 2);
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

TEST(DecodeImage, RefusesSmallFilesClaimingHugeImagesWithoutTakingTheirMemory) {
  // Each file is a few hundred bytes to a few kilobytes; the pixels it claims would take
  // hundreds of megabytes to gigabytes.
  const std::vector<std::uint8_t> no_data = {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string want;
  };
  const Case cases[] = {
      {"png 2147483647x1", png_declaring(2147483647, 1, 2, {}),
       "image too large: 2147483647x1 pixels"},
      {"png 16000x16000", png_declaring(16000, 16000, 2, no_data), "PNG: file is truncated"},
      {"png 268435456x1 rgba", png_declaring(268435456, 1, 6, no_data), "PNG: file is truncated"},
      {"progressive jpeg 16000x16000", with_jpeg_size(encode_test_jpeg(16, 16, true), 16000, 16000),
       "JPEG: Corrupt JPEG data: premature end of data segment"},
      {"baseline jpeg 16000x16000", with_jpeg_size(encode_test_jpeg(16, 16, false), 16000, 16000),
       "JPEG: Corrupt JPEG data: premature end of data segment"},
      {"bmp 16000x16000", bmp_declaring(16000, 16000, 24, std::vector<std::uint8_t>(9000, 0x7f)),
       "BMP: file is truncated"},
      {"bmp 16000x-16000", bmp_declaring(16000, -16000, 24, std::vector<std::uint8_t>(9000, 0x7f)),
       "BMP: file is truncated"},
      {"bmp 65536x65536", bmp_declaring(65536, 65536, 1, {}), "image too large: 65536x65536 pixels"},
      {"webp 16383x16383", webp_declaring(16383, 16383, std::vector<std::uint8_t>(64, 0x55)),
       "WebP: bitstream error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 10000u);
    const auto run = testing::run_measuring_peak_memory([&] {
      auto image = decode_image(c.bytes);
      return image ? std::string("decoded") : image.error();
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.text, c.want);
    EXPECT_LT(run.peak_megabytes, 100.0);
  }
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
