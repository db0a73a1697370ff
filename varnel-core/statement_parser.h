// The statement line parser: the table rows of one bank account's statement into that
// account's Statement, with signed transactions, the printed opening and closing balances, the
// running-balance check and the tie-out.
//
// Rows arrive as plain cell texts from text-layer pages and recognised page images alike; the
// parser knows nothing of a bank's layout beforehand. It reads row by row with a small state
// that the rows themselves set: the column layout of the last header row, the sign of the last
// section title (Deposits and Additions, Checks Paid), and whether a summary block is being
// skipped. Signs come from the debit or credit column, the section, a sign printed with the
// amount, and last from the printed running balances and the tie-out.
//
// Pure function: no I/O, no global state, no threads.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "varnel-core/dates.h"
#include "varnel-core/records.h"

namespace varnel {

// Parses the rows of one account, in document order. `warnings` are the warnings gathered so
// far; they lead the result's warnings, followed by the at most one of the tie-out. The parser
// adds no warning of its own: rows it cannot read are passed over. doc_type is "statement".
// Slash dates are read in the order that slash_order_of_rows finds in the rows.
Statement parse_statement_lines(std::span<const Row> rows, std::vector<std::string> warnings);

// The same, for a caller that has already made the year table of these rows (its slash_order
// decided, then record_years over the text of each row, in order), so that a long document's
// dates are read only once.
Statement parse_statement_lines(std::span<const Row> rows, std::vector<std::string> warnings,
                                const YearTable& years);

// The order in which `rows` print day and month in their slash dates: a SlashOrderVote over the
// complete slash dates that stand where a date belongs, and nowhere else. Those are the date
// that starts a row's date cell (the cell under the Date column of the last header row, else the
// first cell) and every date of a line that names the statement period or an opening or closing
// balance. A transaction row (one whose date cell starts with a date and that holds an amount)
// votes with its own date only, so a date quoted in a description ("REF 01/13/2026" on a
// statement printed day first) never decides how the statement's own dates are read.
DateOrder slash_order_of_rows(std::span<const Row> rows);

// What one row, or one group of cells of side-by-side tables, gives to that vote, its date read
// at the start of cells[date_index] (nothing is read when there is no such cell). For a caller
// whose lines have no header to follow, such as lines of positioned words.
void vote_with_row_dates(SlashOrderVote& vote, std::span<const std::string> cells,
                         std::size_t date_index);

// Whether one of the words of `text` (split at white space) equals `word` byte for byte.
bool has_word(std::string_view text, std::string_view word);

}  // namespace varnel
