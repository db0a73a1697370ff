/*
 * Checks the in-place JSON editor on small hand-written texts. Setting a member must follow the
 * object's own layout, and removing members must take each one out with its separator. Adding a
 * member and then removing it must give back the original bytes, and the member scan must report
 * the right offsets. Each edit is aimed at the '{' found by json_value_begin or at a member's
 * value_begin.
 */
#include "varnel-core/json_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "varnel-core/strict_json.h"

namespace varnel {
namespace {

using nlohmann::json;

// One object holding a string, so every added member also shows how the nested level is indented.
const json kEntry = {{"command", "/opt/v"}};

// The object at the top of `text`.
std::size_t top(std::string_view text) { return json_value_begin(text); }

TEST(JsonEdit, SetsAMemberInTheObjectsOwnLayout) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // With "{}" and no other object to copy, the fallback is two-space indentation on separate
  // lines. Every other case copies its colon and separator from its own members: "{\"a\": 1}" gets
  // ": " and ", " on one line.
  const Case cases[] = {
      {"empty, nothing else to go by", "{}",
       "{\n  \"s\": {\n    \"command\": \"/opt/v\"\n  }\n}"},
      {"compact", R"({"a":1})", R"({"a":1,"s":{"command":"/opt/v"}})"},
      {"one member, a space after the colon", R"({"a": 1})",
       R"({"a": 1, "s": {"command": "/opt/v"}})"},
      {"one line with spaces", R"({ "a": 1, "b": 2 })",
       R"({ "a": 1, "b": 2, "s": { "command": "/opt/v" } })"},
      {"four spaces", "{\n    \"a\": 1\n}",
       "{\n    \"a\": 1,\n    \"s\": {\n        \"command\": \"/opt/v\"\n    }\n}"},
      {"tabs, line breaks of Windows", "{\r\n\t\"a\": 1\r\n}",
       "{\r\n\t\"a\": 1,\r\n\t\"s\": {\r\n\t\t\"command\": \"/opt/v\"\r\n\t}\r\n}"},
      {"replaced in place, numbers as written",
       R"({"n": 123456789012345678901234567890, "s": [1], "z": 1.50})",
       R"({"n": 123456789012345678901234567890, "s": {"command": "/opt/v"}, "z": 1.50})"},
      {"given twice: the last one, the one a reader keeps",
       R"({"s": 1, "a": {}, "s": 2})", R"({"s": 1, "a": {}, "s": {"command": "/opt/v"}})"},
      {"a key written with escapes", R"({"\u0073": null})", R"({"\u0073": {"command": "/opt/v"}})"},
      {"the comma first on each member's line", "{\"a\": 1\n, \"b\": 2}",
       "{\"a\": 1\n, \"b\": 2\n, \"s\": {\n  \"command\": \"/opt/v\"\n}}"},
      {"strings with brackets and escaped quotes before",
       R"({"a": "}\"{[", "b": ["]", {"c": "}"}]})",
       R"({"a": "}\"{[", "b": ["]", {"c": "}"}], "s": {"command": "/opt/v"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string edited = json_set_member(c.text, top(c.text), "s", kEntry);
    EXPECT_EQ(edited, c.want);
    // Layout alone proves nothing unless the edited text is still accepted by the strict reader.
    EXPECT_TRUE(StrictJson::parse(edited)) << edited;
  }
}

TEST(JsonEdit, AnEmptyNestedObjectTakesTheLayoutOfTheTopLevel) {
  struct Case {
    std::string text;
    std::string want;
  };
  // In the first case the top level indents by two, so members of the empty "m" go at four and its
  // nested value at six. A compact or spaced top level gives the same compact or spaced line.
  const Case cases[] = {
      {"{\n  \"x\": 1,\n  \"m\": {}\n}",
       "{\n  \"x\": 1,\n  \"m\": {\n    \"s\": {\n      \"command\": \"/opt/v\"\n    }\n  }\n}"},
      {R"({"m":{}})", R"({"m":{"s":{"command":"/opt/v"}}})"},
      {R"({ "m": { } })", R"({ "m": { "s": { "command": "/opt/v" } } })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto members = json_object_members(c.text, top(c.text));
    ASSERT_FALSE(members.empty());
    // "m" is the last member, so its value_begin is the '{' of the empty object being edited.
    EXPECT_EQ(json_set_member(c.text, members.back().value_begin, "s", kEntry), c.want);
  }
}

TEST(JsonEdit, RemovesEveryMemberOfTheNameWithItsSeparator) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The fourth case removes all three "s" members. The first of them takes the comma after it, and
  // the others take the comma before. In the fifth case the object is left with no members and is
  // written as {}.
  const Case cases[] = {
      {R"({"a": 1, "s": 2, "b": 3})", R"({"a": 1, "b": 3})"},
      {R"({"s": 2, "b": 3})", R"({"b": 3})"},
      {R"({"a": 1, "s": 2})", R"({"a": 1})"},
      {R"({"s": 1, "a": 1, "s": 2, "s": 3, "b": [2]})", R"({"a": 1, "b": [2]})"},
      {"{\n  \"s\": {\n    \"c\": 1\n  }\n}", "{}"},
      {"{\n  \"a\": 1,\n  \"s\": 2\n}", "{\n  \"a\": 1\n}"},
      {R"({"a": 1e5, "b": 3})", R"({"a": 1e5, "b": 3})"},  // nothing to take out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_remove_members(c.text, top(c.text), "s"), c.want);
  }
}

// Taking out what was added gives back the text byte for byte.
TEST(JsonEdit, RemovingAnAddedMemberRestoresTheText) {
  const std::string texts[] = {
      R"({"a":1})",
      R"({"a": 1})",
      "{\n    \"a\": 1,\n    \"b\": [1, 2]\n}",
      R"({ "a": 1, "b": 2 })",
      "{\"a\": 18446744073709551616}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::string added = json_set_member(text, top(text), "s", kEntry);
    // The integer is one past the largest 64-bit unsigned value; the text must come back unchanged
    // even so.
    EXPECT_EQ(json_remove_members(added, top(added), "s"), text);
  }
}

TEST(JsonEdit, FindsMembersWithTheirPlaces) {
  // The leading spaces make top() return 2. The escaped quote in a key and the "]" inside a string
  // must not end a key or a value early.
  const std::string text = R"(  {"a" : [1, {"x": "]"}], "b\"c": "d","e":-1.5e3} )";
  const auto members = json_object_members(text, top(text));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "a");
  EXPECT_EQ(text.substr(members[0].value_begin, members[0].value_end - members[0].value_begin),
            R"([1, {"x": "]"}])");
  EXPECT_EQ(members[1].key, "b\"c");
  EXPECT_EQ(text.substr(members[1].key_begin, members[1].key_end - members[1].key_begin),
            R"("b\"c")");
  EXPECT_EQ(text.substr(members[2].value_begin, members[2].value_end - members[2].value_begin),
            "-1.5e3");
  // An object with only white space inside gives no members.
  EXPECT_TRUE(json_object_members("{ }", 0).empty());
}

}  // namespace
}  // namespace varnel
