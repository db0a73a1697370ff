// Binding PDFium from the folder list. The slot lives for the whole process, so this program
// checks the failures before its one successful binding, in one test, in that order.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "extract/pdf_text.h"
#include "extract/pdfium.h"
#include "extract/text_layer.h"
#include "tests/support/temp_folder.h"

namespace varnel::extract {
namespace {

const std::filesystem::path kEngine = std::filesystem::path(VARNEL_SOURCE_DIR) / "resources/engine";
const std::filesystem::path kLetterPage =
    std::filesystem::path(VARNEL_SOURCE_DIR) / "tests/documents/statement_two_pages.pdf";

using varnel::testing::TempFolder;

std::string bind_error(std::span<const std::filesystem::path> dirs) {
  PdfiumLock lock;
  auto bound = bind_pdfium(lock, dirs);
  return bound ? "bound" : bound.error();
}

TEST(BindPdfium, FailsPerFolderThenBindsOnceForTheProcess) {
  TempFolder empty, not_a_library, wrong_library;
  std::ofstream(not_a_library.path() / "libpdfium.so") << "not a shared library";
  // A real shared library without PDFium's entry points.
  std::filesystem::copy_file("/lib/x86_64-linux-gnu/libz.so.1", wrong_library.path() / "libpdfium.so");

  EXPECT_EQ(bind_error({}), "loading the pdfium library: no pdfium library found");
  std::ifstream letter_file(kLetterPage, std::ios::binary);
  const std::vector<std::uint8_t> letter_page{std::istreambuf_iterator<char>(letter_file), {}};
  // The PDF code built on the slot passes the binding failure on.
  const std::vector<std::uint8_t> pdf_start = {'%', 'P', 'D', 'F', '-', '1', '.', '4'};
  auto classified = classify_pdf({}, pdf_start);
  ASSERT_FALSE(classified);
  EXPECT_EQ(classified.error().text, "loading the pdfium library: no pdfium library found");
  EXPECT_TRUE(classified.error().binding);
  auto rows = text_layer_rows({}, letter_page, {}, {}, {});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "text extraction failed: loading the pdfium library: no pdfium library found");
  auto rendered = render_pdf_page({}, letter_page, 0, 1.0f);
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error(), "loading the pdfium library: no pdfium library found");
  // A file that is no library, or a library that is not PDFium, fails with the loader's reason
  // or the first entry point it lacks.
  const std::string wrong_path = (wrong_library.path() / "libpdfium.so").string();
  const std::array<std::filesystem::path, 1> wrong = {wrong_library.path()};
  EXPECT_EQ(bind_error(wrong),
            "loading the pdfium library: binding " + wrong_path + ": missing entry point FPDF_InitLibrary");
  const std::string garbage_error =
      bind_error(std::array<std::filesystem::path, 1>{not_a_library.path()});
  EXPECT_TRUE(garbage_error.starts_with("loading the pdfium library: binding " +
                                        (not_a_library.path() / "libpdfium.so").string() + ": "))
      << garbage_error;
  // Only the last folder tried is named.
  const std::array<std::filesystem::path, 2> neither = {not_a_library.path(), empty.path()};
  const std::string neither_error = bind_error(neither);
  const std::string empty_path = (empty.path() / "libpdfium.so").string();
  EXPECT_TRUE(neither_error.starts_with("loading the pdfium library: binding " + empty_path + ": "))
      << neither_error;
  EXPECT_EQ(neither_error.find(not_a_library.path().string()), std::string::npos);

  // The first folder that holds the library binds it; later folders are not looked at.
  const std::array<std::filesystem::path, 3> second = {empty.path(), kEngine, not_a_library.path()};
  EXPECT_EQ(bind_error(second), "bound");

  // Bound for good: an empty list no longer matters, and rendering works without folders.
  EXPECT_EQ(bind_error({}), "bound");
  auto png = render_pdf_page({}, letter_page, 0, 1.0f);
  EXPECT_TRUE(png) << png.error();
}

TEST(BindPdfium, ReportsTheSameLibraryToEveryCaller) {
  const std::array<std::filesystem::path, 1> dirs = {kEngine};
  PdfiumLock lock;
  auto first = bind_pdfium(lock, dirs);
  auto again = bind_pdfium(lock, {});
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
}

}  // namespace
}  // namespace varnel::extract
