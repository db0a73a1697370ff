// PNG encoding of page previews, tuned for speed: a long statement has hundreds of pages, and
// every one is encoded before the first row reaches the user. Decoding the result gives the
// rendered pixels exactly; only the file's form differs from the default encoder's.
//
// One encoder serves one thread at a time; each thread of a pool keeps its own.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "extract/pdfium.h"

namespace varnel::extract {

class PreviewPngEncoder {
 public:
  PreviewPngEncoder();
  ~PreviewPngEncoder();
  PreviewPngEncoder(PreviewPngEncoder&&) noexcept;
  PreviewPngEncoder& operator=(PreviewPngEncoder&&) noexcept;
  PreviewPngEncoder(const PreviewPngEncoder&) = delete;
  PreviewPngEncoder& operator=(const PreviewPngEncoder&) = delete;

  // Encodes the pixels' R, G, B (alpha is ignored) as a PNG file: 8-bit grey when every pixel
  // has R = G = B, as on most statement pages, else 8-bit RGB. The bytes stay valid until the
  // next call or the encoder's end. `pixels` must hold width * height * 4 bytes.
  // Errors: "the image has no pixels" for a zero width or height, "out of memory", "the image
  // is too large to encode" beyond what one PNG data chunk holds.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const PagePixels& pixels);

 private:
  struct Compressor;
  std::unique_ptr<Compressor> compressor_;  // made on first use; its set-up can fail
  // Kept from page to page: pages of one document are alike in size, so after the first page
  // no memory is asked for or cleared again.
  ppocr::PixelBuffer rows_;  // each row's filter byte and samples, row after row
  ppocr::PixelBuffer file_;
};

}  // namespace varnel::extract
