// Page images in memory: decoding PNG, JPEG, WebP and BMP into 8-bit RGB, encoding RGB as PNG,
// and the area-aware bilinear resize that the recognizer feeds its models with.
//
// Every function is pure (bytes in, values out), keeps no state and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace varnel::ppocr {

// Allocates bytes without writing them, so that a buffer sized for a whole page takes memory
// only as its rows are filled: a small file that claims a huge image and then ends early costs
// what it held, not what it claimed.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;  // default-initialisation: no write
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using PixelBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// An 8-bit RGB image: `pixels` holds width * height * 3 bytes, rows top to bottom, each row left
// to right, each pixel R, G, B. An image with a zero width or height holds no pixels.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;

  // A black image of the given size.
  static RgbImage black(std::uint32_t width, std::uint32_t height);
  // An image of the given size whose pixels are not yet written; the caller writes every one.
  // Throws std::bad_alloc when the memory cannot be had.
  static RgbImage unfilled(std::uint32_t width, std::uint32_t height);

  std::uint8_t* row(std::uint32_t y) { return pixels.data() + std::size_t{y} * width * 3; }
  const std::uint8_t* row(std::uint32_t y) const {
    return pixels.data() + std::size_t{y} * width * 3;
  }

  bool operator==(const RgbImage&) const = default;
};

enum class ImageFormat { Png, Jpeg, Webp, Bmp };

// The largest image the decoders accept, in pixels (width * height); larger images are refused
// before their pixels are allocated, so a small file claiming a huge size cannot exhaust memory.
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

// Decodes an image whose format is recognised from its first bytes (PNG, JPEG, WebP or BMP).
// Grey images are copied into all three channels; an alpha channel is dropped, not blended;
// 16-bit samples keep their high byte.
// Errors: "unrecognised image format (expected PNG, JPEG, WebP or BMP)" for other content, else
// the error of `decode_image_as` for the recognised format.
std::expected<RgbImage, std::string> decode_image(std::span<const std::uint8_t> bytes);

// Decodes `bytes` as the given format, whatever they hold; content of another format fails.
// A decoded image always has at least one pixel. CMYK and YCCK JPEGs (Adobe's inverted samples
// included) are converted to RGB; bottom-up and top-down BMPs both come out top row first.
// The declared size is checked against kMaxImagePixels before anything is allocated for the
// pixels, and a file that ends before its last pixel is refused, not filled with grey: rows
// missing from a page would silently drop what they held.
// Errors name the format and the library's reason, e.g. "PNG: not a PNG image", "PNG: file is
// truncated", "JPEG: Not a JPEG file: starts with 0x89 0x50", "JPEG: Premature end of JPEG
// file", "WebP: bitstream error", "BMP: file is truncated"; beyond kMaxImagePixels the error is
// "image too large: {width}x{height} pixels".
std::expected<RgbImage, std::string> decode_image_as(std::span<const std::uint8_t> bytes,
                                                     ImageFormat format);

// decode_image_as for bytes the caller is done with once they are decoded: as the decoder goes
// through a PNG, the memory of the bytes it has read goes back to the system
// (platform::discard_pages), so that a large file and its pixels are never both held whole.
// Afterwards the bytes read as zeros in part: free them, do not read them. Other formats are
// decoded as decode_image_as decodes them.
std::expected<RgbImage, std::string> decode_image_consuming(std::span<std::uint8_t> bytes,
                                                            ImageFormat format);

// Encodes the image as an 8-bit RGB PNG (no alpha channel, default compression).
// Error: "PNG: " with libpng's reason (e.g. for an image with a zero side, which PNG cannot hold).
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbImage& image);

// Resizes with a triangle (bilinear) filter. Along an axis that shrinks by a factor f the
// filter's reach grows to f input pixels on each side, so every output pixel is a weighted mean
// of all the input pixels it covers rather than a sample of two; along an axis that grows or
// keeps its size it is plain bilinear interpolation (an unchanged size gives the same pixels).
// `width` and `height` must be at least 1, and `image` must hold pixels.
RgbImage resize_image(const RgbImage& image, std::uint32_t width, std::uint32_t height);

// Receives output row `y` (width * 3 bytes, valid only during the call) of resize_rows.
using RowSink = std::function<void(std::uint32_t y, const std::uint8_t* row)>;

// The same resize, handing each output row to `sink` in order, top to bottom, instead of
// keeping the image: for callers that convert the pixels anyway (the models' input tensors).
void resize_rows(const RgbImage& image, std::uint32_t width, std::uint32_t height,
                 const RowSink& sink);

}  // namespace varnel::ppocr
