#include "varnel-core/statement_parser.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "varnel-core/date_reading.h"
#include "varnel-core/dateless_rows.h"
#include "varnel-core/dates.h"
#include "varnel-core/money.h"
#include "varnel-core/row_text.h"
#include "varnel-core/text.h"
#include "varnel-core/tie_out.h"

namespace varnel {
namespace {

// What a header cell announces about its column.
enum class ColumnKind {
  DateColumn,
  DescriptionColumn,
  AmountColumn,
  DebitColumn,
  CreditColumn,
  BalanceColumn,
  DebitCreditColumn,
  CheckNumberColumn,
  OtherColumn,
};

// Where a transaction's amount came from; only the column doubt after the last row needs it.
enum class AmountSource { FromDebit, FromCredit, FromPlain };

// A balance brought forward opens the statement, or a page of it; one carried forward closes
// the statement or only its page (kCarriedForward).
constexpr std::string_view kOpeningPhrases[] = {
    "beginning balance", "opening balance", "balance forward", "previous balance",
    "starting balance",  "start balance",   "brought forward"};
constexpr std::string_view kClosingPhrases[] = {"ending balance", "closing balance", "new balance",
                                                "end balance"};
constexpr std::string_view kCarriedForward = "carried forward";
constexpr std::string_view kSummaryPhrases[] = {
    "daily balance",    "balance summary",   "interest charge calculation",
    "interest summary", "fee summary",       "annual percentage rate"};
// Rows that end a skipped summary block: the next table's title.
constexpr std::string_view kTableStarts[] = {"transactions", "checks", "deposits", "withdrawals",
                                             "account activity"};
constexpr std::string_view kDebitWords[] = {"debit", "debits", "withdrawal", "withdrawals"};
constexpr std::string_view kCreditWords[] = {"credit", "credits", "deposit", "deposits"};
constexpr std::string_view kCreditSectionPhrases[] = {"deposit", "addition", "credits"};
constexpr std::string_view kDebitSectionPhrases[] = {"withdrawal", "subtraction", "debits",
                                                     "checks",     "fees",        "purchases",
                                                     "payments"};
// The words of a totals line.
constexpr std::string_view kTotalWords[] = {"total", "totals", "subtotal", "subtotals",
                                            "sub-total", "sub-totals"};
// Page furniture that sits between a transaction and the next one but is no part of either.
constexpr std::string_view kNotContinuations[] = {"member fdic", "continued on", "continued from",
                                                  "1-800-",      "1-888-",       "1-877-"};

// Section titles are short; a longer single-cell line is prose, not a title.
constexpr std::size_t kMaxSectionTitleBytes = 64;
// A wrapped description line is neither a stray mark nor a paragraph.
constexpr std::size_t kMinContinuationBytes = 3;
constexpr std::size_t kMaxContinuationBytes = 89;
// A debit or credit column that alone gives this many amounts, the other none, is more likely
// a misread single amount column than a statement with money flowing one way only.
constexpr std::size_t kColumnDoubtCount = 5;

bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

// Whether the last character of a non-empty `text` is white space. The white space outside
// ASCII is two or three bytes long and starts with a lead byte, which no other character
// contains, so it is found by trying those lengths from the end.
bool ends_with_white_space(std::string_view text) {
  const auto last = static_cast<unsigned char>(text.back());
  if (last < 0x80) return white_space_length_at(text, text.size() - 1) == 1;
  for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length)
    if (white_space_length_at(text, text.size() - length) == length) return true;
  return false;
}

template <std::size_t N>
bool starts_with_any(std::string_view text, const std::string_view (&phrases)[N]) {
  return std::any_of(std::begin(phrases), std::end(phrases),
                     [&](std::string_view phrase) { return text.starts_with(phrase); });
}

template <std::size_t N>
bool has_any_word(std::string_view text, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view word) { return has_word(text, word); });
}

std::int64_t absolute(std::int64_t cents) { return cents < 0 ? -cents : cents; }

ColumnKind column_kind(std::string_view cell) {
  const std::string text = ascii_lower(trim(cell));
  const std::string_view t = text;
  if (t == "date" || t.ends_with(" date") || t.starts_with("date "))
    return ColumnKind::DateColumn;
  // "Paid out" and "Paid in", "Money out" and "Money in" name the two sides as well.
  const bool paid_out = contains(t, "paid out") || contains(t, "money out");
  const bool paid_in = contains(t, "paid in") || contains(t, "money in");
  const bool debit = has_any_word(t, kDebitWords) || paid_out;
  const bool credit = has_any_word(t, kCreditWords) || paid_in;
  if (debit && credit) return ColumnKind::DebitCreditColumn;
  if (t == "check" || t == "number" || t == "check #" || t == "check no" || t == "check no." ||
      t == "check number")
    return ColumnKind::CheckNumberColumn;
  if (contains(t, "description") || t == "memo" || t == "payee" || t == "details" ||
      t == "activity" || t == "transaction")
    return ColumnKind::DescriptionColumn;
  if (has_word(t, "balance")) return ColumnKind::BalanceColumn;
  if (has_word(t, "amount")) return ColumnKind::AmountColumn;
  if (debit) return ColumnKind::DebitColumn;
  if (credit) return ColumnKind::CreditColumn;
  return ColumnKind::OtherColumn;
}

