/*
 * Checks is_alphanumeric on letters and digits of several scripts, and on punctuation, spaces,
 * zero, the euro sign and a slash-like symbol, which must all be false.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace varnel::platform {
namespace {

TEST(Unicode, LettersAndDigitsOfAnyScriptAreAlphanumeric) {
  struct Case { char32_t code_point; bool want; };
  const Case cases[] = {
      {U'a', true}, {U'Z', true}, {U'7', true}, {U'é', true}, {U'Ж', true}, {U'中', true},
      {U'٣', true},  // Arabic-Indic digit three
      {U'/', false}, {U'\\', false}, {U'.', false}, {U' ', false}, {U'-', false}, {U'_', false},
      {0, false}, {U'\u00A0', false}, {U'€', false}, {U'\u2215', false},  // division slash
  };
  for (const auto& c : cases) {
    // Shows the code point as a number to mark the failing case.
    SCOPED_TRACE(static_cast<unsigned>(c.code_point));
    EXPECT_EQ(is_alphanumeric(c.code_point), c.want);
  }
}

}  // namespace
}  // namespace varnel::platform
