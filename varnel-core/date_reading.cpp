/*
 * Decides which way round a document's numeric dates are read, and turns each account's evidence
 * into at most one warning. read_in_proved_order runs the caller's reader once or twice, and the
 * decision it returns feeds date_warning and add_date_warning. is_date_warning picks out both
 * warning forms by their fixed text. printed_period and date_of_dateless_row give a row without a
 * date of its own a date within the statement's printed period.
 */
#include "varnel-core/date_reading.h"

#include <algorithm>

#include "varnel-core/row_text.h"
#include "varnel-core/statement_parser.h"

namespace varnel {
namespace {

// What the warning on a date that reads either way round says after the date.
constexpr std::string_view kReadEitherWay = " and dates like it can be read either way round; ";

// Builds the both-ways form shown in the header; is_date_warning recognises it by the
// kDatesBothWaysRound prefix, so the text must keep starting with it.
std::string conflicting_dates_warning(const std::pair<std::string, std::string>& conflict) {
  return std::string(kDatesBothWaysRound) + conflict.first + " can only be day first, " +
         conflict.second + " only month first; check the dates";
}

}  // namespace

DateReading read_in_proved_order(
    DateOrder likely, std::vector<SlashOrderEvidence>& evidence,
    const std::function<void(DateOrder, bool, std::vector<SlashOrderEvidence>&)>& read) {
  // Cleared so that the callback's rule of being handed empty evidence holds on every call.
  evidence.clear();
  read(likely, true, evidence);
  // The decision comes from the first reading's evidence only; it is not worked out again after a
  // second reading.
  DateReading reading{likely, true, decide_slash_order(evidence)};
  const bool settled = transactions_settle(evidence);
  const bool turnable =
      std::any_of(evidence.begin(), evidence.end(), [](const SlashOrderEvidence& account) {
        return account.months_seen_turn_a_date();
      });
  // A second read happens when the first used the wrong order, or when the transaction dates leave
  // the order open while a month printed in full could turn one of them. That read passes the
  // settled result, so it may be taken as unsettled.
  if (reading.decision.order != likely || (!settled && turnable)) {
    evidence.clear();
    read(reading.decision.order, settled, evidence);
    reading.order = reading.decision.order;
    reading.settled = settled;
  }
  return reading;
}

std::optional<std::string> date_warning(const SlashOrderEvidence& account,
                                        const SlashOrderDecision& decision) {
  // A conflict in the account's own dates comes first, even when the document's order was proved.
  if (const auto own = account.decide(); own.conflict)
    return conflicting_dates_warning(*own.conflict);
  const auto& either_way = account.date_read_either_way();
  // Either-way dates only draw a warning when no evidence in the statement proved the order.
  if (decision.proved() || !either_way) return std::nullopt;
  return either_way->token + std::string(kReadEitherWay) + "read as " + either_way->date +
         (either_way->order == DateOrder::MonthFirst ? " (month first)" : " (day first)") +
         "; check the dates";
}

void add_date_warning(Statement& statement, std::size_t position,
                      const SlashOrderEvidence& account, const SlashOrderDecision& decision) {
  auto warning = date_warning(account, decision);
  if (!warning) return;
  // Clamped so the insert stays in range: position 5 in a list of 2 warnings appends at the end.
  position = std::min(position, statement.warnings.size());
  statement.warnings.insert(statement.warnings.begin() + static_cast<std::ptrdiff_t>(position),
                            std::move(*warning));
}

bool is_date_warning(std::string_view warning) {
  // The either-way form starts with the date token itself, so only its middle text is fixed and it
  // is found with find.
  return warning.starts_with(kDatesBothWaysRound) ||
         warning.find(kReadEitherWay) != std::string_view::npos;
}

std::optional<DatePeriod> printed_period(std::string_view lower, DateOrder order) {
  if (!names_statement_dates(lower)) return std::nullopt;
  const auto range = date_range_in(lower, order);
  if (!range) return std::nullopt;
  const auto& [from, to] = *range;
  return DatePeriod{date_text(from.year, from.month, from.day),
                    date_text(to.year, to.month, to.day)};
}

std::string date_of_dateless_row(std::string_view text, const std::string& date_above,
                                 const std::optional<DatePeriod>& period, DateOrder order) {
  // Without a period, or without text that could hold a full date, the row simply keeps the date
  // above.
  if (!period || !may_hold_complete_date(text)) return date_above;
  const auto dates = parse_date_parts(text, order);
  if (dates.size() != 1) return date_above;
  std::string own = date_text(dates.front().year, dates.front().month, dates.front().day);
  // Date texts are fixed-width year-month-day, so comparing the strings orders them by date. For
  // example, 2026-01-31 lies inside 2026-01-01..2026-01-31 and is not before 2026-01-27, so it is
  // taken.
  if (own < date_above || own < period->from || own > period->to) return date_above;
  return own;
}

}  // namespace varnel
