// The reading of a document's dates: one decision on the order of day and month in its numeric
// dates, made in one place for every reader of them (the statement parser, the document
// analysis and the column hints), and the warnings that go with it.
//
// The rows are read once in the likely order; what they say (SlashOrderEvidence, one per
// account) decides the order; the rows are read again when the first reading was wrong. The
// order is proved when the statement's own evidence decided it (a date that reads only one way,
// its date lines and period, the printed order of its rows); when only the span of its dates or
// month first chose it, every account with a date that reads either way round says so.
//
// Pure functions: no I/O, no global state, no threads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varnel-core/dates.h"
#include "varnel-core/records.h"

namespace varnel {

// How the reading of a document's dates came out: the order its rows were last read in, whether
// that reading took the order as settled (YearTable::order_settled), and the decision.
struct DateReading {
  DateOrder order = DateOrder::MonthFirst;
  bool settled = false;
  SlashOrderDecision decision;
};

// Reads a document in the order its dates prove. `read(order, settled, evidence)` must read
// every row of the document with a YearTable of that slash_order and order_settled, keep what it
// read, and append to `evidence` (given empty) one SlashOrderEvidence per account it read. It is
// called once in `likely` order taken as settled, and once more in the decided order when that
// was the wrong way round, or was taken as settled while the transaction dates leave the order
// open and the months printed in full would turn one of them. When this returns, the caller's
// last reading is the one to keep and `evidence` holds the evidence of that reading.
DateReading read_in_proved_order(
    DateOrder likely, std::vector<SlashOrderEvidence>& evidence,
    const std::function<void(DateOrder, bool, std::vector<SlashOrderEvidence>&)>& read);

// The warning on the dates of one account, from its own evidence and the document's decision:
//  - when its own dates can only be read day first and month first, "transaction dates are
//    printed both ways round: 13/01/2026 can only be day first, 01/14/2026 only month first;
//    check the dates";
//  - else, when nothing the statement prints proved the document's order and one of its dates
//    reads either way round, "02/03/2026 and dates like it can be read either way round; read as
//    2026-02-03 (month first); check the dates";
//  - else nothing: an account whose dates all read one way is not warned of another's.
std::optional<std::string> date_warning(const SlashOrderEvidence& account,
                                        const SlashOrderDecision& decision);

// Puts date_warning of the account at `position` of its statement's warnings (behind the
// warnings its parse was given, ahead of the tie-out's), when there is one.
void add_date_warning(Statement& statement, std::size_t position,
                      const SlashOrderEvidence& account, const SlashOrderDecision& decision);

// Whether `warning` is one of date_warning's: it speaks of the rows' dates, so a later pass over
// their signs and balances keeps it.
bool is_date_warning(std::string_view warning);

// The first and last day of a statement's printed period, as date texts ("2026-02-02").
struct DatePeriod {
  std::string from;
  std::string to;
};

// The period printed on a line naming the statement's dates (names_statement_dates), in the
// document's `order`: the range of two complete dates it prints (date_range_in). Nothing for any
// other line.
std::optional<DatePeriod> printed_period(std::string_view lower, DateOrder order);

// The date of a transaction row without a date of its own, `text` its lower-cased text: the one
// complete date that the text states ("credit interest paid 31/01/2026") when it lies inside the
// statement's `period` and not before `date_above`; else `date_above`. Without a period the
// statement gives no bounds and the row keeps the date above.
std::string date_of_dateless_row(std::string_view text, const std::string& date_above,
                                 const std::optional<DatePeriod>& period, DateOrder order);

}  // namespace varnel
