/*
 * Appends text as a JSON string, and reads one flat JSON object through the library's event-driven
 * parser. A reader follows the nesting depth as the parser reports objects, arrays, keys and
 * values. It keeps only the wanted top-level members and stops the parse on a repeated wanted key
 * or a non-object top level.
 */
#include "telemetry/json_text.h"

#include <nlohmann/json.hpp>


namespace varnel::telemetry {

namespace {

// Gives a std::string the put(char) and put(std::string_view) calls that write_json_string writes
// through.
struct StringSink {
  std::string& out;
  void put(char c) { out += c; }
  void put(std::string_view text) { out += text; }
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  StringSink sink{out};
  write_json_string(sink, text);
}

namespace {

// Collects the scalar members of the top-level object; nested values only move the depth.
class FlatObjectReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Holds `keys` by reference, so the set must outlive the reader.
  explicit FlatObjectReader(const std::set<std::string, std::less<>>& keys) : keys_(keys) {}

  std::map<std::string, JsonScalar> members;
  bool top_level_is_object = false;

  bool null() override { return value(JsonNull{}); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(std::int64_t{v}); }
  bool number_unsigned(number_unsigned_t v) override { return value(std::uint64_t{v}); }
  bool number_float(number_float_t v, const string_t&) override { return value(double{v}); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t&) override { return value(JsonComposite{}); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_level_is_object = true;
    else if (depth_ == 1) value(JsonComposite{});
    ++depth_;
    return true;
  }
  bool end_object() override { --depth_; return true; }
  bool start_array(std::size_t) override {
    // Returning false ends the parse, so a top-level array yields nothing.
    if (depth_ == 0) return false;
    if (depth_ == 1) value(JsonComposite{});
    ++depth_;
    return true;
  }
  bool end_array() override { --depth_; return true; }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    if (keys_.contains(k)) {
      // Only wanted keys are checked for repeats; a repeated unwanted key is accepted.
      if (seen_.contains(k)) return false;  // a key given twice
      seen_.insert(k);
      current_ = k;
    } else {
      // Clearing the key makes value() drop the member's value.
      current_.reset();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value(JsonScalar v) {
    if (depth_ == 0) return false;  // a scalar at the top: not an object
    // Each stored value clears the key, so only the value right after a wanted key is kept.
    if (depth_ == 1 && current_) {
      members[*current_] = std::move(v);
      current_.reset();
    }
    return true;
  }

  const std::set<std::string, std::less<>>& keys_;
  std::set<std::string> seen_;
  std::optional<std::string> current_;
  int depth_ = 0;
};

}  // namespace

std::optional<std::map<std::string, JsonScalar>> read_flat_object(
    std::string_view text, const std::set<std::string, std::less<>>& keys) {
  FlatObjectReader reader(keys);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // A parse that succeeds still gives nothing unless an object was seen at depth 0.
  if (!ok || !reader.top_level_is_object) return std::nullopt;
  return std::move(reader.members);
}

}  // namespace varnel::telemetry
