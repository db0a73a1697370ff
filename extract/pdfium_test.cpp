// Rendering and page sizes against the real PDFium library and the generated test documents.
#include "extract/pdfium.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <thread>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "extract/document_file.h"
#include "ppocr/image.h"
#include "tests/support/guarded_run.h"
#include "tests/support/peak_memory.h"
#include "tests/support/temp_folder.h"

namespace varnel::extract {
namespace {

const std::filesystem::path kDocuments = std::filesystem::path(VARNEL_SOURCE_DIR) / "tests/documents";
const std::array<std::filesystem::path, 1> kPdfiumDirs = {
    std::filesystem::path(VARNEL_SOURCE_DIR) / "resources/engine"};
constexpr float kOcrScale = 200.0f / 72.0f;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

ppocr::RgbImage render(const std::string& document, std::uint32_t page, float scale) {
  auto png = render_pdf_page(kPdfiumDirs, read_bytes(kDocuments / document), page, scale);
  EXPECT_TRUE(png) << png.error();
  if (!png) return {};
  // The PNG itself is 8-bit RGB: colour type 2 in the header, no alpha channel.
  EXPECT_GT(png->size(), 26u);
  if (png->size() > 26) {
    EXPECT_EQ((*png)[24], 8) << "bit depth";
    EXPECT_EQ((*png)[25], 2) << "colour type";
  }
  auto image = ppocr::decode_image(*png);
  EXPECT_TRUE(image) << image.error();
  return image ? std::move(*image) : ppocr::RgbImage{};
}

std::array<std::uint8_t, 3> pixel(const ppocr::RgbImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.row(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

constexpr std::array<std::uint8_t, 3> kWhite = {255, 255, 255};
constexpr std::array<std::uint8_t, 3> kRed = {255, 0, 0};

TEST(RenderPdfPage, ImageSizeIsPageSizeTimesScaleRoundedHalfAwayFromZero) {
  struct Case {
    const char* document;
    std::uint32_t page;
    float scale;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"page_sizes.pdf", 0, 1.5f, 893, 1263},     // A4: 892.92 x 1262.835
      {"page_sizes.pdf", 1, 1.5f, 918, 1188},     // US Letter
      {"page_sizes.pdf", 1, kOcrScale, 1700, 2200},
      {"page_sizes.pdf", 2, 1.5f, 152, 150},      // 101 x 100.3: 151.5 goes up, 150.45 down
      {"page_sizes.pdf", 2, 1.0f, 101, 100},
      {"rotated.pdf", 0, 1.5f, 918, 1188},        // media box 792 x 612, turned a quarter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " page " + std::to_string(c.page) + " scale " +
                 std::to_string(c.scale));
    const auto image = render(c.document, c.page, c.scale);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

TEST(RenderPdfPage, DrawsContentWhereThePageHasItOnWhite) {
  // The red square lies 72 to 108 points from the left and the top edge.
  const auto letter = render("page_sizes.pdf", 1, 1.5f);
  ASSERT_EQ(letter.width, 918u);
  EXPECT_EQ(pixel(letter, 135, 135), kRed);                   // its centre, at 90 points
  EXPECT_EQ(pixel(letter, 100, 135), kWhite);                 // 66.7 points: left of it
  EXPECT_EQ(pixel(letter, 135, 165), kWhite);                 // 110 points: below it
  EXPECT_EQ(pixel(letter, 0, 0), kWhite);
  EXPECT_EQ(pixel(letter, 917, 1187), kWhite);

  const auto ocr = render("page_sizes.pdf", 1, kOcrScale);
  EXPECT_EQ(pixel(ocr, 250, 250), kRed);                      // 90 points at 200 dpi
  EXPECT_EQ(pixel(ocr, 1699, 2199), kWhite);

  // On the turned page the square shows at the top right: 504..540 from the left.
  const auto turned = render("rotated.pdf", 0, 1.5f);
  ASSERT_EQ(turned.width, 918u);
  EXPECT_EQ(pixel(turned, 783, 135), kRed);
  EXPECT_EQ(pixel(turned, 135, 783), kWhite);
}

TEST(RenderPdfPage, ShowsTurnedAndCroppedPagesAsDisplayed) {
  // Every page of turned_pages.pdf displays the red square at x 504..540, y 72..108 points from
  // the top: turned 180 and 270 degrees, and cropped to a box that does not start at the origin.
  for (std::uint32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const auto image = render("turned_pages.pdf", page, 1.5f);
    ASSERT_EQ(image.width, 918u);
    ASSERT_EQ(image.height, 1188u);
    EXPECT_EQ(pixel(image, 783, 135), kRed);
    EXPECT_EQ(pixel(image, 783, 170), kWhite);
    EXPECT_EQ(pixel(image, 740, 135), kWhite);
  }
}

TEST(RenderPdfPage, DrawsFilledFormFields) {
  // The field (200..400 x 52..92 points from the top) shows its fill and its value "FILLED 4711";
  // neither is page content, only the form layer draws them.
  const auto image = render("form.pdf", 0, 1.5f);
  ASSERT_EQ(image.width, 918u);
  EXPECT_NE(pixel(image, 590, 130), kWhite);  // the field's fill, right of the value
  std::uint32_t dark = 0;
  for (std::uint32_t y = 80; y < 136; ++y)
    for (std::uint32_t x = 302; x < 598; ++x)
      if (pixel(image, x, y)[0] < 100) ++dark;
  EXPECT_GT(dark, 500u) << "the field's value is not drawn";
}

TEST(RenderPdfPage, ReportsEachFailureWithItsText) {
  struct Case {
    std::string document;
    std::uint32_t page;
    float scale;
    std::string error;
  };
  const Case cases[] = {
      {"corrupt.pdf", 0, 1.5f, "could not open the PDF: not a PDF file or a damaged one"},
      {"truncated.pdf", 0, 1.5f, "could not open the PDF: not a PDF file or a damaged one"},
      {"encrypted.pdf", 0, 1.5f,
       "could not open the PDF: a password is required or the password is wrong"},
      {"statement_two_pages.pdf", 2, 1.5f, "page 2 out of range: index out of bounds"},
      {"statement_two_pages.pdf", 65538, 1.5f, "page 65538 out of range: index out of bounds"},
      {"statement_two_pages.pdf", 0, 0.0f, "could not render page 0: the bitmap could not be created"},
      {"statement_two_pages.pdf", 1, -1.5f, "could not render page 1: the bitmap could not be created"},
      {"statement_two_pages.pdf", 0, NAN, "could not render page 0: the bitmap could not be created"},
      // Refused before PDFium allocates anything: the size passes the pixel limit.
      {"statement_two_pages.pdf", 0, 1e9f, "could not render page 0: the image is too large to encode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document + " page " + std::to_string(c.page));
    auto png = render_pdf_page(kPdfiumDirs, read_bytes(kDocuments / c.document), c.page, c.scale);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error(), c.error);
  }
  // Every failure closed its document and released the lock: the next call renders.
  EXPECT_EQ(render("statement_two_pages.pdf", 1, 1.0f).width, 612u);
}

// A PDF of one empty page of `width` x `height` points, with a correct cross-reference table.
std::string pdf_with_page(int width, int height) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
          std::to_string(height) + "] >>",
  };
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    const std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST(RenderPdfPage, RefusesAHugePageBeforeMakingItsBitmap) {
  // 8000 x 8000 points is 22222 x 22222 pixels at 200 dpi: 2 GB of bitmap for a 300-byte file.
  testing::TempFolder folder;
  const auto path = folder.path() / "huge_page.pdf";
  std::ofstream(path, std::ios::binary) << pdf_with_page(8000, 8000);
  const auto run = testing::run_measuring_peak_memory([&] {
    auto png = render_pdf_page(kPdfiumDirs, read_bytes(path), 0, kOcrScale);
    return png ? std::string("rendered") : png.error();
  });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.text, "could not render page 0: the image is too large to encode");
  EXPECT_LT(run.peak_megabytes, 100.0);
}

TEST(RenderPdfPage, AddressesPagesWithASixteenBitIndex) {
  // 65,536 wraps to the first page, as PDFium's page numbers are 16-bit here.
  auto png = render_pdf_page(kPdfiumDirs, read_bytes(kDocuments / "page_sizes.pdf"), 65536 + 2, 1.0f);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(ppocr::decode_image(*png)->width, 101u);
}

TEST(RenderPdfPage, RendersAnImageOnlyPage) {
  const auto image = render("scanned.pdf", 0, 1.5f);
  ASSERT_EQ(image.width, 918u);
  std::uint32_t dark = 0;
  for (std::uint32_t x = 0; x < image.width; ++x)
    if (pixel(image, x, 118)[0] < 128) ++dark;  // through the first line of the scan
  EXPECT_GT(dark, 20u);
}

TEST(PdfPageSizes, ReadsEveryPageAsDisplayed) {
  PdfiumLock lock;
  auto pdfium = bind_pdfium(lock, kPdfiumDirs);
  ASSERT_TRUE(pdfium) << pdfium.error();
  {
    const auto bytes = read_bytes(kDocuments / "page_sizes.pdf");
    auto document = PdfDocument::open_bytes(lock, **pdfium, bytes);
    ASSERT_TRUE(document) << document.error();
    const auto sizes = pdf_page_sizes(*document);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_FLOAT_EQ(sizes[0].width, 595.2756f);
    EXPECT_FLOAT_EQ(sizes[0].height, 841.8898f);
    EXPECT_EQ(sizes[1], (PageSize{612, 792}));
    EXPECT_FLOAT_EQ(sizes[2].width, 101);
    EXPECT_FLOAT_EQ(sizes[2].height, 100.3f);
  }
  const auto turned_bytes = read_bytes(kDocuments / "rotated.pdf");
  auto turned = PdfDocument::open_bytes(lock, **pdfium, turned_bytes);
  ASSERT_TRUE(turned) << turned.error();
  EXPECT_EQ(pdf_page_sizes(*turned), (std::vector<PageSize>{{612, 792}}));
}

TEST(PdfPageSizes, EndsAtTheFirstPageThatDoesNotLoad) {
  PdfiumLock lock;
  const Pdfium& pdfium = **bind_pdfium(lock, kPdfiumDirs);
  const auto bytes = read_bytes(kDocuments / "missing_third_page.pdf");
  auto document = PdfDocument::open_bytes(lock, pdfium, bytes);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(pdf_page_sizes(*document), (std::vector<PageSize>{{612, 792}, {595, 842}}));
}

// A document is read once (read_document) and opened from its bytes: whatever is renamed over
// its path later, the document stays the one that was read.
TEST(PdfDocument, ADocumentReadOnceStaysWhatWasRead) {
  testing::TempFolder folder;
  const auto& dir = folder.path();
  std::filesystem::create_directory(dir / "folder.pdf");
  // Opening a pipe nobody writes to would wait for a writer for ever.
  ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  std::filesystem::copy_file(kDocuments / "page_sizes.pdf", dir / "kept.pdf");
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"missing.pdf", "No such file or directory"},
      {"folder.pdf", "Is a directory"},
      {"pipe.pdf", "not a regular file"},
      // The document keeps what it read: another file renamed over the path changes nothing.
      {"kept.pdf", "3 pages, the first 595 wide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = testing::run_guarded([&] {
      PdfiumLock lock;
      const Pdfium& pdfium = **bind_pdfium(lock, kPdfiumDirs);
      auto bytes = read_document(dir / c.name);
      if (!bytes) return bytes.error();
      auto document = PdfDocument::open_bytes(lock, pdfium, *bytes);
      if (!document) return document.error();
      std::filesystem::copy_file(kDocuments / "statement_two_pages.pdf", dir / "other.pdf");
      std::filesystem::rename(dir / "other.pdf", dir / c.name);
      const auto sizes = pdf_page_sizes(*document);
      auto pixels = render_page_pixels(lock, *document, 0, 1.0f);
      return std::to_string(sizes.size()) + " pages, the first " +
             (pixels ? std::to_string(pixels->width) + " wide" : pixels.error());
    });
    EXPECT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.text, c.want);
  }
}

