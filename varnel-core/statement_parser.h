// The statement line parser: the table rows of one bank account's statement into that
// account's Statement, with signed transactions, the printed opening and closing balances, the
// running-balance check and the tie-out.
//
// Rows arrive as plain cell texts from text-layer pages and recognised page images alike; the
// parser knows nothing of a bank's layout beforehand. It reads row by row with a small state
// that the rows themselves set: the column layout of the last header row, the sign of the last
// section title (Deposits and Additions, Checks Paid), and whether a summary block is being
// skipped, and the date of the last transaction, which rows of a statement that prints each
// day's date once take (also over a page break: a header row repeating the layout keeps it; a
// closing balance read below the transactions ends the table, and no row below it takes a date
// until the next header row or opening balance). Whether such a row is a transaction the
// statement's figures decide once all rows are read (settle_dateless_rows): the rows they show
// are none are dropped, and a statement that does not tie out names the rows nothing confirmed.
// Balance lines: "balance brought forward" opens (below the first transaction it only marks a
// page's top), "balance carried forward" closes unless a line names the closing balance. Signs
// come from the debit or credit column ("Paid out" and "Paid in", "Money out" and "Money in"
// among them), the section, a sign printed with the amount, and last from the printed running
// balances, walked in the order the money moved (upwards in a table printed newest first), and
// the tie-out. The order of day
// and month in numeric dates is settled after the rows are read, from the transaction dates and
// the lines that print the statement's own dates, and the rows are read again when the first
// reading took the wrong order, or took it as settled when the transaction dates leave it open
// and the months the statement printed in full would turn one of them (YearTable).
//
// Pure function: no I/O, no global state, no threads.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnel-core/dates.h"
#include "varnel-core/records.h"

namespace varnel {

// Parses the rows of one account, in document order. `warnings` are the warnings gathered so
// far; they lead the result's warnings, followed by the parser's own: the date warning of
// date_warning (dates printed both ways round, or read either way round when nothing the
// statement prints proves their order), then the at most one of the tie-out, then, when the
// statement does not tie out, the one naming the rows without a date of their own that no
// figure confirmed (kUnprovedDatelessRows). Rows it cannot read are passed over. doc_type is
// "statement". Numeric dates are read in the order that read_in_proved_order settles from these
// rows.
Statement parse_statement_lines(std::span<const Row> rows, std::vector<std::string> warnings);

// The same, for a caller that has already made the year table of these rows (its slash_order
// chosen, then record_years over the text of each row, in order), so that a long document's
// dates are read only once, and that decides the order itself. The dates of the transactions
// and of its other date columns, the lines on which the statement prints its own dates, and
// where a section starts a new run of rows are added to `evidence` when it is given: the caller
// decides from it (read_in_proved_order). No date warning is added here. A row without a date
// of its own that states a complete date inside the period printed on the rows' lines takes
// that date (date_of_dateless_row).
Statement parse_statement_lines(std::span<const Row> rows, std::vector<std::string> warnings,
                                const YearTable& years, SlashOrderEvidence* evidence = nullptr);

// A first guess at the order of day and month of `rows`, to read them in before the transaction
// dates decide: the order of the first row whose first word (after a weekday name, if any) is a
// numeric date that reads only one way round, else month first. A right guess spares reading
// the rows twice; a wrong one costs only that.
DateOrder likely_slash_order(std::span<const Row> rows);

// Whether a row is a header: no cell reads as an amount (in either decimal mode), and its
// cells name a Date column and an Amount, Debit, Credit or Debit/Credit column. A cell naming a
// balance ("New balance") does not make it a balance line.
bool is_header_row(const Row& row);

// Whether the lower-cased text of a line that is neither a transaction nor a wrapped description is
// one on which a statement prints its own dates: it holds a '/' or '-' or a complete date with the
// month's name, and names a period or the statement, or begins with "from", "to " or "date", or
// holds a range of dates ("01/01/2026 to 31/01/2026", "01/01/2026 - 31/01/2026").
bool names_statement_dates(std::string_view lower);

// Whether the lower-cased `lower` is the text of a totals line: one of its words, trailing ':'
// and '.' removed, is "total", "subtotal" or "sub-total", or one of their plurals ("Page total",
// "Daily totals:"). A payee such as "totalenergies" names no total.
bool names_a_total(std::string_view lower);

// Whether the lower-cased `lower` is the text of a line that states a balance rather than moves
// money: it has the word "balance" (or "balances") followed by no other word, or by one that
// dates or carries it ("Available balance", "Balance at 14/09/2026", "Balance b/f"). A payee
// or fee that names a balance ("balance transfer", "low balance fee") states none.
bool states_a_balance(std::string_view lower);

// Whether one of the words of `text` (split at white space) equals `word` byte for byte.
bool has_word(std::string_view text, std::string_view word);

}  // namespace varnel
