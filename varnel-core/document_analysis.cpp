#include "varnel-core/document_analysis.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "varnel-core/dates.h"
#include "varnel-core/money.h"
#include "varnel-core/statement_parser.h"
#include "varnel-core/text.h"

namespace varnel {
namespace {

constexpr std::string_view kOpeningPhrases[] = {"beginning balance", "opening balance",
                                                "balance forward", "previous balance",
                                                "starting balance"};
constexpr std::string_view kClosingPhrases[] = {"ending balance", "closing balance",
                                                "new balance"};
constexpr std::string_view kInvoiceKeywords[] = {"invoice",   "receipt",  "bill to",
                                                 "sold to",   "amount due", "total due",
                                                 "subtotal",  "sales tax", "qty",
                                                 "unit price"};
constexpr std::string_view kSubtotalPhrases[] = {"subtotal", "sub-total", "sub total"};
constexpr std::string_view kTaxPhrases[] = {"tax", "vat", "gst"};
constexpr std::string_view kTotalPhrases[] = {"total", "amount due", "balance due"};

// An account number shorter than this is a page number, a count or a "last 4" note.
constexpr std::size_t kMinLabelDigits = 3;
// A line item's description is a word, not a stray mark or a unit.
constexpr std::size_t kMinItemDescriptionBytes = 3;

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&phrases)[N]) {
  return std::any_of(std::begin(phrases), std::end(phrases), [&](std::string_view phrase) {
    return text.find(phrase) != std::string_view::npos;
  });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t absolute(std::int64_t cents) { return cents < 0 ? -cents : cents; }

std::string row_text(const Row& row) {
  std::string text;
  for (std::size_t index = 0; index < row.cells.size(); ++index) {
    if (index > 0) text += ' ';
    text += row.cells[index];
  }
  return text;
}

// The account number announced by a row, as printed (digits and '-'), if any.
std::optional<std::string> account_label(std::string_view text, std::string_view lower) {
  std::size_t at = lower.find("account number");
  if (at == std::string_view::npos) at = lower.find("account #");
  if (at == std::string_view::npos) return std::nullopt;
  while (at < text.size() && !is_digit(text[at])) ++at;
  std::size_t end = at;
  while (end < text.size() && (is_digit(text[end]) || text[end] == '-')) ++end;
  std::string_view run = text.substr(at, end - at);
  while (!run.empty() && run.back() == '-') run.remove_suffix(1);
  if (static_cast<std::size_t>(std::count_if(run.begin(), run.end(), is_digit)) <
      kMinLabelDigits)
    return std::nullopt;
  return std::string(run);
}

struct RowGroup {
  std::optional<std::string> label;
  std::vector<std::size_t> rows;
};

// Splits one account's rows where a statement period ends and the next begins: an opening
// balance after a closing balance, with transaction rows since the last split.
std::vector<std::vector<std::size_t>> statement_periods(std::span<const Row> rows,
                                                        const std::vector<std::string>& texts,
                                                        const std::vector<std::string>& lowers,
                                                        const std::vector<std::size_t>& group) {
  YearTable years{};
  for (const std::size_t index : group) record_years(years, texts[index]);

  std::vector<std::vector<std::size_t>> periods;
  std::vector<std::size_t> current;
  std::size_t transaction_rows = 0;
  bool closing_seen = false;
  for (const std::size_t index : group) {
    const std::string& lower = lowers[index];
    if (contains_any(lower, kOpeningPhrases) && transaction_rows > 0 && closing_seen) {
      periods.push_back(std::move(current));
      current.clear();
      transaction_rows = 0;
      closing_seen = false;
    }
    if (contains_any(lower, kClosingPhrases)) closing_seen = true;
    const auto& cells = rows[index].cells;
    // Period detection reads in point mode whatever the document's separator: it only asks
    // whether a cell is an amount at all, and both modes agree on that for usual amounts.
    if (!cells.empty() && split_leading_date(cells.front(), years) &&
        std::any_of(cells.begin(), cells.end(),
                    [](const std::string& cell) { return parse_amount_cents(cell, false); }))
      ++transaction_rows;
    current.push_back(index);
  }
  if (!current.empty()) periods.push_back(std::move(current));
  return periods;
}

std::vector<Row> pick(std::span<const Row> rows, const std::vector<std::size_t>& indices) {
  std::vector<Row> picked;
  picked.reserve(indices.size());
  for (const std::size_t index : indices) picked.push_back(rows[index]);
  return picked;
}

}  // namespace

std::optional<std::string> line_item_description(std::span<const std::string> cells,
                                                 std::size_t amount_index) {
  if (amount_index == 0) return std::nullopt;
  const auto qualifies = [](const std::string& cell) {
    const std::string_view trimmed = trim(cell);
    return trimmed.size() >= kMinItemDescriptionBytes && !parse_amount_cents(cell, false) &&
           !std::all_of(trimmed.begin(), trimmed.end(), is_digit);
  };
  const std::string* chosen = nullptr;
  for (std::size_t index = 0; index < amount_index && index < cells.size(); ++index)
    if (qualifies(cells[index]) && (!chosen || cells[index].size() >= chosen->size()))
      chosen = &cells[index];
  if (!chosen) return std::nullopt;

  std::string description;
  for (const auto token : split_white_space(*chosen)) {
    if (parse_amount_cents(token, false)) continue;
    if (!description.empty()) description += ' ';
    description += token;
  }
  if (description.empty()) return std::nullopt;
  return description;
}

