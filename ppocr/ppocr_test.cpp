// The recognizer against the real ONNX Runtime and the real PP-OCR models that scripts/setup
// installs (resources/engine/libonnxruntime.so.1, tests/models/ppocr/).
#include "ppocr/ppocr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "ppocr/detection.h"
#include "ppocr/image.h"
#include "ppocr/recognition.h"

// ONNX Runtime keeps a few small process-lifetime allocations (and loses a few when a session
// fails to load); they are the library's own, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

namespace varnel::ppocr {
namespace {

namespace fs = std::filesystem;
using Pages = std::vector<std::vector<std::uint8_t>>;

const fs::path kSourceDir = VARNEL_SOURCE_DIR;
const fs::path kModels = kSourceDir / "tests/models/ppocr";
const fs::path kUnmodifiedRecModel = kSourceDir / "tests/models/ppocr-source/ch_PP-OCRv4_rec_infer.onnx";

// The runtime reads its library path once, at the first model load of the process.
const bool kRuntimePathSet =
    setenv("ORT_DYLIB_PATH", (kSourceDir / "resources/engine/libonnxruntime.so.1").c_str(), 1) == 0;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct ProgressCall {
  std::string stage;
  std::uint64_t page;
  std::uint64_t pages;
  bool operator==(const ProgressCall&) const = default;
};

struct Recorder {
  std::vector<ProgressCall> calls;
  ProgressFn fn() {
    return [this](std::string_view stage, std::uint64_t page, std::uint64_t pages) {
      calls.push_back({std::string(stage), page, pages});
    };
  }
};

// A folder of its own under the build tree, emptied first.
class ModelFolder {
 public:
  explicit ModelFolder(const std::string& name)
      : path_(fs::path(VARNEL_BINARY_DIR) / "ppocr_test" / name) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ModelFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void link(const char* name, const fs::path& target) const {
    fs::create_symlink(target, path_ / name);
  }
  void write(const char* name, std::string_view content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

 private:
  fs::path path_;
};

// One slot loaded once for the tests that only read pages.
PpOcrSlot& shared_slot() {
  static PpOcrSlot slot = [] {
    PpOcrSlot loaded;
    auto models = load_ppocr_models(kModels);
    EXPECT_TRUE(models) << models.error();
    if (models) loaded.emplace(std::move(*models));
    return loaded;
  }();
  return slot;
}

PageWords read_pages(const Pages& pages) {
  PpOcrSlot& slot = shared_slot();
  if (!slot) return {};
  auto result = geometry_ocr_pages(kModels, slot, pages, {});
  EXPECT_TRUE(result) << result.error();
  if (!result || !*result) return {};
  return **result;
}

// Where the statement's table lies in its 200 dpi page image (tests/ppocr/make_page_fixtures.py):
// row i's text starts at y = 611.1 + 72.2 i; dates start at x = 200, amounts end at x = 1194.4,
// balances at x = 1500.
struct Expected {
  std::string text;
  float left_or_right;  // left edge for dates, right edge for amounts
  bool right_aligned;
  int row;
};

std::vector<Expected> statement_dates_and_amounts() {
  const char* dates[] = {"03/01/2024", "03/04/2024", "03/09/2024",
                         "03/15/2024", "03/22/2024", "03/31/2024"};
  const char* amounts[] = {"", "-82.15", "2,400.00", "-120.40", "-200.00", ""};
  const char* balances[] = {"1,250.00", "1,167.85", "3,567.85", "3,447.45", "3,247.45", "3,247.45"};
  std::vector<Expected> expected;
  for (int row = 0; row < 6; ++row) {
    expected.push_back({dates[row], 200.0f, false, row});
    if (*amounts[row]) expected.push_back({amounts[row], 1194.4f, true, row});
    expected.push_back({balances[row], 1500.0f, true, row});
  }
  return expected;
}

// Finds every expected date and amount, in reading order, at its printed place: the word's
// edge within 10 pixels (a character's span is known to about a third of its height) and its
// top within 6 pixels of the printed line's top.
void expect_statement_table(const std::vector<Word>& words) {
  std::size_t next = 0;
  for (const Expected& want : statement_dates_and_amounts()) {
    SCOPED_TRACE(want.text);
    auto found = std::find_if(words.begin() + static_cast<std::ptrdiff_t>(next), words.end(),
                              [&](const Word& word) { return word.text == want.text; });
    ASSERT_NE(found, words.end()) << "missing or out of order";
    next = static_cast<std::size_t>(found - words.begin()) + 1;
    const float edge = want.right_aligned ? found->x + found->w : found->x;
    EXPECT_NEAR(edge, want.left_or_right, 10.0f);
    EXPECT_NEAR(found->y, 611.1f + 72.2f * static_cast<float>(want.row), 6.0f);
    EXPECT_GT(found->h, 25.0f);  // 11 pt at 200 dpi is 30 pixels
    EXPECT_LT(found->h, 50.0f);
  }
}

TEST(GeometryOcrPages, ReadsTheDatesAndAmountsOfARenderedStatement) {
  const PageWords pages = read_pages({read_file(kSourceDir / "tests/ppocr/statement_page.png")});
  ASSERT_EQ(pages.size(), 1u);
  expect_statement_table(pages[0]);
  // Reading order: the title first, then the header row left to right, then the table rows.
  ASSERT_GE(pages[0].size(), 4u);
  EXPECT_EQ(pages[0][0].text, "First Harbor Bank");
  std::vector<std::string> header;
  for (const Word& word : pages[0])
    if (word.y > 520 && word.y < 560) header.push_back(word.text);
  EXPECT_EQ(header, (std::vector<std::string>{"Date", "Description", "Amount", "Balance"}));
}

TEST(GeometryOcrPages, ReadsAPhotographedStatement) {
  // Uneven warm light with a shadow edge across the balances, sensor noise, blur, JPEG.
  const PageWords pages = read_pages({read_file(kSourceDir / "tests/ppocr/statement_photo.jpg")});
  ASSERT_EQ(pages.size(), 1u);
  expect_statement_table(pages[0]);
}

TEST(GeometryOcrPages, GivesOneWordListPerPageAndReportsEachPage) {
  RgbImage blank = RgbImage::black(300, 200);
  std::fill(blank.pixels.begin(), blank.pixels.end(), 255);
  const auto blank_png = *encode_png(blank);
  Recorder progress;
  auto result = geometry_ocr_pages(kModels, shared_slot(), Pages{blank_png, blank_png},
                                   progress.fn());
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  EXPECT_EQ(**result, (PageWords{{}, {}}));
  EXPECT_EQ(progress.calls, (std::vector<ProgressCall>{{"checking columns", 1, 2},
                                                       {"checking columns", 2, 2}}));
}

TEST(GeometryOcrPages, APageThatDoesNotDecodeEndsThePassWithoutWords) {
  RgbImage white = RgbImage::black(120, 80);
  std::fill(white.pixels.begin(), white.pixels.end(), 255);
  const auto page = *encode_png(white);
  const std::vector<std::uint8_t> broken = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  Recorder progress;
  PpOcrSlot& slot = shared_slot();
  auto result = geometry_ocr_pages(kModels, slot, Pages{page, broken, page}, progress.fn());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "decoding page raster: unrecognised image format (expected PNG, JPEG, WebP or BMP)");
  EXPECT_EQ(progress.calls, (std::vector<ProgressCall>{{"checking columns", 1, 3},
                                                       {"checking columns", 2, 3}}));
  EXPECT_TRUE(slot);  // the loaded models survive the error