std::optional<std::size_t> first_of_kind(const std::vector<ColumnKind>& layout, ColumnKind kind) {
  const auto found = std::find(layout.begin(), layout.end(), kind);
  if (found == layout.end()) return std::nullopt;
  return static_cast<std::size_t>(found - layout.begin());
}

// Whether a plain amount cell carries its own sign: a minus before or after, a plus after or
// standing apart before the amount ("+ 154,00"), parentheses, or a CR/DR suffix. A '+' run into
// the amount ("+5.00") is how some banks print every amount, so it settles nothing.
bool shows_sign(std::string_view cell) {
  const std::string_view text = trim(cell);
  if (text.empty()) return false;
  if (text.front() == '-' || text.front() == '(' || text.back() == '-' || text.back() == '+')
    return true;
  if (text.front() == '+' && white_space_length_at(text, 1) > 0) return true;
  if (text.size() < 2) return false;
  const char first = ascii_lower(text[text.size() - 2]);
  return (first == 'c' || first == 'd') && ascii_lower(text.back()) == 'r';
}

// What a header row announces: the kind of each of its columns. Nothing when it names no date
// column or no money column. The caller has checked that no cell of the row is an amount.
struct Layout {
  std::vector<ColumnKind> kinds;
  // Narrow tables printed side by side under one long header: `kinds` is then cut to the
  // width of one table, and each row is read as a run of groups of that width.
  bool repeated = false;
};

std::optional<Layout> header_layout(const Row& row) {
  Layout layout;
  std::vector<ColumnKind>& kinds = layout.kinds;
  kinds.reserve(row.cells.size());
  bool has_date = false;
  bool has_money = false;
  for (const auto& cell : row.cells) {
    const ColumnKind kind = column_kind(cell);
    kinds.push_back(kind);
    has_date = has_date || kind == ColumnKind::DateColumn;
    has_money = has_money || kind == ColumnKind::AmountColumn ||
                kind == ColumnKind::DebitColumn || kind == ColumnKind::CreditColumn ||
                kind == ColumnKind::DebitCreditColumn;
  }
  if (!has_date || !has_money) return std::nullopt;

  const std::size_t count = kinds.size();
  if (count >= 4) {
    for (std::size_t period = 2; period <= count / 2; ++period) {
      if (count % period != 0) continue;
      bool repeats = true;
      for (std::size_t index = period; index < count && repeats; ++index)
        repeats = kinds[index] == kinds[index % period];
      if (repeats) {
        kinds.resize(period);
        layout.repeated = true;
        break;
      }
    }
  }
  return layout;
}

// Whether a cell is an amount in either decimal mode: the slash order is decided before the
// document's separator is, and it only asks whether a row holds money at all.
bool is_amount_cell(std::string_view cell) {
  return may_be_amount(cell) &&
         (parse_amount_cents(cell, false).has_value() || parse_amount_cents(cell, true).has_value());
}

// The warning of a statement that does not tie out, naming the rows at `positions` that took
// the date above them with no figure to confirm them (the first five).
std::string unproved_dateless_rows_warning(const Statement& statement,
                                           const std::vector<std::size_t>& positions) {
  constexpr std::size_t kNamed = 5;
  std::string text(kUnprovedDatelessRows);
  for (std::size_t index = 0; index < positions.size() && index < kNamed; ++index) {
    const Transaction& row = statement.transactions[positions[index]];
    if (index > 0) text += "; ";
    text += row.date + " " + row.description + " " + format_cents(row.amount_cents);
  }
  if (positions.size() > kNamed)
    text += "; and " + std::to_string(positions.size() - kNamed) + " more";
  return text + "; check them";
}

class Parser {
 public:
  Parser(std::span<const Row> rows, const YearTable& years, SlashOrderEvidence* evidence)
      : rows_(rows), years_(years), evidence_(evidence) {}

  Statement run(std::vector<std::string> warnings) {
    statement_.doc_type = "statement";
    statement_.warnings = std::move(warnings);
    statement_.transactions.reserve(rows_.size());
    sources_.reserve(rows_.size());

    decimal_comma_ = decimal_comma_vote_of_rows(rows_);

    for (const auto& row : rows_) {
      lower_row_text(row);
      read_row(row, lower_);
    }

    apply_column_doubt();
    const std::vector<std::size_t> unproved = settle_dateless();
    check_running_balances_in_time_order(statement_);
    reconcile_statement(statement_);
    warn_of_unproved(unproved);
    return std::move(statement_);
  }

