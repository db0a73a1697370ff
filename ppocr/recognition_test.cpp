#include "ppocr/recognition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace varnel::ppocr {
namespace {

TEST(RecognitionInputWidth, ScalesToHeight48WithinBounds) {
  struct Case {
    std::uint32_t width, height, want;
  };
  const Case cases[] = {
      {100, 20, 240}, {10, 40, 16}, {5000, 10, 4000}, {333, 37, 432}, {4, 4, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(recognition_input_width(c.width, c.height), c.want);
  }
}

// Scores for `classes` classes where step t's best class is best[t] (score 1, others 0).
std::vector<float> one_hot(const std::vector<std::size_t>& best, std::size_t classes) {
  std::vector<float> scores(best.size() * classes, 0.0f);
  for (std::size_t t = 0; t < best.size(); ++t) scores[t * classes + best[t]] = 1.0f;
  return scores;
}

const std::vector<std::string> kDictionary = {"a", "b", "c", "", "€", "d"};  // classes 1 to 6
constexpr std::size_t kClasses = 8;  // 0 blank, 1-6 dictionary, 7 space
const TextBox kBox{100, 10, 200, 30};

std::string decoded_text(const std::vector<std::size_t>& best) {
  auto line = decode_recognition(one_hot(best, kClasses), best.size(), kClasses, kDictionary, kBox);
  return line ? line->text : "<no line>";
}

TEST(DecodeRecognition, CollapsesRepeatsAndMapsClassesToPieces) {
  struct Case {
    std::vector<std::size_t> best;
    std::string want;
  };
  const Case cases[] = {
      {{5, 5, 0, 5}, "€€"},        // a blank separates two equal characters
      {{5, 5, 5}, "€"},            // a repeat emits once
      {{1, 7, 2}, "a b"},          // the last class is a space
      {{1, 4, 1}, "aa"},           // an empty entry emits nothing but still separates
      {{1, 4, 4, 1}, "aa"},        // and suppresses its own repeat
      {{2, 7, 7, 3}, "b c"},       // two spaces in a row collapse like any repeat
      {{0, 7, 7, 0, 7}, "<no line>"},  // spaces only: no line
      {{0, 0, 0}, "<no line>"},
      {{}, "<no line>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(decoded_text(c.best), c.want);
  }
}

TEST(DecodeRecognition, LastClassIsASpaceEvenWhenTheDictionaryIsLonger) {
  // Six classes but a dictionary of six entries: class 5 would be entry 4 ("€") but is the
  // space; a class beyond the dictionary emits nothing.
  auto line = decode_recognition(one_hot({1, 5, 2}, 6), 3, 6, kDictionary, kBox);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "a b");
  line = decode_recognition(one_hot({1, 2, 1}, 4), 3, 4, std::vector<std::string>{"x"}, kBox);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "xx");  // class 2 has no entry, so it emits nothing
  EXPECT_EQ(line->spans.size(), 2u);
}

TEST(DecodeRecognition, FirstOfEqualMaximaWinsAndNonNumbersNeverWin) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float lowest = std::numeric_limits<float>::lowest();
  std::vector<float> scores = {
      0.1f, 0.7f, 0.7f, 0.2f, 0, 0, 0, 0,  // classes 1 and 2 tie: 1 ("a")
      nan, nan, 0.2f, 0.1f, 0, 0, 0, 0,    // non-numbers ignored: 2 ("b")
      nan, nan, nan, nan, nan, nan, nan, nan,  // nothing wins: class 0, the blank
      lowest, 0, 0, 0.5f, 0, 0, 0, 0,      // 3 ("c")
  };
  auto line = decode_recognition(scores, 4, kClasses, kDictionary, kBox);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "abc");
}

TEST(DecodeRecognition, SpansCentreOnTheirStepAndStayInsideTheBox) {
  // Box 100 to 200 and 25 steps: step 4, reach 6 either side.
  std::vector<std::size_t> best(25, 0);
  best[0] = 1;
  best[10] = 5;
  best[24] = 2;
  auto line = decode_recognition(one_hot(best, kClasses), 25, kClasses, kDictionary, kBox);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "a€b");
  EXPECT_EQ(line->box, kBox);
  const std::vector<CharSpan> want = {{0, 100, 106}, {1, 134, 146}, {4, 190, 200}};
  ASSERT_EQ(line->spans.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(line->spans[i].offset, want[i].offset);
    EXPECT_FLOAT_EQ(line->spans[i].x0, want[i].x0);
    EXPECT_FLOAT_EQ(line->spans[i].x1, want[i].x1);
  }
}

TEST(DecodeRecognition, KeepsLeadingAndTrailingSpaces) {
  auto line = decode_recognition(one_hot({7, 1, 0, 7}, kClasses), 4, kClasses, kDictionary, kBox);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, " a ");
}

OcrLine line_at(std::string text, float x0, float y0, float height = 20) {
  return {std::move(text), {}, {x0, y0, x0 + 50, y0 + height}};
}

std::vector<std::string> texts(const std::vector<OcrLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text);
  return out;
}

TEST(SortReadingOrder, SameLineWithinSixTenthsOfTheSmallerHeight) {
  struct Case {
    const char* name;
    std::vector<OcrLine> lines;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"tops 11 apart: one line", {line_at("right", 300, 100), line_at("left", 10, 111)},
       {"left", "right"}},
      {"tops 12 apart: two lines", {line_at("right", 300, 100), line_at("left", 10, 112)},
       {"right", "left"}},
      {"smaller height counts", {line_at("right", 300, 100, 40), line_at("left", 10, 111, 18)},
       {"right", "left"}},
      {"top to bottom",
       {line_at("c", 10, 300), line_at("a", 10, 100), line_at("b", 10, 200)},
       {"a", "b", "c"}},
      {"equal keys keep detection order",
       {line_at("first", 10, 100), line_at("second", 10, 100), line_at("third", 10, 100)},
       {"first", "second", "third"}},
      {"a table",
       {line_at("r2c2", 300, 141), line_at("r1c1", 10, 100), line_at("r2c1", 10, 140),
        line_at("r1c2", 300, 102)},
       {"r1c1", "r1c2", "r2c1", "r2c2"}},
      {"single line", {line_at("only", 10, 10)}, {"only"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = c.lines;
    sort_reading_order(lines);
    EXPECT_EQ(texts(lines), c.want);
  }
}

TEST(SortReadingOrder, ContradictoryComparisonsStillGiveEveryLineOnce) {
  // A staircase of lines each 10 below the last, height 20: every neighbour is on "one line"
  // with the next, but not with the one after. Shuffled, in many sizes.
  std::mt19937 random(42);
  for (int size : {2, 3, 7, 16, 17, 100, 513}) {
    std::vector<OcrLine> lines;
    for (int i = 0; i < size; ++i)
      lines.push_back(line_at(std::to_string(i), static_cast<float>((i * 7919) % 600),
                              static_cast<float>(i * 10)));
    std::shuffle(lines.begin(), lines.end(), random);
    sort_reading_order(lines);
    auto got = texts(lines);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (int i = 0; i < size; ++i) want.push_back(std::to_string(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << size;
  }
}

}  // namespace
}  // namespace varnel::ppocr
