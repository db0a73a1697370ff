/*
 * Table-driven tests for the money readers and writer: each TEST walks a const array of cases
 * through one function, with SCOPED_TRACE naming the failing input. A second section adds a
 * helper, printed, that writes an amount with grouped thousands in either mode. A sweep test then
 * reads such texts back through parse_amount_cents and find_amounts_in_line, framed by
 * parentheses, a currency sign, CR and a minus.
 */
#include "varnel-core/money.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnel {
namespace {

TEST(ParseAmountCents, ReadsPrintedAmounts) {
  struct Case { std::string_view token; bool decimal_comma; std::optional<std::int64_t> want; };
  // Each case pairs a token and a mode with the expected cents, or nullopt where
  // parse_amount_cents must refuse the token; the same token can appear twice with opposite modes
  // and opposite results, as "12,5" does.
  const Case cases[] = {
      {"$1,234.56", false, 123456},
      {"1.234,56", true, 123456},
      {"1,234.56", true, std::nullopt},  // fraction 23456 too long
      {"1,234", false, 123400},
      {"12,500", false, 1250000},  // a comma before three digits groups in point mode
      {"1.234", true, 123400},
      {"(45.00)", false, -4500},
      {"45.00-", false, -4500},
      {"-$45.00", false, -4500},
      {"$-45.00", false, -4500},
      {"$ - 45.00", false, -4500},
      {"45.00 DR", false, -4500},
      {"45.00dr", false, -4500},
      {"45.00cr", false, 4500},
      {"45.00 Cr", false, 4500},
      {"(45.00) CR", false, 4500},  // CR wins over every negative marker
      {"-45.00CR", false, 4500},
      {"12.34-CR", false, 1234},
      {"--5.00", false, -500},  // markers do not cancel
      {"+-5.00", false, -500},
      {"(-5.00)", false, -500},
      {"+5.00", false, 500},
      {"(5)", false, -500},
      {"($45.00)", false, -4500},
      {"$(45.00)", false, std::nullopt},  // no parentheses after a currency sign
      {"( $45.00)", false, std::nullopt},  // no trim inside parentheses
      {"12.5", false, 1250},
      {".5", false, 50},
      {"5.", false, 500},
      {"7", false, 700},
      {"0.07", false, 7},
      {"-0.00", false, 0},
      {"12.345", false, std::nullopt},
      {"12..34", false, std::nullopt},
      {"12345678901234.00", false, std::nullopt},  // 14 whole digits
      {"00000000000001.00", false, std::nullopt},  // leading zeros count
      {"9999999999999.99", false, 999999999999999},
      {"-9999999999999.99", false, -999999999999999},
      {"\u20AC12,50", true, 1250},
      {"12.50\u20AC", false, 1250},
      {"12.50$$", false, 1250},
      {"12.50 \u00A3$", false, 1250},
      {"\u00A33", false, 300},
      {"$$3", false, std::nullopt},  // only one leading sign is dropped
      {"$ 1,000", false, 100000},
      {"1,2,3.45", false, 12345},
      {"\u00A0 12.50\u2009", false, 1250},  // Unicode white space around the token
      {"12.50\u00A0CR", false, 1250},
      {"USD 12.00", false, std::nullopt},
      {"1 234.00", false, std::nullopt},  // inner space
      {"12.5a", false, std::nullopt},
      {"1e5", false, std::nullopt},
      // Forms banks print beside those above.
      {"1,234.56+", false, 123456},  // a final plus, beside the final minus
      {"1.234,56+", true, 123456},
      {"12.34+CR", false, 1234},
      {"-12.34+", false, -1234},  // markers do not cancel
      {"(12.34)+", false, std::nullopt},  // as "(12.34)-"
      {"+ 154,00", true, 15400},  // a sign, a space, the amount
      {"- 12.00", false, -1200},
      {"-\u00A012.00", false, -1200},
      {"1'320.75", false, 132075},  // an apostrophe groups thousands
      {"1\u2019320.75", false, 132075},
      {"12'345'678.90", false, 1234567890},
      {"-1'320.75", false, -132075},
      {"1'320", false, 132000},
      {"1'320,75", true, 132075},
      {"1'32.75", false, std::nullopt},  // a group of two after the apostrophe
      {"1'3200.75", false, std::nullopt},
      {"'320.75", false, std::nullopt},
      {"1''320.75", false, std::nullopt},
      {"1.320'75", false, std::nullopt},
      {"1'320.75'", false, std::nullopt},
      {"........45.00", false, 4500},  // leader dots run into the amount
      {"..45.00", false, 4500},
      {"...1,234.56 CR", false, 123456},
      {"\u2026\u202645.00", false, 4500},
      {"....(45.00)", false, -4500},
      {"........45,00", true, 4500},
      {"...", false, std::nullopt},
      {"..", false, std::nullopt},
      {". 45.00", false, std::nullopt},
      {"12,5", false, std::nullopt},  // a decimal comma where the point is the decimal mark
      {"0,5", false, std::nullopt},
      {"12,50", false, std::nullopt},
      {"-12,50", false, std::nullopt},
      {"(0,50)", false, std::nullopt},
      {"12,50 CR", false, std::nullopt},
      {"$12,5", false, std::nullopt},
      {"1,234,50", false, std::nullopt},
      {"12,5", true, 1250},
      {"0,5", true, 50},
      {"1,2,345.67", false, 1234567},  // a short group before the last keeps today's reading
      {"+", false, std::nullopt},
      {"CR", false, std::nullopt},
      {"cr", false, std::nullopt},
      {" DR", false, std::nullopt},
      {"-", false, std::nullopt},
      {"- ", false, std::nullopt},
      {"()", false, std::nullopt},
      {"(-)", false, std::nullopt},
      {"$", false, std::nullopt},
      {"$.", false, std::nullopt},
      {".", false, std::nullopt},
      {"abc", false, std::nullopt},
      {"", false, std::nullopt},
      {" \t\u3000", false, std::nullopt},
      {"1\xC2", false, std::nullopt},  // broken UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.token << " decimal_comma=" << c.decimal_comma);
    // std::optional compares equal only when both hold the same value or both are empty, so
    // refusals are checked as strictly as readings.
    EXPECT_EQ(parse_amount_cents(c.token, c.decimal_comma), c.want);
  }
}

TEST(FindAmountsInLine, KeepsTokensWithTheDecimalSeparator) {
  using Amounts = std::vector<std::int64_t>;
  struct Case { std::string_view line; bool decimal_comma; Amounts want; };
  // In "Ref 12.345 1.5 x.y" all three tokens hold a point, but 12.345 has three fraction digits
  // and x.y no digit, so only 1.5 (150 cents) is kept.
  const Case cases[] = {
      {"03/14 Coffee 4.50 1,204.50", false, {450, 120450}},
      {"03/14 Coffee 4.50 1,204.50", true, {}},  // 1,204.50 has a five-digit fraction
      {"14.03 Kaffee 4,50 1.204,50", true, {450, 120450}},
      {"Check 100 deposit", false, {}},  // a bare integer is never an amount here
      {"Fee (12.00) 1,000.00CR", false, {-1200, 100000}},
      {"Ref 12.345 1.5 x.y", false, {150}},
      {"\u00A012.00\u2003-3.00\t", false, {1200, -300}},
      {"Closing balance - 12.00", false, {-1200}},  // a sign printed apart from its amount
      {"Gutschrift + 154,00 - 3,00", true, {15400, -300}},
      {"Fee - (12.00)", false, {-1200}},
      {"- - 12.00", false, {-1200}},
      {"Card purchase ........45.00 1'955.00", false, {4500, 195500}},
      {"Tip 0,50 12,5 4.50", false, {450}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(find_amounts_in_line(c.line, c.decimal_comma), c.want);
  }
}

TEST(ReadsAsMoney, TakesEitherSeparatorButNoDottedDate) {
  struct Case { std::string_view text; bool want; };
  // "1.234,56" is false because the point reading sees five fraction digits and the comma reading
  // is tried only when the text has no point; "02.02.2024" fails for the same reason, since its
  // second point is a second separator.
  const Case cases[] = {
      {"12.50", true},     {"12,50", true},       {"0,5", true},       {"1,234.56", true},
      {"1,234", true},     {"1'320.75", true},    {"7", true},         {"1.234,56", false},
      {"02.02.2024", false}, {"12,50,1", false},  {"abc", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reads_as_money(c.text), c.want);
  }
}

TEST(SplitAtLeaderDots, PartsALabelFromTheAmountAfterItsDots) {
  using Parts = std::pair<std::string_view, std::string_view>;
  struct Case { std::string_view text; std::optional<Parts> want; };
  // In "A.. b ..1,234.56" the first run is followed by "b ..1,234.56", which is no amount, so the
  // scan moves on to the second run. "Total ........45.00 12.00" fails because the text after the
  // dots holds an inner space.
  const Case cases[] = {
      {"Card purchase ........45.00", Parts{"Card purchase", "45.00"}},
      {"Card purchase........45.00", Parts{"Card purchase", "45.00"}},
      {"Card purchase ........ 45.00 CR", Parts{"Card purchase", "45.00 CR"}},
      {"........45.00", Parts{"", "45.00"}},
      {"Fee \u2026 12,50", Parts{"Fee", "12,50"}},
      {"A.. b ..1,234.56", Parts{"A.. b", "1,234.56"}},  // the run the amount follows
      {"Contents ........ 3", std::nullopt},  // a page number
      {"Card purchase 45.00", std::nullopt},
      {"Payment... thanks", std::nullopt},
      {"Total ........45.00 12.00", std::nullopt},  // two figures after the dots
      {"Ref 12.50", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto split = split_at_leader_dots(c.text);
    // ASSERT_EQ ends the test on a mismatch in presence, so the lines below never dereference an
    // empty c.want.
    ASSERT_EQ(split.has_value(), c.want.has_value());
    if (!split) continue;
    EXPECT_EQ(split->label, c.want->first);
    EXPECT_EQ(split->amount, c.want->second);
  }
  // The second cell splits into two, and the third has an empty label so it is replaced by its
  // amount alone. The cell count goes from 4 to 5, and the inserted amount is stepped over rather
  // than split again.
  std::vector<std::string> cells = {"03/14", "Card ........45.00", "........955.00", "x"};
  split_cells_at_leader_dots(cells);
  EXPECT_EQ(cells, (std::vector<std::string>{"03/14", "Card", "45.00", "955.00", "x"}));
}

TEST(DecimalCommaVote, CountsTwoDigitFractions) {
  using Tokens = std::vector<std::string_view>;
  struct Case { Tokens tokens; bool want; };
  const Case cases[] = {
      {{"1.234,56", "12,00", "3.50"}, true},
      {{"1,234.56", "12,50"}, false},  // a tie keeps the point
      {{}, false},
      {{"12,50"}, true},
      {{"\u20AC3,99"}, true},
      {{"(12,50)", "-3,00-", "+1.00"}, true},
      {{"1.234,56", "(12.50)"}, false},
      {{"$12.50", "12,50"}, false},
      {{"1,234", "12,5", ",50", "12,50CR", "12,50\u00A0", "a,bc"}, false},  // no vote at all
      {{"x1,50"}, true},  // some digit before the separator is enough
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decimal_comma_vote(c.tokens), c.want) << testing::PrintToString(c.tokens);
    // Copies the views into owned strings so the std::string overload is checked against the same
    // expectation.
    const std::vector<std::string> owned(c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(decimal_comma_vote(owned), c.want) << testing::PrintToString(c.tokens);
  }
}

TEST(FormatCents, WritesUnitsAndTwoDecimals) {
  struct Case { std::int64_t cents; std::string_view want; };
  // The two limits show the unsigned negation in format_cents: the most negative value prints its
  // full magnitude, 9223372036854775808 cents.
  const Case cases[] = {
      {0, "0.00"},
      {5, "0.05"},
      {-5, "-0.05"},
      {50, "0.50"},
      {-100, "-1.00"},
      {123456789, "1234567.89"},
      {std::numeric_limits<std::int64_t>::max(), "92233720368547758.07"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cents);
    EXPECT_EQ(format_cents(c.cents), c.want);
  }
}

TEST(FormatCents, ReadsBackThroughParseAmountCents) {
  // 999999999999999 is the largest amount parse_amount_cents accepts: 13 whole digits and 2
  // fraction digits.
  for (std::int64_t cents : {0LL, 1LL, -1LL, 99LL, -12345LL, 999999999999999LL}) {
    SCOPED_TRACE(cents);
    EXPECT_EQ(parse_amount_cents(format_cents(cents), false), cents);
  }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

// Writes `cents` the way a statement in the given mode prints it: grouped thousands and two
// decimals, e.g. 1,234,567.89 or 1.234.567,89.
std::string printed(std::int64_t cents, bool decimal_comma) {
  // Only called with non-negative cents, so the whole units hold no minus sign and cents % 100
  // below lies in 0..99.
  const std::string units = std::to_string(cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A separator goes before each digit that has a multiple of three digits after it. For
    // "1234567" that is before index 1 (six left) and index 4 (three left), giving 1,234,567.
    if (i > 0 && (units.size() - i) % 3 == 0) grouped += decimal_comma ? '.' : ',';
    grouped += units[i];
  }
  const std::int64_t rest = cents % 100;
  // The remainder is always written as two digits, so 5 cents gives "0.05" (or "0,05") and never
  // "0.5".
  return grouped + (decimal_comma ? ',' : '.') + static_cast<char>('0' + rest / 10) +
         static_cast<char>('0' + rest % 10);
}

TEST(ParseAmountCents, ReadsGroupedAmountsInBothModes) {
  // Spread over every magnitude up to the largest readable amount.
  for (std::int64_t cents = 0; cents <= 999999999999999; cents = cents * 7 + 13) {
    for (bool decimal_comma : {false, true}) {
      const std::string text = printed(cents, decimal_comma);
      SCOPED_TRACE(text);
      EXPECT_EQ(parse_amount_cents(text, decimal_comma), cents);
      // Parentheses negate; for cents 0 the expected -0 equals 0.
      EXPECT_EQ(parse_amount_cents("(" + text + ")", decimal_comma), -cents);
      // CR keeps the amount positive, and the euro sign is dropped as a currency prefix in either
      // mode.
      EXPECT_EQ(parse_amount_cents("\u20AC" + text + " CR", decimal_comma), cents);
      // "x" holds no decimal separator and is skipped. The minus is attached to the second token,
      // so that token alone is read and yields -cents.
      EXPECT_EQ(find_amounts_in_line("x " + text + " -" + text, decimal_comma),
                (std::vector<std::int64_t>{cents, -cents}));
    }
  }
}

}  // namespace
}  // namespace varnel
