// Rows printed without a date of their own: which of them are transactions. A statement that
// prints each day's date once leaves the day's later rows without one, and so are the lines
// around its table that move no money (a balance due, a minimum payment, a totals line, the
// card number and amounts of a payment slip). No list of words tells them apart, since a payee
// may be called anything ("TOTAL FITNESS"); the statement's own figures do:
//  - a row that prints its own running balance is a transaction exactly when its amount, of
//    either sign, carries the balance above it to that balance;
//  - a row without a balance of its own, between two printed balances (a row's, or the closing
//    balance), is a transaction when the balances tie only with it, and none when they tie only
//    without it;
//  - then a row is none when the statement ties out (opening + sum = closing) only without it,
//    and a transaction when only with it; where too many signs are open for that search, a row
//    is none when the statement ties out without the undecided rows, its signs as read or all
//    uncertain ones turned, and the row cannot net to zero with some of the others;
//  - then a line whose figure is the balance reached just above it states that balance;
//  - last, a line whose amount is the sum of the rows it closes (since the statement, its table
//    or the last dropped line began, or since the day above began) is a totals line.
// What none of these decides stays a transaction, unproved.
//
// A statement printed newest first carries its balances upwards (runs_newest_first); "above" is
// then the row below.
//
// Pure functions: no state, no I/O, no threads. Sums are formed in 128 bits.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "varnel-core/records.h"

namespace varnel {

// How the warning begins that names the rows kept unproved on a statement that does not tie
// out; it stays while the statement is checked again and still does not.
inline constexpr std::string_view kUnprovedDatelessRows =
    "rows printed without a date took the date above them, and no balance confirms them: ";

enum class DatelessVerdict { Transaction, NotATransaction, Unproved };

// `rows` are the statement's transactions as read, in document order, dateless rows included
// (a dateless row already carries the date above it); `dateless` the positions in `rows` of
// the rows printed without a date, ascending; `table_starts` the positions of the first rows
// read under each header row, ascending; `recon` gives the printed opening and closing
// balances. An amount's sign is taken as printed when sign_certain, else either sign. Returns
// one verdict per entry of `dateless`. Searches over signs stop at 4,096 distinct sums: beyond
// that a rule decides nothing.
std::vector<DatelessVerdict> settle_dateless_rows(std::span<const Transaction> rows,
                                                  std::span<const std::size_t> dateless,
                                                  std::span<const std::size_t> table_starts,
                                                  const Reconciliation& recon);

}  // namespace varnel
