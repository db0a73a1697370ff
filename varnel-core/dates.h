// Dates as statements print them, into the one form used inside the system: "YYYY-MM-DD".
//
// Three layers:
//  - parse_date_parts finds complete dates (year 1990 or later) in any text;
//  - a YearTable, filled by record_years from every row of a document before any transaction
//    is read, remembers which year the document printed with which month;
//  - the lenient readers normalize_date_token and split_leading_date read transaction dates,
//    also without a year (taken from the YearTable), with two-digit years (2000 to 2099), and
//    with day and month in either order (decided from their ranges and the YearTable).
// Month names are English only. Dates are not checked against month lengths: 31/02 is
// February 31. When the YearTable knows no year, the year is 0 and the date text starts with
// "0000"; callers keep such dates.
//
// Slash dates, and numeric dates with hyphens and the year last (01-08-2024), are read month
// first (01/02/2024 is January 2) unless the statement shows otherwise. A SlashOrderEvidence
// gathers what the statement itself says: the dates its transactions were read from, and the
// lines on which it prints its own dates (period, statement date, balance lines); decide() then
// settles the order once (read_in_proved_order of date_reading.h reads a document so), and the
// YearTable carries it, so that 02/01/2026 of a day-first statement is January 2 and not
// February 1. Which texts are transaction dates and which are
// date lines is the caller's business: a date quoted in a description is neither.

// Pure functions: no clock, no locale, no global state. The readers only read the YearTable
// the caller owns; nothing fails loudly, a text that is not accepted gives nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

// One complete date: year at least 1990, month 1 to 12, day 1 to 31.
struct DateParts {
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;

  bool operator==(const DateParts&) const = default;
};

// Whether the first of two ambiguous date pieces is the day (15.01) or the month (01/15).
enum class DateOrder { MonthFirst, DayFirst };

// What a document has taught about years. Create it value-initialised (all zero / false,
// slash dates month first), and set slash_order before recording any year.
struct YearTable {
  // [1..12]: year of the last complete date recorded with that month (0 while none);
  // [13]: year of the first complete date recorded at all (0 while none); [0] unused.
  std::array<std::int32_t, 14> years{};
  // [1..12]: true once a complete date with that month was recorded; [0] and [13] stay false.
  std::array<bool, 14> seen{};
  // How the document prints day and month in slash dates and hyphen dates with the year last
  // (a SlashOrderEvidence decides it for a statement, a SlashOrderVote for an invoice); the
  // readers and record_years read every such slash date, complete or not, in this order.
  DateOrder slash_order = DateOrder::MonthFirst;
  // Whether the document's transaction dates settled slash_order themselves (a SlashOrderEvidence
  // says when): then every slash date and hyphen date is read in it, and the months seen never
  // turn one round.
  bool order_settled = false;

  bool operator==(const YearTable&) const = default;
};

// Decides from a document's complete slash dates (D/M/Y or M/D/Y with a year that the readers
// accept: four digits from 1990, or two digits) in which order it prints day and month. Feed it
// every text of the document that holds its own dates, then ask order(); every slash date of a
// text fed counts. Invoices decide so; statements decide with a SlashOrderEvidence.
class SlashOrderVote {
 public:
  void add(std::string_view text);
  // DayFirst when some complete slash date had a first piece above 12 (31/01/2026) and none a
  // second piece above 12 (01/31/2026); MonthFirst otherwise, also when every piece is 12 or
  // less and nothing decides.
  DateOrder order() const { return decided().value_or(DateOrder::MonthFirst); }
  // The same, but nothing when no date decided or dates decided both ways.
  std::optional<DateOrder> decided() const {
    if (day_first_seen_ == month_first_seen_) return std::nullopt;
    return day_first_seen_ ? DateOrder::DayFirst : DateOrder::MonthFirst;
  }
  // Counts what another vote has seen.
  void add_vote(const SlashOrderVote& other) {
    day_first_seen_ = day_first_seen_ || other.day_first_seen_;
    month_first_seen_ = month_first_seen_ || other.month_first_seen_;
  }