Statement analyze_invoice(std::span<const Row> rows) {
  std::vector<std::string_view> tokens;
  for (const auto& row : rows)
    for (const auto& cell : row.cells)
      for (const auto token : split_white_space(cell)) tokens.push_back(token);
  const bool decimal_comma = decimal_comma_vote(std::span<const std::string_view>(tokens));

  std::string date;
  for (const auto& row : rows) {
    const auto dates = parse_date_parts(row_text(row));
    if (!dates.empty()) {
      date = date_text(dates.front().year, dates.front().month, dates.front().day);
      break;
    }
  }

  Statement statement;
  statement.doc_type = "invoice";
  std::optional<std::int64_t> subtotal;
  for (const auto& row : rows) {
    std::optional<std::size_t> amount_index;
    std::int64_t amount = 0;
    for (std::size_t index = 0; index < row.cells.size(); ++index) {
      if (const auto value = parse_amount_cents(row.cells[index], decimal_comma)) {
        amount_index = index;
        amount = *value;
      }
    }
    if (!amount_index) continue;

    const std::string lower = ascii_lower(row_text(row));
    const auto description = line_item_description(row.cells, *amount_index);
    Transaction transaction;
    if (contains_any(lower, kSubtotalPhrases)) {
      subtotal = amount;
      continue;
    } else if (contains_any(lower, kTaxPhrases)) {
      transaction.amount_cents = absolute(amount);
      transaction.description = description.value_or("Tax");
    } else if (contains_any(lower, kTotalPhrases)) {
      statement.recon.closing_cents = amount;
      continue;
    } else if (lower.find("discount") != std::string::npos) {
      transaction.amount_cents = -absolute(amount);
      transaction.description = description.value_or("Discount");
    } else {
      if (!description) continue;
      transaction.amount_cents = amount;  // a credit line printed negative stays negative
      transaction.description = *description;
    }
    transaction.date = date;
    transaction.sign_certain = true;
    statement.transactions.push_back(std::move(transaction));
  }

  // Line items are bounded amounts, so their sum stays far inside 64 bits in any real
  // document; it is formed in 128 bits so that even a forged one cannot overflow.
  __int128 sum = 0;
  __int128 pre_tax = 0;
  for (const auto& transaction : statement.transactions) {
    sum += transaction.amount_cents;
    if (!contains_any(ascii_lower(transaction.description), kTaxPhrases))
      pre_tax += transaction.amount_cents;
  }
  const auto narrow = [](__int128 value) {
    constexpr __int128 low = std::numeric_limits<std::int64_t>::min();
    constexpr __int128 high = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp(value, low, high));
  };
  statement.recon.sum_cents = narrow(sum);

  if (const auto total = statement.recon.closing_cents) {
    statement.recon.ties_out = sum == *total;
    if (sum != *total)
      statement.warnings.push_back("line items add up to " + format_cents(narrow(sum)) +
                                   " but the printed total is " + format_cents(*total));
  } else {
    statement.warnings.push_back(
        "no total found on this document; the line items were not verified");
  }
  if (subtotal && !statement.transactions.empty() && pre_tax != *subtotal)
    statement.warnings.push_back("items before tax add up to " + format_cents(narrow(pre_tax)) +
                                 " but the printed subtotal is " + format_cents(*subtotal));
  return statement;
}

std::vector<Account> analyze_document_text(std::span<const Row> rows) {
  std::vector<std::string> texts;
  std::vector<std::string> lowers;
  texts.reserve(rows.size());
  lowers.reserve(rows.size());
  for (const auto& row : rows) {
    texts.push_back(row_text(row));
    lowers.push_back(ascii_lower(texts.back()));
  }

  // Rows belong to the account number printed last above them; an account printed again on
  // a later page takes its rows back into its own group.
  std::vector<RowGroup> groups;
  std::optional<std::string> label;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (auto found = account_label(texts[index], lowers[index])) label = std::move(found);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const RowGroup& candidate) { return candidate.label == label; });
    if (group == groups.end()) {
      groups.push_back({label, {}});
      group = groups.end() - 1;
    }
    group->rows.push_back(index);
  }
  // The rows above the first account number (statement period, summary, opening balance)
  // belong to the first account.
  if (groups.size() >= 2 && !groups.front().label) {
    auto& second = groups[1].rows;
    second.insert(second.begin(), groups.front().rows.begin(), groups.front().rows.end());
    groups.erase(groups.begin());
  }

  std::vector<Account> accounts;
  for (const auto& group : groups) {
    for (const auto& period : statement_periods(rows, texts, lowers, group.rows)) {
      const std::vector<Row> period_rows = pick(rows, period);
      accounts.push_back({group.label, parse_statement_lines(period_rows, {})});
    }
  }
  if (std::any_of(accounts.begin(), accounts.end(),
                  [](const Account& account) { return !account.statement.transactions.empty(); })) {
    std::erase_if(accounts,
                  [](const Account& account) { return account.statement.transactions.empty(); });
    return accounts;
  }

  std::size_t keywords = 0;
  for (const auto& lower : lowers)
    for (const auto keyword : kInvoiceKeywords)
      if (lower.find(keyword) != std::string::npos) ++keywords;
  if (keywords > 1) {
    Statement invoice = analyze_invoice(rows);
    if (!invoice.transactions.empty()) return {Account{std::nullopt, std::move(invoice)}};
  }
  return {Account{std::nullopt, parse_statement_lines(rows, {})}};
}

}  // namespace varnel
