/*
 * Turns user-drawn masks into rectangles and applies them. page_mask_rects and image_mask_rects
 * pick one page's masks in the unit that page is read in. overlaps_any_mask tests a text item
 * against them, and mask_page_image paints them black on a decoded page before re-encoding it.
 * mask_from_json and masks_from_json read masks from JSON and report the first fault in the
 * wording built by describe and the two field readers. Calls share no state.
 */
#include "extract/masks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "ppocr/image.h"
#include "varnel-core/try.h"

namespace varnel::extract {

namespace {

// The order in which a missing key is looked for, and the key list handed to
// refuse_repeated_fields.
constexpr std::string_view kMaskFields[] = {"page", "x", "y", "w", "h"};

// Preview pixels per PDF point.
constexpr float kPreviewScale = 1.5f;

// Truncates toward zero into a signed 64-bit integer, saturating; NaN gives 0.
std::int64_t truncate_saturating(float value) {
  // Converting a NaN or out-of-range float to an integer is undefined in C++, so both cases are
  // caught before the cast.
  if (std::isnan(value)) return 0;
  // As a float this literal rounds to 2^63, so the test catches every value too large for the
  // cast. The lower bound, -2^63, is exact.
  if (value >= 9223372036854775807.0f) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0f) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// How a JSON value is named in a type error, after the wording of the readers users meet.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::string: return "string " + value.dump();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<std::uint32_t, std::string> read_page(const nlohmann::json& value) {
  // nlohmann::json stores a parsed non-negative integer as unsigned and a negative one as signed.
  // Every whole number from 0 up therefore lands here, and 4294967296 fails the range test.
  if (value.is_number_unsigned()) {
    const auto page = value.get<std::uint64_t>();
    if (page <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(page);
    return std::unexpected("invalid value: integer `" + value.dump() + "`, expected u32");
  }
  if (value.is_number_integer())  // a negative integer
    return std::unexpected("invalid value: integer `" + value.dump() + "`, expected u32");
  // A float lands here even when it is whole. For example, 0.5 gives "invalid type: floating point
  // `0.5`, expected u32".
  return std::unexpected("invalid type: " + describe(value) + ", expected u32");
}

std::expected<float, std::string> read_coordinate(const nlohmann::json& value) {
  if (!value.is_number()) return std::unexpected("invalid type: " + describe(value) + ", expected f32");
  return static_cast<float>(value.get<double>());
}

}  // namespace

std::vector<MaskRect> page_mask_rects(std::span<const Mask> masks, std::uint32_t page) {
  std::vector<MaskRect> rects;
  for (const Mask& mask : masks) {
    if (mask.page != page) continue;
    // Divides by the preview scale: a preview x of 150 becomes 100 points. Negative and zero sizes
    // pass through unchanged.
    rects.push_back({mask.x / kPreviewScale, mask.y / kPreviewScale, mask.w / kPreviewScale,
                     mask.h / kPreviewScale});
  }
  return rects;
}

std::vector<MaskRect> image_mask_rects(std::span<const Mask> masks) {
  std::vector<MaskRect> rects;
  for (const Mask& mask : masks)
    if (mask.page == 0) rects.push_back({mask.x, mask.y, mask.w, mask.h});
  return rects;
}

bool overlaps_any_mask(const MaskRect& box, std::span<const MaskRect> rects) {
  for (const MaskRect& r : rects) {
    // A zero-width box still counts when its x lies strictly inside the mask, because each test
    // only compares one rectangle's edge with the other's opposite edge.
    if (r.x + r.w > box.x && box.x + box.w > r.x && r.y + r.h > box.y && box.y + box.h > r.y)
      return true;
  }
  return false;
}

std::expected<std::vector<std::uint8_t>, std::string> mask_page_image(
    std::span<const std::uint8_t> png, std::span<const MaskRect> rects, float scale) {
  auto decoded = ppocr::decode_image(png);
  if (!decoded) return std::unexpected("decoding page for masking: " + decoded.error());
  ppocr::RgbImage& image = *decoded;
  const std::int64_t width = image.width;
  const std::int64_t height = image.height;
  for (const MaskRect& rect : rects) {
    // The left and top edges are clamped into [0, size], but the right and bottom edges are only
    // capped. A rectangle wholly left of the image therefore ends before it starts: x -50 with
    // width 20 gives x0 0 and x1 -30, and nothing is painted.
    const std::int64_t x0 = std::clamp<std::int64_t>(truncate_saturating(scale * rect.x), 0, width);
    const std::int64_t y0 = std::clamp<std::int64_t>(truncate_saturating(scale * rect.y), 0, height);
    // The right edge is (x + w) * scale, and both edges truncate. For example, x 10.7, w 10, scale
    // 1 gives x0 10 and x1 20, which paints columns 10 to 19.
    const std::int64_t x1 = std::min(truncate_saturating((rect.x + rect.w) * scale), width);
    const std::int64_t y1 = std::min(truncate_saturating((rect.y + rect.h) * scale), height);
    for (std::int64_t y = y0; y < y1; ++y) {
      // Stops zero or negative widths, NaN edges (both truncate to 0) and rectangles lying right
      // of the image.
      if (x1 <= x0) break;
      std::uint8_t* row = image.row(static_cast<std::uint32_t>(y));
      std::fill(row + 3 * x0, row + 3 * x1, std::uint8_t{0});
    }
  }
  auto encoded = ppocr::encode_png(image);
  if (!encoded) return std::unexpected("re-encoding masked page: " + encoded.error());
  return std::move(*encoded);
}

std::string text_extraction_error(std::string_view extractor_error) {
  return "text extraction failed: " + std::string(extractor_error);
}

std::expected<Mask, std::string> mask_from_json(const nlohmann::json& value) {
  Mask mask;
  if (value.is_array()) {
    if (value.size() < 5) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct Mask with 5 elements");
    }
    if (value.size() > 5) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    }
    mask.page = TRY(read_page(value[0]));
    mask.x = TRY(read_coordinate(value[1]));
    mask.y = TRY(read_coordinate(value[2]));
    mask.w = TRY(read_coordinate(value[3]));
    mask.h = TRY(read_coordinate(value[4]));
    return mask;
  }
  if (!value.is_object())
    return std::unexpected("invalid type: " + describe(value) + ", expected struct Mask");
  // Fields are checked in declaration order, so the first missing one is the one reported.
  for (std::string_view key : kMaskFields) {
    if (!value.contains(key))
      return std::unexpected("missing field `" + std::string(key) + "`");
  }
  // All five keys are confirmed present before any value is read. So {"page": 0, "x": null} fails
  // with missing field `y`, not with x's type.
  mask.page = TRY(read_page(value["page"]));
  mask.x = TRY(read_coordinate(value["x"]));
  mask.y = TRY(read_coordinate(value["y"]));
  mask.w = TRY(read_coordinate(value["w"]));
  mask.h = TRY(read_coordinate(value["h"]));
  return mask;
}

std::expected<std::vector<Mask>, std::string> masks_from_json(const StrictJsonRef& value) {
  if (!value.value().is_array())
    return std::unexpected("invalid type: " + describe(value.value()) + ", expected a sequence");
  std::vector<Mask> masks;
  masks.reserve(value.value().size());
  for (std::size_t i = 0; i < value.value().size(); ++i) {
    const StrictJsonRef element = value.element(i);
    // The repeated-key check runs on the StrictJson element before mask_from_json sees the plain
    // value, so a repeated key is reported ahead of a missing one. Arrays skip this check.
    if (element.value().is_object()) TRY_VOID(refuse_repeated_fields(element, kMaskFields));
    // One failing element ends the call with its error, and masks already read are dropped.
    masks.push_back(TRY(mask_from_json(element.value())));
  }
  return masks;
}

}  // namespace varnel::extract
