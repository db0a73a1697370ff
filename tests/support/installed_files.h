// Test support: an installation laid out in a temporary folder for the tests of the engine path
// rules (desktop/engine_config_test.cpp, varnel-mcp/discovery_test.cpp): files whose presence is
// all the rules look at, and environment variables answered from a map. Tests only.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::testing {

// Creates `path` (and its folders) holding `content`, one byte unless given.
inline void touch(const std::filesystem::path& path, std::string_view content = "x") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The engine, a GPU back end beside it and the chat template, as an installed program ships them
// below `program`.
inline void touch_shipped_engine(const std::filesystem::path& program) {
  touch(program / "resources/engine/llama-server");
  touch(program / "resources/engine/libggml-vulkan.so");
  touch(program / "resources/chat_template.jinja");
}

// The model, its projector and the two PP-OCR models in `models`, as a finished download leaves
// them.
inline void touch_downloaded_models(const std::filesystem::path& models) {
  for (const char* name : {"PaddleOCR-VL-1.6-GGUF.gguf", "PaddleOCR-VL-1.6-GGUF-mmproj.gguf",
                           "PP-OCRv6_det_small.onnx", "PP-OCRv6_rec_small.onnx"})
    touch(models / name);
}

// An environment look-up that answers from `variables` (set when present, whatever its value);
// `variables` must outlive it and may change between calls.
inline std::function<std::optional<std::string>(const std::string&)> environment_from(
    const std::map<std::string, std::string>& variables) {
  return [&variables](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace varnel::testing
