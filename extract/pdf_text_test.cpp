// The PDF text extractor and the text-layer rows, against real PDFium and the test documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "extract/pdf_text.h"
#include "extract/text_layer.h"

namespace varnel::extract {
namespace {

const std::filesystem::path kDocuments = std::filesystem::path(VARNEL_SOURCE_DIR) / "tests/documents";
const std::array<std::filesystem::path, 1> kPdfiumDirs = {
    std::filesystem::path(VARNEL_SOURCE_DIR) / "resources/engine"};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The bytes of the test document `name`.
std::vector<std::uint8_t> bytes_of(const std::string& name) { return read_bytes(kDocuments / name); }

std::vector<PdfTextItem> items_of(const std::string& document) {
  auto items = pdf_text_items(kPdfiumDirs, read_bytes(kDocuments / document));
  EXPECT_TRUE(items) << items.error();
  return items ? *items : std::vector<PdfTextItem>{};
}

const PdfTextItem* find_item(const std::vector<PdfTextItem>& items, std::string_view text,
                             std::uint32_t page = 1) {
  auto it = std::find_if(items.begin(), items.end(), [&](const PdfTextItem& item) {
    return item.text == text && item.page == page;
  });
  return it == items.end() ? nullptr : &*it;
}

TEST(ClassifyPdf, SendsPagesWithoutAUsableTextLayerToOcr) {
  struct Case {
    const char* document;
    std::uint32_t page_count;
    std::vector<std::uint32_t> ocr_pages;
  };
  const Case cases[] = {
      {"statement_two_pages.pdf", 2, {}},
      {"scanned.pdf", 1, {0}},
      {"mixed.pdf", 3, {1}},
      {"rotated.pdf", 1, {}},
      {"form.pdf", 1, {}},
      {"page_sizes.pdf", 3, {2}},  // the small page holds no text at all
      {"turned_pages.pdf", 3, {}},
      {"scan_with_stamp.pdf", 2, {0}},
      {"missing_third_page.pdf", 3, {2}},  // a page that does not load is left to rendering
      {"unmapped_font.pdf", 1, {0}},       // text without a Unicode map reads as garbage  // a stamped scan, then a text page with a small logo
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto result = classify_pdf(kPdfiumDirs, read_bytes(kDocuments / c.document));
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->page_count, c.page_count);
    EXPECT_EQ(result->ocr_pages, c.ocr_pages);
  }
}

TEST(ClassifyPdf, RefusesWhatIsNotAReadablePdf) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const std::string html = "<!doctype html><html><body>%PDF- is not at the start</body></html>";
  const std::string late = std::string(1030, ' ') + "%PDF-1.4";  // beyond the first 1024 bytes
  const std::vector<std::uint8_t> late_header(late.begin(), late.end());
  const Case cases[] = {
      {{}, "not a PDF file"},
      {late_header, "not a PDF file"},
      {std::vector<std::uint8_t>(html.begin(), html.end()), "not a PDF file or a damaged one"},
      {read_bytes(kDocuments / "corrupt.pdf"), "not a PDF file or a damaged one"},
      {read_bytes(kDocuments / "truncated.pdf"), "not a PDF file or a damaged one"},
      {read_bytes(kDocuments / "encrypted.pdf"), "a password is required or the password is wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = classify_pdf(kPdfiumDirs, c.bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, c.error);
    EXPECT_FALSE(result.error().binding);
  }
}

TEST(PdfTextItems, GroupsCharactersIntoPositionedWords) {
  const auto items = items_of("statement_two_pages.pdf");
  // Words split at spaces; amounts with separators stay whole.
  for (const char* text : {"FIRST", "EXAMPLE", "BANK", "Opening", "balance", "1,000.00", "COFFEE",
                           "HOUSE", "997.99", "Balance"})
    EXPECT_NE(find_item(items, text), nullptr) << text;
  EXPECT_EQ(find_item(items, "COFFEE HOUSE"), nullptr);
  ASSERT_NE(find_item(items, "Closing", 2), nullptr) << "the second page's words carry page 2";

  // "Opening balance" is drawn at x 120 on the baseline 690; "1,000.00" ends at x 560.
  const PdfTextItem& opening = *find_item(items, "Opening");
  EXPECT_NEAR(opening.x, 120, 0.5);
  EXPECT_LT(opening.y, 690);       // the lower edge lies below the baseline...
  EXPECT_GT(opening.y, 686);       // ...by the font's descent
  EXPECT_GT(opening.y + opening.height, 697);
  const PdfTextItem& amount = *find_item(items, "1,000.00");
  EXPECT_NEAR(amount.x + amount.width, 560, 0.5);
  EXPECT_FLOAT_EQ(amount.y, opening.y) << "one line, one font: one lower edge";
}

TEST(PdfTextItems, PlacesWordsOnTheTurnedPageAsDisplayed) {
  // The line reads left to right on the displayed page, 72 points from its left edge, with its
  // baseline 100 points below the top of a page 792 points tall.
  const auto items = items_of("rotated.pdf");
  const PdfTextItem* first = find_item(items, "Rotated");
  ASSERT_NE(first, nullptr);
  EXPECT_NEAR(first->x, 72, 0.5);
  EXPECT_NEAR(792 - first->y, 100 + 2.7, 0.5);  // lower edge: baseline plus the descent
  const PdfTextItem* next = find_item(items, "words");
  ASSERT_NE(next, nullptr);
  EXPECT_GT(next->x, first->x + first->width);
  EXPECT_FLOAT_EQ(next->y, first->y);
}

TEST(PdfTextItems, ReadsTurnedAndCroppedPagesAsDisplayed) {
  // The three pages show the same line at the same place; text outside the crop box is not read.
  const auto items = items_of("turned_pages.pdf");
  for (std::uint32_t page = 1; page <= 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const PdfTextItem* first = find_item(items, "Turned", page);
    ASSERT_NE(first, nullptr);
    EXPECT_NEAR(first->x, 72, 0.5);
    EXPECT_NEAR(792 - first->y, 100 + 2.7, 0.5);
    EXPECT_GT(first->width, 30);
    EXPECT_LT(first->width, 45);
    const PdfTextItem* last = find_item(items, "displayed", page);
    ASSERT_NE(last, nullptr);
    EXPECT_FLOAT_EQ(last->y, first->y);
  }
  EXPECT_EQ(find_item(items, "Outside", 3), nullptr);
  EXPECT_EQ(find_item(items, "shown", 3), nullptr);
}

TEST(PdfTextItems, ReportsDocumentErrors) {
  struct Case {
    const char* document;
    const char* error;
  };
  const Case cases[] = {
      {"missing.pdf", "not a PDF file"},  // no bytes at all
      {"make_pdfs.py", "not a PDF file"},
      {"corrupt.pdf", "not a PDF file or a damaged one"},
      {"encrypted.pdf", "a password is required or the password is wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto items = pdf_text_items(kPdfiumDirs, read_bytes(kDocuments / c.document));
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error(), c.error);
  }
}

// All cell texts of the rows, one row a line, cells separated by " | ".
std::vector<std::string> row_texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& cell : row.cells) line += (line.empty() ? "" : " | ") + cell;
    out.push_back(line);
  }
  return out;
}