 private:
  std::span<const Row> rows_;
  Statement statement_;
  bool decimal_comma_ = false;
  const YearTable& years_;
  SlashOrderEvidence* evidence_;
  std::optional<std::vector<ColumnKind>> layout_;
  bool repeated_layout_ = false;
  std::optional<std::int64_t> section_sign_;
  bool skipping_summary_ = false;
  bool continuation_open_ = false;
  // Whether every row since the last transaction has the shape of a wrapped description line
  // (joined or not): such rows are description, never the statement's own date lines.
  bool wrapped_open_ = false;
  // The date of the last transaction, kept across a header row that repeats the layout (a
  // page break): the date of the rows below it that print none, on statements that print each
  // day's date once.
  std::optional<std::string> last_date_;
  // Set by a closing balance read after a transaction, cleared by a header row or an opening
  // balance: the lines below the end of the table (a payment slip) take no date.
  bool table_closed_ = false;
  // The text of a dated row without an amount (start_the_day), for the dateless row below it.
  std::string first_line_;
  // Whether the closing balance came from a line naming it rather than a balance carried forward.
  bool closing_named_ = false;
  // The positions in the transactions of the rows that took the date above them, and of the
  // first transaction read under each header row.
  std::vector<std::size_t> dateless_;
  std::vector<std::size_t> table_starts_;
  std::optional<DatePeriod> period_;
  bool period_searched_ = false;
  std::vector<AmountSource> sources_;
  // What each cell of the row being read gives as a whole-cell amount, read once per row.
  std::vector<std::optional<std::int64_t>> cell_amounts_;
  // The lower-cased text of the row being read, and the amount cells of the group being read:
  // kept across rows so that reading a row allocates nothing.
  std::string lower_;
  struct AmountCell {
    std::size_t index;
    std::int64_t value;
  };
  std::vector<AmountCell> amount_cells_;

  // Fills lower_ with row_text(row) in ASCII lower case.
  void lower_row_text(const Row& row) {
    lower_.clear();
    for (std::size_t index = 0; index < row.cells.size(); ++index) {
      if (index > 0) lower_ += ' ';
      for (const char c : row.cells[index]) lower_ += ascii_lower(c);
    }
  }

  std::optional<std::int64_t> amount_of(std::string_view cell) const {
    if (!may_be_amount(cell)) return std::nullopt;
    return parse_amount_cents(cell, decimal_comma_);
  }
  std::vector<std::int64_t> amounts_in(std::string_view text) const {
    return find_amounts_in_line(text, decimal_comma_);
  }

  void read_row(const Row& row, const std::string& lower) {
    // Only the transaction rows and the lines below them keep the wrapped lines going.
    const bool wrapped_before = std::exchange(wrapped_open_, false);
    // Every opening and closing phrase names the balance; most rows do not.
    if (contains(lower, "balance") || contains(lower, "forward")) {
      const bool opening = contains_any(lower, kOpeningPhrases);
      const bool closing = contains_any(lower, kClosingPhrases);
      if (opening || closing || contains(lower, kCarriedForward)) {
        // A header may name its balance column "New balance"; a balance line has an amount.
        read_cell_amounts(row);
        if (read_header(row)) {
          skipping_summary_ = false;
          return;
        }
        if (evidence_) evidence_->add_date_line(lower);
        return opening ? read_opening(row) : read_closing(row, closing);
      }
    }
    if (contains_any(lower, kSummaryPhrases)) {
      skipping_summary_ = true;
      return;
    }
    if (skipping_summary_ && !starts_with_any(trim(lower), kTableStarts)) return;
    skipping_summary_ = false;
    read_cell_amounts(row);
    if (read_header(row)) return;
    if (read_section(row)) {
      // "Transactions from 01/01/2026 to 31/01/2026" is a title and the statement's period.
      if (evidence_ && names_statement_dates(lower)) evidence_->add_date_line(lower);
      // A section (deposits, then checks) prints its rows in an order of its own.
      if (evidence_) evidence_->start_run();
      return;
    }
    read_transaction_row(row, wrapped_before);
  }

  void read_cell_amounts(const Row& row) {
    cell_amounts_.clear();
    for (const auto& cell : row.cells) cell_amounts_.push_back(amount_of(cell));
  }

  void read_opening(const Row& row) {
    std::vector<std::int64_t> amounts;
    for (const auto& cell : row.cells) {
      const auto found = amounts_in(cell);
      amounts.insert(amounts.end(), found.begin(), found.end());
    }
    table_closed_ = false;
    take_the_date_of_a_balance_line(row);
    if (amounts.empty()) return;
    // A line such as "Balance forward 1,000.00 500.00" mixes the balance with other figures;
    // only an unambiguous later line may replace a known opening balance, and only ahead of
    // the transactions: below them it is the balance brought to the top of a page.
    auto& opening = statement_.recon.opening_cents;
    if (opening && !statement_.transactions.empty()) return;
    if (!opening || amounts.size() == 1) opening = amounts.front();
  }

