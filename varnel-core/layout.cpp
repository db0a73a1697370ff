#include "varnel-core/layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "varnel-core/money.h"
#include "varnel-core/text.h"

namespace varnel {
namespace {

// The orders below must be total even when a coordinate is not a number, or the sort may
// misbehave. A NaN key sorts after every number, NaN keys among themselves are equal, and the
// stable sort keeps equal keys in their earlier order.
bool key_before(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Floors a measure; a value that is not a number counts as the floor itself.
float floored(float value, float floor) {
  if (std::isnan(value)) return floor;
  return std::max(value, floor);
}

// The element at index size / 2 of the sorted values: the upper middle one for an even count.
float upper_median(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Characters as the text helpers decode them: a byte that is not valid UTF-8 counts as one.
std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count)
    pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8_at(text, pos).length;
  return count;
}

// For each byte offset of `text` and its end: whether a character starts there, decoding as
// above. Computed once per line so that checking every group stays linear.
std::vector<bool> char_boundaries(std::string_view text) {
  std::vector<bool> boundary(text.size() + 1, false);
  for (std::size_t pos = 0; pos < text.size(); pos += decode_utf8_at(text, pos).length)
    boundary[pos] = true;
  boundary[text.size()] = true;
  return boundary;
}

// The word of the characters first up to, but not including, end; nothing when the byte range
// the spans name is unusable (reversed, outside the text, inside a character) or holds only
// white space.
void emit_word(std::string_view text, const std::vector<bool>& boundary,
               std::span<const CharSpan> spans, std::size_t first, std::size_t end, float y,
               float h, std::vector<Word>& out) {
  const std::uint64_t begin_byte = spans[first].offset;
  const std::uint64_t end_byte = end == spans.size() ? text.size() : spans[end].offset;
  if (begin_byte > end_byte || end_byte > text.size() || !boundary[begin_byte] ||
      !boundary[end_byte])
    return;
  const std::string_view slice = trim(text.substr(begin_byte, end_byte - begin_byte));
  if (slice.empty()) return;
  // Leader dots leave no gap before the amount they lead to; the amount is a word of its own,
  // placed where its characters are.
  if (const auto split = split_at_leader_dots(slice)) {
    const auto offset_of = [&](std::string_view part) {
      return static_cast<std::uint64_t>(part.data() - text.data());
    };
    std::size_t amount = first;
    while (amount < end && spans[amount].offset < offset_of(split->amount)) ++amount;
    if (amount < end) {
      if (!split->label.empty()) {
        const std::uint64_t label_end = offset_of(split->label) + split->label.size();
        std::size_t last = first;
        while (last + 1 < amount && spans[last + 1].offset < label_end) ++last;
        out.push_back(Word{std::string(split->label), spans[first].x0, y,
                           spans[last].x1 - spans[first].x0, h});
      }
      out.push_back(Word{std::string(split->amount), spans[amount].x0, y,
                         spans[end - 1].x1 - spans[amount].x0, h});
      return;
    }
  }
  out.push_back(
      Word{std::string(slice), spans[first].x0, y, spans[end - 1].x1 - spans[first].x0, h});
}

}  // namespace

namespace {

// The lines of a page as positions into its words: `order` lists the words that are not only
// white space, line by line and left to right within a line, and line `i` is
// order[starts[i]] up to order[starts[i + 1]] (the last line runs to the end). Positions are
// sorted rather than the words themselves, so no word is copied.
struct LineOrder {
  std::vector<std::size_t> order;
  std::vector<std::size_t> starts;
};

LineOrder line_order(std::span<const Word> words) {
  LineOrder lines;
  auto& order = lines.order;
  order.reserve(words.size());
  for (std::size_t index = 0; index < words.size(); ++index)
    if (!trim(words[index].text).empty()) order.push_back(index);
  if (order.empty()) return lines;

  // Equal keys keep their earlier order, as a stable sort of the words would: by position
  // here, and within a line by their order down the page.
  std::sort(order.begin(), order.end(), [&words](std::size_t a, std::size_t b) {
    if (key_before(words[a].y, words[b].y)) return true;
    if (key_before(words[b].y, words[a].y)) return false;
    return a < b;
  });

  std::vector<float> heights;
  heights.reserve(order.size());
  for (const std::size_t index : order) heights.push_back(floored(words[index].h, 1.0f));
  // One tolerance for the whole page, so a tall heading cannot widen the lines next to it.
  const float tolerance = std::max(upper_median(std::move(heights)) * 0.6f, 2.0f);

  float reference_y = 0;
  for (std::size_t position = 0; position < order.size(); ++position) {
    const float y = words[order[position]].y;
    // Measured against the line's first word, never a running mean: a slow drift down the page
    // must not chain neighbouring lines together. NaN fails the test and starts a new line.
    if (position > 0 && std::fabs(y - reference_y) <= tolerance) continue;
    reference_y = y;
    lines.starts.push_back(position);
  }
  for (std::size_t line = 0; line < lines.starts.size(); ++line) {
    const auto first = order.begin() + static_cast<std::ptrdiff_t>(lines.starts[line]);
    const auto last = line + 1 < lines.starts.size()
                          ? order.begin() + static_cast<std::ptrdiff_t>(lines.starts[line + 1])
                          : order.end();
    std::stable_sort(first, last, [&words](std::size_t a, std::size_t b) {
      return key_before(words[a].x, words[b].x);
    });
  }
  return lines;
}

// Calls `visit` with each line of `lines` as a span of positions into the words.
template <typename Visit>
void for_each_line(const LineOrder& lines, Visit visit) {
  const std::span<const std::size_t> order = lines.order;
  for (std::size_t line = 0; line < lines.starts.size(); ++line) {
    const std::size_t end = line + 1 < lines.starts.size() ? lines.starts[line + 1] : order.size();
    visit(order.subspan(lines.starts[line], end - lines.starts[line]));
  }
}

}  // namespace

std::vector<std::vector<Word>> group_words_into_lines(std::span<const Word> words) {
  std::vector<std::vector<Word>> lines;
  for_each_line(line_order(words), [&](std::span<const std::size_t> line) {
    auto& out = lines.emplace_back();
    out.reserve(line.size());
    for (const std::size_t index : line) out.push_back(words[index]);
  });
  return lines;
}

std::vector<Row> rows_from_words(std::span<const Word> words) {
  std::vector<Row> rows;
  for_each_line(line_order(words), [&](std::span<const std::size_t> line) {
    Row row;
    float previous_right = 0;
    for (const std::size_t index : line) {
      const Word& word = words[index];
      const float characters =
          static_cast<float>(std::max<std::size_t>(count_code_points(word.text), 1));
      const float char_width = word.w / characters;
      // The word being placed sets the threshold: a wide amount after a narrow label must not
      // be glued to it just because the label's letters are small.
      const float threshold = std::isnan(char_width) ? 7.5f : std::max(char_width, 3.0f) * 2.5f;
      const std::string_view text = trim(word.text);
      if (row.cells.empty() || word.x - previous_right > threshold) {
        row.cells.emplace_back(text);
      } else {
        std::string& cell = row.cells.back();
        if (!cell.empty()) cell += ' ';
        cell += text;
      }
      previous_right = word.x + word.w;
    }
    // Leader dots fill the gap between a label and its amount, so no gap parts them.
    split_cells_at_leader_dots(row.cells);
    if (std::any_of(row.cells.begin(), row.cells.end(),
                    [](const std::string& cell) { return !cell.empty(); }))
      rows.push_back(std::move(row));
  });
  return rows;
}

std::vector<Word> split_ocr_line_into_words(std::string_view text, std::span<const CharSpan> spans,
                                            float y, float h) {
  const std::size_t n = spans.size();
  if (n <= 1) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    if (n == 1) return {Word{std::string(trimmed), spans[0].x0, y, spans[0].x1 - spans[0].x0, h}};
    return {Word{std::string(trimmed), 0.0f, y, 6.0f * static_cast<float>(trimmed.size()), h}};
  }

  std::vector<float> widths;
  widths.reserve(n);
  for (const CharSpan& span : spans) widths.push_back(floored(span.x1 - span.x0, 0.5f));
  // Recognised characters can be slivers; the floor keeps a line of thin glyphs from splitting
  // at every ordinary letter gap.
  const float threshold = std::max(2.0f * upper_median(std::move(widths)), 4.0f);

  const std::vector<bool> boundary = char_boundaries(text);
  std::vector<Word> words;
  std::size_t start = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const float gap = spans[i].x0 - spans[i - 1].x1;
    if (gap > threshold) {  // false for NaN: an unknown gap never splits
      emit_word(text, boundary, spans, start, i, y, h, words);
      start = i;
    }
  }
  emit_word(text, boundary, spans, start, n, y, h, words);
  return words;
}

}  // namespace varnel