bool has_row(const std::vector<Row>& rows, std::string_view text) {
  const auto texts = row_texts(rows);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

const std::vector<PageSize> kLetterPages = {{612, 792}, {612, 792}};

TEST(TextLayerRows, ReadsTheStatementTableIntoRows) {
  auto rows = text_layer_rows(kPdfiumDirs, bytes_of("statement_two_pages.pdf"), {}, kLetterPages, {});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  const auto& first = rows->at(0);
  EXPECT_TRUE(has_row(first, "Date | Description | Debit | Credit | Balance"));
  EXPECT_TRUE(has_row(first, "01/01/2026 | COFFEE HOUSE | 2.01 | 997.99"));
  EXPECT_TRUE(has_row(first, "05/01/2026 | SALARY ACME LTD | 80.63 | 1,037.30"));
  EXPECT_TRUE(has_row(first, "Opening balance | 1,000.00"));
  EXPECT_TRUE(has_row(rows->at(1), "Closing balance | -348.60")) << ::testing::PrintToString(row_texts(rows->at(1)));
}

TEST(TextLayerRows, SkipsPagesThatGoToOcr) {
  auto rows = text_layer_rows(kPdfiumDirs, bytes_of("statement_two_pages.pdf"), {0, 7},
                              kLetterPages, {});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->contains(1));
}