 private:
  friend class SlashOrderEvidence;
  // Also counts numeric dates with hyphens and a four-digit year last (31-01-2026).
  void add_numeric_dates(std::string_view text, bool with_hyphens);

  bool day_first_seen_ = false;
  bool month_first_seen_ = false;
};

// The slash order of a document: a SlashOrderVote over each of `texts`.
template <typename Texts>
DateOrder slash_order_of(const Texts& texts) {
  SlashOrderVote vote;
  for (const auto& text : texts) vote.add(text);
  return vote.order();
}

// How the warning on transaction dates printed both ways round begins: it speaks of the rows'
// dates, so a later pass over their signs and balances keeps it.
inline constexpr std::string_view kDatesBothWaysRound =
    "transaction dates are printed both ways round: ";

// The statement's own evidence on the order of day and month, strongest first, and the weak
// rules that choose when none of it decides. Only the first four prove an order.
enum class OrderRule {
  ImpossibleDate,  // under the other order some date of the rows cannot be a date
  DateLines,       // the statement's own date lines read only this way round
  Period,          // only under this order do the rows fall inside the printed period
  PrintedOrder,    // only under this order do the rows run in their printed order
  Span,            // under the other order the rows span more than 62 days
  CloserSpan,      // under this order the rows lie closer together
  MonthFirst,      // nothing decides
};

// The order of a statement's numeric dates, the rule that chose it, and whether its
// transaction dates contradict each other: `conflict` then holds one date that can only be day
// first and one that can only be month first, as printed.
struct SlashOrderDecision {
  DateOrder order = DateOrder::MonthFirst;
  std::optional<std::pair<std::string, std::string>> conflict;
  OrderRule rule = OrderRule::MonthFirst;

  // Whether the statement's own evidence proved the order rather than a weak rule choosing it.
  bool proved() const { return rule <= OrderRule::PrintedOrder; }
  bool operator==(const SlashOrderDecision&) const = default;
};

// A transaction date that reads either way round: as printed, the date text the parser made of
// it and the order it was read in.
struct DateReadEitherWay {
  std::string token;
  std::string date;
  DateOrder order = DateOrder::MonthFirst;

  bool operator==(const DateReadEitherWay&) const = default;
};

// What the rows of one account (one statement period) say about the order of day and month in
// their numeric dates. Add the date of every transaction as the parser took it, the dates of its
// other date columns (posting date, value date), and every line on which the statement prints
// its own dates, then decide() (or decide_slash_order over the evidence of every account of a
// document). Transaction dates only ever read one way round when a piece is above 12 or a
// weekday is printed with them; a statement covers a month or so. So decide() settles, in this
// order:
//  1. an order under which some date of the rows cannot be a date is out (13/01/2026, or
//     "Mon 05/01/2026" where May 1 is a Friday);
//  2. the statement's own date lines decide when their complete dates can only be read one way;
//     then an order under which the printed period runs backwards, or some transaction date
//     lies more than 7 days outside the period, is out when under the other neither happens;
//     the period is a line's two complete dates (in figures or with the month's name) joined by
//     "to", "-", "through", "thru", "until" or "till", or a month named with its year
//     (date_range_in);
//  3. the order under which the transaction dates run in their printed order (oldest first or
//     newest first, each run of rows by itself: a section title starts a new run) when under the
//     other they do not;
//  4. an order under which the transaction dates span more than 62 days is out when under the
//     other they do not;
//  5. the order under which the transaction dates lie closer together (first to last);
//  6. month first.
// When dates of the rows rule out both orders (13/01/2026 and 01/14/2026), steps 2 to 6 choose
// and the decision carries the conflict. Nothing is kept but a few counts and dates.
class SlashOrderEvidence {
 public:
  // A transaction's date: `token` as printed (01/02, 01/02/2026, 01-02-2026, Jan 2, 2.1.2026,
  // Mon 05/01), `date` the date text the parser made of it, `years` the table it was read with
  // (the years of dates printed without one).
  void add_transaction_date(std::string_view token, std::string_view date, const YearTable& years);
  // A date of another date column of a transaction row (posting date, value date), as printed:
  // it counts only for step 1.
  void add_other_date(std::string_view token);
  // A line on which the statement prints its own dates: every complete numeric date of it
  // (slash, or hyphens with a four-digit year last), and its period if it prints one.
  void add_date_line(std::string_view text);
  // The rows that follow are printed in an order of their own (a new section of the table).
  void start_run();

