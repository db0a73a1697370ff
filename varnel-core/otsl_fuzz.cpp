// Fuzzes the reader of the OCR engine's table markup: the reply comes from a model and can be
// any bytes, truncated anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnel-core/otsl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view markup(reinterpret_cast<const char*>(data), size);
  for (const varnel::Row& row : varnel::parse_otsl_table(markup)) {
    bool any_text = false;
    for (const std::string& cell : row.cells) {
      any_text = any_text || !cell.empty();
      // A "<" that is not a cell tag ends the cell it lands in; the text after it starts a
      // new one. So "<" can only stand in a run at the end of a cell.
      const std::size_t less = cell.find('<');
      if (less != std::string::npos && cell.find_first_not_of('<', less) != std::string::npos)
        std::abort();
    }
    if (!any_text) std::abort();  // rows of empty cells are dropped
  }
  (void)varnel::clean_cell_text(markup);
  return 0;
}
