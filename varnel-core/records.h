// The records every part of statement analysis shares: transactions, the tie-out, one
// account's statement, and positioned words and table rows on their way to becoming one.
// Plain values: they own their texts and lists and hold no pointers to each other.
// Money is signed 64-bit cents throughout; dates are "YYYY-MM-DD" texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel {

// One booked statement line, or one invoice line item.
struct Transaction {
  std::string date;  // YYYY-MM-DD; a decoded date is not validated
  std::string description;
  std::int64_t amount_cents = 0;  // negative is money out
  std::optional<std::int64_t> balance_cents;  // running balance printed on the row
  bool sign_certain = false;  // false while the sign is a guess the tie-out may flip

  bool operator==(const Transaction&) const = default;
};

// The tie-out of one statement (for an invoice: its items against the printed total).
struct Reconciliation {
  std::optional<std::int64_t> opening_cents;
  std::optional<std::int64_t> closing_cents;  // for an invoice, the printed total
  std::int64_t sum_cents = 0;
  std::optional<bool> ties_out;  // absent when there was nothing to tie out against
  std::uint32_t balance_rows_checked = 0;
  std::uint32_t balance_rows_ok = 0;

  bool operator==(const Reconciliation&) const = default;
};

struct Statement {
  std::vector<Transaction> transactions;  // in document order
  Reconciliation recon;
  std::vector<std::string> warnings;  // shown to the user, in the order they were added
  std::string doc_type;  // "statement" or "invoice"

  bool operator==(const Statement&) const = default;
};

// One account found in a document; the label is the account number as printed.
struct Account {
  std::optional<std::string> label;
  Statement statement;

  bool operator==(const Account&) const = default;
};

// A positioned piece of text on one page: points for a PDF text layer, pixels for a page image.
// y grows downward. Only words of the same page are ever compared.
struct Word {
  std::string text;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  bool operator==(const Word&) const = default;
};

// One table row: its cell texts in order; a cell may be empty.
struct Row {
  std::vector<std::string> cells;

  bool operator==(const Row&) const = default;
};

}  // namespace varnel
