#include "varnel-core/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varnel {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The texts of each line, for compact expectations.
std::vector<std::vector<std::string>> line_texts(const std::vector<std::vector<Word>>& lines) {
  std::vector<std::vector<std::string>> out;
  for (const auto& line : lines) {
    auto& texts = out.emplace_back();
    for (const Word& word : line) texts.push_back(word.text);
  }
  return out;
}

std::vector<std::vector<std::string>> cells_of(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const Row& row : rows) out.push_back(row.cells);
  return out;
}

using Lines = std::vector<std::vector<std::string>>;

TEST(GroupWordsIntoLines, NothingFromNoOrBlankWords) {
  EXPECT_TRUE(group_words_into_lines({}).empty());
  const std::vector<Word> blank = {
      {" ", 0, 0, 5, 10}, {"\t\u00a0\u3000", 10, 0, 5, 10}, {"", 20, 0, 0, 0}};
  EXPECT_TRUE(group_words_into_lines(blank).empty());
  EXPECT_TRUE(rows_from_words(blank).empty());
}

TEST(GroupWordsIntoLines, KeepsWordTextsUntrimmedAndOrdersLeftToRight) {
  const std::vector<Word> words = {
      {"b ", 50, 10, 10, 10}, {" a", 0, 11, 10, 10}, {"c", 0, 40, 10, 10}};
  const auto lines = group_words_into_lines(words);
  EXPECT_EQ(line_texts(lines), (Lines{{" a", "b "}, {"c"}}));
  EXPECT_EQ(lines[0][0], words[1]);  // a copy of the word, every field unchanged
}

