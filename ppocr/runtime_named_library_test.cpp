// The library the program names at start-up is loaded when ORT_DYLIB_PATH does not name one;
// the variable, when set to a path, still wins. A process of its own: the runtime is loaded
// once per process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ppocr/onnx_runtime.h"
#include "ppocr/ppocr.h"

namespace varnel::ppocr {
namespace {

TEST(OnnxRuntimeNamedLibrary, UsedWhenTheVariableNamesNone) {
  struct Case {
    const char* variable;  // nullptr: unset
    const char* named;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "", kOnnxRuntimeDefaultLibrary},
      {nullptr, "/opt/varnel/libonnxruntime.so.1", "/opt/varnel/libonnxruntime.so.1"},
      {"", "/opt/varnel/libonnxruntime.so.1", "/opt/varnel/libonnxruntime.so.1"},
      {"/elsewhere/lib.so", "/opt/varnel/libonnxruntime.so.1", "/elsewhere/lib.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + " / " + c.named);
    if (c.variable) setenv("ORT_DYLIB_PATH", c.variable, 1);
    else unsetenv("ORT_DYLIB_PATH");
    use_onnx_runtime_library(c.named);
    EXPECT_EQ(onnx_runtime_library(), c.want);
  }

  // The first load takes the named library.
  unsetenv("ORT_DYLIB_PATH");
  use_onnx_runtime_library("/nonexistent/named/libonnxruntime.so.1");
  PpOcrSlot slot;
  auto result = geometry_ocr_pages(VARNEL_SOURCE_DIR "/tests/models/ppocr", slot, {}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("loading geometry OCR: cannot load ONNX Runtime "
                                 "(/nonexistent/named/libonnxruntime.so.1): ",
                                 0),
            0u)
      << result.error();
  EXPECT_TRUE(getenv("ORT_DYLIB_PATH") == nullptr);
}

}  // namespace
}  // namespace varnel::ppocr
