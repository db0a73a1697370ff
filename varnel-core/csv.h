// CSV text of a statement's transactions, as stored in the extraction result, saved by the
// export command and returned by the MCP tool.
#pragma once

#include <span>
#include <string>

#include "varnel-core/records.h"

namespace varnel {

// Header "Date,Description,Amount" (plus ",Balance" when any transaction has a balance), then
// one line per transaction in order: the date as stored, the description (quoted with doubled
// quotes when it holds a comma, a double quote or a line feed), the amount as format_cents
// and, in the four-column form, the balance or nothing. Every line ends with "\n" (no "\r"),
// no byte-order mark. Cannot fail.
std::string write_csv(std::span<const Transaction> transactions);

}  // namespace varnel
