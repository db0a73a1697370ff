// Text detection: finds the text areas of a page image with the PP-OCR detection model and
// returns them as upright boxes in page-image pixels.
//
// Rotated or curved text gets the upright rectangle that encloses it. Runs on the caller's
// thread; the session is used from that thread only for the call.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ppocr/image.h"
#include "ppocr/onnx_runtime.h"

namespace varnel::ppocr {

// An upright text box in page-image pixels: left, top, right and bottom edge. The right and
// bottom edges lie one pixel beyond the last pixel covered (a box over columns 10 to 19 has
// x0 = 10, x1 = 20), and 0 <= x0, x1 <= page width, 0 <= y0, y1 <= page height.
struct TextBox {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;

  bool operator==(const TextBox&) const = default;
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const ImageSize&) const = default;
};

// The size the detection model is fed for a page image of `page` size (both at least 1):
// pages over 2400 pixels on their longer side are scaled down to 2400 (never up), each side is
// at least 32 and cut down to a multiple of 32. 1700 x 2200 gives 1696 x 2176.
ImageSize detection_input_size(ImageSize page);

// Finds the boxes on one page image: resizes it to detection_input_size, normalises it with
// the ImageNet mean and deviation, runs `det`, and turns the probability map into boxes with
// text_boxes_from_map. `page` must hold pixels.
// Errors: the runtime's message, or a text saying why the model's output is not a map.
std::expected<std::vector<TextBox>, std::string> detect_text_boxes(const InferenceSession& det,
                                                                   const RgbImage& page);

// Gives the working memory of every session of the process back to the system, keeping the
// models: runs `det` once over its smallest input (32 x 32), the run that has the shared arena
// release what no tensor holds (onnx_runtime.h). For the end of a document; the next page takes
// fresh memory. Errors: the runtime's message.
std::expected<void, std::string> release_working_memory(const InferenceSession& det);

// The boxes of a probability map of `map_width` x `map_height` values (row by row) for a page
// of `page` size. Values over 0.3 are text; 4-connected text regions of at least 12 values with
// a mean probability over 0.5 become boxes, grown on every side by area * 1.6 / perimeter of
// their enclosing rectangle, scaled to the page and clamped to it. Boxes come in the order in
// which their regions start in the map (top to bottom, left to right) and may overlap.
// `map` must hold map_width * map_height values.
std::vector<TextBox> text_boxes_from_map(std::span<const float> map, std::uint32_t map_width,
                                         std::uint32_t map_height, ImageSize page);

}  // namespace varnel::ppocr
