#include "varnel-core/strict_json.h"

#include <algorithm>
#include <optional>

namespace varnel {
namespace {

using nlohmann::json;

// nlohmann's texts start with "[json.exception.parse_error.101] "; the tag means nothing to a
// person reading the error.
std::string without_tag(const nlohmann::detail::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Where the bracket that opens level `max_depth` + 1 stands, counted as nlohmann counts (lines
// from 1 at each line feed, columns in bytes from 1). The parser read the text validly up to
// that bracket, so counting the brackets outside strings finds the same one.
std::string place_of_level(std::string_view text, std::size_t max_depth) {
  std::size_t line = 1, column = 0, depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// Builds the document from nlohmann's SAX events: values go straight into their place as
// nlohmann's own DOM builder would put them, and a key met again in its object is noted at that
// object. Nothing is kept per level but the open container, so a text of deep nesting and many
// repeated keys costs no more than its length. (A parser callback would do, but it slows down
// more than linearly on long arrays: 2.8 s for 50,000 transactions against 0.5 s.)
class StrictJsonReader {
 public:
  explicit StrictJsonReader(StrictJson& document) : document_(document) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(json::number_integer_t value) { return put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return put(value); }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
    return put(value);
  }
  bool string(json::string_t& value) { return put(std::move(value)); }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))); }

  bool start_object(std::size_t /*size*/) { return open(json::object()); }
  bool key(json::string_t& key) {
    json::object_t& object = open_.back()->get_ref<json::object_t&>();
    auto [member, inserted] = object.try_emplace(std::move(key));
    if (!inserted) {
      document_.replaced_.push_back(std::move(member->second));
      member->second = nullptr;
      document_.repeated_[&object].push_back(&member->first);
      if (!document_.first_repeat_) document_.first_repeat_ = &member->first;
    }
    slot_ = &member->second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*size*/) { return open(json::array()); }
  bool end_array() { return close(); }

  // Keeps the reader's description and stops the parse.
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    error_ = without_tag(error);
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  bool too_deep() const { return too_deep_; }

 private:
  // Puts a value where the text has it: the root, the next element of the open array, or the
  // member whose key came last.
  json* place(json&& value) {
    if (open_.empty()) {
      document_.value_ = std::move(value);
      return &document_.value_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool put(json&& value) {
    place(std::move(value));
    return true;
  }
  // An array or object begins. Only the innermost open container ever grows, so the places of
  // the outer ones stay valid.
  bool open(json&& container) {
    if (open_.size() == kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  StrictJson& document_;
  std::vector<json*> open_;
  json* slot_ = nullptr;  // the member the next value of the innermost object goes to
  std::optional<std::string> error_;
  bool too_deep_ = false;
};

std::expected<StrictJson, std::string> StrictJson::parse(std::string_view text) {
  // nlohmann skips a leading byte-order mark silently; JSON itself does not allow one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected("unexpected byte-order mark at line 1 column 1");
  StrictJson document;
  StrictJsonReader reader(document);
  try {
    if (!json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false)) {
      if (reader.too_deep())
        return std::unexpected("parse error at " + place_of_level(text, kMaxJsonDepth) +
                               ": more than " + std::to_string(kMaxJsonDepth) +
                               " nested arrays and objects");
      return std::unexpected(reader.error().value_or("not JSON"));
    }
  } catch (const json::exception& error) {
    return std::unexpected(without_tag(error));
  }
  return document;
}

std::expected<nlohmann::json, std::string> StrictJson::parse_without_repeats(
    std::string_view text) {
  auto document = parse(text);
  if (!document) return std::unexpected(std::move(document).error());
  if (document->first_repeat_)
    return std::unexpected("duplicate field `" + *document->first_repeat_ + "`");
  return std::move(document->value_);
}

StrictJsonRef StrictJson::root() const { return StrictJsonRef(this, &value_); }

std::span<const std::string* const> StrictJson::repeated_in(const nlohmann::json& object) const {
  if (!object.is_object() || repeated_.empty()) return {};
  const auto found = repeated_.find(&object.get_ref<const json::object_t&>());
  if (found == repeated_.end()) return {};
  return found->second;
}

StrictJsonRef StrictJsonRef::member(const std::string& key) const {
  return StrictJsonRef(document_, &value_->at(key));
}

StrictJsonRef StrictJsonRef::element(std::size_t index) const {
  return StrictJsonRef(document_, &value_->at(index));
}

const std::string* StrictJsonRef::repeated_field(
    std::span<const std::string_view> fields) const {
  for (const std::string* repeated : document_->repeated_in(*value_)) {
    if (std::find(fields.begin(), fields.end(), *repeated) != fields.end()) return repeated;
  }
  return nullptr;
}

std::expected<void, std::string> refuse_repeated_fields(
    const StrictJsonRef& object, std::span<const std::string_view> fields) {
  if (const std::string* field = object.repeated_field(fields))
    return std::unexpected("duplicate field `" + *field + "`");
  return {};
}

}  // namespace varnel
