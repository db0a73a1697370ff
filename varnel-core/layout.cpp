#include "varnel-core/layout.h"

namespace varnel {

// FIXME: bodies follow; these keep callers building meanwhile.
std::vector<std::vector<Word>> group_words_into_lines(std::span<const Word>) { return {}; }

std::vector<Row> rows_from_words(std::span<const Word>) { return {}; }

std::vector<Word> split_ocr_line_into_words(std::string_view, std::span<const CharSpan>, float,
                                            float) {
  return {};
}

}  // namespace varnel
