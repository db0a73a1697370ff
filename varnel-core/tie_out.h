// Balance checks of one statement: the printed running balances, the tie-out of
// opening + sum of amounts against closing, and the inference of signs that a statement's
// layout left open. Each operation changes one Statement in place; no state, no threads.
//
// Every finding lands in the statement's `recon` and, as a sentence the user reads, in its
// `warnings`. Amounts are signed 64-bit cents; sums and differences are formed in 128 bits, so
// no input makes them overflow.
#pragma once

#include <span>

#include "varnel-core/records.h"

namespace varnel {

// Walks the printed running balances from the opening balance (or, without one, from the
// first printed balance). A row whose balance moves by exactly its amount is confirmed; one
// whose balance moves by exactly minus its amount gets that sign. Both become sign-certain,
// whatever their certainty was: a printed balance outranks every other source of a sign.
// Rows without a balance carry the running balance forward. Sets balance_rows_checked (rows
// compared) and balance_rows_ok (rows confirmed or corrected).
void check_running_balances(Statement& statement);

// Whether the printed balances of `rows` run from the last row upwards (a table printed newest
// first): more pairs of neighbouring rows that both print a balance differ by the upper row's
// amount than by the lower row's. False on a tie and when no pair decides.
bool runs_newest_first(std::span<const Transaction> rows);

// The signs of the rows between two printed balances (the opening balance, or a row's, and the
// next row's), in document order: when exactly one choice of signs for the uncertain rows of
// the stretch (the later balance's row among them; at most 12 of them) carries the first
// balance to the second, the rows take those signs and become sign-certain. A stretch with
// no choice, or several, is left as it is. The walk of check_running_balances confirms a
// one-row stretch alike; this settles the rows of a statement that prints a balance only at
// the end of each day.
void settle_signs_between_balances(Statement& statement);

// settle_signs_between_balances and check_running_balances in the order the money moved: a
// statement whose balances run newest first is walked from its last row upwards; the rows keep
// their order.
void check_running_balances_in_time_order(Statement& statement);

// Sets sum_cents and ties opening + sum out against closing. When that fails, tries flipping
// every uncertain row, then searches for the one set of uncertain rows whose flip ties out;
// only a unique set is applied. Appends at most one warning (none on a direct tie-out).
// Without an opening or a closing balance only sum_cents and the warning change.
void reconcile_statement(Statement& statement);

// The second pass after the printed debit and credit columns were read: each uncertain row
// takes the sign of the first unused certain hint with the same date text and the same
// absolute amount; then every warning but one on dates printed both ways round, and one naming
// unconfirmed rows without a date (kUnprovedDatelessRows) while the statement still does not
// tie out, is dropped and the balance walk and the tie-out run again. Of a hint only date, amount_cents and
// sign_certain are read.
void finish_statement(Statement& statement, std::span<const Transaction> hints);

}  // namespace varnel
