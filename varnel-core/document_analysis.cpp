#include "varnel-core/document_analysis.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "varnel-core/date_reading.h"
#include "varnel-core/dates.h"
#include "varnel-core/money.h"
#include "varnel-core/row_text.h"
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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t absolute(std::int64_t cents) { return cents < 0 ? -cents : cents; }

// The account number announced by a row, as printed (digits and '-', which lower-casing
// leaves as they are), if any, from the row's lower-cased text.
std::optional<std::string> account_label(std::string_view lower) {
  const std::string_view text = lower;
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

// A row that starts with a date and holds an amount. Amounts are read with a decimal point
// whatever the document's separator (see reads_as_money): this only asks whether a cell is an
// amount at all.
bool is_transaction_row(const Row& row, const YearTable& years) {
  const auto& cells = row.cells;
  return !cells.empty() && split_leading_date(cells.front(), years) &&
         std::any_of(cells.begin(), cells.end(),
                     [](const std::string& cell) { return reads_as_money_cell(cell); });
}

// A row above a statement's table: before its header row and before its first transaction.
bool is_heading_row(const Row& row, const YearTable& years) {
  return !is_header_row(row) && !is_transaction_row(row, years);
}

struct RowGroup {
  std::optional<std::string> label;
  std::vector<std::size_t> rows;
};

// Splits one account's rows where a statement period ends and the next begins: an opening
// balance after a closing balance, with transaction rows since the last split.
std::vector<std::vector<std::size_t>> statement_periods(
    std::span<const Row> rows, const std::vector<std::string>& lowers,
    const std::vector<std::vector<DateParts>>& dates, const std::vector<std::size_t>& group,
    DateOrder slash_order) {
  YearTable years{};
  years.slash_order = slash_order;
  for (const std::size_t index : group) record_date_parts(years, dates[index]);

  // Whether the current period holds a transaction row only matters at an opening balance
  // after a closing one, so rows are tested then, each at most once: most statements print
  // their opening balance before any closing balance and never need the test.
  std::vector<std::vector<std::size_t>> periods;
  std::vector<std::size_t> current;
  bool has_transaction = false;  // among the current period's rows before `tested`
  std::size_t tested = 0;        // position in `group` up to which rows were tested
  bool closing_seen = false;
  for (std::size_t position = 0; position < group.size(); ++position) {
    const std::size_t index = group[position];
    const std::string& lower = lowers[index];
    // A header naming its balance column ("New balance") is no balance line.
    const auto balance_line = [&](const auto& phrases) {
      return contains_any(lower, phrases) && !is_header_row(rows[index]);
    };
    if (closing_seen && balance_line(kOpeningPhrases)) {
      for (; !has_transaction && tested < position; ++tested)
        has_transaction = is_transaction_row(rows[group[tested]], years);
      if (has_transaction) {
        periods.push_back(std::move(current));
        current.clear();
        has_transaction = false;
        tested = position;
        closing_seen = false;
      }
    }
    if (balance_line(kClosingPhrases)) closing_seen = true;
    current.push_back(index);
  }
  if (!current.empty()) periods.push_back(std::move(current));
  return periods;
}

// The statement of one period. Its rows are usually one stretch of the document and are
// read in place; an account whose rows are spread over the document gets them copied.
// A period that prints no complete date of its own (a second period whose heading stayed with
// the first, an account listed without a period line) takes its years from the whole document,
// and for the months of the last line naming a statement's dates before it, from that line:
// otherwise every date of it would come out in year 0000 although the document prints the
// year. Only the years are taken; which months the period itself has seen stays its own.
Statement parse_period(std::span<const Row> rows, const std::vector<std::string>& lowers,
                       const std::vector<std::vector<DateParts>>& dates,
                       const std::vector<std::size_t>& date_lines,
                       const std::vector<std::size_t>& period, const YearTable& document_years,
                       SlashOrderEvidence* evidence) {
  YearTable years{};
  years.slash_order = document_years.slash_order;
  years.order_settled = document_years.order_settled;
  for (const std::size_t index : period) record_date_parts(years, dates[index]);
  for (const std::size_t index : period) {
    if (!is_heading_row(rows[index], years)) break;
    if (!dates[index].empty() && names_own_dates(lowers[index]))
      record_date_parts(years, dates[index]);
  }
  if (years.years[13] == 0) {
    years.years = document_years.years;
    // The heading of a period often stays with the period before it, above this one's opening
    // balance: the last line naming a statement's dates before the period speaks for it.
    const auto after = std::upper_bound(date_lines.begin(), date_lines.end(), period.front());
    if (after != date_lines.begin()) {
      YearTable heading{};
      heading.slash_order = years.slash_order;
      record_date_parts(heading, dates[*std::prev(after)]);
      for (std::uint32_t month = 1; month <= 12; ++month)
        if (heading.years[month] != 0) years.years[month] = heading.years[month];
    }
  }
  if (period.back() - period.front() + 1 == period.size())
    return parse_statement_lines(rows.subspan(period.front(), period.size()), {}, years, evidence);
  std::vector<Row> picked;
  picked.reserve(period.size());
  for (const std::size_t index : period) picked.push_back(rows[index]);
  return parse_statement_lines(picked, {}, years, evidence);
}

}  // namespace