TEST(RenderPdfPage, ReportsAPageThatDoesNotLoadAsOutOfRange) {
  auto png = render_pdf_page(kPdfiumDirs, read_bytes(kDocuments / "missing_third_page.pdf"), 2, 1.0f);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error(), "page 2 out of range: the page could not be loaded");
  EXPECT_EQ(render("missing_third_page.pdf", 1, 1.0f).width, 595u);
}

TEST(RenderPdfPage, ServesThreadsOneAtATime) {
  // PDFium is not thread-safe; the slot's lock makes concurrent callers take turns.
  std::vector<std::thread> threads;
  std::atomic<int> rendered = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&rendered, t] {
      for (std::uint32_t page = 0; page < 3; ++page) {
        auto png = render_pdf_page(kPdfiumDirs, read_bytes(kDocuments / (t % 2 ? "mixed.pdf" : "turned_pages.pdf")),
                                   page, 0.5f);
        if (png && !png->empty()) ++rendered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rendered, 12);
}

TEST(RenderPagePixels, DrawsWhatRenderPdfPageEncodesIntoAReusedBuffer) {
  struct Case {
    const char* document;
    std::uint32_t page;
  };
  // Colour, a turned page, form fields, a scan, and sizes that shrink and grow so that the
  // buffer handed on from the page before is reused both larger and smaller.
  const Case cases[] = {
      {"page_sizes.pdf", 1}, {"page_sizes.pdf", 2}, {"page_sizes.pdf", 0},
      {"rotated.pdf", 0},    {"form.pdf", 0},       {"scanned.pdf", 0},
  };
  ppocr::PixelBuffer buffer;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.document) + " page " + std::to_string(c.page));
    const ppocr::RgbImage want = render(c.document, c.page, 1.5f);
    PdfiumLock lock;
    const Pdfium& pdfium = **bind_pdfium(lock, kPdfiumDirs);
    const auto bytes = read_bytes(kDocuments / c.document);
    auto document = PdfDocument::open_bytes(lock, pdfium, bytes);
    ASSERT_TRUE(document) << document.error();
    auto pixels = render_page_pixels(lock, *document, c.page, 1.5f, std::move(buffer));
    ASSERT_TRUE(pixels) << pixels.error();
    ASSERT_EQ(pixels->width, want.width);
    ASSERT_EQ(pixels->height, want.height);
    ASSERT_EQ(pixels->rgba.size(), std::size_t{want.width} * want.height * 4);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::size_t{want.width} * want.height; ++i) {
      if (pixels->rgba[4 * i] != want.pixels[3 * i] || pixels->rgba[4 * i + 1] != want.pixels[3 * i + 1] ||
          pixels->rgba[4 * i + 2] != want.pixels[3 * i + 2] || pixels->rgba[4 * i + 3] != 255)
        ++differing;
    }
    EXPECT_EQ(differing, 0u);
    buffer = std::move(pixels->rgba);
  }
}

