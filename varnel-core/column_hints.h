// Signs from columns: statements that print debits and credits in separate columns show every
// amount without a sign, and only the column tells it. This reads positioned words of page
// images (from the OCR recognizer) and, for each dated line, says from the horizontal position
// of its amount whether it stands under the debit or the credit header.
//
// Pure function: no state, never fails; safe to call from any thread.
#pragma once

#include <span>
#include <vector>

#include "varnel-core/records.h"

namespace varnel {

// Hint transactions for the pages of one document: `pages` holds the words of each page image
// in page order, in pixels with y growing downward.
//
// On each page the first line (from the top) that holds both a debit header word ("debit",
// "debits", "withdrawal", "withdrawals") and a credit header word ("credit", "credits",
// "deposit", "deposits"), compared after trimming and ASCII lower-casing, gives the two column
// centres; when several header words of one side stand on it, the rightmost counts. Pages
// without such a line, or whose two centres are less than 20 pixels apart, give no hints.
// Then every line of the page whose first word (with the next, when the first names a weekday)
// reads as a date gives one hint from its rightmost word that reads as an amount: negative when the
// amount's centre is nearer the debit centre, positive when nearer the credit centre, and no hint
// when the two distances differ by less than a quarter of the distance between the centres. A line
// whose first word is no date but that holds an amount takes the date of the dated line above it on
// the same page, as the statement parser gives rows under a date printed once per day: never across
// a header line, and never on a line that begins with "total" or "subtotal" or names a balance or a
// balance brought or carried forward.
//
// The decimal separator is voted over all words, and years for dates without one are learnt from
// all words, before the first hint is made; the order of day and month is decided by
// read_in_proved_order, as for the statement parser, from the dates of lines that hold an amount
// and the lines that print the statement's own dates. Returns a Statement whose transactions are
// the hints in page order and line order (date, signed amount, `sign_certain` true, no description
// and no balance); every other field is left empty. It may hold no hints at all.
Statement column_sign_hints(std::span<const std::vector<Word>> pages);

}  // namespace varnel
