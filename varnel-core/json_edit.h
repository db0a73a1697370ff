// Changing one member of an object inside a JSON text while every other byte stays as written:
// the numbers as the user wrote them (an integer beyond 64 bits, 1.50), the order of the keys, a
// key given twice, spacing and line breaks. For files that belong to another program (Claude
// Desktop's configuration), which a parse and write-back would reorder, re-indent and, where
// nlohmann::json cannot hold a value exactly, change.
//
// Every function here needs a text that StrictJson::parse accepts (valid JSON and UTF-8, at most
// kMaxJsonDepth levels) and the offset of an object's '{' in it; neither is checked. Pure; safe
// on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel {

// One member of an object as it stands in the text, by byte offsets.
struct JsonMember {
  std::string key;  // decoded: "mcp\u0053ervers" reads "mcpServers"
  std::size_t key_begin = 0;    // the key's opening quote
  std::size_t key_end = 0;      // past its closing quote
  std::size_t value_begin = 0;  // the value's first byte
  std::size_t value_end = 0;    // past its last byte
};

// The offset of the top-level value's first byte (past leading whitespace).
std::size_t json_value_begin(std::string_view text);

// The members of the object whose '{' stands at `open`, in the text's order, a repeated key as
// often as it is given. Costs the object's length.
std::vector<JsonMember> json_object_members(std::string_view text, std::size_t open);

// `text` with the member `key` of the object at `open` set to `value` (strings and objects of
// them, valid UTF-8). Of several members named `key` the last, the one a reader keeps, gets the
// new value in place; without one the member goes after the object's last member. What is
// written follows the object's own layout: one member per line at its members' indentation,
// nested one indentation step further, when its members stand on lines of their own, else on
// one line; the colon and the separator between members as its members have them. An empty
// object takes the layout of the document's top-level object, or two-space indentation when that
// is empty too.
std::string json_set_member(std::string_view text, std::size_t open, std::string_view key,
                            const nlohmann::json& value);

// `text` without any member `key` of the object at `open`, each taken out with the separator
// before it (the one after it when it is the first); an object left without members is written
// {}. `text` unchanged when there is no such member.
std::string json_remove_members(std::string_view text, std::size_t open, std::string_view key);

}  // namespace varnel
