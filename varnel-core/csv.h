// CSV text of a statement's transactions, as stored in the extraction result, saved by the
// export command and returned by the MCP tool.
#pragma once

#include <span>
#include <string>

#include "varnel-core/records.h"

namespace varnel {

// Header "Date,Description,Amount" (plus ",Balance" when any transaction has a balance), then
// one line per transaction in order: the date and the description as text cells, the amount as
// format_cents and, in the four-column form, the balance or nothing. A text cell is written as
// stored, except that one starting with "=", "+", "-", "@", a tab or a carriage return gets an
// apostrophe in front (so that no spreadsheet evaluates it as a formula), and one holding a
// comma, a double quote, a line feed or a carriage return is quoted with its quotes doubled.
// Amounts are never changed. Every line ends with "\n" (no "\r"), no byte-order mark. Cannot
// fail.
std::string write_csv(std::span<const Transaction> transactions);

}  // namespace varnel
