// The JSON form in which statements travel: inside the extraction result to the web UI, back
// from the web UI to the export command, and to the MCP tool.
//
// Written form: objects with every key present, keys in ascending byte order (nlohmann::json
// keeps them sorted), absent optionals as null, integers without fraction or exponent:
//   Transaction     {amountCents, balanceCents, date, description, signCertain}
//   Reconciliation  {balanceRowsChecked, balanceRowsOk, closingCents, openingCents, sumCents,
//                    tiesOut}
//   Statement       {docType, recon, transactions, warnings}
//   Account         {csv, label, statement}
//
// Accepted form is wider: keys in any order, unknown keys ignored, missing Statement and
// Reconciliation fields take the default record's values, and records may be given as arrays
// in declared field order (Statement: transactions, recon, warnings, docType; Reconciliation:
// openingCents, closingCents, sumCents, tiesOut, balanceRowsChecked, balanceRowsOk;
// Transaction: exactly date, description, amountCents, balanceCents, signCertain). In a
// Transaction object date, description, amountCents and signCertain are required;
// balanceCents may be absent or null.
//
// Decoding stops at the first fault and returns its text, without line or column, e.g.
//   "invalid type: floating point `12.5`, expected i64"
//   "invalid value: integer `-1`, expected u32"
//   "invalid type: null, expected struct Reconciliation"
//   "missing field `amountCents`"
//   "invalid length 4, expected struct Transaction with 5 elements"
//   "invalid length 5, expected fewer elements in array"
// Found values read: null, boolean `true`, integer `5`, floating point `12.5`,
// string "text" (with backslash escapes), sequence, map. Integer types are named i64 (signed
// 64-bit) and u32 (unsigned 32-bit).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "varnel-core/records.h"
#include "varnel-core/strict_json.h"

namespace varnel {

// A Statement from a JSON object or array (see above); any other value is refused with
// "invalid type: {found}, expected struct Statement".
std::expected<Statement, std::string> deserialize_statement(const nlohmann::json& value);

// The same for a value read from text by StrictJson, which can tell a key given twice: a field of
// the statement, of a transaction or of the reconciliation given twice fails with
// "duplicate field `{}`" (checked before the other faults); a repeated unknown key is ignored.
std::expected<Statement, std::string> deserialize_statement(const StrictJsonRef& value);

// The `transactions` member: an array of Transaction objects or 5-element arrays.
std::expected<std::vector<Transaction>, std::string> deserialize_transactions(
    const nlohmann::json& value);

// The `recon` member: a Reconciliation object or array (null is refused).
std::expected<Reconciliation, std::string> deserialize_reconciliation(
    const nlohmann::json& value);

// The written form of a statement. deserialize_statement of the result gives back an equal
// Statement.
nlohmann::json statement_to_json(const Statement& statement);

// One {csv, label, statement} object per account, in order; csv is write_csv of the
// statement's transactions. The caller puts them into a JSON array.
std::vector<nlohmann::json> accounts_to_json(std::span<const Account> accounts);

}  // namespace varnel