  // `named` is false for a balance carried forward, which closes a page as often as the
  // statement: it gives the closing balance only while no line named one, and the table may go
  // on below it.
  void read_closing(const Row& row, bool named) {
    if (!named && closing_named_) return;
    for (const auto& cell : row.cells) {
      const auto found = amounts_in(cell);
      if (!found.empty()) {
        statement_.recon.closing_cents = found.front();
        closing_named_ = closing_named_ || named;
        table_closed_ = named && !statement_.transactions.empty();
        return;
      }
    }
  }

  bool read_header(const Row& row) {
    for (const auto& amount : cell_amounts_)
      if (amount) return false;
    auto layout = header_layout(row);
    if (!layout) return false;
    // The same header again is the table going on over a page break, and so does its day.
    if (!layout_ || *layout_ != layout->kinds || repeated_layout_ != layout->repeated)
      last_date_.reset();
    layout_ = std::move(layout->kinds);
    repeated_layout_ = layout->repeated;
    table_closed_ = false;
    table_starts_.push_back(statement_.transactions.size());
    return true;
  }

  bool read_section(const Row& row) {
    const std::string* only = nullptr;
    for (const auto& cell : row.cells) {
      if (cell.empty()) continue;
      if (only) return false;
      only = &cell;
    }
    if (!only || !amounts_in(*only).empty() || only->size() > kMaxSectionTitleBytes)
      return false;
    const std::string lower = ascii_lower(*only);
    const std::string_view trimmed = trim(lower);
    if (trimmed.starts_with("transactions") || trimmed.starts_with("account activity")) {
      section_sign_.reset();
      return true;
    }
    const bool credit = contains_any(lower, kCreditSectionPhrases);
    const bool debit = contains_any(lower, kDebitSectionPhrases);
    if (credit == debit) return false;
    section_sign_ = credit ? 1 : -1;
    return true;
  }

  void read_transaction_row(const Row& row, bool wrapped_before) {
    const std::size_t before = statement_.transactions.size();
    const std::size_t dateless_before = dateless_.size();
    const std::span<const std::string> cells = row.cells;
    if (repeated_layout_ && layout_ && cells.size() > layout_->size()) {
      const std::size_t width = layout_->size();
      for (std::size_t start = 0; start < cells.size(); start += width)
        read_group(cells.subspan(start, std::min(width, cells.size() - start)),
                   std::span(cell_amounts_).subspan(start, std::min(width, cells.size() - start)),
                   nullptr);
    } else {
      read_group(cells, cell_amounts_, &row);
    }
    const bool gave = statement_.transactions.size() > before;
    // A line stating a balance and its date ("Balance at 28/02/2026") reads as a row without a
    // date until the figures drop it: its date speaks for the statement all the same.
    const bool gave_only_dateless =
        gave && dateless_.size() - dateless_before == statement_.transactions.size() - before;
    const bool joined = !gave && continuation_open_ && is_continuation(row);
    if (joined) statement_.transactions.back().description += " " + *first_non_empty(row);
    // The middle lines of a description whose amount stands on its last line.
    if (!gave && !joined && !first_line_.empty() && is_continuation(row))
      first_line_ += " " + std::string(trim(*first_non_empty(row)));
    continuation_open_ = gave;
    // A line on which the statement prints its own dates (its period, a dated balance line); a
    // wrapped description line that quotes a period is description, also a second one and one
    // that holds a figure.
    wrapped_open_ = gave || joined || (wrapped_before && wrapped_line_cell(row));
    if (evidence_ && (!wrapped_open_ || gave_only_dateless) &&
        (names_statement_dates(lower_) ||
         ((!gave || gave_only_dateless) && states_a_balance(lower_))))
      evidence_->add_date_line(lower_);
  }

  // Whether a row without a date of its own may take the date of the transaction above it,
  // before the figures decide (settle_dateless): not below the end of the table, and only with
  // a description and an amount printed with its cents: a reference number printed under a
  // description, or an account number repeated at the top of the next page, reads as a
  // whole-number amount.
  bool may_take_the_date_above(const Row& row) const {
    if (!last_date_ || table_closed_) return false;
    bool described = false;
    bool cents = false;
    for (std::size_t index = 0; index < row.cells.size(); ++index) {
      const std::string& cell = row.cells[index];
      if (!cell_amounts_[index]) described = described || !trim(cell).empty();
      else cents = cents || cell.find(decimal_comma_ ? ',' : '.') != std::string::npos;
    }
    return described && cents;
  }

