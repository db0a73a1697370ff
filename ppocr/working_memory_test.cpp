// The memory a PP-OCR pass keeps, against the real ONNX Runtime and PP-OCR models. A test program
// of its own, so that the process's figures are those of this pass alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ppocr/image.h"
#include "ppocr/ppocr.h"
#include "tests/support/peak_memory.h"

// ONNX Runtime keeps a few small process-lifetime allocations; they are the library's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

namespace varnel::ppocr {
namespace {

namespace fs = std::filesystem;
using testing::status_kilobytes;

const fs::path kSourceDir = VARNEL_SOURCE_DIR;

double megabytes(const char* key) { return static_cast<double>(status_kilobytes(key)) / 1024.0; }

// Before, the runtime's arena kept every block it had grown to for the life of the process
// (650 MB here after the second document), and a page size seen again was given a planned block
// of its own beside them, so that every page after the first needed nearly twice the memory.
TEST(GeometryOcrPages, GivesItsWorkingMemoryBackAfterEachDocumentAndNeedsNoMoreLater) {
#ifdef VARNEL_SANITIZE
  GTEST_SKIP() << "the sanitizers' allocator holds freed memory in quarantine";
#endif
  setenv("ORT_DYLIB_PATH", (kSourceDir / "resources/engine/libonnxruntime.so.1").c_str(), 1);
  // A first document of one page, the process's first pass, and a second one of two pages. The
  // pages are stretched by a few pixels, so the lines of each have new widths as on a real next
  // page while the detector's input stays the same size.
  std::vector<std::vector<std::uint8_t>> documents[2];
  {
    std::ifstream file(kSourceDir / "tests/ppocr/statement_page.png", std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto page = decode_image(bytes);
    ASSERT_TRUE(page) << page.error();
    for (std::uint32_t i = 0; i < 3; ++i) {
      auto png = encode_png(resize_image(*page, page->width + 3 * i, page->height));
      ASSERT_TRUE(png) << png.error();
      documents[i == 0 ? 0 : 1].push_back(std::move(*png));
    }
  }
  PpOcrSlot slot;
  auto models = load_ppocr_models(kSourceDir / "tests/models/ppocr");
  ASSERT_TRUE(models) << models.error();
  slot.emplace(std::move(*models));
  const double loaded = megabytes("VmRSS");

  double peak[2] = {};
  for (int document = 0; document < 2; ++document) {
    SCOPED_TRACE(document + 1);
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak to the current size
    auto words = geometry_ocr_pages(kSourceDir / "tests/models/ppocr", slot, documents[document],
                                    nullptr);
    ASSERT_TRUE(words) << words.error();
    ASSERT_TRUE(*words);
    ASSERT_EQ((*words)->size(), documents[document].size());
    EXPECT_FALSE((*words)->back().empty());
    peak[document] = megabytes("VmHWM");
    // What the pass needed, some hundreds of MB, is given back; the models stay.
    EXPECT_LT(megabytes("VmRSS"), loaded + 32) << "peak " << peak[document] << " MB";
  }
  // The arena lays its blocks out anew after giving them back, which moves a later document's
  // peak by a few percent either way (-2% to +4% measured); before, a later page needed 25% to
  // 80% more than the first.
  EXPECT_LE(peak[1], peak[0] * 1.1) << "the first pass's peak was " << peak[0] << " MB";
}

}  // namespace
}  // namespace varnel::ppocr
