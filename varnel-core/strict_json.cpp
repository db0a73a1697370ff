#include "varnel-core/strict_json.h"

#include <algorithm>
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

// Watches the parser's events and lists the keys read twice in one object.
class RepeatWatcher {
 public:
  bool on_event(json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        begin_element();
        open_.emplace_back();
        open_.back().is_object = event == json::parse_event_t::object_start;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        open_.pop_back();
        break;
      case json::parse_event_t::key: {
        OpenContainer& object = open_.back();
        const auto& key = parsed.get_ref<const std::string&>();
        if (!object.keys.insert(key).second) repeated_.push_back({pointer_of_innermost(), key});
        object.current_key = key;
        break;
      }
      case json::parse_event_t::value:
        begin_element();
        break;
    }
    return true;  // keep everything: this only watches
  }

  std::vector<RepeatedKey> take_repeated() { return std::move(repeated_); }

 private:
  void begin_element() {
    if (!open_.empty() && !open_.back().is_object) ++open_.back().elements;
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

  std::vector<OpenContainer> open_;
  std::vector<RepeatedKey> repeated_;
};

// nlohmann's texts start with "[json.exception.parse_error.101] "; the tag means nothing to a
// person reading the error.
std::string parse_error_text(const json::parse_error& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

std::expected<StrictJson, std::string> StrictJson::parse(std::string_view text) {
  // nlohmann skips a leading byte-order mark silently; JSON itself does not allow one.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected("unexpected byte-order mark at line 1 column 1");
  RepeatWatcher watcher;
  try {
    json value = json::parse(
        text,
        [&watcher](int /*depth*/, json::parse_event_t event, json& parsed) {
          return watcher.on_event(event, parsed);
        },
        /*allow_exceptions=*/true, /*ignore_comments=*/false);
    return StrictJson(std::move(value), watcher.take_repeated());
  } catch (const json::parse_error& error) {
    return std::unexpected(parse_error_text(error));
  } catch (const json::exception& error) {  // e.g. a number too large for any type
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<nlohmann::json, std::string> StrictJson::parse_without_repeats(
    std::string_view text) {
  auto document = parse(text);
  if (!document) return std::unexpected(std::move(document).error());
  if (!document->repeated_.empty())
    return std::unexpected("duplicate field `" + document->repeated_.front().key + "`");
  return std::move(document->value_);
}

StrictJsonRef StrictJson::root() const { return StrictJsonRef(this, &value_, json::json_pointer()); }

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