  // A balance brought forward printed with a date (at the top of a page) carries the day that
  // goes on below it; the last transaction above may be of the day before.
  void take_the_date_of_a_balance_line(const Row& row) {
    if (!last_date_ || row.cells.empty()) return;
    std::size_t date_index = 0;
    if (layout_) date_index = first_of_kind(*layout_, ColumnKind::DateColumn).value_or(0);
    if (date_index >= row.cells.size()) return;
    if (auto date = split_leading_date(row.cells[date_index], years_)) {
      last_date_ = std::move(date->first);
      first_line_.clear();
    }
  }

  // A dated row without an amount inside the table: the day's date printed on a line of its
  // own, or the first line of a description whose amount stands on its last line. The rows
  // below it take its date, and the first of them its text.
  // `date` is the date and the rest of its cell.
  void start_the_day(const std::pair<std::string, std::string>& date,
                     std::span<const std::string> group, std::size_t date_index) {
    if (table_closed_ || (!layout_ && !last_date_)) return;
    last_date_ = date.first;
    first_line_ = trim(date.second);
    for (std::size_t index = 0; index < group.size(); ++index) {
      const std::string_view cell = trim(group[index]);
      if (index == date_index || cell.empty()) continue;
      if (!first_line_.empty()) first_line_ += ' ';
      first_line_ += cell;
    }
  }

  // Drops the rows that took the date above them and that the statement's figures show are no
  // transactions (settle_dateless_rows). Returns the positions of those kept unproved.
  std::vector<std::size_t> settle_dateless() {
    std::vector<std::size_t> unproved;
    if (dateless_.empty()) return unproved;
    const std::vector<DatelessVerdict> verdicts = settle_dateless_rows(
        statement_.transactions, dateless_, table_starts_, statement_.recon);
    std::size_t kept = 0;
    std::size_t next = 0;  // the first entry of dateless_ at or after `index`
    for (std::size_t index = 0; index < statement_.transactions.size(); ++index) {
      if (next < dateless_.size() && dateless_[next] == index) {
        const DatelessVerdict verdict = verdicts[next++];
        if (verdict == DatelessVerdict::NotATransaction) continue;
        if (verdict == DatelessVerdict::Unproved) unproved.push_back(kept);
      }
      if (kept != index) {
        statement_.transactions[kept] = std::move(statement_.transactions[index]);
        sources_[kept] = sources_[index];
      }
      ++kept;
    }
    statement_.transactions.resize(kept);
    sources_.resize(kept);
    return unproved;
  }

  // A statement that does not tie out names the rows that took the date above them without a
  // figure to confirm them: the likeliest rows to be no transactions at all.
  void warn_of_unproved(const std::vector<std::size_t>& unproved) {
    if (unproved.empty() || statement_.recon.ties_out.value_or(false)) return;
    statement_.warnings.push_back(unproved_dateless_rows_warning(statement_, unproved));
  }

  // The period the statement prints on a line naming its dates, looked for on the first row
  // that needs it: few rows do. A row starting with a date is a transaction, whatever dates its
  // description quotes.
  const std::optional<DatePeriod>& period() {
    if (!period_searched_) {
      period_searched_ = true;
      std::string lower;
      for (const auto& row : rows_) {
        const std::string* first = first_non_empty(row);
        if (!first || split_leading_date(*first, years_)) continue;
        lower = ascii_lower(row_text(row));
        if ((period_ = printed_period(lower, years_.slash_order))) break;
      }
    }
    return period_;
  }

  static const std::string* first_non_empty(const Row& row) {
    for (const auto& cell : row.cells)
      if (!cell.empty()) return &cell;
    return nullptr;
  }

  // The index of the one cell of a row shaped like a wrapped description line: a single text of
  // the length of one, neither a footnote ('*') nor page furniture. It may hold figures.
  std::optional<std::size_t> wrapped_line_cell(const Row& row) const {
    std::optional<std::size_t> only;
    for (std::size_t index = 0; index < row.cells.size(); ++index) {
      if (row.cells[index].empty()) continue;
      if (only) return std::nullopt;
      only = index;
    }
    if (!only) return std::nullopt;
    const std::string& cell = row.cells[*only];
    if (cell.size() < kMinContinuationBytes || cell.size() > kMaxContinuationBytes)
      return std::nullopt;
    const std::string lower = ascii_lower(cell);
    if (lower.starts_with('*') || contains_any(lower, kNotContinuations)) return std::nullopt;
    // A line naming a statement's dates ("This statement covers 01 Dec 2025 to 31 Dec 2025", the
    // next statement's period) is a footer or a heading, not a wrapped description.
    if (contains(lower, "statement") && !parse_date_parts(lower, years_.slash_order).empty())
      return std::nullopt;
    if (lower.starts_with("page ")) {
      const std::string_view after = trim_start(std::string_view(lower).substr(5));
      if (!after.empty() && after.front() >= '0' && after.front() <= '9') return std::nullopt;
    }
    return only;
  }

