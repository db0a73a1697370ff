// Small text helpers that the statement readers share: Unicode white space, trimming,
// splitting into words and ASCII-only lower-casing.
//
// Texts are UTF-8. White space is the Unicode White_Space set: tab, line feed, vertical tab,
// form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. A byte sequence that is not valid UTF-8 is taken one byte at a
// time and is never white space, so these helpers accept any bytes and never fail.
// Lower-casing touches the ASCII capitals only: the comparisons of statement words must not
// depend on a locale.
//
// Pure functions; the returned views point into the argument and live as long as it does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// One decoded code point and the number of bytes it took.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// Decodes the code point that starts at byte `pos` (pos < text.size()). An invalid or cut-off
// sequence decodes as U+FFFD with length 1.
CodePoint decode_utf8_at(std::string_view text, std::size_t pos);

// True when `text` is valid UTF-8 (no stray, cut-off, overlong or surrogate sequence).
bool is_valid_utf8(std::string_view text);

// True for the code points of the Unicode White_Space set listed above.
bool is_white_space(char32_t code_point);

// `bytes` as valid UTF-8: every byte that does not start a valid sequence becomes U+FFFD (the
// way paths and other system texts are shown and written as JSON).
std::string valid_utf8(std::string_view bytes);

// `text` as it may be shown to a person or proposed to a file dialog, in a file or a folder
// name: valid UTF-8 (as valid_utf8) without control characters (C0, DEL, C1), direction controls
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and zero-width characters (U+200B..
// U+200D, U+2060..U+2065, U+FEFF), which could hide or disguise what a name holds; tabs, line
// breaks (CR, LF, U+2028, U+2029) become spaces. The page's shownText applies the same rule.
std::string shown_text(std::string_view text);

// Appends the UTF-8 form of `code_point`; a surrogate or a value above U+10FFFF is appended as
// U+FFFD, so the result is always valid UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// The byte length of the white-space character that starts at `pos`, or 0 when the character
// there is not white space (or pos is at or past the end).
std::size_t white_space_length_at(std::string_view text, std::size_t pos);

// `text` without the white space at its start, its end, or both ends.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The words of `text`: the pieces between runs of white space, in order, never empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` with 'A'..'Z' replaced by 'a'..'z'; every other byte unchanged.
std::string ascii_lower(std::string_view text);
char ascii_lower(char c);

}  // namespace varnel
