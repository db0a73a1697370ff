// Fuzzes the layout rules with arbitrary coordinates, NaN and infinities included: sorting
// with an order that breaks on NaN is the classic way such code reads out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "varnel-core/layout.h"

namespace {

// Reads the input front to back as fixed-size values; zeros once it runs out.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_ - pos_);
    std::memcpy(&value, data_ + pos_, n);
    pos_ += n;
    return value;
  }
  std::string_view text(std::size_t max) {
    const std::size_t n = std::min<std::size_t>(take<std::uint8_t>() % (max + 1), size_ - pos_);
    const std::string_view out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  bool done() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader reader(data, size);
  const bool ocr_line = reader.take<std::uint8_t>() & 1;
  if (ocr_line) {
    const std::string_view text = reader.text(64);
    std::vector<varnel::CharSpan> spans;
    while (!reader.done() && spans.size() < 256) {
      varnel::CharSpan span;
      span.offset = reader.take<std::uint8_t>();  // small offsets, so many land inside the text
      span.x0 = reader.take<float>();
      span.x1 = reader.take<float>();
      spans.push_back(span);
    }
    for (const varnel::Word& word : varnel::split_ocr_line_into_words(text, spans, 1.0f, 2.0f))
      if (word.text.empty() || word.y != 1.0f || word.h != 2.0f) std::abort();
    return 0;
  }
  std::vector<varnel::Word> words;
  while (!reader.done() && words.size() < 512) {
    varnel::Word word;
    word.text = std::string(reader.text(8));
    word.x = reader.take<float>();
    word.y = reader.take<float>();
    word.w = reader.take<float>();
    word.h = reader.take<float>();
    words.push_back(std::move(word));
  }
  std::size_t in_lines = 0;
  for (const auto& line : varnel::group_words_into_lines(words)) {
    if (line.empty()) std::abort();
    in_lines += line.size();
  }
  if (in_lines > words.size()) std::abort();
  for (const varnel::Row& row : varnel::rows_from_words(words))
    if (row.cells.empty()) std::abort();
  return 0;
}
