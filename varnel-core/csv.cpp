#include "varnel-core/csv.h"

#include <algorithm>

#include "varnel-core/money.h"

namespace varnel {
namespace {

// Spreadsheets evaluate a cell that starts with one of these as a formula when they open a CSV
// file (a tab or carriage return in front is skipped by some of them first), so a description
// such as =HYPERLINK("http://...","CLICK") from a hostile document would become a live link or
// command. Such a cell gets an apostrophe in front, which they show as text.
constexpr std::string_view kFormulaStarts = "=+-@\t\r";

// One text cell: neutralised as above, and quoted, with doubled quotes, when it holds a comma,
// a double quote, a line feed or a carriage return; spreadsheets end a row at a carriage return
// as well, and a cell starting after one would be read as a formula again.
void append_text_cell(std::string& out, std::string_view text) {
  const bool formula = !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos;
  const std::string_view prefix = formula ? "'" : "";
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
    out += prefix;
    out += text;
    return;
  }
  out += '"';
  out += prefix;
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string write_csv(std::span<const Transaction> transactions) {
  const bool with_balance = std::any_of(transactions.begin(), transactions.end(),
                                        [](const Transaction& t) { return t.balance_cents; });
  std::string out = with_balance ? "Date,Description,Amount,Balance\n" : "Date,Description,Amount\n";
  for (const Transaction& transaction : transactions) {
    // A date is only ever digits and dashes, but the rule costs nothing and keeps a date that
    // is not one from starting a row or a formula of its own.
    append_text_cell(out, transaction.date);
    out += ',';
    append_text_cell(out, transaction.description);
    out += ',';
    out += format_cents(transaction.amount_cents);
    if (with_balance) {
      out += ',';
      if (transaction.balance_cents) out += format_cents(*transaction.balance_cents);
    }
    out += '\n';
  }
  return out;
}

}  // namespace varnel