  SlashOrderDecision decide() const;
  // Whether the transaction dates alone settle the order, without contradicting each other:
  // one of them reads only one way round (step 1), or they span too long the other way (step 4).
  // The rows are then read with the YearTable's order_settled.
  bool transactions_settle() const;
  // Whether the months the table has seen would turn a transaction date that reads both ways
  // round against the table's order (resolve_month_day): only then does it matter whether the
  // rows were read with the order settled.
  bool months_seen_turn_a_date() const { return turnable_; }
  // The first transaction date that reads either way round (02/03/2026, not 03/03/2026);
  // nothing when every one reads only one way.
  const std::optional<DateReadEitherWay>& date_read_either_way() const { return either_way_; }

 private:
  friend SlashOrderDecision decide_slash_order(std::span<const SlashOrderEvidence>);
  friend bool transactions_settle(std::span<const SlashOrderEvidence>);

  // Day numbers of the transaction dates under each order (month first, day first): a date that
  // cannot be read in an order is taken as the reader takes it, the other way round.
  struct Span {
    std::int64_t first = 0;
    std::int64_t last = 0;
  };
  std::array<Span, 2> spans_{};
  bool any_ = false;
  // The first date of the rows that can only be read month first, and only day first.
  std::optional<std::string> month_first_only_;
  std::optional<std::string> day_first_only_;
  bool turnable_ = false;
  std::optional<DateReadEitherWay> either_way_;
  SlashOrderVote lines_;
  // The first period printed, as day numbers under each order; `backwards` when under an order
  // it ends before it begins.
  struct Period {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool backwards = false;
  };
  std::optional<std::array<Period, 2>> period_;
  // The printed order of the current run under each order: the last day number, and whether the
  // dates so far never fell (oldest first) and never rose (newest first). `runs_in_order_` counts
  // the finished runs that were in order under one order only.
  struct Run {
    std::int64_t last = 0;
    bool rising = true;
    bool falling = true;
  };
  std::array<Run, 2> run_{};
  bool run_started_ = false;
  std::array<std::size_t, 2> runs_in_order_{};

  // The runs in order under one order only, the current run included.
  std::array<std::size_t, 2> runs_in_order() const;
  // The days from the first to the last transaction date of all `accounts` under each order.
  static std::array<std::int64_t, 2> days_spanned(std::span<const SlashOrderEvidence> accounts);
};

// The order of a document whose accounts each gave their evidence: every rule of
// SlashOrderEvidence::decide over all of them (a period and a printed order each account's
// own, spans from the first to the last date of the whole document).
SlashOrderDecision decide_slash_order(std::span<const SlashOrderEvidence> accounts);
// SlashOrderEvidence::transactions_settle over all of them.
bool transactions_settle(std::span<const SlashOrderEvidence> accounts);

// The only order in which a numeric date token (31/01, 01/31/2026, 31-01-2026) can be read, when
// one of its pieces is above 12; nothing for a token that reads either way or is no such date.
std::optional<DateOrder> only_order_of(std::string_view token);

// The month 1 to 12 of an English month name or abbreviation, ASCII case ignored and trailing
// points removed ("Sept.", "SEPT..", "may"); nothing for anything else.
std::optional<std::uint32_t> month_from_name(std::string_view text);