  // A wrapped description line that joins the description: one without figures.
  bool is_continuation(const Row& row) const {
    const auto only = wrapped_line_cell(row);
    return only && amounts_in(row.cells[*only]).empty() && !cell_amounts_[*only];
  }

  void add(Transaction transaction, AmountSource source) {
    last_date_ = transaction.date;
    first_line_.clear();
    statement_.transactions.push_back(std::move(transaction));
    sources_.push_back(source);
  }

  // `amounts` holds the whole-cell amount of each cell of the group. A group without a date
  // takes `last_date_` when it is the whole of `row` (nothing for one of several tables printed
  // side by side) and may_take_the_date_above(*row).
  void read_group(std::span<const std::string> group,
                  std::span<const std::optional<std::int64_t>> amounts, const Row* row) {
    const bool applies = layout_ && group.size() == layout_->size();
    if (layout_ && first_of_kind(*layout_, ColumnKind::CheckNumberColumn))
      return read_check(group, amounts);

    std::size_t date_index = 0;
    if (layout_)
      date_index = first_of_kind(*layout_, ColumnKind::DateColumn).value_or(0);
    std::optional<std::pair<std::string, std::string>> date;
    // A row shorter than its layout (its empty cells left out) that prints nothing ahead of the
    // Date column has its amount there: 25.03 is then money, not March 25.
    const bool amount_under_date = date_index > 0 && layout_ && group.size() < layout_->size() &&
                                   date_index < group.size() && amounts[date_index];
    if (date_index < group.size() && !amount_under_date)
      date = split_leading_date(group[date_index], years_);
    // An empty cell ahead of the Date column (a blank reference) that the row left out moves
    // the date into the first cell.
    if (!date && date_index > 0 && !group.empty()) {
      date = split_leading_date(group.front(), years_);
      if (date) date_index = 0;
    }
    // What the date was read from, as printed: the start of the date cell before the rest.
    std::string_view token;
    bool dateless = false;
    if (date) {
      const std::string_view cell = trim_start(group[date_index]);
      token = trim(cell.substr(0, cell.size() - date->second.size()));
    } else {
      // A statement that prints each day's date once: the later rows of the day print none.
      if (!row || !may_take_the_date_above(*row)) return;
      date = std::pair{date_of_dateless_row(lower_, *last_date_, period(), years_.slash_order),
                       std::string()};
      date_index = group.size();  // no cell is the date cell
      dateless = true;
    }

    auto& amount_cells = amount_cells_;
    amount_cells.clear();
    for (std::size_t index = 0; index < group.size(); ++index) {
      if (index == date_index) continue;
      if (const auto value = amounts[index]) amount_cells.push_back({index, *value});
    }
    if (amount_cells.empty()) {
      if (row && !dateless) start_the_day(*date, group, date_index);
      return;
    }
    // Read without a layout, a whole number among amounts printed with their cents is a
    // reference or cheque number that a row printed in a cell of its own, not money.
    if (!applies) {
      const char mark = decimal_comma_ ? ',' : '.';
      // A balance printed without its cents ("90,350 CR") is written as money all the same:
      // grouped in thousands or signed, which no reference number is.
      const char grouping = decimal_comma_ ? '.' : ',';
      const auto with_cents = [&](const AmountCell& cell) {
        const std::string& text = group[cell.index];
        return text.find(mark) != std::string::npos ||
               text.find(grouping) != std::string::npos || shows_sign(text);
      };
      if (std::any_of(amount_cells.begin(), amount_cells.end(), with_cents))
        std::erase_if(amount_cells, [&](const AmountCell& cell) { return !with_cents(cell); });
    }

    std::optional<std::int64_t> amount;
    std::optional<std::int64_t> balance;
    bool certain = false;
    AmountSource source = AmountSource::FromPlain;
    const bool money_column_filled =
        applies && std::any_of(amount_cells.begin(), amount_cells.end(), [&](const auto& cell) {
          const ColumnKind kind = (*layout_)[cell.index];
          return kind == ColumnKind::AmountColumn || kind == ColumnKind::DebitCreditColumn ||
                 kind == ColumnKind::DebitColumn || kind == ColumnKind::CreditColumn;
        });
    for (const auto& cell : amount_cells) {
      const ColumnKind kind = applies ? (*layout_)[cell.index] : ColumnKind::OtherColumn;
      switch (kind) {
        case ColumnKind::DateColumn:
        case ColumnKind::DescriptionColumn:
        case ColumnKind::CheckNumberColumn:
          break;
        case ColumnKind::DebitColumn:
          amount = -absolute(cell.value);
          certain = true;
          source = AmountSource::FromDebit;
          break;
        case ColumnKind::CreditColumn:
          amount = absolute(cell.value);
          certain = true;
          source = AmountSource::FromCredit;
          break;
        case ColumnKind::BalanceColumn:
          balance = cell.value;
          break;
        case ColumnKind::OtherColumn:
          // A reference or number column ahead of the money columns ("Ref | Date | ...")
          // holds figures that read as amounts; the named money columns come first.
          if (money_column_filled) break;
          [[fallthrough]];
        case ColumnKind::AmountColumn:
        case ColumnKind::DebitCreditColumn:
          if (amount) break;  // only the first plain amount of a group counts
          source = AmountSource::FromPlain;
          if (shows_sign(group[cell.index])) {
            amount = cell.value;
            certain = true;
          } else if (section_sign_) {
            amount = absolute(cell.value) * *section_sign_;
            certain = true;
          } else {
            // Most rows of a statement are money out; the balance walk and the tie-out
            // correct the guess.
            amount = -absolute(cell.value);
            certain = false;
          }
          break;
      }
    }
    // Without a usable layout, "amount ... balance" is the usual shape of a row.
    if (!balance && !applies && amount_cells.size() >= 2) balance = amount_cells.back().value;
    if (!amount) return;

    std::string description;
    bool described = false;
    if (layout_) {
      const auto column = first_of_kind(*layout_, ColumnKind::DescriptionColumn);
      if (column && *column < group.size() && !group[*column].empty() &&
          !amounts[*column]) {
        description = group[*column];
        described = true;
      }
    }
    if (!described) {
      const std::string* longest = nullptr;
      for (std::size_t index = 0; index < group.size(); ++index) {
        const std::string& cell = group[index];
        if (index == date_index || cell.empty() || amounts[index]) continue;
        if (!longest || cell.size() >= longest->size()) longest = &cell;
      }
      if (longest) description = *longest;
    }
    const std::string& rest = date->second;
    if (!rest.empty()) description = description.empty() ? rest : rest + " " + description;
    if (dateless && !first_line_.empty())
      description = description.empty() ? first_line_ : first_line_ + " " + description;

    if (evidence_ && !token.empty()) {
      evidence_->add_transaction_date(token, date->first, years_);
      // A second date column (posting date, value date) is evidence of the order as well.
      for (std::size_t index = 0; index < group.size(); ++index)
        if (index != date_index && !amounts[index]) evidence_->add_other_date(group[index]);
    }
    Transaction transaction;
    transaction.date = std::move(date->first);
    transaction.description = std::move(description);
    transaction.amount_cents = *amount;
    transaction.balance_cents = balance;
    transaction.sign_certain = certain;
    if (dateless) dateless_.push_back(statement_.transactions.size());
    add(std::move(transaction), source);
  }

