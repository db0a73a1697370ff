#include "varnel-core/otsl.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace varnel {
namespace {

using Cells = std::vector<std::vector<std::string>>;

Cells cells_of(std::string_view markup) {
  Cells out;
  for (const Row& row : parse_otsl_table(markup)) out.push_back(row.cells);
  return out;
}

TEST(ParseOtslTable, ReadsRepliesAsModelsWriteThem) {
  struct Case {
    const char* name;
    std::string_view markup;
    Cells want;
  };
  const Case cases[] = {
      {"header and data row, final separator adds nothing",
       "<fcel>Date<fcel>Amount<nl><fcel>01/02<fcel>12.50<nl>",
       {{"Date", "Amount"}, {"01/02", "12.50"}}},
      {"empty cell between filled ones", "<fcel>A<ecel><fcel>B<nl>", {{"A", "", "B"}}},
      {"trailing empty cell stays", "<fcel>A<ecel><nl>", {{"A", ""}}},
      {"merged cell is an empty cell in its place",
       "<fcel>Opening balance<lcel><fcel>100.00<nl>",
       {{"Opening balance", "", "100.00"}}},
      {"row of empty cells only is dropped", "<ecel><ecel><ecel><nl><fcel>x<nl>", {{"x"}}},
      {"text before the first tag is the first cell",
       "Page 1<fcel>A<fcel>B",
       {{"Page 1", "A", "B"}}},
      {"white space between tags makes no cell",
       "<fcel> Date \n<fcel>\u00a0Amount\u3000\n<nl>\n<fcel>01/02\n<fcel>\t-4.00\n<nl>\n",
       {{"Date", "Amount"}, {"01/02", "-4.00"}}},
      // A wider real page: a statement with debit and credit columns, some empty.
      {"statement page",
       "<fcel>Date<fcel>Description<fcel>Debit<fcel>Credit<fcel>Balance<nl>"
       "<fcel>03/01<fcel>Opening balance<ecel><ecel><fcel>\\( 1{,}234.56 \\)<nl>"
       "<fcel>03/04<fcel>Card \\$ purchase<fcel>\\( - 45.20 \\)<ecel><fcel>1,189.36<nl>"
       "<fcel>03/07<fcel>Salary<ecel><fcel>\\$2,000.00<fcel>3,189.36<nl>",
       {{"Date", "Description", "Debit", "Credit", "Balance"},
        {"03/01", "Opening balance", "", "", "1,234.56"},
        {"03/04", "Card $ purchase", "-45.20", "", "1,189.36"},
        {"03/07", "Salary", "", "$2,000.00", "3,189.36"}}},
      {"leader dots part a label from its amount in one cell",
       "<fcel>03/14<fcel>Card purchase ........45.00<fcel>955.00<nl>"
       "<fcel>03/15<fcel>Fee<fcel>\u2026\u20267.00<nl>",
       {{"03/14", "Card purchase", "45.00", "955.00"}, {"03/15", "Fee", "7.00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cells_of(c.markup), c.want);
  }
}

TEST(ParseOtslTable, KeepsEverythingElseAsText) {
  struct Case {
    const char* name;
    std::string_view markup;
    Cells want;
  };
  const Case cases[] = {
      {"no tags at all: one cell per line of text",
       "Statement of account<nl>  <nl>Balance 12.00  ",
       {{"Statement of account"}, {"Balance 12.00"}}},
      {"empty reply", "", {}},
      {"separators and white space only", " <nl>\n<nl><nl>\t", {}},
      // "<" in cell text ends the cell; the text after it is a new cell.
      {"less-than sign between words",
       "<fcel>a < b<fcel>c",
       {{"a<", "b", "c"}}},  // the piece is trimmed before the "<" joins it
      // Any other tag: its "<" stays in the current cell and its name becomes a cell.
      {"unknown tag", "<fcel>A<ched>Head<nl>", {{"A<", "ched>Head"}}},
      {"unknown tag opening the row",
       "<otsl><fcel>A<fcel>B</otsl>",
       {{"<", "otsl>", "A", "B<", "/otsl>"}}},
      // The unknown tag's "<" lands in the empty cell a cell tag just opened.
      {"unknown tag after a cell tag", "<fcel><b>5.00", {{"<", "b>5.00"}}},
      {"cut off inside a tag", "<fcel>A<fcel>B<fc", {{"A", "B<", "fc"}}},
      {"cut off at a lone less-than", "<fcel>A<", {{"A<"}}},
      {"lone less-than opens the row", "<", {{"<"}}},
      {"less-than signs in a row stay together", "<fcel>C<<fce|>Date", {{"C<<", "fce|>Date"}}},
      {"cut off inside the separator", "<fcel>A<n", {{"A<", "n"}}},
      {"tag names are lower case", "<FCEL>A", {{"<", "FCEL>A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cells_of(c.markup), c.want);
  }
}

TEST(CleanCellText, UnwrapsFormulasAndDollarSigns) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"\\(1{,}234.56\\)", "1,234.56"},
      {"\\( - 45.00 \\)", "-45.00"},
      {"\\$ 12.50", "$ 12.50"},
      {"\\$12.50", "$12.50"},
      {"\\(\\$ 3^{2}\\)", "$32"},  // the dollar pass runs over the former formula as well
      {"Total \\(1 000\\) due", "Total 1000 due"},
      {"\\(12.50", "\\(12.50"},      // no closer: opener and the rest stay
      {"\\(1\\) \\(a \\(b", "1 \\(a \\(b"},  // every later opener stays too
      {"\\(\\(\\$2", "\\(\\($2"},          // and the dollar pass runs over what stays
      {"a\\(b\\(c\\)d", "ab\\(cd"},  // the first closer after an opener ends it
      {"\\(\\)", ""},
      {"\\)x\\(", "\\)x\\("},
      {"tab\\(\t1\\)", "tab\t1"},  // only the plain space is removed
      {"back\\\\$", "back\\$"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clean_cell_text(c.text), c.want);
  }
}

TEST(CleanCellText, AReplyFullOfUnclosedOpenersIsKeptAsWritten) {
  // A model stuck in a loop can send a cell of nothing but openers; this once took minutes
  // (bench/analysis_bench has the figures).
  std::string openers;
  for (int index = 0; index < 200'000; ++index) openers += "\\(";
  EXPECT_EQ(clean_cell_text("\\(1\\)" + openers + "\\$"), "1" + openers + "$");
  const auto rows = parse_otsl_table("<fcel>" + openers + "<fcel>9.99");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{openers, "9.99"}));
}

TEST(ParseOtslTable, CleanedCellIsNotTrimmedAgain) {
  // Trimming happens before cleaning: spaces that only show once the formula is gone stay.
  EXPECT_EQ(cells_of("<fcel>\\(\\) x"), (Cells{{" x"}}));
  // A cell that cleans to nothing is an empty cell, so the row is dropped.
  EXPECT_EQ(cells_of("<fcel>\\( \\)<nl><fcel>y"), (Cells{{"y"}}));
}

}  // namespace
}  // namespace varnel
