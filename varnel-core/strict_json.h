// A JSON reader for texts whose decoders refuse a record field given twice or a leading
// byte-order mark.
//
// nlohmann::json keeps one value per key, so once a text is parsed a repeated key can no longer
// be seen. `StrictJson::parse` notes every repeated key while it reads, with the place of its
// object, and a decoder asks at the place it decodes whether one of its own fields was repeated
// (`refuse_repeated_fields`): a repeated key it ignores, or one inside a value it skips, is no
// fault. Everything here is pure and safe on any thread; a `StrictJsonRef` must not outlive its
// document.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel {

// A key that occurred more than once in one object: the JSON pointer of that object and the key.
struct RepeatedKey {
  nlohmann::json::json_pointer object;
  std::string key;

  bool operator==(const RepeatedKey&) const = default;
};

class StrictJsonRef;

class StrictJson {
 public:
  // Parses `text` as exactly one JSON value with only JSON whitespace around it. Integers that
  // fit become 64-bit integers, other numbers doubles; of a repeated key the last value counts
  // in `value()`, and every repetition is listed in `repeated_keys()`. Strings must be valid
  // UTF-8. Errors: "unexpected byte-order mark at line 1 column 1" for a text starting with
  // EF BB BF (the mark is not JSON whitespace), else the parser's description, e.g.
  // "parse error at line 1, column 9: syntax error while parsing value - unexpected end of
  // input; expected '[', '{', or a literal".
  static std::expected<StrictJson, std::string> parse(std::string_view text);

  // The same, refusing any key repeated anywhere with "duplicate field `{key}`" (the first
  // repetition read). For files that must be all sound or not used at all.
  static std::expected<nlohmann::json, std::string> parse_without_repeats(std::string_view text);

  // A document with no repeated keys, for values built in memory.
  explicit StrictJson(nlohmann::json value) : value_(std::move(value)) {}

  const nlohmann::json& value() const { return value_; }
  // In reading order.
  const std::vector<RepeatedKey>& repeated_keys() const { return repeated_; }
  // The whole document.
  StrictJsonRef root() const;

 private:
  StrictJson(nlohmann::json value, std::vector<RepeatedKey> repeated)
      : value_(std::move(value)), repeated_(std::move(repeated)) {}

  nlohmann::json value_;
  std::vector<RepeatedKey> repeated_;
};

// One value inside a StrictJson, with its place, so that decoders of nested records can check
// their own fields. Cheap to copy; valid while the document lives and is not changed.
class StrictJsonRef {
 public:
  const nlohmann::json& value() const { return *value_; }
  const nlohmann::json::json_pointer& pointer() const { return pointer_; }

  // The member `key` of this object. Needs value().is_object() and value().contains(key).
  StrictJsonRef member(const std::string& key) const;
  // The element `index` of this array. Needs value().is_array() and index < value().size().
  StrictJsonRef element(std::size_t index) const;

  // The first of `fields` (in reading order) that this object held more than once, or nothing.
  const std::string* repeated_field(std::span<const std::string_view> fields) const;

 private:
  friend class StrictJson;
  StrictJsonRef(const StrictJson* document, const nlohmann::json* value,
                nlohmann::json::json_pointer pointer)
      : document_(document), value_(value), pointer_(std::move(pointer)) {}

  const StrictJson* document_;
  const nlohmann::json* value_;
  nlohmann::json::json_pointer pointer_;
};

// Fails with "duplicate field `{field}`" when this object held one of `fields` more than once.
std::expected<void, std::string> refuse_repeated_fields(
    const StrictJsonRef& object, std::span<const std::string_view> fields);

}  // namespace varnel
