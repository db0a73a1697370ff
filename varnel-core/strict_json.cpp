#include "varnel-core/strict_json.h"

#include <algorithm>
#include <optional>
#include <set>

namespace varnel {
namespace {

using nlohmann::json;

// One open array or object while the parser reads, with what is needed to name the place of
// its children: the key being read (objects) or how many elements have begun (arrays).
struct OpenContainer {
  bool is_object = false;
  std::set<std::string, std::less<>> keys;
  std::string current_key;
  std::size_t elements = 0;
};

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

// Builds the value with nlohmann's own DOM builder and, beside it, lists the keys read twice in
// one object. A SAX handler rather than a parser callback: the callback parser slows down more
// than linearly on long arrays (2.8 s for 50,000 transactions against 0.5 s).
class RepeatWatcher {
 public:
  explicit RepeatWatcher(json& result) : dom_(result, /*allow_exceptions=*/true) {}

  bool null() {
    element();
    return dom_.null();
  }
  bool boolean(bool value) {
    element();
    return dom_.boolean(value);
  }
  bool number_integer(json::number_integer_t value) {
    element();
    return dom_.number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    element();
    return dom_.number_unsigned(value);
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    element();
    return dom_.number_float(value, text);
  }
  bool string(json::string_t& value) {
    element();
    return dom_.string(value);
  }
  bool binary(json::binary_t& value) {
    element();
    return dom_.binary(value);
  }

  bool start_object(std::size_t size) {
    open(/*is_object=*/true);
    return dom_.start_object(size);
  }
  bool key(json::string_t& key) {
    OpenContainer& object = open_.back();
    if (!object.keys.insert(key).second) repeated_.push_back({pointer_of_innermost(), key});
    object.current_key = key;
    return dom_.key(key);
  }
  bool end_object() {
    open_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t size) {
    open(/*is_object=*/false);
    return dom_.start_array(size);
  }
  bool end_array() {
    open_.pop_back();
    return dom_.end_array();
  }
  // Keeps the reader's description and stops the parse.
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    error_ = without_tag(error);
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  std::vector<RepeatedKey> take_repeated() { return std::move(repeated_); }

 private:
  // A value begins: in an array it is the next element.
  void element() {
    if (!open_.empty() && !open_.back().is_object) ++open_.back().elements;
  }
  void open(bool is_object) {
    element();
    open_.emplace_back();
    open_.back().is_object = is_object;
  }

  json::json_pointer pointer_of_innermost() const {
    json::json_pointer pointer;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const OpenContainer& container = open_[i];
      if (container.is_object)
        pointer /= container.current_key;
      else
        pointer /= container.elements - 1;
    }
    return pointer;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<OpenContainer> open_;
  std::vector<RepeatedKey> repeated_;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<StrictJson, std::string> StrictJson::parse(std::string_view text) {
  // nlohmann skips a leading byte-order mark silently; JSON itself does not allow one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected("unexpected byte-order mark at line 1 column 1");
  json value;
  RepeatWatcher watcher(value);
  try {
    if (!json::sax_parse(text, &watcher, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false))
      return std::unexpected(watcher.error().value_or("not JSON"));
  } catch (const json::exception& error) {  // the DOM builder's own refusals
    return std::unexpected(without_tag(error));
  }
  return StrictJson(std::move(value), watcher.take_repeated());
}

std::expected<nlohmann::json, std::string> StrictJson::parse_without_repeats(
    std::string_view text) {
  auto document = parse(text);
  if (!document) return std::unexpected(std::move(document).error());
  if (!document->repeated_.empty())
    return std::unexpected("duplicate field `" + document->repeated_.front().key + "`");
  return std::move(document->value_);
}

StrictJsonRef StrictJson::root() const {
  return StrictJsonRef(this, &value_, json::json_pointer());
}

StrictJsonRef StrictJsonRef::member(const std::string& key) const {
  return StrictJsonRef(document_, &value_->at(key), pointer_ / key);
}

StrictJsonRef StrictJsonRef::element(std::size_t index) const {
  return StrictJsonRef(document_, &value_->at(index), pointer_ / index);
}

const std::string* StrictJsonRef::repeated_field(
    std::span<const std::string_view> fields) const {
  for (const RepeatedKey& repeated : document_->repeated_keys()) {
    if (repeated.object == pointer_ &&
        std::find(fields.begin(), fields.end(), repeated.key) != fields.end())
      return &repeated.key;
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
