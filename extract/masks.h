// Excluded areas: rectangles the user draws on page previews so that what lies under them is
// never read. Text-layer items that overlap one are dropped; page images that go to recognition
// get them painted black. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "varnel-core/strict_json.h"

namespace varnel::extract {

// One excluded rectangle in the pixels of its page's preview (origin top-left, y downward).
// A PDF page's preview is drawn at 1.5 pixels per point; an image file's preview is the image.
// No normalisation: a negative width or height covers nothing.
struct Mask {
  std::uint32_t page = 0;  // 0-based page index; always 0 for an image file
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  bool operator==(const Mask&) const = default;
};

// A rectangle (left, top, width, height) in the unit of its use: points for a PDF page, pixels
// for an image file.
struct MaskRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  bool operator==(const MaskRect&) const = default;
};

// The masks of PDF page `page`, in list order, converted from preview pixels to points (each
// coordinate divided by 1.5 in 32-bit floats).
std::vector<MaskRect> page_mask_rects(std::span<const Mask> masks, std::uint32_t page);

// The masks of an image file (those on page 0), in list order, coordinates unchanged.
std::vector<MaskRect> image_mask_rects(std::span<const Mask> masks);

// True when the box (x, top, w, h) overlaps some rectangle by a positive amount. All four tests
// are strict 32-bit float comparisons: touching edges do not overlap, and a NaN never does.
bool overlaps_any_mask(const MaskRect& box, std::span<const MaskRect> rects);

// Paints the rectangles, multiplied by `scale`, black on the image and returns it re-encoded as
// an 8-bit RGB PNG (any alpha channel is dropped). Edges are truncated toward zero and clamped
// to the image. Errors: "decoding page for masking: {}" and "re-encoding masked page: {}" with
// the image library's reason.
std::expected<std::vector<std::uint8_t>, std::string> mask_page_image(
    std::span<const std::uint8_t> png, std::span<const MaskRect> rects, float scale);

// The error the text layer reports when the PDF text extractor fails:
// "text extraction failed: {extractor's text}".
std::string text_extraction_error(std::string_view extractor_error);

// Reads one mask in its JSON form: an object with the keys "page", "x", "y", "w", "h" (any order,
// other keys ignored) or an array [page, x, y, w, h]. "page" must be an integer from 0 to
// 4294967295; the others any number, taken to the nearest 32-bit float.
// Errors: "missing field `{}`", "invalid length {n}, expected struct Mask with 5 elements",
// "invalid length {n}, expected fewer elements in array", or "invalid type: {}, expected {}".
std::expected<Mask, std::string> mask_from_json(const nlohmann::json& value);

// Reads a list of masks read from text by StrictJson: an array of masks in the form above, in
// order. A mask object holding one of its five keys twice fails with "duplicate field `{}`"
// (checked before the other faults); anything but an array fails with
// "invalid type: {}, expected a sequence". The first failing mask ends the list.
std::expected<std::vector<Mask>, std::string> masks_from_json(const StrictJsonRef& value);

}  // namespace varnel::extract
