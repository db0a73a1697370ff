#include "varnel-core/csv.h"

#include <algorithm>

#include "varnel-core/money.h"

namespace varnel {
namespace {

void append_description(std::string& out, std::string_view description) {
  // A carriage return alone is left unquoted: readers split records at line feeds only.
  if (description.find_first_of(",\"\n") == std::string_view::npos) {
    out += description;
    return;
  }
  out += '"';
  for (char c : description) {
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
    out += transaction.date;
    out += ',';
    append_description(out, transaction.description);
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
