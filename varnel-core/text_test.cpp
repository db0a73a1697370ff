#include "varnel-core/text.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(IsWhiteSpace, MatchesTheUnicodeSet) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                      0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_TRUE(is_white_space(cp));
  }
  // Look-alikes that are not white space: zero-width space, BOM, Mongolian vowel separator.
  for (char32_t cp : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x200B, 0xFEFF, 0x180E, 0x1FFF}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_FALSE(is_white_space(cp));
  }
}

TEST(DecodeUtf8At, DecodesAndRejectsBrokenSequences) {
  struct Case { std::string_view text; char32_t value; std::size_t length; };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\u00A3", 0xA3, 2},
      {"\u20AC", 0x20AC, 3},
      {"\U0001F600", 0x1F600, 4},
      {"\xE2\x82", 0xFFFD, 1},      // cut off
      {"\xC0\xA0", 0xFFFD, 1},      // overlong no-break space
      {"\xED\xA0\x80", 0xFFFD, 1},  // surrogate
      {"\x80", 0xFFFD, 1},          // lone continuation byte
      {"\xF8\x88\x80\x80", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CodePoint cp = decode_utf8_at(c.text, 0);
    EXPECT_EQ(cp.value, c.value);
    EXPECT_EQ(cp.length, c.length);
  }
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  struct Case { std::string_view text; bool valid; };
  const Case cases[] = {
      {"", true},
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBD", true},            // U+FFFD itself
      {"\xFF", false},
      {"\xC3", false},                     // cut off
      {"\xC0\xAF", false},                 // overlong
      {"\xED\xA0\x80", false},             // a surrogate
      {"ok\xE2\x82", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheEnds) {
  struct Case { std::string_view text, start, end, both; };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\n", "", "", ""},
      {"\u00A0 12.50\u3000\u2009", "12.50\u3000\u2009", "\u00A0 12.50", "12.50"},
      {"a b", "a b", "a b", "a b"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // not white space
      {"x\xC2", "x\xC2", "x\xC2", "x\xC2"},  // a cut-off character is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_start(c.text), c.start);
    EXPECT_EQ(trim_end(c.text), c.end);
    EXPECT_EQ(trim(c.text), c.both);
  }
}

TEST(SplitWhiteSpace, SplitsAtRunsOfWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(""), Words{});
  EXPECT_EQ(split_white_space(" \u00A0 "), Words{});
  EXPECT_EQ(split_white_space("03/14 Coffee\u00A04.50\t 1,204.50 "),
            (Words{"03/14", "Coffee", "4.50", "1,204.50"}));
  EXPECT_EQ(split_white_space("\u2003a\u202Fb"), (Words{"a", "b"}));
  EXPECT_EQ(split_white_space("caf\u00E9 \u20AC3"), (Words{"caf\u00E9", "\u20AC3"}));
}

TEST(AsciiLower, LowersAsciiCapitalsOnly) {
  EXPECT_EQ(ascii_lower("Opening BALANCE 1.00"), "opening balance 1.00");
  EXPECT_EQ(ascii_lower("\u00C9T\u00C9"), "\u00C9t\u00C9");  // É stays
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_EQ(ascii_lower('['), '[');
}

TEST(AppendUtf8, EncodesEveryLengthAndReplacesWhatIsNoCodePoint) {
  struct Case { char32_t code_point; std::string_view want; };
  const Case cases[] = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x20AC, "\u20AC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\uFFFD"},  // a lone surrogate is not a character
      {0x110000, "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.code_point));
    std::string out = "x";
    append_utf8(out, c.code_point);
    // Not `"x" + std::string(...)`: GCC 12 at -O3 warns falsely (-Wrestrict) about it.
    EXPECT_EQ(out, std::string("x").append(c.want));
  }
}

TEST(ValidUtf8, ReplacesEachByteThatStartsNoCharacter) {
  struct Case { std::string_view bytes; std::string_view want; };
  const Case cases[] = {
      {"/home/ana/Dokumente/Kontoauszug.pdf", "/home/ana/Dokumente/Kontoauszug.pdf"},
      {"/tmp/caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC", "/tmp/caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC"},
      {"/tmp/caf\xE9.pdf", "/tmp/caf\uFFFD.pdf"},             // Latin-1 byte
      {"a\xC0\xAF" "b", "a\uFFFD\uFFFD" "b"},                  // overlong "/"
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},                  // a surrogate
      {"end\xE2\x82", "end\uFFFD\uFFFD"},                      // cut off
      {"\xEF\xBF\xBD", "\uFFFD"},                              // a real U+FFFD stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(valid_utf8(c.bytes), c.want);
  }
}

// What may be shown or proposed to a file dialog: no character that hides or disguises what a
// name holds.
TEST(ShownText, DropsControlDirectionAndZeroWidthCharacters) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"March.csv", "March.csv"},
      {"Mar\nch\x1b\xE2\x80\x8B.csv", "Mar ch.csv"},          // LF, ESC, U+200B
      {"a\tb\rc\xE2\x80\xA8" "d", "a b c d"},                  // tab, CR, U+2028
      {"a\x7f" "b\xC2\x85" "c\xC2\x9B" "d", "abcd"},             // DEL, C1 NEL and CSI
      {"PAY\xE2\x80\xAE" "FDP.EXE\xE2\x80\xAC", "PAYFDP.EXE"},  // override, pop
      {"\xE2\x81\xA6x\xE2\x81\xA9\xD8\x9C\xE2\x80\x8F", "x"},   // isolate, U+061C, RLM
      {"pay\xE2\x80\x8C" "pal\xE2\x81\xA0\xEF\xBB\xBF", "paypal"},  // ZWNJ, WJ, BOM
      {"caf\xC3\xA9\xC2\xA0ok \xD7\xA9", "caf\xC3\xA9\xC2\xA0ok \xD7\xA9"},  // kept
      {std::string_view("a\0b", 3), "ab"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},  // not UTF-8: shown as U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown_text(c.text), c.want);
  }
}

}  // namespace
}  // namespace varnel
