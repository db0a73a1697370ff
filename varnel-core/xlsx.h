// XLSX export: one statement as an Excel workbook with a single sheet, "Transactions": the
// transaction table on the left (date, description, amount and, when any row printed one, the
// running balance) and a short tie-out summary to its right.
//
// Built on libxlsxwriter. The Debian version (1.1.4) can only save a workbook to a named file,
// so `write_xlsx` saves into a private temporary folder (owner-only, unique name), reads the
// file back and removes the folder before it returns; the caller gets bytes and writes the
// user's file itself, only on success. Thread-compatible: calls on different threads share
// nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "varnel-core/records.h"

namespace varnel {

// The workbook file for `statement`. Reads the transactions and `recon`'s opening, sum, closing
// and tie-out; money cells are numbers (cents / 100) shown as "#,##0.00;[Red]-#,##0.00".
// Fails with libxlsxwriter's own error text, unchanged, when it refuses a cell or the save:
// among others a text longer than 32,767 characters ("String exceeds Excel's limit of 32,767
// characters.") and more transactions than a sheet has rows ("Worksheet row or column index
// out of range."). Fails with its own text when the temporary folder cannot be made or read.
std::expected<std::vector<std::uint8_t>, std::string> write_xlsx(const Statement& statement);

}  // namespace varnel
