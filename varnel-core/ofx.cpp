#include "varnel-core/ofx.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "varnel-core/money.h"
#include "varnel-core/text.h"

namespace varnel {
namespace {

// Importers show NAME in a 32-character field; the whole description then goes to MEMO.
constexpr std::size_t kNameCharacters = 32;
constexpr std::string_view kNoDate = "19700101";

void append_line(std::string& out, int indent, std::string_view text) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += text;
  out += '\n';
}

// An element that holds a value. SGML leaves it open; XML closes it on the same line, also when
// the value is empty, since an unclosed element is not well-formed XML.
void append_value(std::string& out, int indent, OfxMode mode, std::string_view element,
                  std::string_view value) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += '<';
  out += element;
  out += '>';
  out += value;
  if (mode == OfxMode::Xml) {
    out += "</";
    out += element;
    out += '>';
  }
  out += '\n';
}

// Byte length of the first `limit` characters of UTF-8 `text`, and whether the text holds more
// than that. Characters are code points; a byte that is not valid UTF-8 counts as one, so the
// cut never splits a well-formed sequence.
struct Cut {
  std::size_t bytes;
  bool truncated;
};
Cut cut_characters(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t characters = 0; pos < text.size(); ++characters) {
    if (characters == limit) return {pos, true};
    pos += decode_utf8_at(text, pos).length;
  }
  return {text.size(), false};
}

// Descriptions should hold no line breaks, but one that slipped through would end the value of
// an SGML element early and split the line in XML; a blank keeps the text on its line.
std::string name_text(std::string_view text) {
  std::string flat(text);
  std::replace_if(flat.begin(), flat.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return escape_xml_text(flat);
}

// 32-bit FNV-1a over the date bytes and then the description bytes: stable across runs and
// programs, so re-exporting a statement gives the same FITIDs and importers skip duplicates.
std::uint32_t transaction_hash(std::string_view date, std::string_view description) {
  std::uint32_t value = 2216829733u;
  for (std::string_view part : {date, description}) {
    for (char byte : part) {
      value = (value ^ static_cast<unsigned char>(byte)) * 435u;
    }
  }
  return value;
}

std::string hex8(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

void append_transaction(std::string& out, OfxMode mode, const Transaction& transaction,
                        std::size_t index) {
  const std::string posted = digits_only(transaction.date);
  append_line(out, 10, "<STMTTRN>");
  append_value(out, 12, mode, "TRNTYPE", transaction.amount_cents < 0 ? "DEBIT" : "CREDIT");
  append_value(out, 12, mode, "DTPOSTED", posted);
  append_value(out, 12, mode, "TRNAMT", format_cents(transaction.amount_cents));
  append_value(out, 12, mode, "FITID",
               posted + hex8(transaction_hash(transaction.date, transaction.description)) +
                   std::to_string(index));
  const Cut cut = cut_characters(transaction.description, kNameCharacters);
  append_value(out, 12, mode, "NAME",
               name_text(std::string_view(transaction.description).substr(0, cut.bytes)));
  if (cut.truncated) append_value(out, 12, mode, "MEMO", name_text(transaction.description));
  append_line(out, 10, "</STMTTRN>");
}

// The balance that LEDGERBAL reports. The OFX grammar requires LEDGERBAL in every STMTRS, and
// importers reject a statement without it, so when no closing balance was printed the best
// figure we have stands in: opening plus the movements, or the movements alone.
std::int64_t ledger_balance_cents(const Reconciliation& recon) {
  if (recon.closing_cents) return *recon.closing_cents;
  std::int64_t balance = recon.sum_cents;
  // A sum beyond the 64-bit range can only come from a corrupt record; keep the movements.
  if (recon.opening_cents &&
      __builtin_add_overflow(*recon.opening_cents, recon.sum_cents, &balance)) {
    balance = recon.sum_cents;
  }
  return balance;
}

// The characters that Windows-1252 puts at 0x80..0x9F, in byte order; 0 where it defines none.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<char> windows_1252_byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < std::size(kWindows1252High); ++i) {
    if (kWindows1252High[i] != 0 && kWindows1252High[i] == c)
      return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

}  // namespace

std::string to_windows_1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const CodePoint code_point = decode_utf8_at(text, at);
    at += code_point.length;
    // A stray byte decodes as U+FFFD, which the code page lacks: it becomes "?" as well.
    out += windows_1252_byte(code_point.value).value_or('?');
  }
  return out;
}

