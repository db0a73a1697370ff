// Layout rules that turn positioned words into table structure: words of one page into text
// lines, lines into table rows split at wide gaps, and one recognised OCR line into words.
//
// Coordinates are in the producer's units (points for a PDF text layer, pixels for a page
// image), y grows downward, and every computation on them is done in 32-bit floats. The fixed
// floors in the rules (0.5 to 4.0) and the default character width 6.0 are in those units.
//
// Pure functions: no state, no I/O, never fail; safe to call from any thread. Coordinates that
// are not numbers are tolerated: such words still come out, in a deterministic place.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "varnel-core/records.h"

namespace varnel {

// The position of one recognised character of an OCR text line.
struct CharSpan {
  std::uint64_t offset = 0;  // byte offset of the character's first byte in the line's UTF-8 text
  float x0 = 0;              // left edge
  float x1 = 0;              // right edge

  bool operator==(const CharSpan&) const = default;
};

// Groups the words of one page into text lines, top to bottom, each line left to right.
// Blank words (empty after trimming Unicode white space) are dropped; the others are copied
// unchanged, texts untrimmed. A word joins a line when its y lies within a tolerance of the y
// of the line's first word; the tolerance is 0.6 times the page's median word height, at least
// 2.0. A word whose y is not a number starts a line of its own.
std::vector<std::vector<Word>> group_words_into_lines(std::span<const Word> words);

// Turns the words of one text-layer page into rows: one row per line, with a new cell wherever
// the gap before a word exceeds 2.5 times that word's character width (at least 3.0). Cell
// texts are the trimmed word texts joined by one space. A cell ending in leader dots and an
// amount is then cut in two (split_cells_at_leader_dots): "Card purchase ........45.00" gives
// "Card purchase" and "45.00". Rows whose cells are all empty are left out.
std::vector<Row> rows_from_words(std::span<const Word> words);

// Cuts one recognised OCR line into words at the gaps between characters wider than twice the
// median character width (at least 4.0). `spans` holds one entry per recognised character, in
// text order, offsets ascending; spans whose offsets do not fall on character boundaries of
// `text` give no word. A word ending in leader dots and an amount (split_at_leader_dots) gives
// two, its label and its amount, each placed by its own characters. Every word carries the
// given y and h. With no spans the whole trimmed text becomes one word at x 0 with 6.0 per byte
// as its width.
std::vector<Word> split_ocr_line_into_words(std::string_view text, std::span<const CharSpan> spans,
                                            float y, float h);

}  // namespace varnel
