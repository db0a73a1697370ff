/*
 * Pins the exact fault descriptions clients see, the number kinds and string decoding of parsed
 * values, the nesting limit, and the UTF-8 and blank checks, by calling the functions of
 * json_line.h directly.
 */
#include "varnel-mcp/json_line.h"

#include <gtest/gtest.h>

namespace varnel::mcp {
namespace {

// Each expected column is the 1-based byte index of the fault, or the text's length when the text
// ends early: "[1,2" has 4 bytes and reports column 4.
TEST(JsonLine, FaultsAreDescribedWithReasonAndByteColumn) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"ab", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"?", "expected value at line 1 column 1"},
      {"\xC2\xA0{}", "expected value at line 1 column 1"},  // U+00A0 is not JSON white space
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1} {\"b\":2}", "trailing characters at line 1 column 9"},
  };
  // SCOPED_TRACE names the input when an expectation fails, and ASSERT_FALSE stops the test before
  // error() would be read from a successful result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = parse_json_line(c.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), c.want);
  }
}

TEST(JsonLine, ReadsValuesWithTheirNumberKinds) {
  // The leading space and trailing CR LF are JSON white space and are accepted. The key "a"
  // appears twice, and "big" is one more than the largest uint64, so strtoull overflows and the
  // value becomes a double.
  auto value = parse_json_line(
      " {\"b\":[true,false,null],\"a\":\"x\\u00e9\\ud83d\\ude00\\n\",\"u\":18446744073709551615,"
      "\"i\":-9223372036854775808,\"f\":1e2,\"big\":18446744073709551616,\"a\":\"last\"}\r\n");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["a"], "last");  // a repeated key: the last value counts
  EXPECT_TRUE((*value)["u"].is_number_unsigned());
  EXPECT_EQ((*value)["u"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE((*value)["i"].is_number_integer());
  EXPECT_EQ((*value)["i"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*value)["f"].is_number_float());
  // 1e2 is a float because of its exponent, even though its value is whole.
  EXPECT_EQ((*value)["f"].dump(), "100.0");
  EXPECT_TRUE((*value)["big"].is_number_float());
  // dump writes object keys in sorted order, which is why "a" comes first.
  EXPECT_EQ(value->dump(), "{\"a\":\"last\",\"b\":[true,false,null],\"big\":1.8446744073709552e+19,"
                           "\"f\":100.0,\"i\":-9223372036854775808,\"u\":18446744073709551615}");
  // \/ decodes to '/', and the surrogate pair decodes to a single four-byte UTF-8 character.
  auto escaped = parse_json_line("\"x\\u00e9\\ud83d\\ude00\\n\\/\"");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->get<std::string>(), "x\xC3\xA9\xF0\x9F\x98\x80\n/");
}

TEST(JsonLine, NestingStopsAfter127Levels) {
  const auto nested = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // 127 levels is the deepest accepted; the 128th '[' sits at index 127, hence column 128.
  EXPECT_TRUE(parse_json_line(nested(127)));
  auto too_deep = parse_json_line(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");
  // Objects count the same way, and a hostile depth never reaches the stack's limit.
  std::string objects;
  // Each prefix is 5 bytes, so 127 of them fill indices 0–634. The 128th '{' at index 635 faults
  // at column 636, long before 200000 levels could be recursed into.
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  auto hostile = parse_json_line(objects);
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error(), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonLine, Utf8AndBlankChecks) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // Each string must be refused by some check of decode_utf8; "a\x80" shows that a bad byte after
  // valid ones still fails the whole text.
  for (std::string bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  EXPECT_TRUE(is_blank(""));
  // \v and \f count as blank here, though JSON white space is only space, tab, LF and CR.
  EXPECT_TRUE(is_blank(" \t\r\v\f"));
  // Multi-byte white space counts as blank too, while parse_json_line answers "expected value" for
  // U+00A0.
  EXPECT_TRUE(is_blank("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xC2\x85"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is not White_Space
}

}  // namespace
}  // namespace varnel::mcp
