// Text recognition: reads the text of one detected box with the PP-OCR recognition model and
// its character dictionary, with the horizontal extent of every recognised character, and puts
// the lines of a page into reading order.
//
// Runs on the caller's thread; the session is used from that thread only for the call.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ppocr/detection.h"
#include "ppocr/image.h"
#include "ppocr/onnx_runtime.h"
#include "varnel-core/layout.h"

namespace varnel::ppocr {

// One recognised line: the text (the recognised pieces joined, untrimmed), one CharSpan per
// piece in text order with strictly increasing offsets, and the box it was read from.
struct OcrLine {
  std::string text;
  std::vector<CharSpan> spans;
  TextBox box;

  bool operator==(const OcrLine&) const = default;
};

// The width the recognition model is fed for a crop of `width` x `height` pixels (both at least
// 1) scaled to a height of 48: width * 48 / height cut to an integer, kept within 16 to 4000.
std::uint32_t recognition_input_width(std::uint32_t width, std::uint32_t height);

// Reads the box of the page image: cuts it out of the full-size page, scales it to a height of
// 48, normalises it to [-1, 1], runs `rec` and decodes the scores with decode_recognition.
// No line (nullopt, and no model run) when the box is under 4 pixels wide or high once cut to
// whole pixels and limited to the page; no line when the text is only white space.
// Errors: the runtime's message, or a text saying why the model's output cannot be read.
std::expected<std::optional<OcrLine>, std::string> recognize_text_line(
    const InferenceSession& rec, std::span<const std::string> characters, const RgbImage& page,
    const TextBox& box);

// Greedy decoding of recognition scores: `scores` holds `classes` scores for each of `steps`
// time steps. At each step the first class of highest score is taken (a non-number never
// wins); class 0 is the blank, the last class a space, class k in between the dictionary entry
// k - 1. A class equal to the previous step's class, a blank, a class beyond the dictionary
// and an empty entry emit nothing. Each emitted piece gets a span centred on its step within
// the box (1.5 steps either side, clamped to the box). No line when the text is blank.
// `scores` must hold at least steps * classes values.
std::optional<OcrLine> decode_recognition(std::span<const float> scores, std::size_t steps,
                                          std::size_t classes,
                                          std::span<const std::string> characters,
                                          const TextBox& box);

// Puts the lines of a page in reading order, stably: two lines whose tops differ by less than
// 0.6 times the smaller box height are on one text line and go left to right; other lines go
// top to bottom. For lines whose pairwise order contradicts itself the result is still every
// line exactly once.
void sort_reading_order(std::vector<OcrLine>& lines);

}  // namespace varnel::ppocr