TEST(TextLayerRows, DropsWordsInExcludedAreasOfTheirPage) {
  // The balance column (x 500..560 points) of page 0, from the table header down, in preview
  // pixels; a mask on page 1 removes that page's footer only.
  const std::vector<Mask> masks = {{0, 500 * 1.5f, 100 * 1.5f, 70 * 1.5f, 700 * 1.5f},
                                   {1, 0, 730 * 1.5f, 612 * 1.5f, 62 * 1.5f}};
  auto rows = text_layer_rows(kPdfiumDirs, bytes_of("statement_two_pages.pdf"), {}, kLetterPages, masks);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_TRUE(has_row(rows->at(0), "Date | Description | Debit | Credit"));
  EXPECT_TRUE(has_row(rows->at(0), "01/01/2026 | COFFEE HOUSE | 2.01"));
  EXPECT_TRUE(has_row(rows->at(0), "Page 1 of 2"));
  EXPECT_TRUE(has_row(rows->at(1), "Date | Description | Debit | Credit | Balance"));
  EXPECT_FALSE(has_row(rows->at(1), "Page 2 of 2"));

  // A mask over a whole page leaves that page without an entry.
  const std::vector<Mask> everything = {{1, 0, 0, 918, 1188}};
  auto first_only = text_layer_rows(kPdfiumDirs, bytes_of("statement_two_pages.pdf"), {},
                                    kLetterPages, everything);
  ASSERT_TRUE(first_only) << first_only.error();
  EXPECT_EQ(first_only->size(), 1u);
  EXPECT_TRUE(first_only->contains(0));
}

TEST(TextLayerRows, MeasuresMaskTopsFromThePageHeightOr792) {
  // "Page size check" stands 200 points below the top of the A4 page (841.89 points tall). With
  // the real height a mask 200..212 points from the top removes it; without a size the page is
  // taken as 792 points tall, the word seems 49.89 points higher, and the same mask misses it.
  const std::vector<Mask> masks = {{0, 0, 197 * 1.5f, 612 * 1.5f, 15 * 1.5f}};
  const std::vector<PageSize> sizes = {{595.2756f, 841.8898f}, {612, 792}};
  auto sized = text_layer_rows(kPdfiumDirs, bytes_of("page_sizes.pdf"), {}, sizes, masks);
  ASSERT_TRUE(sized) << sized.error();
  EXPECT_FALSE(sized->contains(0));
  auto unsized = text_layer_rows(kPdfiumDirs, bytes_of("page_sizes.pdf"), {}, {}, masks);
  ASSERT_TRUE(unsized) << unsized.error();
  ASSERT_TRUE(unsized->contains(0));
  EXPECT_TRUE(has_row(unsized->at(0), "Page size check, a line long enough to read"));
  // Masks drawn for 49.89 points higher catch it again.
  const std::vector<Mask> higher = {{0, 0, (197 - 49.89f) * 1.5f, 612 * 1.5f, 15 * 1.5f}};
  auto moved = text_layer_rows(kPdfiumDirs, bytes_of("page_sizes.pdf"), {}, {}, higher);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(moved->contains(0));
}

TEST(ClassifyAndReadPdf, ReadsInOnePassWhatTheSeparateReadersRead) {
  // The classification of classify_pdf, the sizes of pdf_page_sizes, and the items of
  // pdf_text_items without those of the pages that need OCR.
  for (const char* document :
       {"statement_two_pages.pdf", "scanned.pdf", "mixed.pdf", "rotated.pdf", "form.pdf",
        "page_sizes.pdf", "turned_pages.pdf", "scan_with_stamp.pdf", "missing_third_page.pdf",
        "unmapped_font.pdf", "statement_50_pages.pdf"}) {
    SCOPED_TRACE(document);
    const std::vector<std::uint8_t> bytes = read_bytes(kDocuments / document);
    auto text = classify_and_read_pdf(kPdfiumDirs, bytes);
    ASSERT_TRUE(text) << text.error().text;
    auto classification = classify_pdf(kPdfiumDirs, bytes);
    ASSERT_TRUE(classification) << classification.error().text;
    EXPECT_EQ(text->classification.page_count, classification->page_count);
    EXPECT_EQ(text->classification.ocr_pages, classification->ocr_pages);

    std::vector<PageSize> sizes;
    {
      PdfiumLock lock;
      auto pdfium = bind_pdfium(lock, kPdfiumDirs);
      ASSERT_TRUE(pdfium) << pdfium.error();
      const auto bytes = read_bytes(kDocuments / document);
      auto opened = PdfDocument::open_bytes(lock, **pdfium, bytes);
      ASSERT_TRUE(opened) << opened.error();
      sizes = pdf_page_sizes(*opened);
    }
    EXPECT_EQ(text->page_sizes, sizes);

    std::vector<PdfTextItem> expected;
    for (const PdfTextItem& item : items_of(document))
      if (std::ranges::find(classification->ocr_pages, item.page - 1) ==
          classification->ocr_pages.end())
        expected.push_back(item);
    EXPECT_EQ(text->items, expected);
  }
}