  void read_check(std::span<const std::string> group,
                  std::span<const std::optional<std::int64_t>> amounts) {
    const auto& layout = *layout_;
    const std::size_t check_column = *first_of_kind(layout, ColumnKind::CheckNumberColumn);
    if (check_column >= group.size()) return;
    // Banks mark checks out of sequence with a trailing '*'.
    std::string_view number = group[check_column];
    while (!number.empty() && (number.back() == ' ' || number.back() == '*'))
      number.remove_suffix(1);
    number = trim(number);
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return;

    const auto date_column = first_of_kind(layout, ColumnKind::DateColumn);
    if (!date_column || *date_column >= group.size()) return;
    auto date = normalize_date_token(group[*date_column], years_);
    if (!date) return;

    const auto amount_column = first_of_kind(layout, ColumnKind::AmountColumn);
    if (!amount_column || *amount_column >= group.size()) return;
    const auto amount = amounts[*amount_column];
    if (!amount) return;

    if (evidence_) evidence_->add_transaction_date(group[*date_column], *date, years_);
    Transaction transaction;
    transaction.date = std::move(*date);
    transaction.description = "Check #" + std::string(number);
    transaction.amount_cents = -absolute(*amount);
    transaction.sign_certain = true;
    add(std::move(transaction), AmountSource::FromPlain);
  }

  void apply_column_doubt() {
    const auto debits = std::count(sources_.begin(), sources_.end(), AmountSource::FromDebit);
    const auto credits = std::count(sources_.begin(), sources_.end(), AmountSource::FromCredit);
    std::optional<AmountSource> doubted;
    if (debits >= static_cast<std::ptrdiff_t>(kColumnDoubtCount) && credits == 0)
      doubted = AmountSource::FromDebit;
    if (credits >= static_cast<std::ptrdiff_t>(kColumnDoubtCount) && debits == 0)
      doubted = AmountSource::FromCredit;
    if (!doubted) return;
    for (std::size_t index = 0; index < sources_.size(); ++index)
      if (sources_[index] == *doubted) statement_.transactions[index].sign_certain = false;
  }
};

// The lower-cased words of `lower`, each without the ':' and '.' that end it ("total:").
std::vector<std::string_view> bare_words(std::string_view lower) {
  std::vector<std::string_view> words = split_white_space(lower);
  for (std::string_view& word : words)
    while (!word.empty() && (word.back() == ':' || word.back() == '.')) word.remove_suffix(1);
  return words;
}

}  // namespace

