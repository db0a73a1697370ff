// Reads the table markup that the local OCR engine answers for a page image into rows.
//
// The engine writes the page's table in OTSL: "<nl>" ends a row and "<fcel>", "<ecel>" and
// "<lcel>" each open a cell (filled, empty, merged with its left neighbour). Nothing else of the
// markup matters here; any other tag, and any text outside tags, is kept as cell text, so a
// reply that is not OTSL at all still gives one row per line of text. The reply comes from a
// model and may be truncated or malformed: these functions accept any bytes and never fail.
//
// Pure functions: no state; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "varnel-core/records.h"

namespace varnel {

// The rows of one reply, in order. Cell texts are trimmed of Unicode white space and cleaned
// by clean_cell_text. Each "<nl>"-separated piece of the reply is a row; rows whose cells are
// all empty are left out, while empty cells inside a kept row (also a trailing one) stay. A
// cell ending in leader dots and an amount becomes two cells (split_cells_at_leader_dots).
std::vector<Row> parse_otsl_table(std::string_view markup);

// Undoes the formula wrapping that vision models put around numbers: "\(" ... "\)" is replaced
// by its content with spaces, carets and braces removed ("\( 1{,}234.56 \)" is "1,234.56"),
// an opener without a closer is kept as it is, and every "\$" becomes "$". The result is not
// trimmed again.
std::string clean_cell_text(std::string_view text);

}  // namespace varnel
