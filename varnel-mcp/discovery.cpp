#include "varnel-mcp/discovery.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <system_error>

#include "platform/paths.h"
#include "ppocr/ppocr.h"
#include "varnel-mcp/json_line.h"

namespace varnel::mcp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppFolder = "com.corvalent.varnel";
constexpr const char* kModelFile = "PaddleOCR-VL-1.6-GGUF.gguf";
constexpr const char* kProjectorFile = "PaddleOCR-VL-1.6-GGUF-mmproj.gguf";
constexpr const char* kEngineExecutable = "llama-server";
// The engine's GPU back ends; without one of them the engine can only use the processor.
constexpr const char* kGpuBackends[] = {"libggml-vulkan.so", "libggml-cuda.so"};

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);  // any kind of entry, links followed
}

std::optional<fs::path> existing(const std::optional<fs::path>& folder, const fs::path& relative) {
  if (!folder) return std::nullopt;
  fs::path joined = *folder / relative;
  if (!path_exists(joined)) return std::nullopt;
  return joined;
}

bool gpu_backend_present(const fs::path& engine_dir) {
  for (const fs::path& folder : {engine_dir, engine_dir / "../Frameworks"})
    for (const char* name : kGpuBackends)
      if (path_exists(folder / name)) return true;
  return false;
}

std::int32_t gpu_layers_from_settings(const std::optional<nlohmann::json>& settings) {
  // Only an exact "off" keeps the engine off the graphics card; anything else lets it try.
  if (settings && settings->is_object()) {
    auto gpu = settings->find("gpu");
    if (gpu != settings->end() && gpu->is_string() && gpu->get<std::string>() == "off") return 0;
  }
  return -1;
}

std::string path_text(const fs::path& path) { return path.string(); }

}  // namespace

std::optional<fs::path> exe_dir() {
  auto executable = platform::executable_path();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

std::optional<fs::path> exe_relative_path(const fs::path& relative) {
  return existing(exe_dir(), relative);
}

std::optional<fs::path> has_llama_server(const fs::path& folder) {
  fs::path candidate = folder / kEngineExecutable;
  if (path_exists(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> desktop_models_dir(const DiscoveryPlaces& places) {
  if (!places.local_data_dir) return std::nullopt;
  return *places.local_data_dir / kAppFolder / "models";
}

std::optional<nlohmann::json> read_desktop_settings(const DiscoveryPlaces& places) {
  if (!places.roaming_data_dir) return std::nullopt;
  std::ifstream file(*places.roaming_data_dir / kAppFolder / "settings.json", std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !is_valid_utf8(text)) return std::nullopt;
  auto value = parse_json_line(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

extract::EngineConfig discover_engine_config(const DiscoveryPlaces& places, std::ostream& log) {
  const auto variable = [&](const char* name) { return places.environment(name); };
  const fs::path& dev = places.development_root;
  extract::EngineConfig config;

  fs::path engine_dir;
  if (auto value = variable("VARNEL_ENGINE_DIR")) {
    engine_dir = *value;
  } else if (auto beside = existing(places.exe_dir, "resources/engine");
             beside && has_llama_server(*beside)) {
    engine_dir = *beside;
  } else if (places.exe_dir && has_llama_server(*places.exe_dir)) {
    engine_dir = *places.exe_dir;
  } else {
    engine_dir = dev / "resources/engine";
  }

  if (auto beside = existing(places.exe_dir, "resources/chat_template.jinja"))
    config.chat_template = *beside;
  else
    config.chat_template = dev / "resources/chat_template.jinja";

  // The model and its projector only count as a pair: a half-finished download is not used.
  auto models_dir = desktop_models_dir(places);
  if (models_dir && path_exists(*models_dir / kModelFile) && path_exists(*models_dir / kProjectorFile)) {
    config.model = *models_dir / kModelFile;
    config.mmproj = *models_dir / kProjectorFile;
  } else {
    config.model = dev / "tests/models" / kModelFile;
    config.mmproj = dev / "tests/models" / kProjectorFile;
  }
  if (auto value = variable("VARNEL_MODEL")) config.model = *value;
  if (auto value = variable("VARNEL_MMPROJ")) config.mmproj = *value;

  config.gpu_layers = gpu_layers_from_settings(read_desktop_settings(places));
  if (!gpu_backend_present(engine_dir)) config.gpu_layers = 0;

  if (auto value = variable("VARNEL_PDFIUM_DIR")) config.pdfium_dirs.push_back(*value);
  config.pdfium_dirs.push_back(engine_dir);
  if (places.exe_dir) {
    config.pdfium_dirs.push_back(*places.exe_dir / "../Frameworks");
    config.pdfium_dirs.push_back(*places.exe_dir);
  }
  if (!dev.empty()) {
    config.pdfium_dirs.push_back(dev / "resources/engine");
    config.pdfium_dirs.push_back(dev / "resources");
  }

  if (auto value = variable("VARNEL_PPOCR_DIR"))
    config.ppocr_dir = *value;
  else if (models_dir && ppocr::ocr_models_present(*models_dir))
    config.ppocr_dir = *models_dir;
  else
    config.ppocr_dir = dev / "tests/models/ppocr";

  log << "[varnel-mcp] engine " << path_text(engine_dir) << " model " << path_text(config.model)
      << '\n';
  log.flush();

  if (auto server = has_llama_server(engine_dir))
    config.server = *server;
  else
    config.server = engine_dir / kEngineExecutable;
  return config;
}

extract::EngineConfig discover_engine_config() {
  DiscoveryPlaces places;
  places.exe_dir = exe_dir();
  places.local_data_dir = platform::local_data_dir();
  places.roaming_data_dir = platform::roaming_data_dir();
#ifdef VARNEL_DEVELOPMENT_ROOT
  places.development_root = VARNEL_DEVELOPMENT_ROOT;
#endif
  places.environment = platform::environment_variable;
  return discover_engine_config(places, std::cerr);
}

}  // namespace varnel::mcp