TEST(RenderPagePixels, FailsAsRenderPdfPageDoes) {
  PdfiumLock lock;
  const Pdfium& pdfium = **bind_pdfium(lock, kPdfiumDirs);
  const auto bytes = read_bytes(kDocuments / "missing_third_page.pdf");
  auto document = PdfDocument::open_bytes(lock, pdfium, bytes);
  ASSERT_TRUE(document) << document.error();
  struct Case {
    std::uint32_t page;
    float scale;
    std::string error;
  };
  const Case cases[] = {
      {2, 1.5f, "page 2 out of range: the page could not be loaded"},
      {3, 1.5f, "page 3 out of range: index out of bounds"},
      {0, 0.0f, "could not render page 0: the bitmap could not be created"},
      {1, 1e9f, "could not render page 1: the image is too large to encode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto pixels = render_page_pixels(lock, *document, c.page, c.scale);
    ASSERT_FALSE(pixels);
    EXPECT_EQ(pixels.error(), c.error);
  }
  EXPECT_TRUE(render_page_pixels(lock, *document, 1, 1.5f)) << "the document is still usable";
}

TEST(PdfDocument, OpensFromMemory) {
  const std::vector<std::uint8_t> garbage = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
  PdfiumLock lock;
  const Pdfium& pdfium = **bind_pdfium(lock, kPdfiumDirs);
  auto document = PdfDocument::open_bytes(lock, pdfium, garbage);
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error(), "not a PDF file or a damaged one");
}

}  // namespace
}  // namespace varnel::extract
