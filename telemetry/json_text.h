// Writing and reading the small JSON records of this module by hand, so that the written form is
// exactly ours (member order, number form, escapes) and so that a key given twice is caught,
// which a parsed document could no longer show.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace varnel::telemetry {

// Writes `text` as a JSON string to `out` (anything with put(char) and put(std::string_view)):
// '"' and '\' escaped with a backslash, control characters as \n \r \t \b \f or \u00XX,
// everything else as it is. `text` must be valid UTF-8. Allocates nothing of its own, so the crash
// hook can write into a fixed buffer with it.
template <typename Sink>
void write_json_string(Sink& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  for (const char c : text) {
    switch (c) {
      case '"': out.put(std::string_view("\\\"")); break;
      case '\\': out.put(std::string_view("\\\\")); break;
      case '\n': out.put(std::string_view("\\n")); break;
      case '\r': out.put(std::string_view("\\r")); break;
      case '\t': out.put(std::string_view("\\t")); break;
      case '\b': out.put(std::string_view("\\b")); break;
      case '\f': out.put(std::string_view("\\f")); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.put(std::string_view("\\u00"));
          out.put(kHex[(c >> 4) & 0xF]);
          out.put(kHex[c & 0xF]);
        } else {
          out.put(c);
        }
    }
  }
  out.put('"');
}

// The same, appended to a string.
void append_json_string(std::string& out, std::string_view text);

// A top-level member of a flat JSON object. Objects and arrays are only skipped, never kept.
struct JsonNull {};
struct JsonComposite {};
using JsonScalar = std::variant<JsonNull, bool, std::int64_t, std::uint64_t, double, std::string,
                                JsonComposite>;

// Reads `text` as exactly one JSON object with only JSON white space around it, keeping the
// members named in `keys` (other members are skipped with their values). Nothing when the text is
// not such an object, is not valid UTF-8, or gives one of `keys` twice. Integers too large for 64
// bits come back as double.
std::optional<std::map<std::string, JsonScalar>> read_flat_object(
    std::string_view text, const std::set<std::string, std::less<>>& keys);

}  // namespace varnel::telemetry
