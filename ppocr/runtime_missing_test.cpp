// A library that cannot be loaded must give an error text, never stop the program. This runs
// in a process of its own: the runtime is loaded, or fails to load, once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ppocr/ppocr.h"

namespace varnel::ppocr {
namespace {

TEST(OnnxRuntimeMissing, LoadingFailsWithTheLoadersReasonAndCanBeRetried) {
  ASSERT_EQ(setenv("ORT_DYLIB_PATH", "/nonexistent/libonnxruntime.so.1", 1), 0);
  const std::filesystem::path models = VARNEL_SOURCE_DIR "/tests/models/ppocr";
  PpOcrSlot slot;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = geometry_ocr_pages(models, slot, {}, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "loading geometry OCR: cannot load ONNX Runtime (/nonexistent/libonnxruntime.so.1): "
              "/nonexistent/libonnxruntime.so.1: cannot open shared object file: No such file or "
              "directory");
    EXPECT_FALSE(slot);
  }
}

}  // namespace
}  // namespace varnel::ppocr
