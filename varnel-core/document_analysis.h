// Document analysis: the entry of statement analysis for one document. The rows of all its
// pages, in page order, become the accounts the user reviews and exports:
//  - a bank statement gives one Account per account number and statement period, each parsed
//    by parse_statement_lines; an account number starts an account only on a row that is not
//    itself a transaction (a row starting with a date and holding an amount);
//  - an invoice or receipt (no account gives a transaction, and the rows use invoice words)
//    gives one unlabelled Account of doc_type "invoice" whose line items are checked against
//    the printed subtotal and total;
//  - anything else gives one unlabelled Account parsed from all rows, maybe without
//    transactions.
//
// Pure function: the rows are only read; no I/O, no global state, no threads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varnel-core/records.h"

namespace varnel {

// Never returns an empty list. An empty `rows` gives one unlabelled account whose statement
// has no transactions (and the tie-out's "balance not found" warning).
std::vector<Account> analyze_document_text(std::span<const Row> rows);

// The rows read as an invoice or receipt: every row with an amount is a line item, tax,
// discount, subtotal or total; all transactions carry the document's first complete date.
// Exposed for tests; analyze_document_text decides when a document is an invoice.
Statement analyze_invoice(std::span<const Row> rows);

// The description of a line item whose amount stands in cell `amount_index`: the longest
// text cell to its left (at least 3 bytes, not an amount, not only digits), with amount
// tokens removed. Nothing when no cell qualifies.
std::optional<std::string> line_item_description(std::span<const std::string> cells,
                                                 std::size_t amount_index);

}  // namespace varnel
