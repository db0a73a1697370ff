// A library that loads but is not ONNX Runtime gives an error text. A process of its own: the
// runtime is loaded, or fails to load, once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ppocr/ppocr.h"

namespace varnel::ppocr {
namespace {

TEST(OnnxRuntimeWrongLibrary, LoadingFailsWithoutTheEntryPoint) {
  // libpng is loaded in this process anyway; found by the system's library search.
  ASSERT_EQ(setenv("ORT_DYLIB_PATH", "libpng16.so.16", 1), 0);
  PpOcrSlot slot;
  auto result = geometry_ocr_pages(VARNEL_SOURCE_DIR "/tests/models/ppocr", slot, {}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "loading geometry OCR: cannot load ONNX Runtime (libpng16.so.16): OrtGetApiBase is "
            "missing");
  EXPECT_FALSE(slot);
}

}  // namespace
}  // namespace varnel::ppocr
