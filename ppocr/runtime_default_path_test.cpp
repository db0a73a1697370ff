// An empty ORT_DYLIB_PATH counts as unset: the library is looked up by its usual name through
// the system's library search. A process of its own: the runtime is loaded once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ppocr/ppocr.h"

namespace varnel::ppocr {
namespace {

TEST(OnnxRuntimeDefaultPath, EmptyVariableFallsBackToTheSystemSearch) {
  ASSERT_EQ(setenv("ORT_DYLIB_PATH", "", 1), 0);
  PpOcrSlot slot;
  auto result = geometry_ocr_pages(VARNEL_SOURCE_DIR "/tests/models/ppocr", slot, {}, {});
  if (result) {
    // The machine has ONNX Runtime installed system-wide: it was found without the variable.
    EXPECT_TRUE(slot);
    return;
  }
  EXPECT_EQ(result.error().rfind("loading geometry OCR: cannot load ONNX Runtime "
                                 "(libonnxruntime.so.1): ",
                                 0),
            0u)
      << result.error();
}

}  // namespace
}  // namespace varnel::ppocr
