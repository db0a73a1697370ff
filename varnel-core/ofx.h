// OFX export: one statement as an OFX 2.2 XML file ("ofx") or as an OFX 1.02 SGML file with the
// QuickBooks bank id ("qbo"), both built around the same STMTRS statement aggregate.
//
// Everything here is pure and keeps no state, except `today_iso_date`, which is the one function
// that reads the system clock. The writers never read the clock themselves: the caller passes
// the server time, so the same statement and server time always give the same bytes, and tests
// can pin both. Callers make the server time from `today_iso_date` by deleting every "-" and
// appending "120000" (noon of the current UTC day), e.g. "20250314120000".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "varnel-core/records.h"

namespace varnel {

// Which of the two OFX syntaxes an aggregate is written in. In XML every element carries its
// closing tag; in SGML the elements that hold a value are left open, as OFX 1.x readers expect.
enum class OfxMode { Xml, Sgml };

// The whole OFX 2.2 XML file for `statement`, lines ending in a single line feed. `server_time`
// goes into DTSERVER unchanged. Reads the transactions (date, description, amount) and the
// balances of `recon`; never fails.
std::string write_ofx_xml(const Statement& statement, std::string_view server_time);

// The whole QBO file (OFX 1.02 SGML with the header lines and the QuickBooks bank id 3000).
// The header declares ENCODING:USASCII and CHARSET:1252, and the body is written in that
// character set (to_windows_1252): readers decode it as the header says. FITIDs are the same as
// in the OFX XML file. Never fails.
std::string write_qbo_sgml(const Statement& statement, std::string_view server_time);

// UTF-8 `text` in the Windows-1252 code page: ASCII stays, every other character that the code
// page holds becomes its one byte, and everything else (characters outside it, the C1 controls,
// bytes that are not UTF-8) becomes "?", one per character or stray byte.
std::string to_windows_1252(std::string_view text);

// The statement aggregate, from "<STMTRS>" to "</STMTRS>" with its line feed, indented to sit
// inside STMTTRNRS. Always holds a LEDGERBAL block: the closing balance when known, otherwise
// the opening balance plus the transactions' sum, otherwise the sum alone.
std::string write_stmtrs(const Statement& statement, OfxMode mode);

// `text` with "&", "<" and ">" replaced by "&amp;", "&lt;" and "&gt;"; quotes stay as they are.
std::string escape_xml_text(std::string_view text);

// The ASCII digits 0-9 of `text` in their order; everything else, other scripts' digits too,
// is dropped.
std::string digits_only(std::string_view text);

// Today's date in UTC from the system clock as YYYY-MM-DD.
std::string today_iso_date();

// The UTC date of `now` as YYYY-MM-DD (proleptic Gregorian; the year zero-padded to at least
// four digits). A time before 1970-01-01 gives "1970-01-01". `today_iso_date` is this on the
// system clock's reading; it is separate so that a given instant can be checked.
std::string iso_date_utc(std::chrono::system_clock::time_point now);

}  // namespace varnel