std::string escape_xml_text(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string digits_only(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

std::string iso_date_utc(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  if (now < system_clock::time_point{}) return "1970-01-01";
  const year_month_day date{floor<days>(now)};
  const auto pad = [](unsigned value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
  };
  return pad(static_cast<unsigned>(static_cast<int>(date.year())), 4) + "-" +
         pad(static_cast<unsigned>(date.month()), 2) + "-" +
         pad(static_cast<unsigned>(date.day()), 2);
}

std::string today_iso_date() { return iso_date_utc(std::chrono::system_clock::now()); }

std::string write_stmtrs(const Statement& statement, OfxMode mode) {
  const auto& transactions = statement.transactions;
  std::string start_date(kNoDate);
  std::string end_date(kNoDate);
  if (!transactions.empty()) {
    const auto [earliest, latest] = std::minmax_element(
        transactions.begin(), transactions.end(),
        [](const Transaction& a, const Transaction& b) { return a.date < b.date; });
    start_date = digits_only(earliest->date);
    end_date = digits_only(latest->date);
  }

  std::string out;
  append_line(out, 6, "<STMTRS>");
  append_value(out, 8, mode, "CURDEF", "USD");
  append_line(out, 8, "<BANKACCTFROM>");
  append_value(out, 10, mode, "BANKID", "000000000");
  append_value(out, 10, mode, "ACCTID", "00000000");
  append_value(out, 10, mode, "ACCTTYPE", "CHECKING");
  append_line(out, 8, "</BANKACCTFROM>");
  append_line(out, 8, "<BANKTRANLIST>");
  append_value(out, 10, mode, "DTSTART", start_date);
  append_value(out, 10, mode, "DTEND", end_date);
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    append_transaction(out, mode, transactions[i], i);
  }
  append_line(out, 8, "</BANKTRANLIST>");
  append_line(out, 8, "<LEDGERBAL>");
  append_value(out, 10, mode, "BALAMT", format_cents(ledger_balance_cents(statement.recon)));
  append_value(out, 10, mode, "DTASOF", end_date);
  append_line(out, 8, "</LEDGERBAL>");
  append_line(out, 6, "</STMTRS>");
  return out;
}

std::string write_ofx_xml(const Statement& statement, std::string_view server_time) {
  std::string out;
  append_line(out, 0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  append_line(out, 0,
              R"(<?OFX OFXHEADER="200" VERSION="220" SECURITY="NONE" OLDFILEUID="NONE" )"
              R"(NEWFILEUID="NONE"?>)");
  append_line(out, 0, "<OFX>");
  append_line(out, 2, "<SIGNONMSGSRSV1>");
  append_line(out, 4, "<SONRS>");
  append_line(out, 6, "<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>");
  append_value(out, 6, OfxMode::Xml, "DTSERVER", server_time);
  append_line(out, 6, "<LANGUAGE>ENG</LANGUAGE>");
  append_line(out, 4, "</SONRS>");
  append_line(out, 2, "</SIGNONMSGSRSV1>");
  append_line(out, 2, "<BANKMSGSRSV1>");
  append_line(out, 4, "<STMTTRNRS>");
  append_line(out, 6, "<TRNUID>1</TRNUID>");
  append_line(out, 6, "<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>");
  out += write_stmtrs(statement, OfxMode::Xml);
  append_line(out, 4, "</STMTTRNRS>");
  append_line(out, 2, "</BANKMSGSRSV1>");
  append_line(out, 0, "</OFX>");
  return out;
}

std::string write_qbo_sgml(const Statement& statement, std::string_view server_time) {
  std::string out;
  for (std::string_view header :
       {"OFXHEADER:100", "DATA:OFXSGML", "VERSION:102", "SECURITY:NONE", "ENCODING:USASCII",
        "CHARSET:1252", "COMPRESSION:NONE", "OLDFILEUID:NONE", "NEWFILEUID:NONE", ""}) {
    append_line(out, 0, header);
  }
  append_line(out, 0, "<OFX>");
  append_line(out, 2, "<SIGNONMSGSRSV1>");
  append_line(out, 4, "<SONRS>");
  append_line(out, 6, "<STATUS>");
  append_value(out, 8, OfxMode::Sgml, "CODE", "0");
  append_value(out, 8, OfxMode::Sgml, "SEVERITY", "INFO");
  append_line(out, 6, "</STATUS>");
  append_value(out, 6, OfxMode::Sgml, "DTSERVER", server_time);
  append_value(out, 6, OfxMode::Sgml, "LANGUAGE", "ENG");
  // QuickBooks refuses a Web Connect file without a bank id it knows; 3000 is the generic one.
  append_value(out, 6, OfxMode::Sgml, "INTU.BID", "3000");
  append_line(out, 4, "</SONRS>");
  append_line(out, 2, "</SIGNONMSGSRSV1>");
  append_line(out, 2, "<BANKMSGSRSV1>");
  append_line(out, 4, "<STMTTRNRS>");
  append_value(out, 6, OfxMode::Sgml, "TRNUID", "1");
  append_line(out, 6, "<STATUS>");
  append_value(out, 8, OfxMode::Sgml, "CODE", "0");
  append_value(out, 8, OfxMode::Sgml, "SEVERITY", "INFO");
  append_line(out, 6, "</STATUS>");
  out += write_stmtrs(statement, OfxMode::Sgml);
  append_line(out, 4, "</STMTTRNRS>");
  append_line(out, 2, "</BANKMSGSRSV1>");
  append_line(out, 0, "</OFX>");
  // Everything but the descriptions is ASCII, which the code page keeps; the NAME cut counted
  // characters, and each is one byte now, so it still fits its field.
  return to_windows_1252(out);
}

}  // namespace varnel