std::optional<std::string> line_item_description(std::span<const std::string> cells,
                                                 std::size_t amount_index) {
  if (amount_index == 0) return std::nullopt;
  const auto qualifies = [](const std::string& cell) {
    const std::string_view trimmed = trim(cell);
    return trimmed.size() >= kMinItemDescriptionBytes && !reads_as_money_cell(cell) &&
           !std::all_of(trimmed.begin(), trimmed.end(), is_digit);
  };
  const std::string* chosen = nullptr;
  for (std::size_t index = 0; index < amount_index && index < cells.size(); ++index)
    if (qualifies(cells[index]) && (!chosen || cells[index].size() >= chosen->size()))
      chosen = &cells[index];
  if (!chosen) return std::nullopt;

  std::string description;
  for (const auto token : split_white_space(*chosen)) {
    if (reads_as_money_cell(token)) continue;
    if (!description.empty()) description += ' ';
    description += token;
  }
  if (description.empty()) return std::nullopt;
  return description;
}

Statement analyze_invoice(std::span<const Row> rows) {
  const bool decimal_comma = decimal_comma_vote_of_rows(rows);

  std::vector<std::string> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) texts.push_back(row_text(row));
  // An invoice prints its dates in its heading (invoice date, due date), not at the start of
  // dated rows: every slash date of it votes.
  const DateOrder slash_order = slash_order_of(texts);

  std::string date;
  for (const auto& text : texts) {
    const auto dates = parse_date_parts(text, slash_order);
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
  // The lower-cased text of every row. The date finder reads month names in any case, so it
  // reads these as well.
  std::vector<std::string> lowers;
  // The complete dates of every row, found once for all the year tables made below.
  std::vector<std::vector<DateParts>> dates(rows.size());
  lowers.reserve(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    std::string& lower = lowers.emplace_back(row_text(rows[index]));
    for (char& c : lower) c = ascii_lower(c);
  }
  // The complete dates of the rows and the document's year table, read in one order of day
  // and month. A document prints them in one order throughout; which one, the transaction
  // dates of all its statements decide after a first reading in the likely order.
  YearTable document_years{};
  const auto find_dates = [&](DateOrder order, bool settled) {
    for (std::size_t index = 0; index < rows.size(); ++index)
      if (may_hold_complete_date(lowers[index]))
        dates[index] = parse_date_parts(lowers[index], order);
    document_years = YearTable{};
    document_years.slash_order = order;
    document_years.order_settled = settled;
    for (const auto& parts : dates) record_date_parts(document_years, parts);
    for (std::size_t index = 0; index < rows.size() && is_heading_row(rows[index], document_years);
         ++index)
      if (!dates[index].empty() && names_own_dates(lowers[index]))
        record_date_parts(document_years, dates[index]);
    // A document that prints its years only without a complete date (a period 15/12/25 to
    // 14/01/26, a heading Statement for January 2026) still gives its dates printed without a
    // year their years.
    if (document_years.years[13] == 0)
      for (const auto& lower : lowers) record_partial_years(document_years, lower);
  };
  const DateOrder likely = likely_slash_order(rows);
  find_dates(likely, true);

  // Rows belong to the account number printed last above them; an account printed again on
  // a later page takes its rows back into its own group. A transaction row that names an
  // account ("Transfer to Account # 987654") is money moving, not a heading: it stays with the
  // account it is printed in. A group is found by its label through an index, not by a walk
  // over the list, which a reply with thousands of account numbers would make quadratic.
  std::vector<RowGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of_label;
  std::size_t current = 0;
  for (std::size_t index = 0; index < rows.size(); ++index) {
    std::optional<std::string> found = account_label(lowers[index]);
    if (found && !is_transaction_row(rows[index], document_years)) {
      const auto [entry, added] = group_of_label.try_emplace(*found, groups.size());
      if (added) groups.push_back({std::move(found), {}});
      current = entry->second;
    } else if (groups.empty()) {
      groups.push_back({std::nullopt, {}});  // the rows above the first account number
    }
    groups[current].rows.push_back(index);
  }
  // The rows above the first account number (statement period, summary, opening balance)
  // belong to the first account.
  if (groups.size() >= 2 && !groups.front().label) {
    auto& second = groups[1].rows;
    second.insert(second.begin(), groups.front().rows.begin(), groups.front().rows.end());
    groups.erase(groups.begin());
  }

  // Where a statement period begins does not depend on the order of day and month: a row
  // starts with a date in either order or in neither.
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> periods;  // group, rows
  for (std::size_t group = 0; group < groups.size(); ++group)
    for (auto& period :
         statement_periods(rows, lowers, dates, groups[group].rows, likely))
      periods.emplace_back(group, std::move(period));
  // The rows, in document order, that name a statement's dates and print complete ones.
  std::vector<std::size_t> date_lines;
  std::vector<Account> accounts;
  // One account per period, each with the evidence of its own rows: a date warning speaks only
  // of the account whose rows it concerns.
  std::vector<SlashOrderEvidence> evidence;
  const DateReading reading = read_in_proved_order(
      likely, evidence,
      [&](DateOrder order, bool settled, std::vector<SlashOrderEvidence>& collect) {
        if (order != likely || !settled) find_dates(order, settled);
        date_lines.clear();
        for (std::size_t index = 0; index < rows.size(); ++index)
          if (!dates[index].empty() && names_own_dates(lowers[index])) date_lines.push_back(index);
        accounts.clear();
        collect.reserve(periods.size());
        for (const auto& [group, period] : periods)
          accounts.push_back({groups[group].label,
                              parse_period(rows, lowers, dates, date_lines, period,
                                           document_years, &collect.emplace_back())});
      });
  if (std::any_of(accounts.begin(), accounts.end(),
                  [](const Account& account) { return !account.statement.transactions.empty(); })) {
    for (std::size_t index = 0; index < accounts.size(); ++index)
      add_date_warning(accounts[index].statement, 0, evidence[index], reading.decision);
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