TEST(ClassifyAndReadPdf, FailsAsTheClassificationFails) {
  auto text = classify_and_read_pdf(kPdfiumDirs, read_bytes(kDocuments / "encrypted.pdf"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text, "a password is required or the password is wrong");
  EXPECT_FALSE(text.error().binding);
  auto not_pdf = classify_and_read_pdf(kPdfiumDirs, {});
  ASSERT_FALSE(not_pdf);
  EXPECT_EQ(not_pdf.error().text, "not a PDF file");
}

TEST(TextLayerRows, WrapsExtractorErrors) {
  struct Case {
    const char* document;
    const char* error;
  };
  const Case cases[] = {
      {"missing.pdf", "text extraction failed: not a PDF file"},  // no bytes at all
      {"make_pdfs.py", "text extraction failed: not a PDF file"},
      {"truncated.pdf", "text extraction failed: not a PDF file or a damaged one"},
      {"encrypted.pdf", "text extraction failed: a password is required or the password is wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto rows = text_layer_rows(kPdfiumDirs, bytes_of(c.document), {}, {}, {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), c.error);
  }
}

}  // namespace
}  // namespace varnel::extract

namespace varnel::extract {
namespace {

PdfTextItem item(std::string text, std::uint32_t page, float x, float y, float width, float height) {
  return {std::move(text), x, y, width, height, page};
}

TEST(TextLayerWords, SelectsWordsPageByPage) {
  // Mask on page 0 (0-based): points x 100..200, y 100..150 from the top; page 0 is 800 tall.
  const std::vector<Mask> masks = {{0, 150, 150, 150, 75}};
  const std::vector<PageSize> sizes = {{600, 800}};
  const std::vector<PdfTextItem> items = {
      item("inside", 1, 120, 800 - 140, 20, 10),            // top 130..140: overlaps
      item("right-edge", 1, 200, 800 - 140, 20, 10),        // starts at x 200: touches only
      item("just-left", 1, 199.99f, 800 - 140, 20, 10),     // overlaps by 0.01
      item("below", 1, 120, 800 - 160, 20, 10),             // top 150: touches only
      item("tall", 1, 300, 800 - 140, 20, 30),              // same lower edge, taller
      item("short", 1, 330, 800 - 140, 20, 10),
      item("ocr page", 2, 120, 500, 20, 10),                // page 1 needs OCR
      item("no size", 3, 120, 792 - 140, 20, 10),           // page 2: no size, no mask
  };
  const auto words = text_layer_words(items, {1}, sizes, masks);
  ASSERT_EQ(words.size(), 2u);
  std::vector<std::string> texts;
  for (const Word& word : words.at(0)) texts.push_back(word.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"right-edge", "below", "tall", "short"}));
  const Word& tall = words.at(0)[2];
  const Word& short_word = words.at(0)[3];
  EXPECT_EQ(tall, (Word{"tall", 300, -660, 20, 30}));
  EXPECT_EQ(tall.y, short_word.y) << "the same lower edge, not the same upper edge";
  EXPECT_EQ(words.at(2), (std::vector<Word>{{"no size", 120, -652, 20, 10}}));
}

TEST(TextLayerWords, TakesPagesWithoutASizeAs792PointsTall) {
  // Page 1 has no size. An item whose upper edge is 100 points from the top of a 792-point page
  // sits at y 792 - 100 - 10 = 682; a mask at 95..105 points from the top catches it.
  const std::vector<Mask> masks = {{1, 0, 95 * 1.5f, 600, 10 * 1.5f}};
  const std::vector<PageSize> sizes = {{612, 1000}};
  const std::vector<PdfTextItem> caught = {item("caught", 2, 10, 682, 20, 10)};
  EXPECT_TRUE(text_layer_words(caught, {}, sizes, masks).empty());
  const std::vector<PdfTextItem> missed = {item("missed", 2, 10, 682 + 20, 20, 10)};
  EXPECT_EQ(text_layer_words(missed, {}, sizes, masks).size(), 1u);
  // The same item on page 0, 1000 points tall, lies 308 points from the top: no mask there.
  const std::vector<Mask> page0 = {{0, 0, 95 * 1.5f, 600, 10 * 1.5f}};
  const std::vector<PdfTextItem> tall_page = {item("kept", 1, 10, 682, 20, 10)};
  EXPECT_EQ(text_layer_words(tall_page, {}, sizes, page0).size(), 1u);
}

TEST(TextLayerWords, KeepsEverythingWithoutMasks) {
  const std::vector<PdfTextItem> items = {item("a", 1, 0, 0, 0, 0), item("b", 5, 1e9f, -3, 1, 1)};
  const auto words = text_layer_words(items, {}, {}, {});
  EXPECT_EQ(words.size(), 2u);
  EXPECT_EQ(words.at(4)[0].y, 3);
}

}  // namespace
}  // namespace varnel::extract
