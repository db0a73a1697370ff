#include "varnel-core/money.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnel {
namespace {

TEST(ParseAmountCents, ReadsPrintedAmounts) {
  struct Case { std::string_view token; bool decimal_comma; std::optional<std::int64_t> want; };
  const Case cases[] = {
      {"$1,234.56", false, 123456},
      {"1.234,56", true, 123456},
      {"1,234.56", true, std::nullopt},  // fraction 23456 too long
      {"1,234", false, 123400},
      {"12,50", false, 125000},  // the comma is grouping in point mode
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
    EXPECT_EQ(parse_amount_cents(c.token, c.decimal_comma), c.want);
  }
}

TEST(FindAmountsInLine, KeepsTokensWithTheDecimalSeparator) {
  using Amounts = std::vector<std::int64_t>;
  struct Case { std::string_view line; bool decimal_comma; Amounts want; };
  const Case cases[] = {
      {"03/14 Coffee 4.50 1,204.50", false, {450, 120450}},
      {"03/14 Coffee 4.50 1,204.50", true, {}},  // 1,204.50 has a five-digit fraction
      {"14.03 Kaffee 4,50 1.204,50", true, {450, 120450}},
      {"Check 100 deposit", false, {}},  // a bare integer is never an amount here
      {"Fee (12.00) 1,000.00CR", false, {-1200, 100000}},
      {"Ref 12.345 1.5 x.y", false, {150}},
      {"\u00A012.00\u2003-3.00\t", false, {1200, -300}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(find_amounts_in_line(c.line, c.decimal_comma), c.want);
  }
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
    const std::vector<std::string> owned(c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(decimal_comma_vote(owned), c.want) << testing::PrintToString(c.tokens);
  }
}

TEST(FormatCents, WritesUnitsAndTwoDecimals) {
  struct Case { std::int64_t cents; std::string_view want; };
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
  const std::string units = std::to_string(cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i > 0 && (units.size() - i) % 3 == 0) grouped += decimal_comma ? '.' : ',';
    grouped += units[i];
  }
  const std::int64_t rest = cents % 100;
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
      EXPECT_EQ(parse_amount_cents("(" + text + ")", decimal_comma), -cents);
      EXPECT_EQ(parse_amount_cents("\u20AC" + text + " CR", decimal_comma), cents);
      EXPECT_EQ(find_amounts_in_line("x " + text + " -" + text, decimal_comma),
                (std::vector<std::int64_t>{cents, -cents}));
    }
  }
}

}  // namespace
}  // namespace varnel
