#include "ppocr/recognition.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "varnel-core/text.h"

namespace varnel::ppocr {
namespace {

// The recognition model reads lines 48 pixels high.
constexpr std::uint32_t kLineHeight = 48;
constexpr std::uint32_t kMinInputWidth = 16;
// Bounds the cost of one run for an absurdly long box.
constexpr std::uint32_t kMaxInputWidth = 4000;
// Slivers narrower or lower than this hold no readable character.
constexpr std::uint32_t kMinCropSide = 4;

// A float coordinate as a whole pixel, cut toward zero; negative and non-number values give 0
// and huge ones saturate, so an odd box never makes an undefined conversion.
std::uint32_t whole_pixels(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967040.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(value);
}

// Whether a goes before b in reading order.
bool reads_before(const OcrLine& a, const OcrLine& b) {
  const float height = std::min(a.box.y1 - a.box.y0, b.box.y1 - b.box.y0);
  if (std::abs(a.box.y0 - b.box.y0) < 0.6f * height) return a.box.x0 < b.box.x0;
  return a.box.y0 < b.box.y0;
}

}  // namespace

std::uint32_t recognition_input_width(std::uint32_t width, std::uint32_t height) {
  const float scaled =
      static_cast<float>(width) * static_cast<float>(kLineHeight) / static_cast<float>(height);
  return std::clamp(whole_pixels(scaled), kMinInputWidth, kMaxInputWidth);
}

std::expected<std::optional<OcrLine>, std::string> recognize_text_line(
    const InferenceSession& rec, std::span<const std::string> characters, const RgbImage& page,
    const TextBox& box) {
  const std::uint32_t left = whole_pixels(box.x0);
  const std::uint32_t top = whole_pixels(box.y0);
  if (left >= page.width || top >= page.height) return std::nullopt;
  const std::uint32_t width = std::min(whole_pixels(box.x1 - box.x0), page.width - left);
  const std::uint32_t height = std::min(whole_pixels(box.y1 - box.y0), page.height - top);
  if (width < kMinCropSide || height < kMinCropSide) return std::nullopt;

  const std::uint32_t input_width = recognition_input_width(width, height);
  std::vector<float> tensor;
  {
    RgbImage crop = RgbImage::black(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
      std::memcpy(crop.row(y), page.row(top + y) + std::size_t{left} * 3, std::size_t{width} * 3);
    static const std::array<float, 256> table = [] {
      std::array<float, 256> values;
      for (int v = 0; v < 256; ++v) values[v] = (static_cast<float>(v) / 255.0f - 0.5f) / 0.5f;
      return values;
    }();
    const std::size_t plane = std::size_t{input_width} * kLineHeight;
    tensor.resize(plane * 3);
    resize_rows(crop, input_width, kLineHeight, [&](std::uint32_t y, const std::uint8_t* pixel) {
      const std::size_t start = std::size_t{y} * input_width;
      for (std::size_t i = start; i < start + input_width; ++i, pixel += 3) {
        tensor[i] = table[pixel[0]];
        tensor[plane + i] = table[pixel[1]];
        tensor[2 * plane + i] = table[pixel[2]];
      }
    });
  }
  const std::int64_t shape[] = {1, 3, kLineHeight, input_width};
  auto output = rec.run(tensor, shape);
  if (!output) return std::unexpected(output.error());

  const auto dims = output->dims();
  if (dims.size() < 3)
    return std::unexpected("recognition output has " + std::to_string(dims.size()) +
                           " dimensions, expected 3");
  const std::int64_t steps = dims[1];
  const std::int64_t classes = dims[2];
  const std::size_t count = output->values().size();
  if (steps < 0 || classes < 0 ||
      (classes > 0 && static_cast<std::uint64_t>(steps) >
                          count / static_cast<std::uint64_t>(classes)))
    return std::unexpected("recognition output of " + std::to_string(count) +
                           " values is shorter than " + std::to_string(steps) + " steps of " +
                           std::to_string(classes) + " classes");
  return decode_recognition(output->values(), static_cast<std::size_t>(steps),
                            static_cast<std::size_t>(classes), characters, box);
}

std::optional<OcrLine> decode_recognition(std::span<const float> scores, std::size_t steps,
                                          std::size_t classes,
                                          std::span<const std::string> characters,
                                          const TextBox& box) {
  if (steps == 0) return std::nullopt;
  OcrLine line;
  line.box = box;
  const float step = std::max(box.x1 - box.x0, 1.0f) / static_cast<float>(steps);
  const float half = 1.5f * step;
  std::size_t previous = 0;
  for (std::size_t t = 0; t < steps; ++t) {
    const float* row = scores.data() + t * classes;
    std::size_t best_class = 0;
    float best = -FLT_MAX;
    for (std::size_t k = 0; k < classes; ++k)
      if (row[k] > best) {
        best = row[k];
        best_class = k;
      }
    const std::size_t k = best_class;
    std::string_view piece;
    if (k != 0 && k != previous) {
      if (k == classes - 1)
        piece = " ";
      else if (k - 1 < characters.size())
        piece = characters[k - 1];
    }
    if (!piece.empty()) {
      const float x = static_cast<float>(t) * step + box.x0;
      line.spans.push_back({line.text.size(), std::max(x - half, box.x0), std::min(x + half, box.x1)});
      line.text += piece;
    }
    previous = k;
  }
  if (trim(line.text).empty()) return std::nullopt;
  return line;
}

void sort_reading_order(std::vector<OcrLine>& lines) {
  if (lines.size() < 2) return;
  // A merge sort of our own: the one-line relation is not transitive, and the standard sorts
  // may read outside the range when a comparison contradicts itself. Merging only ever looks at
  // the two runs, so every line comes out once whatever the comparisons say; for consistent
  // comparisons it is an ordinary stable sort.
  std::vector<OcrLine> buffer(lines.size());
  for (std::size_t width = 1; width < lines.size(); width *= 2) {
    for (std::size_t left = 0; left < lines.size(); left += 2 * width) {
      const std::size_t middle = std::min(left + width, lines.size());
      const std::size_t right = std::min(left + 2 * width, lines.size());
      std::size_t i = left;
      std::size_t j = middle;
      std::size_t out = left;
      while (i < middle && j < right)
        buffer[out++] = std::move(reads_before(lines[j], lines[i]) ? lines[j++] : lines[i++]);
      while (i < middle) buffer[out++] = std::move(lines[i++]);
      while (j < right) buffer[out++] = std::move(lines[j++]);
    }
    lines.swap(buffer);
  }
}

}  // namespace varnel::ppocr
