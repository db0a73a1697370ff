#include "varnel-core/otsl.h"

#include <array>
#include <cstddef>

#include "varnel-core/money.h"
#include "varnel-core/text.h"

namespace varnel {
namespace {

constexpr std::string_view kRowSeparator = "<nl>";
// All three open a cell of their own; the difference between them (empty, merged) does not
// change which column a later cell falls in, and that is all the rows are read for.
constexpr std::array<std::string_view, 3> kCellTags = {"<fcel>", "<ecel>", "<lcel>"};

// Text after a cell tag fills the cell that the tag opened; text with no open empty cell to
// fill (before the first tag, or after a stray "<") becomes a cell of its own.
void place_piece(std::string_view piece, Row& row) {
  if (piece.empty()) return;
  if (row.cells.empty() || !row.cells.back().empty())
    row.cells.push_back(clean_cell_text(piece));
  else
    row.cells.back() = clean_cell_text(piece);
}

Row parse_row(std::string_view segment) {
  Row row;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t less = segment.find('<', pos);
    if (less == std::string_view::npos) {
      place_piece(trim(segment.substr(pos)), row);
      return row;
    }
    place_piece(trim(segment.substr(pos, less - pos)), row);
    const std::string_view rest = segment.substr(less);
    bool is_cell_tag = false;
    for (std::string_view tag : kCellTags) is_cell_tag = is_cell_tag || rest.starts_with(tag);
    if (is_cell_tag) {
      row.cells.emplace_back();
      pos = less + kCellTags[0].size();
    } else {
      // Not ours: an unknown tag or a "<" in the text. Keep it as text so nothing is lost.
      if (row.cells.empty()) row.cells.emplace_back();
      row.cells.back() += '<';
      pos = less + 1;
    }
  }
}

}  // namespace

std::vector<Row> parse_otsl_table(std::string_view markup) {
  std::vector<Row> rows;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = markup.find(kRowSeparator, start);
    Row row =
        parse_row(markup.substr(start, end == std::string_view::npos ? markup.npos : end - start));
    // A model that reads "Card purchase ........45.00" as one cell has left the amount in it.
    split_cells_at_leader_dots(row.cells);
    for (const std::string& cell : row.cells) {
      if (!cell.empty()) {
        rows.push_back(std::move(row));
        break;
      }
    }
    if (end == std::string_view::npos) return rows;
    start = end + kRowSeparator.size();
  }
}

std::string clean_cell_text(std::string_view text) {
  constexpr std::string_view kOpener = "\\(";
  constexpr std::string_view kCloser = "\\)";
  std::string unwrapped;
  unwrapped.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t opener = text.find(kOpener, pos);
    if (opener == std::string_view::npos) break;
    unwrapped += text.substr(pos, opener - pos);
    const std::size_t content = opener + kOpener.size();
    const std::size_t closer = text.find(kCloser, content);
    if (closer == std::string_view::npos) {
      // A cut-off formula: keep it as written rather than guess where it ends. No later opener
      // has a closer either, so the rest is kept whole; searching again from each of them would
      // take time quadratic in the length of a reply full of openers.
      pos = opener;
      break;
    }
    // Models typeset numbers as "1{,}234.56" or "- 45.00" and exponents with "^"; none of these
    // characters belongs in an amount.
    for (char c : text.substr(content, closer - content))
      if (c != ' ' && c != '^' && c != '{' && c != '}') unwrapped += c;
    pos = closer + kCloser.size();
  }
  unwrapped += text.substr(pos);

  std::string cleaned;
  cleaned.reserve(unwrapped.size());
  for (std::size_t i = 0; i < unwrapped.size(); ++i) {
    if (unwrapped[i] == '\\' && i + 1 < unwrapped.size() && unwrapped[i + 1] == '$') {
      cleaned += '$';
      ++i;
    } else {
      cleaned += unwrapped[i];
    }
  }
  return cleaned;
}

}  // namespace varnel