bool has_word(std::string_view text, std::string_view word) {
  // Each place `word` occurs is a whole word when white space (or the text's edge) stands on
  // both sides of it.
  if (word.empty()) return false;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if (end < text.size() && white_space_length_at(text, end) == 0) continue;
    if (at == 0 || ends_with_white_space(text.substr(0, at))) return true;
  }
  return false;
}

bool names_a_total(std::string_view lower) {
  for (const std::string_view word : bare_words(lower))
    if (std::find(std::begin(kTotalWords), std::end(kTotalWords), word) != std::end(kTotalWords))
      return true;
  return false;
}

bool states_a_balance(std::string_view lower) {
  // The words that may follow "balance" on a line stating one: when, as of what, carried how.
  static constexpr std::string_view kStatingWords[] = {
      "at", "as", "on", "of", "for", "from", "to", "per", "this", "brought", "carried", "forward",
      "fwd", "b", "c", "bf", "cf", "b/f", "c/f", "bfwd", "cfwd"};
  // A word of letters; figures and dates are the balance or its date.
  const auto is_text = [](std::string_view word) {
    return std::any_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
           std::none_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::vector<std::string_view> words = bare_words(lower);
  for (auto word = words.begin(); word != words.end(); ++word) {
    if (*word != "balance" && *word != "balances") continue;
    const auto next = std::find_if(word + 1, words.end(), is_text);
    if (next == words.end() || std::find(std::begin(kStatingWords), std::end(kStatingWords),
                                         *next) != std::end(kStatingWords))
      return true;
  }
  return false;
}

bool names_statement_dates(std::string_view lower) {
  // A cheap test first: a line with a numeric date has a '/' or a '-', and one with a month's
  // name ("Statement period 2 February 2026 to 3 March 2026") a complete date.
  if (lower.find_first_of("/-") == std::string_view::npos && !may_hold_complete_date(lower))
    return false;
  const std::string_view text = trim(lower);
  if (contains(text, "period") || contains(text, "statement") || text.starts_with("from") ||
      text.starts_with("to ") || text.starts_with("date"))
    return true;
  // A range of dates, "01/01/2026 to 31/01/2026", is the period even when unnamed.
  const YearTable no_years{};
  const std::vector<std::string_view> words = split_white_space(text);
  for (std::size_t index = 1; index + 1 < words.size(); ++index) {
    if (words[index] != "to" && words[index] != "-") continue;
    if (normalize_date_token(words[index - 1], no_years) &&
        normalize_date_token(words[index + 1], no_years))
      return true;
  }
  return false;
}

bool is_header_row(const Row& row) {
  return std::none_of(row.cells.begin(), row.cells.end(), is_amount_cell) &&
         header_layout(row).has_value();
}

DateOrder likely_slash_order(std::span<const Row> rows) {
  for (const auto& row : rows) {
    if (row.cells.empty()) continue;
    std::string_view cell = trim_start(row.cells.front());
    const auto first_word = [&] {
      std::size_t end = 0;
      while (end < cell.size() && white_space_length_at(cell, end) == 0) ++end;
      return cell.substr(0, end);
    };
    if (weekday_from_name(first_word())) cell = trim_start(cell.substr(first_word().size()));
    if (const auto order = only_order_of(first_word())) return *order;
  }
  return DateOrder::MonthFirst;
}

Statement parse_statement_lines(std::span<const Row> rows, std::vector<std::string> warnings) {
  const auto year_table = [&](DateOrder order, bool settled) {
    YearTable years{};
    years.slash_order = order;
    years.order_settled = settled;
    for (const auto& row : rows) record_years_of_row(years, row_text(row));
    // The heading above the table: the rows before its header row and its first dated row.
    for (const auto& row : rows) {
      if (is_header_row(row) ||
          (!row.cells.empty() && split_leading_date(row.cells.front(), years)))
        break;
      if (const std::string lower = ascii_lower(row_text(row)); names_own_dates(lower))
        record_years_of_row(years, lower);
    }
    if (years.years[13] == 0)
      for (const auto& row : rows) record_partial_years(years, row_text(row));
    return years;
  };
  const std::size_t given = warnings.size();
  Statement statement;
  std::vector<SlashOrderEvidence> evidence;
  const DateReading reading = read_in_proved_order(
      likely_slash_order(rows), evidence,
      [&](DateOrder order, bool settled, std::vector<SlashOrderEvidence>& collect) {
        statement = parse_statement_lines(rows, warnings, year_table(order, settled),
                                          &collect.emplace_back());
      });
  add_date_warning(statement, given, evidence.front(), reading.decision);
  return statement;
}

Statement parse_statement_lines(std::span<const Row> rows, std::vector<std::string> warnings,
                                const YearTable& years, SlashOrderEvidence* evidence) {
  return Parser(rows, years, evidence).run(std::move(warnings));
}

}  // namespace varnel