TEST(GroupWordsIntoLines, ToleranceFollowsUpperMedianHeight) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    Lines want;
  };
  const float tol10 = 10.0f * 0.6f;
  const Case cases[] = {
      // Median 3.0: 0.6 x 3 = 1.8 is raised to 2.0, so a word 2.0 below joins, 2.5 does not.
      {"floor of 2.0",
       {{"a", 0, 0, 5, 3}, {"b", 10, 2.0f, 5, 3}, {"c", 20, 4.5f, 5, 3}},
       {{"a", "b"}, {"c"}}},
      // Median 10: a word exactly the tolerance below joins, the next float up does not.
      {"exactly tol joins", {{"a", 0, 100, 5, 10}, {"b", 10, 100 + tol10, 5, 10}}, {{"a", "b"}}},
      {"just over tol",
       {{"a", 0, 100, 5, 10}, {"b", 10, std::nextafter(100 + tol10, 200.0f), 5, 10}},
       {{"a"}, {"b"}}},
      // Heights 2 and 10: the median is the upper middle value 10 (tol 6), not the mean 6
      // (tol 3.6).
      {"even count takes upper middle", {{"a", 0, 0, 5, 2}, {"b", 10, 5, 5, 10}}, {{"a", "b"}}},
      // Zero and NaN heights count as 1.0: median 1.0, tolerance 2.0.
      {"zero and NaN heights",
       {{"a", 0, 0, 5, 0}, {"b", 10, 2, 5, kNaN}, {"c", 20, 2.5f, 5, 0}},
       {{"a", "b"}, {"c"}}},
      // Measured against the line's first word: 3.0 is 3.0 from 0.0, though only 1.5 from 1.5.
      {"reference is first word",
       {{"a", 0, 0, 5, 3}, {"b", 10, 1.5f, 5, 3}, {"c", 20, 3.0f, 5, 3}},
       {{"a", "b"}, {"c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_texts(group_words_into_lines(c.words)), c.want);
  }
}

TEST(GroupWordsIntoLines, DriftingLinesDoNotChainTogether) {
  // A scanned page whose baselines creep down by 2 units per word: a running mean or the
  // previous word would glue the whole page into one line.
  std::vector<Word> words;
  for (int i = 0; i < 8; ++i)
    words.push_back({std::string(1, static_cast<char>('a' + i)), 10.0f * i, 2.0f * i, 8, 10});
  EXPECT_EQ(line_texts(group_words_into_lines(words)),
            (Lines{{"a", "b", "c", "d"}, {"e", "f", "g", "h"}}));
}

TEST(GroupWordsIntoLines, EqualKeysKeepTheirOrder) {
  // Equal y: input order; equal x within a line: the order of the y sort.
  const std::vector<Word> words = {{"first", 0, 5, 5, 10},
                                   {"second", 0, 5, 5, 10},
                                   {"upper", 0, 4, 5, 10},
                                   {"third", 0, 5, 5, 10}};
  EXPECT_EQ(line_texts(group_words_into_lines(words)),
            (Lines{{"upper", "first", "second", "third"}}));

  // Enough words that a sort which is not stable would visibly reorder them: every third one
  // slightly higher on the page, all at the same x.
  std::vector<Word> many;
  std::vector<std::string> want_higher, want_lower;
  for (int i = 0; i < 60; ++i) {
    const bool higher = i % 3 == 0;
    many.push_back({std::to_string(i), 0, higher ? 4.5f : 5.0f, 5, 10});
    (higher ? want_higher : want_lower).push_back(std::to_string(i));
  }
  std::vector<std::string> want = want_higher;
  want.insert(want.end(), want_lower.begin(), want_lower.end());
  EXPECT_EQ(line_texts(group_words_into_lines(many)), (Lines{want}));
}

TEST(GroupWordsIntoLines, SurvivesCoordinatesThatAreNotNumbers) {
  // NaN y: the word ends up after every line with a number and on a line of its own, as does
  // each other NaN word; NaN x sorts to the end of its line. No word is lost.
  const std::vector<Word> words = {{"n1", 0, kNaN, 5, 10},
                                   {"a", 0, 0, 5, 10},
                                   {"x?", kNaN, 1, 5, 10},
                                   {"b", 10, 1, 5, 10},
                                   {"n2", 0, kNaN, 5, 10},
                                   {"c", 0, 40, 5, 10},
                                   {"inf", 0, std::numeric_limits<float>::infinity(), 5, 10}};
  EXPECT_EQ(line_texts(group_words_into_lines(words)),
            (Lines{{"a", "b", "x?"}, {"c"}, {"inf"}, {"n1"}, {"n2"}}));
  // Many NaNs among numbers must not upset the sort (a broken order can read out of bounds).
  std::vector<Word> many;
  for (int i = 0; i < 200; ++i)
    many.push_back(
        {"w", i % 3 == 0 ? kNaN : static_cast<float>(i % 17), i % 5 == 0 ? kNaN : i * 7.0f, 5, 10});
  std::size_t total = 0;
  for (const auto& line : group_words_into_lines(many)) total += line.size();
  EXPECT_EQ(total, many.size());
}

TEST(RowsFromWords, SplitsCellsAtWideGaps) {
  // A statement line at 10 pt: date, description words with normal spacing, then the amount
  // and balance columns far to the right.
  const std::vector<Word> words = {{"03/14", 40, 200, 25, 10},     {"CARD", 90, 200, 20, 10},
                                   {"PURCHASE", 113, 200, 40, 10}, {"GROCER", 156, 200, 30, 10},
                                   {"-45.20", 400, 200, 30, 10},   {"1,204.55", 480, 200, 40, 10},
                                   {"Date", 40, 180, 20, 10},      {"Description", 90, 181, 55, 10},
                                   {"Amount", 400, 179, 30, 10},   {"Balance", 480, 180, 35, 10}};
  EXPECT_EQ(cells_of(rows_from_words(words)),
            (Lines{{"Date", "Description", "Amount", "Balance"},
                   {"03/14", "CARD PURCHASE GROCER", "-45.20", "1,204.55"}}));
}

TEST(RowsFromWords, GapThresholdComesFromThePlacedWord) {
  struct Case {
    const char* name;
    Word next;  // placed after "a" at x 0..10
    std::size_t want_cells;
  };
  const Case cases[] = {
      // Two characters in 10: width 5, threshold 12.5.
      {"gap equals threshold", {"ab", 22.5f, 0, 10, 10}, 1},
      {"gap just over threshold", {"ab", std::nextafter(22.5f, 30.0f), 0, 10, 10}, 2},
      // One character in 2: width raised to 3, threshold 7.5.
      {"narrow word floor", {"x", 17.5f, 0, 2, 10}, 1},
      {"narrow word floor exceeded", {"x", 17.6f, 0, 2, 10}, 2},
      // Padded text counts its spaces: 8 characters in 80 is 10 wide, threshold 25.
      {"padded text counts spaces", {"  12.50 ", 35, 0, 80, 10}, 1},
      // Overlapping words always share a cell.
      {"overlap", {"b", 5, 0, 10, 10}, 1},
      // Multi-byte characters count once each: 4 characters in 40, threshold 25.
      {"code points not bytes", {"€€€€", 35, 0, 40, 10}, 1},
      // A cut-off sequence counts one character per byte: 2 in 10, threshold 12.5.
      {"invalid bytes", {"\xe2\x82", 30, 0, 10, 10}, 2},
      // A zero-width word has width 0, raised to 3: threshold 7.5.
      {"zero width", {"z", 18, 0, 0, 10}, 2},
      // A width that is not a number gives the 7.5 threshold.
      {"NaN width at threshold", {"q", 17.5f, 0, kNaN, 10}, 1},
      {"NaN width over threshold", {"q", 17.6f, 0, kNaN, 10}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Word> words = {{"a", 0, 0, 10, 10}, c.next};
    const auto rows = rows_from_words(words);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells.size(), c.want_cells);
  }
}

TEST(RowsFromWords, JoinsTrimmedTextsWithOneSpace) {
  const std::vector<Word> words = {{"a", 0, 0, 10, 10}, {"  12.50 ", 35, 0, 80, 10}};
  EXPECT_EQ(cells_of(rows_from_words(words)), (Lines{{"a 12.50"}}));
  const std::vector<Word> one = {{"\u00a0Total\u2003", 3, 3, 30, 10}};
  EXPECT_EQ(cells_of(rows_from_words(one)), (Lines{{"Total"}}));
}

TEST(RowsFromWords, LeaderDotsPartALabelFromItsAmount) {
  // Leader dots fill the gap before the amount, so the words stay close: the dots run into
  // the amount ("........45.00"), stand as a word of their own, or run on from the label.
  struct Case {
    const char* name;
    std::vector<Word> words;
    Lines want;
  };
  const Case cases[] = {
      {"dots run into the amount",
       {{"03/14", 40, 0, 25, 10}, {"Card", 90, 0, 20, 10}, {"purchase", 113, 0, 40, 10},
        {"........45.00", 156, 0, 65, 10}, {"955.00", 400, 0, 30, 10}},
       {{"03/14", "Card purchase", "45.00", "955.00"}}},
      {"dots as a word of their own",
       {{"Closing", 0, 0, 35, 10}, {"balance", 38, 0, 35, 10}, {"........", 76, 0, 40, 10},
        {"1,204.55", 119, 0, 40, 10}},
       {{"Closing balance", "1,204.55"}}},
      {"dots run on from the label",
       {{"Interest", 0, 0, 40, 10}, {"paid.......2.50", 43, 0, 75, 10}},
       {{"Interest paid", "2.50"}}},
      {"a page number after the dots is no amount",
       {{"Contents", 0, 0, 40, 10}, {"........3", 43, 0, 45, 10}},
       {{"Contents ........3"}}},
      {"an ellipsis in a description stays",
       {{"Payment...", 0, 0, 50, 10}, {"thanks", 53, 0, 30, 10}},
       {{"Payment... thanks"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cells_of(rows_from_words(c.words)), c.want);
  }
}

TEST(RowsFromWords, PreviousRightEdgeIsTheLastWordsNotTheWidest) {
  // "wide" reaches to 100, "b" ends at 30; "c" at 40 is 10 after "b": same cell, even though
  // it lies inside "wide". Then "d" 20 after "c" opens a new cell.
  const std::vector<Word> words = {
      {"wide", 0, 0, 100, 10}, {"b", 20, 0, 10, 10}, {"c", 40, 0, 4, 10}, {"d", 64, 0, 4, 10}};
  EXPECT_EQ(cells_of(rows_from_words(words)), (Lines{{"wide b c", "d"}}));
  // After a word without a usable right edge the gap is unknown, and an unknown gap joins.
  const std::vector<Word> unknown = {{"a", 0, 0, kNaN, 10}, {"b", 500, 0, 10, 10}};
  EXPECT_EQ(cells_of(rows_from_words(unknown)), (Lines{{"a b"}}));
}

TEST(SplitOcrLineIntoWords, FewSpans) {
  const std::vector<CharSpan> one = {{0, 5, 9}};
  EXPECT_EQ(split_ocr_line_into_words("  12.50 ", {}, 7, 11),
            (std::vector<Word>{{"12.50", 0, 7, 30, 11}}));
  EXPECT_EQ(split_ocr_line_into_words("  12.50 ", one, 7, 11),
            (std::vector<Word>{{"12.50", 5, 7, 4, 11}}));
  // One span keeps its width as it is, even a negative one.
  const std::vector<CharSpan> reversed = {{0, 9, 5}};
  EXPECT_EQ(split_ocr_line_into_words("x", reversed, 0, 1),
            (std::vector<Word>{{"x", 9, 0, -4, 1}}));
  const std::vector<CharSpan> two = {{0, 0, 5}, {1, 50, 55}};
  for (std::string_view blank : {"", " ", "\u3000\t"}) {
    EXPECT_TRUE(split_ocr_line_into_words(blank, {}, 0, 10).empty());
    EXPECT_TRUE(split_ocr_line_into_words(blank, one, 0, 10).empty());
    EXPECT_TRUE(split_ocr_line_into_words(blank, two, 0, 10).empty());
  }
}

// Spans for text laid out one character per `pitch` from x 0, each `width` wide, with extra
// space before the characters whose index is in `gaps`.
std::vector<CharSpan> layout_spans(std::string_view text, float pitch, float width,
                                   std::vector<std::pair<std::size_t, float>> gaps = {}) {
  std::vector<CharSpan> spans;
  float x = 0;
  std::size_t index = 0;
  for (std::size_t offset = 0; offset < text.size(); ++offset) {
    if ((static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) continue;
    for (const auto& [at, extra] : gaps)
      if (at == index) x += extra;
    spans.push_back({offset, x, x + width});
    x += pitch;
    ++index;
  }
  return spans;
}

TEST(SplitOcrLineIntoWords, SplitsAtGapsWiderThanTwiceTheMedianWidth) {
  // "03/14 Coffee 4.50": 8-pixel characters, 1-pixel spacing, the real space 6 pixels and
  // wide gaps before "Coffee" and before the amount. Median width 8: threshold 16.
  const std::string text = "03/14 Coffee  4.50";
  const auto spans = layout_spans(text, 9, 8, {{6, 20}, {14, 60}});
  const auto words = split_ocr_line_into_words(text, spans, 100, 20);
  ASSERT_EQ(words.size(), 3u);
  // The space's span still belongs to the group and sets its right edge; only the text is trimmed.
  EXPECT_EQ(words[0], (Word{"03/14", 0, 100, 5 * 9 + 8, 20}));
  EXPECT_EQ(words[1].text, "Coffee");
  EXPECT_EQ(words[1].x, 6 * 9 + 20);
  EXPECT_EQ(words[2].text, "4.50");
  EXPECT_EQ(words[2].x, 14 * 9 + 80);
  EXPECT_EQ(words[2].w, 3 * 9 + 8);
}

TEST(SplitOcrLineIntoWords, LeaderDotsPartALabelFromItsAmount) {
  // The dots fill the gap, so nothing splits the line there: the amount is parted from its
  // label by the dots and placed by its own characters (9-pixel pitch, 8 wide).
  const std::string text = "Card purchase........45.00";
  const auto words = split_ocr_line_into_words(text, layout_spans(text, 9, 8), 100, 20);
  EXPECT_EQ(words, (std::vector<Word>{{"Card purchase", 0, 100, 12 * 9 + 8, 20},
                                      {"45.00", 21 * 9, 100, 4 * 9 + 8, 20}}));
  const std::string alone = "........45.00";
  EXPECT_EQ(split_ocr_line_into_words(alone, layout_spans(alone, 9, 8), 100, 20),
            (std::vector<Word>{{"45.00", 8 * 9, 100, 4 * 9 + 8, 20}}));
}

TEST(SplitOcrLineIntoWords, ThresholdBoundaries) {
  struct Case {
    const char* name;
    std::vector<CharSpan> spans;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Widths 0.2, 0.3 and 1.0 floor to 0.5, 0.5, 1.0: median 0.5, threshold 4.0 (not 1.0).
      {"sliver widths", {{0, 0, 0.2f}, {1, 3.2f, 3.5f}, {2, 7.5f, 8.5f}}, {"abc"}},
      {"sliver widths split", {{0, 0, 0.2f}, {1, 3.2f, 3.5f}, {2, 7.6f, 8.6f}}, {"ab", "c"}},
      // Median width 10 (upper middle of 5, 10): threshold 20, equal gap does not split.
      {"gap equal to threshold", {{0, 0, 5}, {1, 25, 35}, {2, 55, 65}}, {"abc"}},
      {"gap over threshold", {{0, 0, 5}, {1, 25.5f, 35.5f}, {2, 56, 66}}, {"a", "b", "c"}},
      // A NaN edge never splits, and a NaN width counts as 0.5.
      {"NaN gap", {{0, 0, kNaN}, {1, 100, 105}, {2, 200, 205}}, {"ab", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const Word& word : split_ocr_line_into_words("abc", c.spans, 0, 10))
      got.push_back(word.text);
    EXPECT_EQ(got, c.want);
  }
}

TEST(SplitOcrLineIntoWords, GroupsThatTrimToNothingOrHaveBadOffsetsGiveNoWord) {
  // Three groups, the middle one only spaces: two words.
  const std::string text = "ab  cd";
  const std::vector<CharSpan> spans = {{0, 0, 5},   {1, 6, 11},  {2, 40, 45},
                                       {3, 46, 51}, {4, 90, 95}, {5, 96, 101}};
  const auto words = split_ocr_line_into_words(text, spans, 0, 10);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "ab");
  EXPECT_EQ(words[1].text, "cd");

  struct Case {
    const char* name;
    std::string text;
    std::vector<CharSpan> spans;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Offsets that run backwards: the reversed group is dropped, the others kept.
      {"reversed range", "abcd", {{0, 0, 5}, {3, 50, 55}, {1, 100, 105}}, {"abc", "bcd"}},
      {"offset past the end", "ab", {{0, 0, 5}, {7, 50, 55}}, {}},
      // An offset inside the two bytes of "é" is not a character boundary.
      {"inside a character", "é x", {{0, 0, 5}, {1, 50, 55}, {3, 100, 105}}, {"x"}},
      {"multi-byte words", "é €5", {{0, 0, 5}, {3, 50, 55}, {6, 60, 65}}, {"é", "€5"}},
      {"huge offset", "ab", {{0, 0, 5}, {~std::uint64_t{0}, 50, 55}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const Word& word : split_ocr_line_into_words(c.text, c.spans, 0, 10))
      got.push_back(word.text);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace varnel
