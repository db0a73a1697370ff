// A JSON reader for texts whose decoders refuse a record field given twice or a leading
// byte-order mark, and which may come from anywhere: command arguments, settings.json, Claude
// Desktop's configuration, the update server's answer.
//
// nlohmann::json keeps one value per key, so once a text is parsed a repeated key can no longer
// be seen. `StrictJson::parse` notes, for each object, the keys it read there more than once,
// and a decoder asks at the object it decodes whether one of its own fields was repeated
// (`refuse_repeated_fields`): a repeated key it ignores, or one inside a value it skips, is no
// fault. Reading takes time and memory in proportion to the text whatever its shape, and
// nesting is limited to `kMaxJsonDepth` levels. Everything here is pure and safe on any thread;
// a `StrictJsonRef` must not outlive its document.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel {

// Arrays and objects nested deeper than this are refused. No document of ours comes near it;
// nlohmann::json copies, compares and writes values recursively, so a deeper text could end
// the program on a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

class StrictJsonRef;

class StrictJson {
 public:
  // Parses `text` as exactly one JSON value with only JSON whitespace around it. Integers that
  // fit become 64-bit integers, other numbers doubles; of a repeated key the last value counts
  // in `value()`, and every repetition is noted at its object. Strings must be valid UTF-8.
  // Errors: "unexpected byte-order mark at line 1 column 1" for a text starting with EF BB BF
  // (the mark is not JSON whitespace); "parse error at line {l}, column {c}: more than 128
  // nested arrays and objects" at the bracket that opens level 129; else the parser's
  // description, e.g. "parse error at line 1, column 9: syntax error while parsing value -
  // unexpected end of input; expected '[', '{', or a literal".
  static std::expected<StrictJson, std::string> parse(std::string_view text);

  // The same, refusing any key repeated anywhere with "duplicate field `{key}`" (the first
  // repetition read). For files that must be all sound or not used at all.
  static std::expected<nlohmann::json, std::string> parse_without_repeats(std::string_view text);

  // A document with no repeated keys, for values built in memory.
  explicit StrictJson(nlohmann::json value) : value_(std::move(value)) {}

  // Moving keeps the notes valid (the values stay where they are); a copy would not.
  StrictJson(StrictJson&&) = default;
  StrictJson& operator=(StrictJson&&) = default;
  StrictJson(const StrictJson&) = delete;
  StrictJson& operator=(const StrictJson&) = delete;

  const nlohmann::json& value() const { return value_; }
  // The whole document.
  StrictJsonRef root() const;

  // The keys that `object`, an object of this document, held more than once: one entry per
  // repetition, in reading order. Empty for any other value.
  std::span<const std::string* const> repeated_in(const nlohmann::json& object) const;

 private:
  friend class StrictJsonReader;
  StrictJson() = default;

  nlohmann::json value_;
  // The objects that held a key more than once, by the address of their member map, which
  // stays where it is while the document lives; each with the repeated keys (pointers to the
  // map's own keys) in reading order.
  std::unordered_map<const nlohmann::json::object_t*, std::vector<const std::string*>> repeated_;
  const std::string* first_repeat_ = nullptr;
  // Values that a later value of the same key replaced. Kept, so that no object of this
  // document can later be built at the address of a discarded one and seem to hold its repeats.
  std::vector<nlohmann::json> replaced_;
};

// One value inside a StrictJson, so that decoders of nested records can check their own fields.
// Cheap to copy; valid while the document lives and is not changed.
class StrictJsonRef {
 public:
  const nlohmann::json& value() const { return *value_; }

  // The member `key` of this object. Needs value().is_object() and value().contains(key).
  StrictJsonRef member(const std::string& key) const;
  // The element `index` of this array. Needs value().is_array() and index < value().size().
  StrictJsonRef element(std::size_t index) const;

  // The first of `fields` (in reading order) that this object held more than once, or nothing.
  const std::string* repeated_field(std::span<const std::string_view> fields) const;

 private:
  friend class StrictJson;
  StrictJsonRef(const StrictJson* document, const nlohmann::json* value)
      : document_(document), value_(value) {}

  const StrictJson* document_;
  const nlohmann::json* value_;
};

// Fails with "duplicate field `{field}`" when this object held one of `fields` more than once.
std::expected<void, std::string> refuse_repeated_fields(
    const StrictJsonRef& object, std::span<const std::string_view> fields);

}  // namespace varnel