  // A PNG cut short fails with the decoder's reason.
  const auto statement = read_file(kSourceDir / "tests/ppocr/statement_page.png");
  const std::vector<std::uint8_t> cut(statement.begin(), statement.begin() + 2000);
  result = geometry_ocr_pages(kModels, slot, Pages{cut}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "decoding page raster: PNG: file is truncated");
}

TEST(GeometryOcrPages, SkipsWithoutAModelFile) {
  struct Case {
    const char* name;
    bool det;
    bool rec;
  };
  const Case cases[] = {{"neither", false, false}, {"no rec", true, false}, {"no det", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFolder folder("skip");
    if (c.det) folder.link(kDetectionModelFile, kModels / kDetectionModelFile);
    if (c.rec) folder.link(kRecognitionModelFile, kModels / kRecognitionModelFile);
    PpOcrSlot slot;
    Recorder progress;
    auto result = geometry_ocr_pages(folder.path(), slot, Pages{{1}},
                                     progress.fn());
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(*result);  // skipped
    EXPECT_FALSE(slot);
    EXPECT_TRUE(progress.calls.empty());
  }
  PpOcrSlot slot;
  auto missing_folder = geometry_ocr_pages(kSourceDir / "no such folder", slot, {}, {});
  ASSERT_TRUE(missing_folder);
  EXPECT_FALSE(*missing_folder);
}

TEST(GeometryOcrPages, LoadingErrorsLeaveTheSlotEmptySoTheNextCallTriesAgain) {
  struct Case {
    const char* name;
    fs::path det;  // empty: write a file that is not a model
    fs::path rec;
    std::string want;
  };
  const Case cases[] = {
      {"det not a model", {}, kModels / kRecognitionModelFile,
       "loading geometry OCR: loading OCR det model"},
      {"rec not a model", kModels / kDetectionModelFile, {},
       "loading geometry OCR: loading OCR rec model"},
      {"rec without dictionary", kModels / kDetectionModelFile, kUnmodifiedRecModel,
       "loading geometry OCR: rec model has no character metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFolder folder("load");
    if (c.det.empty()) folder.write(kDetectionModelFile, "not an onnx model");
    else folder.link(kDetectionModelFile, c.det);
    if (c.rec.empty()) folder.write(kRecognitionModelFile, "");
    else folder.link(kRecognitionModelFile, c.rec);
    PpOcrSlot slot;
    Recorder progress;
    auto result = geometry_ocr_pages(folder.path(), slot, Pages{{1}}, progress.fn());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.want);
    EXPECT_FALSE(slot);
    EXPECT_TRUE(progress.calls.empty());
  }
}

TEST(GeometryOcrPages, LoadsOnceAndKeepsUsingAFullSlotWhenTheFolderIsGone) {
  PpOcrSlot slot;
  {
    // A folder whose recognition model lacks its dictionary fails; once mended, the same slot
    // loads. An empty list of pages gives an empty list, the models loaded.
    ModelFolder folder("gone");
    folder.link(kDetectionModelFile, kModels / kDetectionModelFile);
    folder.link(kRecognitionModelFile, kUnmodifiedRecModel);
    ASSERT_FALSE(geometry_ocr_pages(folder.path(), slot, {}, {}));
    ASSERT_FALSE(slot);
    fs::remove(folder.path() / kRecognitionModelFile);
    folder.link(kRecognitionModelFile, kModels / kRecognitionModelFile);
    auto loaded = geometry_ocr_pages(folder.path(), slot, {}, {});
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(*loaded);
    EXPECT_TRUE((*loaded)->empty());
    ASSERT_TRUE(slot);
  }
  RgbImage blank = RgbImage::black(64, 64);
  auto result = geometry_ocr_pages(VARNEL_BINARY_DIR "/ppocr_test/gone", slot,
                                   Pages{*encode_png(blank)}, {});
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  EXPECT_EQ(**result, PageWords{{}});
}

TEST(GeometryOcrPages, ARuntimeFailureEndsThePassWithItsMessage) {
  // The recognition model in the detection slot: the runtime refuses a page-sized input for a
  // model that reads lines 48 pixels high.
  ModelFolder folder("swapped");
  folder.link(kDetectionModelFile, kModels / kRecognitionModelFile);
  folder.link(kRecognitionModelFile, kModels / kRecognitionModelFile);
  PpOcrSlot slot;
  RgbImage blank = RgbImage::black(200, 300);
  auto result = geometry_ocr_pages(folder.path(), slot, Pages{*encode_png(blank)}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("geometry OCR: ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("dimensions"), std::string::npos) << result.error();
  EXPECT_TRUE(slot);
}

TEST(DetectTextBoxes, TakesPagesOfAnyShape) {
  const PpOcrSlot& models = shared_slot();
  ASSERT_TRUE(models);
  // Stretched to 32 pixels on a side under 32, and scaled down along a side over 2400.
  for (auto [width, height] : {std::pair{20u, 10u}, std::pair{4000u, 30u}, std::pair{1u, 1u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    RgbImage white = RgbImage::black(width, height);
    std::fill(white.pixels.begin(), white.pixels.end(), 255);
    auto boxes = detect_text_boxes(models->det, white);
    ASSERT_TRUE(boxes) << boxes.error();
    EXPECT_TRUE(boxes->empty());
  }
}

TEST(RecognizeTextLine, SkipsSliversWithoutRunningTheModel) {
  const PpOcrSlot& models = shared_slot();
  ASSERT_TRUE(models);
  const RgbImage page = RgbImage::black(100, 50);
  struct Case {
    const char* name;
    TextBox box;
    bool runs;
  };
  const Case cases[] = {
      {"3.9 wide cuts to 3", {10, 10, 13.9f, 30}, false},
      {"3.9 high", {10, 10, 60, 13.9f}, false},
      {"4 by 4 is read", {10, 10, 14, 14}, true},
      {"limited by the page edge", {97, 10, 110, 30}, false},
      {"outside the page", {120, 10, 150, 30}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = models->rec.run_time();
    auto line = recognize_text_line(models->rec, models->characters, page, c.box);
    ASSERT_TRUE(line) << line.error();
    EXPECT_FALSE(*line);  // a black square reads as nothing
    EXPECT_EQ(models->rec.run_time() > before, c.runs);
  }
}

TEST(OcrModelsPresent, NeedsBothFilesAsRegularFiles) {
  ModelFolder folder("present");
  EXPECT_FALSE(ocr_models_present(folder.path()));
  folder.link(kDetectionModelFile, kModels / kDetectionModelFile);  // a link counts
  EXPECT_FALSE(ocr_models_present(folder.path()));
  fs::create_directory(folder.path() / kRecognitionModelFile);  // a folder does not
  EXPECT_FALSE(ocr_models_present(folder.path()));
  fs::remove(folder.path() / kRecognitionModelFile);
  folder.link(kRecognitionModelFile, folder.path() / "dangling");  // nor a broken link
  EXPECT_FALSE(ocr_models_present(folder.path()));
  fs::remove(folder.path() / kRecognitionModelFile);
  folder.write(kRecognitionModelFile, "");
  EXPECT_TRUE(ocr_models_present(folder.path()));
  EXPECT_FALSE(ocr_models_present(folder.path() / "missing"));
  EXPECT_TRUE(ocr_models_present(kModels));
}

TEST(LoadPpocrModels, ReadsTheDictionaryFromTheRecognitionModel) {
  const PpOcrSlot& models = shared_slot();
  ASSERT_TRUE(models);
  // ppocr_keys_v1.txt: 6623 entries, no final line feed.
  ASSERT_EQ(models->characters.size(), 6623u);
  EXPECT_EQ(models->characters.front(), "'");
  EXPECT_EQ(models->characters.back(), "懮");
}

TEST(SplitDictionary, SplitsAtLineFeedsOnly) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}},    // CR LF and LF; a final line feed adds nothing
      {"a\n\nb", {"a", "", "b"}},  // an empty line inside is an empty entry
      {" x \rb\n", {" x \rb"}},    // nothing else is trimmed
      {"\n", {""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_dictionary(c.text), c.want);
  }
}

}  // namespace
}  // namespace varnel::ppocr
