// Reading one line of the MCP wire format: UTF-8 checks, the blank-line rule, and a strict JSON
// reader whose failure descriptions are the ones MCP clients of this server already know:
// "{reason} at line {line} column {column}", with the column counted in bytes from 1 at the
// byte where the fault was found (the text's length when the text ends too early).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace varnel::mcp {

// Arrays and objects nested deeper than this are refused ("recursion limit exceeded"), so a
// hostile line cannot exhaust the stack.
inline constexpr int kMaxJsonNesting = 127;

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// True when `text` (valid UTF-8) is empty or holds only Unicode White_Space characters.
bool is_blank(std::string_view text);

// Parses `text` as exactly one JSON value, with only JSON whitespace around it. Integers that
// fit become unsigned or signed 64-bit numbers, every other number a double; of a key given
// twice in one object the last value counts. Error: the description described above, e.g.
// "trailing characters at line 1 column 12".
std::expected<nlohmann::json, std::string> parse_json_line(std::string_view text);

}  // namespace varnel::mcp
