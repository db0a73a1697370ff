// Fuzzes the page image decoders: image files come from the user's disk, and from anyone who
// sent the user a "statement".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ppocr/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using varnel::ppocr::ImageFormat;
  const std::span<const std::uint8_t> bytes(data, size);
  // By content first, then as every format regardless of content (the extraction picks the
  // decoder by the file's extension).
  for (int format = -1; format < 4; ++format) {
    auto image = format < 0 ? varnel::ppocr::decode_image(bytes)
                            : varnel::ppocr::decode_image_as(bytes, static_cast<ImageFormat>(format));
    if (!image) continue;
    if (image->width == 0 || image->height == 0 ||
        image->pixels.size() != std::size_t{image->width} * image->height * 3 ||
        std::uint64_t{image->width} * image->height > varnel::ppocr::kMaxImagePixels)
      std::abort();
  }
  return 0;
}
