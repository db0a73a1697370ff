/*
 * Turns a page image into text boxes. The page is resized to an input whose sides are multiples of
 * 32, normalised into a channel-first float tensor and run through the session. The output map is
 * flood-filled into 4-connected regions, and their grown rectangles are scaled back to page
 * pixels. release_working_memory runs a zeroed 32 x 32 input only for the runtime's memory
 * release.
 */
#include "ppocr/detection.h"

#include <algorithm>
#include <array>
#include <memory>

namespace varnel::ppocr {
namespace {

// The detection model was trained on longer sides up to this size; larger pages only cost time.
constexpr std::uint32_t kMaxDetectionSide = 2400;
// Both input sides must be multiples of the model's total stride.
constexpr std::uint32_t kDetectionStride = 32;

// Compared with >, so a value of exactly 0.3 is background, and so is a NaN, which compares false.
constexpr float kTextThreshold = 0.3f;     // a map value above it is text
// Also a strict >: a mean of exactly 0.5 gives no box.
constexpr float kBoxMeanThreshold = 0.5f;  // a region's mean probability must exceed it
constexpr std::uint32_t kMinRegionValues = 12;
// The model marks a shrunk core of each text line; growing the box by area * ratio / perimeter
// restores the line's full extent.
constexpr float kUnclipRatio = 1.6f;

// Truncates the scaled side, raises it to at least 32, then cuts it to a multiple of 32. For
// example, 640 at scale 2400/2401 gives 639, then 608, and 20 at scale 1 gives 32.
std::uint32_t detection_side(std::uint32_t side, float scale) {
  auto scaled = static_cast<std::uint32_t>(static_cast<float>(side) * scale);
  scaled = std::max(scaled, kDetectionStride);
  return scaled - scaled % kDetectionStride;
}

// value = (v / 255 - mean) / std for every byte value, per channel, computed the same way for
// each pixel as a table lookup.
using NormalisationTable = std::array<std::array<float, 256>, 3>;

// For channel 0, byte 255 gives (1 - 0.485) / 0.229, about 2.249.
NormalisationTable imagenet_table() {
  constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
  constexpr float deviation[3] = {0.229f, 0.224f, 0.225f};
  NormalisationTable table;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      table[c][v] = (static_cast<float>(v) / 255.0f - mean[c]) / deviation[c];
  return table;
}

}  // namespace

// Only a longer side over 2400 sets a scale, 2400 / longer side. For example, 2550 x 3300 gives
// 1854, cut to 1824, by 2400.
ImageSize detection_input_size(ImageSize page) {
  const std::uint32_t longer = std::max(page.width, page.height);
  const float scale =
      longer > kMaxDetectionSide
          ? static_cast<float>(kMaxDetectionSide) / static_cast<float>(longer)
          : 1.0f;
  return {detection_side(page.width, scale), detection_side(page.height, scale)};
}

std::expected<std::vector<TextBox>, std::string> detect_text_boxes(const InferenceSession& det,
                                                                   const RgbImage& page) {
  const ImageSize input_size = detection_input_size({page.width, page.height});
  // Built once by the first call and shared by every later call.
  static const NormalisationTable table = imagenet_table();
  const std::size_t plane = std::size_t{input_size.width} * input_size.height;
  // Every value is written below, so the buffer is not cleared first.
  auto tensor = std::make_unique_for_overwrite<float[]>(plane * 3);
  // Each resized row arrives as packed 3-byte pixels; each byte is looked up in its channel's
  // table and written to that channel's plane at the same index.
  resize_rows(page, input_size.width, input_size.height,
              [&](std::uint32_t y, const std::uint8_t* pixel) {
                const std::size_t start = std::size_t{y} * input_size.width;
                for (std::size_t i = start; i < start + input_size.width; ++i, pixel += 3) {
                  tensor[i] = table[0][pixel[0]];
                  tensor[plane + i] = table[1][pixel[1]];
                  tensor[2 * plane + i] = table[2][pixel[2]];
                }
              });
  const std::int64_t shape[] = {1, 3, input_size.height, input_size.width};
  auto output = det.run({tensor.get(), plane * 3}, shape);
  if (!output) return std::unexpected(output.error());
  tensor.reset();  // the region search below needs only the map

  const auto dims = output->dims();
  if (dims.size() < 4)
    return std::unexpected("detection output has " + std::to_string(dims.size()) +
                           " dimensions, expected 4");
  // The map's height and width are taken from dimensions 2 and 3 of the output.
  const std::int64_t map_height = dims[2];
  const std::int64_t map_width = dims[3];
  const std::size_t count = output->values().size();
  // Bounding each side to 32 bits keeps the casts below exact, and the 64-bit product cannot
  // overflow. The check makes the value count match map_width * map_height, as text_boxes_from_map
  // requires.
  if (map_height <= 0 || map_width <= 0 || map_height > UINT32_MAX || map_width > UINT32_MAX ||
      static_cast<std::uint64_t>(map_height) * static_cast<std::uint64_t>(map_width) != count)
    return std::unexpected("detection output of " + std::to_string(count) +
                           " values does not match its map size " + std::to_string(map_width) +
                           "x" + std::to_string(map_height));
  return text_boxes_from_map(output->values(), static_cast<std::uint32_t>(map_width),
                             static_cast<std::uint32_t>(map_height), {page.width, page.height});
}

std::expected<void, std::string> release_working_memory(const InferenceSession& det) {
  // Zeroed input of the smallest size detection_input_size gives; the output is dropped.
  float input[3 * kDetectionStride * kDetectionStride] = {};
  const std::int64_t shape[] = {1, 3, kDetectionStride, kDetectionStride};
  auto output = det.run(input, shape, AfterRun::ReleaseUnusedMemory);
  if (!output) return std::unexpected(output.error());
  return {};
}

std::vector<TextBox> text_boxes_from_map(std::span<const float> map, std::uint32_t map_width,
                                         std::uint32_t map_height, ImageSize page) {
  const std::size_t count = std::size_t{map_width} * map_height;
  // 0: background, 1: text not yet taken, 2: taken into a region.
  std::vector<std::uint8_t> state(count);
  for (std::size_t i = 0; i < count; ++i) state[i] = map[i] > kTextThreshold ? 1 : 0;

  const float page_width = static_cast<float>(page.width);
  const float page_height = static_cast<float>(page.height);
  // Page pixels per map value: a 10-wide map of a 20-wide page gives rx = 2.
  const float rx = page_width / static_cast<float>(map_width);
  const float ry = page_height / static_cast<float>(map_height);

  std::vector<TextBox> boxes;
  std::vector<std::size_t> stack;
  // Scans in row order, and each value still marked 1 starts a region, so boxes come out in the
  // order of their region's first value.
  for (std::size_t start = 0; start < count; ++start) {
    if (state[start] != 1) continue;
    // Marked before it is pushed, so no value enters the stack twice.
    state[start] = 2;
    stack.push_back(start);
    std::uint32_t values = 0;
    float sum = 0.0f;
    std::uint32_t min_x = map_width;
    std::uint32_t min_y = map_height;
    std::uint32_t max_x = 0;
    std::uint32_t max_y = 0;
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      const auto x = static_cast<std::uint32_t>(i % map_width);
      const auto y = static_cast<std::uint32_t>(i / map_width);
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
      sum += map[i];
      ++values;
      const auto visit = [&](std::size_t neighbour) {
        if (state[neighbour] == 1) {
          state[neighbour] = 2;
          stack.push_back(neighbour);
        }
      };
      // Only the four direct neighbours are visited, so corner contact joins no regions. The x
      // guards stop a step from wrapping into another row, and i >= map_width means y > 0.
      if (x > 0) visit(i - 1);
      if (x + 1 < map_width) visit(i + 1);
      if (i >= map_width) visit(i - map_width);
      if (y + 1 < map_height) visit(i + map_width);
    }
    // A rejected region stays marked 2, so its values are not scanned again.
    if (values < kMinRegionValues) continue;
    if (!(sum / static_cast<float>(values) > kBoxMeanThreshold)) continue;

    const float box_width = static_cast<float>(max_x - min_x + 1);
    const float box_height = static_cast<float>(max_y - min_y + 1);
    const float perimeter_half = box_width + box_height;
    // For example, a 10 x 5 rectangle grows by 50 * 1.6 / 30, about 2.667 map values, on every
    // side.
    const float grow = box_width * box_height * kUnclipRatio / (perimeter_half + perimeter_half);
    // The right and bottom edges start from max + 1, one past the last value; all edges are scaled
    // by rx and ry and clamped to the page.
    boxes.push_back({
        std::max((static_cast<float>(min_x) - grow) * rx, 0.0f),
        std::max((static_cast<float>(min_y) - grow) * ry, 0.0f),
        std::min((static_cast<float>(max_x + 1) + grow) * rx, page_width),
        std::min((static_cast<float>(max_y + 1) + grow) * ry, page_height),
    });
  }
  return boxes;
}

}  // namespace varnel::ppocr
