/*
 * Checks raw input lines for well-formed UTF-8 and for blank content, and parses one line as a
 * single strict JSON value. decode_utf8 underlies both checks. Reader walks the text once with a
 * byte cursor and a nesting counter, dispatching from read_value to one reader per value kind and
 * recursing through arrays and objects. Every reader returns either a value or a Fault carrying a
 * reason and a byte index, and stops at the first fault without recovering. parse_json_line turns
 * that index into a line and a byte column for the message.
 */
#include "varnel-mcp/json_line.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "varnel-core/text.h"

namespace varnel::mcp {
namespace {

// Decodes the UTF-8 sequence at `text[index]`; returns its length and code point, or length 0
// when the bytes there are not well-formed.
struct Decoded {
  std::size_t length = 0;
  char32_t code_point = 0;
};

// Precondition: index < text.size(), since the lead byte is read without a bounds check. Example:
// C3 A9 keeps lead bits 0x03, then (0x03 << 6) | 0x29 = 0xE9, length 2.
Decoded decode_utf8(std::string_view text, std::size_t index) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) return {1, lead};
  std::size_t length;
  char32_t code_point;
  char32_t minimum;
  // Leads 0x80–0xC1 and 0xF5–0xFF fall to the else branch: C0 and C1 could only start overlong
  // two-byte forms, and F5 and above only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  // Checked before the continuation loop, so a sequence cut off at the end of the text is refused
  // rather than read past the end.
  if (index + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(index + i);
    if ((next & 0xC0) != 0x80) return {};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // The minimum catches overlong three- and four-byte forms, which the lead ranges alone let
  // through; for example, E0 80 80 decodes to 0, below 0x800.
  if (code_point < minimum || code_point > 0x10FFFF) return {};
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return {};
  return {length, code_point};
}

// A failure: the reason and the 0-based index of the byte where it was found (the text's
// length when the text ended too early).
struct Fault {
  const char* reason;
  std::size_t index;
};

// Holds only a view, so the text must outlive the reader; at_ and depth_ are never reset, so one
// Reader serves one read_document call.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<nlohmann::json, Fault> read_document() {
    skip_whitespace();
    auto value = read_value();
    if (!value) return value;
    skip_whitespace();
    // Example: for {"a":1} {"b":2} the first object ends at index 7, the space is skipped, and the
    // fault is at index 8, column 9.
    if (at_ < text_.size()) return fail("trailing characters");
    return value;
  }

 private:
  std::unexpected<Fault> fail(const char* reason) const { return fail_at(reason, at_); }
  std::unexpected<Fault> fail_at(const char* reason, std::size_t index) const {
    // Clamping keeps the index within [0, size], so the column derived from it never passes the
    // text's end.
    return std::unexpected(Fault{reason, index < text_.size() ? index : text_.size()});
  }
  std::unexpected<Fault> fail_at_end(const char* reason) const {
    return std::unexpected(Fault{reason, text_.size()});
  }

  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }

  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      ++at_;
  }

  std::expected<nlohmann::json, Fault> read_value() {
    if (at_end()) return fail_at_end("EOF while parsing a value");
    switch (peek()) {
      case 'n': return read_ident("null", nullptr);
      case 't': return read_ident("true", true);
      case 'f': return read_ident("false", false);
      case '"': {
        auto text = read_string();
        if (!text) return std::unexpected(text.error());
        return nlohmann::json(std::move(*text));
      }
      case '[': return read_array();
      case '{': return read_object();
      default:
        // Only '-' or a digit can start a number, so "+1" and ".5" end up as "expected value".
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return read_number();
        return fail("expected value");
    }
  }

  // Example: "trux" faults on 'x' at index 3 (column 4), and "nul" runs out before i reaches 3. A
  // word followed by more letters, such as "nullx", is returned here and then refused as trailing
  // characters.
  std::expected<nlohmann::json, Fault> read_ident(std::string_view word, nlohmann::json value) {
    ++at_;  // the first letter chose this word
    for (std::size_t i = 1; i < word.size(); ++i, ++at_) {
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (peek() != word[i]) return fail("expected ident");
    }
    return value;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // The JSON number grammar is checked first and only the accepted token is converted, so the C
  // conversion functions never see forms they would accept loosely, such as a leading '+', hex or
  // "inf".
  std::expected<nlohmann::json, Fault> read_number() {
    const std::size_t start = at_;
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (at_end()) return fail_at_end("EOF while parsing a value");
    if (peek() == '0') {
      ++at_;
      // A leading zero may not be followed by another digit: "01" faults at index 1.
      if (!at_end() && is_digit(peek())) return fail("invalid number");
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) ++at_;
    } else {
      return fail("invalid number");
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      integer = false;
      ++at_;
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (!is_digit(peek())) return fail("invalid number");
      while (!at_end() && is_digit(peek())) ++at_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++at_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (!is_digit(peek())) return fail("invalid number");
      while (!at_end() && is_digit(peek())) ++at_;
    }
    const std::string token(text_.substr(start, at_ - start));
    if (integer) {
      errno = 0;
      char* end = nullptr;
      // The sign picks the function, so strtoull never receives a minus sign, which it would
      // otherwise negate and wrap.
      if (negative) {
        const long long value = std::strtoll(token.c_str(), &end, 10);
        if (errno == 0) return nlohmann::json(static_cast<std::int64_t>(value));
      } else {
        const unsigned long long value = std::strtoull(token.c_str(), &end, 10);
        if (errno == 0) return nlohmann::json(static_cast<std::uint64_t>(value));
      }
      // Too large for 64 bits: held as a double like any other number.
    }
    errno = 0;
    const double value = std::strtod(token.c_str(), nullptr);
    // Only overflow to infinity is refused; a value that underflows, such as 1e-400, is accepted
    // as whatever strtod returns. The fault points at the number's last byte: "1e400" gives index
    // 4, column 5.
    if (std::isinf(value)) return fail_at("number out of range", at_ - 1);
    return nlohmann::json(value);
  }

  // Reads four hex digits of a \u escape; `at_` stands on the first.
  std::expected<char32_t, Fault> read_hex4() {
    char32_t value = 0;
    // Digits accumulate most significant first, so "00e9" gives 0xE9. at_ ends just past the
    // fourth digit, and a bad digit faults at its own index.
    for (int i = 0; i < 4; ++i, ++at_) {
      if (at_end()) return fail_at_end("EOF while parsing a string");
      const char c = peek();
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return fail("invalid escape");
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // Bytes other than the quote, the backslash and escapes are copied unchanged, so non-ASCII text
  // passes through as is and its UTF-8 is not checked here. at_ must stand on the opening quote
  // and ends just past the closing one.
  std::expected<std::string, Fault> read_string() {
    ++at_;  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return fail_at_end("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++at_;
        continue;
      }
      ++at_;
      if (at_end()) return fail_at_end("EOF while parsing a string");
      const char escape = peek();
      // The escape letter is consumed before the switch, so faults at at_ - 1 point at that
      // letter: for "a\qb" in quotes that is index 3, column 4.
      ++at_;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto first = read_hex4();
          if (!first) return std::unexpected(first.error());
          char32_t code_point = *first;
          // A low surrogate with no high surrogate before it is refused at its last hex digit,
          // index at_ - 1.
          if (code_point >= 0xDC00 && code_point <= 0xDFFF)
            return fail_at("lone leading surrogate in hex escape", at_ - 1);
          if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // A high surrogate must be followed at once by the escaped low surrogate.
            if (at_end()) return fail_at_end("EOF while parsing a string");
            if (peek() != '\\') return fail("unexpected end of hex escape");
            ++at_;
            if (at_end()) return fail_at_end("EOF while parsing a string");
            if (peek() != 'u') return fail("unexpected end of hex escape");
            ++at_;
            auto second = read_hex4();
            if (!second) return std::unexpected(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF)
              return fail_at("lone leading surrogate in hex escape", at_ - 1);
            // Example: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
          }
          append_utf8(out, code_point);
          break;
        }
        default:
          return fail_at("invalid escape", at_ - 1);
      }
    }
  }

  // depth_ rises before the check, so the 128th nested opener is refused at its own index. It is
  // lowered only on a successful close; after a fault the whole read is abandoned, so the leftover
  // count never matters.
  bool enter_nesting() { return ++depth_ <= kMaxJsonNesting; }

  // The recursion read_value → read_array → read_value is bounded by the nesting cap, which
  // therefore also bounds stack depth.
  std::expected<nlohmann::json, Fault> read_array() {
    if (!enter_nesting()) return fail("recursion limit exceeded");
    ++at_;
    nlohmann::json array = nlohmann::json::array();
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing a list");
    if (peek() == ']') {
      ++at_;
      --depth_;
      return array;
    }
    while (true) {
      auto element = read_value();
      if (!element) return element;
      array.push_back(std::move(*element));
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a list");
      if (peek() == ']') {
        ++at_;
        --depth_;
        return array;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++at_;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a value");
      // After a comma a value must follow: "[1,]" faults on ']' at index 3, column 4.
      if (peek() == ']') return fail("trailing comma");
    }
  }

  std::expected<nlohmann::json, Fault> read_object() {
    if (!enter_nesting()) return fail("recursion limit exceeded");
    ++at_;
    nlohmann::json object = nlohmann::json::object();
    skip_whitespace();
    if (at_end()) return fail_at_end("EOF while parsing an object");
    if (peek() == '}') {
      ++at_;
      --depth_;
      return object;
    }
    while (true) {
      // Reached for the first key, since the loop starts only after a byte other than '}', and
      // after each comma. A non-string key faults here: "{1:2}" faults at index 1.
      if (peek() != '"') return fail("key must be a string");
      auto key = read_string();
      if (!key) return std::unexpected(key.error());
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++at_;
      skip_whitespace();
      auto value = read_value();
      if (!value) return value;
      object[std::move(*key)] = std::move(*value);  // a repeated key: the last value counts
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing an object");
      if (peek() == '}') {
        ++at_;
        --depth_;
        return object;
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++at_;
      skip_whitespace();
      if (at_end()) return fail_at_end("EOF while parsing a value");
      if (peek() == '}') return fail("trailing comma");
    }
  }

  // A view into the caller's text; not owned.
  std::string_view text_;
  // Index of the next unread byte; it equals text_.size() once everything is consumed.
  std::size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace

// Empty input is valid. Each step advances by the decoded length, which is never 0 on success, so
// the loop always ends.
bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded decoded = decode_utf8(bytes, i);
    if (decoded.length == 0) return false;
    i += decoded.length;
  }
  return true;
}

// Fails on the first malformed sequence or the first code point that is not white space; the empty
// text counts as blank.
bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Decoded decoded = decode_utf8(text, i);
    if (decoded.length == 0 || !is_white_space(decoded.code_point)) return false;
    i += decoded.length;
  }
  return true;
}

std::expected<nlohmann::json, std::string> parse_json_line(std::string_view text) {
  auto value = Reader(text).read_document();
  if (value) return std::move(*value);
  // Line and column of the faulty byte; the column counts bytes from 1 after the last line feed.
  const std::size_t index = value.error().index;
  std::size_t line = 1;
  std::size_t line_start = 0;
  // Counts only the line feeds before the faulty byte, so the line reported is the one that holds
  // that byte.
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // Example: index 7 on the first line gives column 8.
  std::size_t column = index - line_start + 1;
  // Past the end, the column is the length of the last line, which is the column of its last byte;
  // for the empty text it is 0.
  if (index >= text.size()) column = text.size() - line_start;  // ended too early
  return std::unexpected(std::string(value.error().reason) + " at line " + std::to_string(line) +
                         " column " + std::to_string(column));
}

}  // namespace varnel::mcp
