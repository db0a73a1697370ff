#include "extract/previews_png.h"

#include <libdeflate.h>

#include <bit>
#include <cstring>
#include <new>

namespace varnel::extract {

namespace {

// libdeflate at its fastest level, rows unfiltered. Measured on statement pages at preview size
// (918 x 1188) against the default encoder (libpng, zlib level 6, adaptive filters): about 28
// million instructions instead of 475 for a grey page, 61 million instead of 495 for a colour
// one, and files no larger (76 KB instead of 270 KB grey, 229 KB instead of 256 KB colour).
// zlib at level 1 took 1.5 to 1.7 times libdeflate's work, and filters cost more than they save
// on text on a white page.
constexpr int kCompressionLevel = 1;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kColourGrey = 0;
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kFilterNone = 0;
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::size_t kLargestChunk = 0x7FFFFFFF;

void put_u32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Completes the chunk whose length field is at `chunk` and whose `length` data bytes follow its
// type: writes the length and the CRC of type and data. Returns the end of the chunk.
std::uint8_t* close_chunk(std::uint8_t* chunk, std::size_t length) {
  put_u32(chunk, static_cast<std::uint32_t>(length));
  const std::uint32_t crc = libdeflate_crc32(0, chunk + 4, length + 4);
  put_u32(chunk + 8 + length, crc);
  return chunk + length + kChunkOverhead;
}

// Grey samples are taken in blocks of a fixed count, which the compiler turns into vector code
// at the optimisation level of a release build; the rest of a row goes one pixel at a time.
constexpr std::uint32_t kBlock = 16;

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

// Writes `count` grey samples from as many R, G, B, A pixels; nonzero when a pixel's R, G and B
// differ. Each pixel is read as one 32-bit word (R in its low byte: the platforms served are
// little-endian) and nothing inside branches, so that a block vectorises.
unsigned grey_samples(const std::uint8_t* __restrict source, std::uint8_t* __restrict out,
                      std::uint32_t count) {
  unsigned differs = 0;
  for (std::uint32_t x = 0; x < count; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, source + 4 * x, 4);
    differs |= (pixel ^ (pixel >> 8)) & 0xFFFF;  // R against G, G against B
    out[x] = static_cast<std::uint8_t>(pixel);
  }
  return differs;
}

// Writes the R, G, B of `count` pixels. Each pixel is copied as four bytes, whose last the next
// pixel overwrites; the row's last pixel is copied as three, so that nothing lands past it.
void rgb_samples(const std::uint8_t* __restrict source, std::uint8_t* __restrict out,
                 std::uint32_t count) {
  if (count == 0) return;
  for (std::uint32_t x = 0; x + 1 < count; ++x) std::memcpy(out + 3 * x, source + 4 * x, 4);
  std::memcpy(out + 3 * (count - 1), source + 4 * (count - 1), 3);
}

// Writes each row as its filter byte and one grey sample per pixel; false as soon as a row
// holds a pixel whose R, G and B differ.
bool fill_grey_rows(const PagePixels& pixels, std::uint8_t* out) {
  const std::uint8_t* source = pixels.rgba.data();
  const std::uint32_t width = pixels.width;
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    *out++ = kFilterNone;
    unsigned differs = 0;
    std::uint32_t x = 0;
    for (; x + kBlock <= width; x += kBlock) differs |= grey_samples(source + 4 * x, out + x, kBlock);
    differs |= grey_samples(source + 4 * x, out + x, width - x);
    if (differs != 0) return false;
    source += std::size_t{width} * 4;
    out += width;
  }
  return true;
}

void fill_rgb_rows(const PagePixels& pixels, std::uint8_t* out) {
  const std::uint8_t* source = pixels.rgba.data();
  const std::uint32_t width = pixels.width;
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    *out++ = kFilterNone;
    rgb_samples(source, out, width);
    source += std::size_t{width} * 4;
    out += std::size_t{width} * 3;
  }
}

}  // namespace

struct PreviewPngEncoder::Compressor {
  libdeflate_compressor* compressor;
  explicit Compressor(libdeflate_compressor* c) : compressor(c) {}
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { libdeflate_free_compressor(compressor); }
};

PreviewPngEncoder::PreviewPngEncoder() = default;
PreviewPngEncoder::~PreviewPngEncoder() = default;
PreviewPngEncoder::PreviewPngEncoder(PreviewPngEncoder&&) noexcept = default;
PreviewPngEncoder& PreviewPngEncoder::operator=(PreviewPngEncoder&&) noexcept = default;

std::expected<std::span<const std::uint8_t>, std::string> PreviewPngEncoder::encode(
    const PagePixels& pixels) {
  if (pixels.width == 0 || pixels.height == 0) return std::unexpected("the image has no pixels");
  try {
    if (!compressor_) {
      libdeflate_compressor* made = libdeflate_alloc_compressor(kCompressionLevel);
      if (!made) return std::unexpected("out of memory");
      compressor_ = std::make_unique<Compressor>(made);
    }
    // Grey is tried first, in a buffer sized for colour, which a colour page then overwrites.
    const std::size_t pixel_count = std::size_t{pixels.width} * pixels.height;
    rows_.resize(pixel_count * 3 + pixels.height);
    std::size_t row_bytes_total = pixel_count + pixels.height;
    std::uint8_t colour = kColourGrey;
    if (!fill_grey_rows(pixels, rows_.data())) {
      fill_rgb_rows(pixels, rows_.data());
      row_bytes_total = pixel_count * 3 + pixels.height;
      colour = kColourRgb;
    }

    const std::size_t bound =
        libdeflate_zlib_compress_bound(compressor_->compressor, row_bytes_total);
    file_.resize(sizeof kSignature + (kChunkOverhead + 13) + (kChunkOverhead + bound) +
                 kChunkOverhead);
    std::uint8_t* at = file_.data();
    std::memcpy(at, kSignature, sizeof kSignature);
    at += sizeof kSignature;

    std::memcpy(at + 4, "IHDR", 4);
    put_u32(at + 8, pixels.width);
    put_u32(at + 12, pixels.height);
    const std::uint8_t header_rest[5] = {8, colour, 0, 0, 0};  // depth, colour, deflate, filters, no interlace
    std::memcpy(at + 16, header_rest, sizeof header_rest);
    at = close_chunk(at, 13);

    std::memcpy(at + 4, "IDAT", 4);
    const std::size_t compressed = libdeflate_zlib_compress(
        compressor_->compressor, rows_.data(), row_bytes_total, at + 8, bound);
    // Within the bound the compression always fits; a chunk beyond PNG's largest would need
    // several, which no preview comes near (kMaxImagePixels caps a page far below it).
    if (compressed == 0 || compressed > kLargestChunk)
      return std::unexpected("the image is too large to encode");
    at = close_chunk(at, compressed);

    std::memcpy(at + 4, "IEND", 4);
    at = close_chunk(at, 0);
    return std::span<const std::uint8_t>(file_.data(), static_cast<std::size_t>(at - file_.data()));
  } catch (const std::bad_alloc&) {
    return std::unexpected("out of memory");
  }
}

}  // namespace varnel::extract
