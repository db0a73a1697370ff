// Fuzzes the in-place JSON editor, which changes Claude Desktop's configuration, a file of the
// user's that may hold anything: on every text the strict reader accepts, setting or removing a
// member of the top-level object, and of the last object among its members, must give a text
// the strict reader accepts whose document is the old one with exactly that change, and taking
// out a member just added must give back the text byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "varnel-core/json_edit.h"
#include "varnel-core/strict_json.h"

namespace {

using nlohmann::json;

const json kEntry = {{"command", "/opt/varnel/varnel-mcp"}};

json document_of(std::string_view text) {
  auto document = varnel::StrictJson::parse(text);
  if (!document) std::abort();  // an edit made the text unreadable
  return document->value();
}

// Checks the edits of the object at `open`, which `object` (a pointer into `document`) is.
void check_object(std::string_view text, std::size_t open, const json& document,
                  const json::json_pointer& object) {
  json set = document;
  set[object]["s"] = kEntry;
  const std::string with = varnel::json_set_member(text, open, "s", kEntry);
  if (document_of(with) != set) std::abort();

  json removed = document;
  removed[object].erase("s");
  if (document_of(varnel::json_remove_members(text, open, "s")) != removed) std::abort();

  // The member added after the others goes again with just what came with it.
  if (!document[object].contains("s") && !document[object].empty() &&
      varnel::json_remove_members(with, open, "s") != text)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = varnel::StrictJson::parse(text);
  if (!strict || !strict->value().is_object()) return 0;
  const json& document = strict->value();
  const std::size_t top = varnel::json_value_begin(text);
  if (text[top] != '{') std::abort();
  const auto members = varnel::json_object_members(text, top);
  if (members.size() < document.size()) std::abort();  // a repeated key counts once there
  check_object(text, top, document, json::json_pointer());
  // The last member whose value is an object, as "mcpServers" would be.
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (text[member->value_begin] != '{') continue;
    // A later member of the same name is the one the document holds.
    bool last_of_name = true;
    for (auto later = members.rbegin(); later != member; ++later)
      if (later->key == member->key) last_of_name = false;
    if (!last_of_name) break;
    json::json_pointer pointer;
    pointer.push_back(member->key);
    check_object(text, member->value_begin, document, pointer);
    break;
  }
  return 0;
}