// The first two complete dates of `text` (as parse_date_parts finds them in `slash_order`) when
// the text joins them as a range: one of its words is "to", "-", an en dash, "through", "thru",
// "until" or "till" ("Statement period 2 February 2026 to 3 March 2026"); for a text without a
// complete date that names a month with its year ("Statement for January 2026"), the first and
// last day of that month. Nothing otherwise: a statement date printed beside a payment's due
// date is no range.
std::optional<std::pair<DateParts, DateParts>> date_range_in(std::string_view text,
                                                             DateOrder slash_order);

// The day of the week 0 (Monday) to 6 (Sunday) of an English weekday name or abbreviation
// ("Mon", "TUES", "Wed.", "thursday,"), ASCII case ignored, one trailing point or comma removed;
// nothing for anything else. A weekday printed before a date is part of the date.
std::optional<std::uint32_t> weekday_from_name(std::string_view text);

// Every complete date in `text`, in text order, at most one per token (tokens split at white
// space and commas): M/D/YYYY (D/M/YYYY with `slash_order` DayFirst), D.M.YYYY, YYYY-M-D,
// "Month D YYYY" and "D Month YYYY". Two-digit years and years before 1990 are never found here.
std::vector<DateParts> parse_date_parts(std::string_view text,
                                        DateOrder slash_order = DateOrder::MonthFirst);

// Records the complete dates of `text` (as parse_date_parts finds them in the table's
// slash_order) in `table`.
void record_years(YearTable& table, std::string_view text);

// Records in `table`, as record_years does, the years that `text` prints without a complete
// date: dates with a two-digit year, 2000 to 2099 (D/M/YY or M/D/YY in the table's slash_order,
// D.M.YY, 15JAN26, 15-Jan-26, 15 Jan 26), and months named with a year but no day (January
// 2026). For a document that prints no complete date at all, so that its dates printed without
// a year still get one.
void record_partial_years(YearTable& table, std::string_view text);

// Decides (month, day) from two numeric pieces (surrounding white space allowed). `order` says
// which piece is taken as the month first; the pieces are swapped when that order cannot be a
// date but the other can (15/01 is January 15), or when both orders can and the table has
// seen complete dates only in the month of the other order and its order is not settled.
// Nothing when a piece is not a number or neither order fits.
std::optional<std::pair<std::uint32_t, std::uint32_t>> resolve_month_day(
    std::string_view first, std::string_view second, DateOrder order, const YearTable& table);

// Reads one date token (at most 24 bytes after trimming) as "YYYY-MM-DD": 01/15, 1/15/24,
// 01/15/2024, 15.01, 15.01.2024, 01-15-2024, 2024-01-15, Jan 15, Jan 15th, 15 Jan, Jan 15 2024,
// 15-Jan-2026, 15JAN26 ... The token must be the date and nothing more. Slash dates, and hyphen
// dates whose year of four digits comes last, are read in the table's slash_order first (only in
// it, once the order is settled). A missing year is the table's year for that month, else the
// year that puts the month next to the table's months, else its first year, else 0.
std::optional<std::string> normalize_date_token(std::string_view token, const YearTable& table);

// Reads the date at the start of `line`: the whole line when it is a date, else its first
// three words (15 Jan 2026, Jan 15, 2026), else its first two, else its first word. A weekday
// name before the date is part of it ("Mon 05/01", "Tue 6 Jan"). Returns the date text and the
// rest of the line after the date with its leading white space removed (empty when the date was
// the whole line).
std::optional<std::pair<std::string, std::string>> split_leading_date(std::string_view line,
                                                                      const YearTable& table);

// Whether `text` is exactly a date text of a real day: "YYYY-MM-DD" in ASCII digits, year 0000
// to 9999, month 01 to 12, and a day that the month has in that year (leap years by the
// Gregorian rule, "2024-02-29" yes, "2023-02-29" and "2024-02-31" no).
bool is_calendar_date(std::string_view text);

// The date text of a year, month and day: the year zero-padded to at least four digits, the
// month and day to two ((2024, 1, 5) -> "2024-01-05").
std::string date_text(std::int32_t year, std::uint32_t month, std::uint32_t day);

}  // namespace varnel
