#include "extract/previews.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder.h"
#include "ppocr/image.h"

namespace varnel::extract {
namespace {

const std::filesystem::path kDocuments = std::filesystem::path(VARNEL_SOURCE_DIR) / "tests/documents";
const std::array<std::filesystem::path, 1> kPdfiumDirs = {
    std::filesystem::path(VARNEL_SOURCE_DIR) / "resources/engine"};

class PreviewFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("varnel-previews-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The previews rendered into the folder at `folder`, made first as the extraction's caller
// makes its own: their list, or why there is none (the folder's, the render's or the write's
// error).
std::expected<std::vector<PagePreview>, std::string> render_previews_at(
    std::span<const std::uint8_t> pdf, std::uint32_t page_count,
    std::span<const PageSize> page_sizes, const std::filesystem::path& folder) {
  auto opened = platform::Folder::create(folder);
  if (!opened) return std::unexpected(opened.error());
  auto previews = render_page_previews(kPdfiumDirs, pdf, page_count, page_sizes, *opened);
  if (!previews) return std::unexpected(previews.error());
  if (previews->not_saved) return std::unexpected(*previews->not_saved);
  return previews->pages;
}

std::optional<PagePreview> image_preview_at(std::span<const std::uint8_t> png,
                                            const std::filesystem::path& folder) {
  auto opened = platform::Folder::create(folder);
  if (!opened) return std::nullopt;
  auto preview = image_preview(png, *opened);
  if (!preview) return std::nullopt;
  return *preview;
}

ppocr::RgbImage image_size_of(const std::filesystem::path& file) {
  auto image = ppocr::decode_image(read_bytes(file));
  EXPECT_TRUE(image) << file;
  return image ? *image : ppocr::RgbImage{};
}

TEST_F(PreviewFolder, WritesOnePreviewPerPageInPageOrder) {
  const auto folder = root_ / "job" / "1";  // parents are created too
  const std::vector<PageSize> sizes = {{612, 792}, {612, 792}, {612, 792}};
  auto previews = render_previews_at(read_bytes(kDocuments / "mixed.pdf"), 3, sizes, folder);
  ASSERT_TRUE(previews) << previews.error();
  ASSERT_EQ(previews->size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const PagePreview& preview = (*previews)[i];
    // Not `"p" + std::to_string(i)`: GCC 12 at -O3 warns falsely (-Wrestrict) about it.
    const auto file = folder / (std::string("p").append(std::to_string(i)) + ".png");
    EXPECT_EQ(preview, (PagePreview{i, file.string(), 918, 1188}));
    const auto image = image_size_of(file);
    EXPECT_EQ(image.width, 918u);
    EXPECT_EQ(image.height, 1188u);
  }
  EXPECT_EQ(preview_to_json((*previews)[2]).dump(),
            R"({"file":")" + (folder / "p2.png").string() + R"(","h":1188,"index":2,"w":918})");
}

TEST_F(PreviewFolder, RecordsTruncatedSizesOrTheLetterDefault) {
  // A4 is 892.92 x 1262.83 pixels: recorded 892 x 1262, while the image is rounded to 893 x 1263.
  // The third page has no size here and is recorded as a US Letter page.
  const std::vector<PageSize> sizes = {{595.2756f, 841.8898f}, {612.5f, 792}};
  auto previews = render_previews_at(read_bytes(kDocuments / "page_sizes.pdf"), 3, sizes, root_);
  ASSERT_TRUE(previews) << previews.error();
  ASSERT_EQ(previews->size(), 3u);
  EXPECT_EQ((*previews)[0].w, 892u);
  EXPECT_EQ((*previews)[0].h, 1262u);
  EXPECT_EQ(image_size_of(root_ / "p0.png").width, 893u);
  EXPECT_EQ((*previews)[1].w, 918u);  // 918.75 truncated
  EXPECT_EQ((*previews)[2].w, 918u);
  EXPECT_EQ((*previews)[2].h, 1188u);
  EXPECT_EQ(image_size_of(root_ / "p2.png").width, 152u);
}

TEST_F(PreviewFolder, EndsAtThePageThatCannotBeRenderedKeepingEarlierFiles) {
  auto previews = render_previews_at(read_bytes(kDocuments / "statement_two_pages.pdf"), 4, {}, root_);
  ASSERT_FALSE(previews);
  EXPECT_EQ(previews.error(), "page 2 out of range: index out of bounds");
  EXPECT_TRUE(std::filesystem::exists(root_ / "p0.png"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "p1.png"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "p2.png"));
}

TEST_F(PreviewFolder, EndsAtAPageThatDoesNotLoad) {
  // The page tree counts three pages, the third of which is missing.
  const std::vector<PageSize> sizes = {{612, 792}, {595, 842}};
  auto previews = render_previews_at(read_bytes(kDocuments / "missing_third_page.pdf"), 3, sizes, root_);
  ASSERT_FALSE(previews);
  EXPECT_EQ(previews.error(), "page 2 out of range: the page could not be loaded");
  EXPECT_EQ(image_size_of(root_ / "p1.png").width, 893u);  // 595 x 1.5 = 892.5, rounded up
  EXPECT_FALSE(std::filesystem::exists(root_ / "p2.png"));
}

TEST_F(PreviewFolder, ReplacesFilesOfTheSameNameAndDeletesNothing) {
  std::filesystem::create_directories(root_);
  std::ofstream(root_ / "p0.png") << "old";
  std::ofstream(root_ / "p5.png") << "from an earlier run";
  auto previews = render_previews_at(read_bytes(kDocuments / "scanned.pdf"), 1, {}, root_);
  ASSERT_TRUE(previews) << previews.error();
  EXPECT_EQ(image_size_of(root_ / "p0.png").width, 918u);
  EXPECT_TRUE(std::filesystem::exists(root_ / "p5.png"));
}

TEST_F(PreviewFolder, ReportsTheSystemsTextWhenTheFolderIsAFile) {
  std::filesystem::create_directories(root_);
  std::ofstream(root_ / "file") << "x";
  auto previews = render_previews_at(read_bytes(kDocuments / "scanned.pdf"), 1, {}, root_ / "file");
  ASSERT_FALSE(previews);
  EXPECT_TRUE(previews.error() == "File exists" || previews.error() == "Not a directory")
      << previews.error();
  auto below = render_previews_at(read_bytes(kDocuments / "scanned.pdf"), 1, {}, root_ / "file" / "sub");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error(), "Not a directory");
  EXPECT_EQ(image_preview_at(*ppocr::encode_png(ppocr::RgbImage::black(4, 4)), root_ / "file"), std::nullopt);
}

TEST_F(PreviewFolder, PreviewsHoldThePixelsOfTheRenderedPages) {
  // The previews are encoded on other threads and in a form of their own (grey where a page
  // has no colour); decoded, each must be its own page as render_pdf_page draws it. A page
  // mixed up with another would show here: the statement's pages all differ.
  struct Case {
    const char* document;
    std::uint32_t pages;
    std::uint32_t step;  // every step-th page is compared
  };
  const Case cases[] = {
      {"page_sizes.pdf", 3, 1},  // colour, and three sizes
      {"mixed.pdf", 3, 1},
      {"form.pdf", 1, 1},
      {"statement_50_pages.pdf", 50, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const auto folder = root_ / c.document;
    auto previews = render_previews_at(read_bytes(kDocuments / c.document), c.pages, {}, folder);
    ASSERT_TRUE(previews) << previews.error();
    ASSERT_EQ(previews->size(), c.pages);
    for (std::uint32_t page = 0; page < c.pages; ++page) {
      const PagePreview& preview = (*previews)[page];
      EXPECT_EQ(preview.index, page);
      EXPECT_EQ(preview.file, (folder / (std::string("p").append(std::to_string(page)) + ".png")).string());
      const auto written = ppocr::decode_image(read_bytes(preview.file));
      ASSERT_TRUE(written) << preview.file << ": " << written.error();
      if (page % c.step != 0) continue;
      auto rendered = render_pdf_page(kPdfiumDirs, read_bytes(kDocuments / c.document), page, kPreviewScale);
      ASSERT_TRUE(rendered) << rendered.error();
      EXPECT_TRUE(*written == *ppocr::decode_image(*rendered)) << "page " << page;
    }
  }
}

TEST_F(PreviewFolder, AFileThatCannotBeWrittenEndsThePreviewsInPageOrder) {
  // Pages are encoded ahead of their turn, but no file is written after the one that failed,
  // and its error is the one reported, as when each page was written before the next was drawn.
  // None is listed then, and the pages written before it go too.
  std::filesystem::create_directories(root_ / "p1.png");
  std::ofstream(root_ / "p60.png") << "not this call's";
  auto previews = render_previews_at(read_bytes(kDocuments / "statement_50_pages.pdf"), 50, {}, root_);
  ASSERT_FALSE(previews);
  EXPECT_EQ(previews.error(), "Is a directory");
  EXPECT_FALSE(std::filesystem::exists(root_ / "p0.png"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "p1.png"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root_ / "p60.png"));
  for (std::uint32_t page = 2; page < 50; ++page)
    EXPECT_FALSE(std::filesystem::exists(root_ / (std::string("p").append(std::to_string(page)) + ".png")))
        << page;
}

TEST_F(PreviewFolder, AnEmptyDocumentGivesNoPreviewsAndOpensNothing) {
  // Without pages nothing is rendered, so not even bytes that are no PDF fail.
  const std::vector<std::uint8_t> no_pdf = {'x'};
  auto previews = render_previews_at(no_pdf, 0, {}, root_ / "empty");
  ASSERT_TRUE(previews) << previews.error();
  EXPECT_TRUE(previews->empty());
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "empty"));
}

TEST_F(PreviewFolder, ReportsTheDocumentThatCannotBeOpened) {
  auto previews = render_previews_at(read_bytes(kDocuments / "corrupt.pdf"), 2, {}, root_);
  ASSERT_FALSE(previews);
  EXPECT_EQ(previews.error(), "could not open the PDF: not a PDF file or a damaged one");
  EXPECT_FALSE(std::filesystem::exists(root_ / "p0.png"));
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(PreviewFolder, PreviewsAreForTheirOwnerOnly) {
  // Pages of bank statements: a home folder that others may enter must not show them. The
  // usual umask would let folders be 0755 and files 0644.
  const mode_t saved = ::umask(022);
  std::filesystem::create_directories(root_);
  std::ofstream(root_ / "earlier.png") << "from an earlier version";
  std::filesystem::permissions(root_ / "earlier.png", std::filesystem::perms(0644));
  const auto folder = root_ / "pages" / "7";
  ASSERT_TRUE(render_previews_at(read_bytes(kDocuments / "mixed.pdf"), 2, {}, folder));
  std::ofstream(folder / "p0.png") << "replaced below";
  std::filesystem::permissions(folder / "p0.png", std::filesystem::perms(0644));
  ASSERT_TRUE(image_preview_at(*ppocr::encode_png(ppocr::RgbImage::black(4, 4)), folder));
  ASSERT_TRUE(image_preview_at(*ppocr::encode_png(ppocr::RgbImage::black(4, 4)), root_ / "image" / "3"));
  ::umask(saved);

  EXPECT_EQ(mode_of(root_ / "pages"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "p0.png"), 0600u);
  EXPECT_EQ(mode_of(folder / "p1.png"), 0600u);
  EXPECT_EQ(mode_of(root_ / "image"), 0700u);
  EXPECT_EQ(mode_of(root_ / "image" / "3"), 0700u);
  EXPECT_EQ(mode_of(root_ / "image" / "3" / "p0.png"), 0600u);
  EXPECT_EQ(mode_of(root_ / "earlier.png"), 0644u) << "nothing else is touched";
}

TEST_F(PreviewFolder, ImagePreviewIsTheImageAtItsOwnSize) {
  const auto png = *ppocr::encode_png(ppocr::RgbImage::black(1000, 800));
  auto preview = image_preview_at(png, root_ / "image");
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview, (PagePreview{0, (root_ / "image" / "p0.png").string(), 1000, 800}));
  EXPECT_EQ(read_bytes(root_ / "image" / "p0.png"), png);

  const std::vector<std::uint8_t> garbage = {1, 2, 3};
  EXPECT_EQ(image_preview_at(garbage, root_ / "garbage"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(root_ / "garbage" / "p0.png"));
}

TEST_F(PreviewFolder, PathTextReplacesInvalidUtf8) {
  const auto folder = root_ / "bad\xff\xfe" "name";
  const auto png = *ppocr::encode_png(ppocr::RgbImage::black(2, 2));
  auto preview = image_preview_at(png, folder);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->file, root_.string() + "/bad\xEF\xBF\xBD\xEF\xBF\xBDname/p0.png");
}

}  // namespace
}  // namespace varnel::extract
