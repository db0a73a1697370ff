/*
 * Decodes UTF-8 one code point at a time and builds the shared text helpers on that: validation,
 * repair into valid UTF-8, a display form, Unicode white-space tests, trimming, splitting into
 * words, ASCII lower-casing and an encoder for a single code point. Every scan calls
 * decode_utf8_at and advances by the returned length, which is at least 1, so each loop ends on
 * any input. An invalid byte is told apart from a real U+FFFD by its length, 1 against 3. The
 * white-space routines test ASCII bytes directly and decode only from 0x80 up.
 */
#include "varnel-core/text.h"

namespace varnel {

CodePoint decode_utf8_at(std::string_view text, std::size_t pos) {
  // Length 1 makes callers step past the lead byte only, so the next byte is tried as the start of
  // a fresh sequence.
  constexpr CodePoint kInvalid{0xFFFD, 1};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads text[pos] unchecked; callers keep pos below text.size().
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t value;
  char32_t smallest;  // below this the sequence is an overlong form
  // The high bits of the lead byte give the sequence length and its low bits the top of the value;
  // a continuation byte (10xxxxxx) or a byte from 0xF8 up falls to the else branch.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return kInvalid;
  }
  // Cut-off check; since pos < size, the subtraction cannot wrap.
  if (text.size() - pos < length) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits: for E2 82 AC the value goes 0x2, then 0x82, then
    // 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // Rejects overlong forms (C0 A0 gives 0x20, below 0x80), values past U+10FFFF and surrogates.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return kInvalid;
  return {value, length};
}

std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint cp = decode_utf8_at(text, pos);
    const char32_t c = cp.value;
    // Line breaks become a space rather than vanishing, so the words on either side stay apart.
    if (c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) {
      shown += ' ';
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF) {
      // dropped
    } else if (c == 0xFFFD && cp.length == 1) {
      // Only a lone invalid byte lands here; a real U+FFFD in the input has length 3 and is copied
      // by the last branch.
      shown += "\xEF\xBF\xBD";
    } else {
      // Copies the original bytes, which decoding has just accepted as one valid character.
      shown.append(text, pos, cp.length);
    }
    pos += cp.length;
  }
  return shown;
}

std::string valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const CodePoint code_point = decode_utf8_at(bytes, pos);
    // Each bad byte of a broken sequence gets its own U+FFFD, so ED A0 80 becomes three of them.
    if (code_point.value == 0xFFFD && code_point.length == 1)
      text += "\xEF\xBF\xBD";
    else
      text.append(bytes, pos, code_point.length);
    pos += code_point.length;
  }
  return text;
}

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000..U+200A are spaces of assorted widths; U+200B, zero-width, falls outside the range.
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

namespace {

// The ASCII members of the white-space set: tab to carriage return, and space.
bool is_ascii_white_space(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

}  // namespace

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  // Nearly all statement text is ASCII, which needs no decoding.
  if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80)
    return is_ascii_white_space(byte) ? 1 : 0;
  // An invalid or cut-off sequence decodes as U+FFFD, which is not white space, so trimming and
  // splitting stop there.
  const CodePoint cp = decode_utf8_at(text, pos);
  return is_white_space(cp.value) ? cp.length : 0;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (const std::size_t length = white_space_length_at(text, pos)) pos += length;
  // pos ends at the first byte that is not white space, or at text.size() when all of it is,
  // giving an empty view.
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // A last byte below 0x80 is a character of its own (no multi-byte sequence holds one), so
  // ASCII at the end is read backwards; only a text that ends in a multi-byte character is
  // read forwards from its start.
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    if (last >= 0x80) break;
    if (!is_ascii_white_space(last)) return text;
    text.remove_suffix(1);
  }
  // UTF-8 is read forwards; remember where the last character that is not white space ends.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint cp = decode_utf8_at(text, pos);
    pos += cp.length;
    // end moves only past characters that are not white space, so the trailing run is cut; an
    // invalid byte counts as a character and is kept, as in "x\xC2".
    if (!is_white_space(cp.value)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // ASCII bytes skip decoding; both branches yield the step length used below.
    const CodePoint cp = byte < 0x80 ? CodePoint{byte, 1} : decode_utf8_at(text, pos);
    if (byte < 0x80 ? is_ascii_white_space(byte) : is_white_space(cp.value)) {
      if (pos > start) words.push_back(text.substr(start, pos - start));
      // The next word starts after this white-space character; a run of white space keeps start
      // equal to pos, so no empty word is pushed.
      start = pos + cp.length;
    }
    pos += cp.length;
  }
  // Adds a word that runs to the end of the text.
  if (pos > start) words.push_back(text.substr(start, pos - start));
  return words;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint point = decode_utf8_at(text, pos);
    // A bad sequence decodes as U+FFFD of length 1; a real U+FFFD takes three bytes.
    if (point.value == 0xFFFD && point.length == 1) return false;
    pos += point.length;
  }
  return true;
}

// Shifts only 'A'..'Z'; every byte of a multi-byte UTF-8 sequence is 0x80 or higher and never
// changes.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Values that have no UTF-8 form become U+FFFD before encoding.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) code_point = 0xFFFD;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    // For U+1F600: 0x1F600 >> 18 is 0, giving F0, then 0x1F, 0x18 and 0x00 as 9F 98 80.
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace varnel
