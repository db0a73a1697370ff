#include "extract/engine_paths.h"

#include <system_error>

#include "platform/read_file.h"
#include "ppocr/ppocr.h"

namespace varnel::extract {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEngineExecutable = "llama-server";
// The engine's GPU back ends; without one of them the engine can only use the processor.
constexpr const char* kGpuBackends[] = {"libggml-vulkan.so", "libggml-cuda.so"};

std::optional<fs::path> existing(const std::optional<fs::path>& folder, const fs::path& relative) {
  if (!folder) return std::nullopt;
  fs::path joined = *folder / relative;
  if (!path_exists(joined)) return std::nullopt;
  return joined;
}

// Where a rule ends when nothing was found: the checkout's `relative` in a developer's build; in
// an installed program (no checkout) the installed place itself, present or not, so that nothing
// is looked for relative to the working folder and a missing file is reported as missing.
fs::path last_resort(const EnginePlaces& places, const fs::path& development_root,
                     const fs::path& relative) {
  if (development_root.empty() && places.resource_dir) return *places.resource_dir / relative;
  return development_root / relative;
}

}  // namespace

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);  // any kind of entry, links followed
}

std::optional<fs::path> find_llama_server(const fs::path& folder) {
  fs::path candidate = folder / kEngineExecutable;
  if (path_exists(candidate)) return candidate;
  return std::nullopt;
}

bool gpu_backend_present(const fs::path& folder) {
  for (const fs::path& place : {folder, folder / "../Frameworks"})
    for (const char* name : kGpuBackends)
      if (path_exists(place / name)) return true;
  return false;
}

bool regular_file_exists(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool model_pair_present(const fs::path& models_dir) {
  return regular_file_exists(models_dir / kModelFileName) &&
         regular_file_exists(models_dir / kProjectorFileName);
}

std::optional<std::string> read_small_file(const fs::path& path) {
  auto text = platform::read_bounded_file(path, kMaxSmallFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

ResolvedEngine resolve_engine(const EnginePlaces& places, GpuChoice gpu) {
  const auto variable = [&](const char* name) { return places.environment(name); };
  const fs::path& dev = places.development_root;
  ResolvedEngine resolved;
  EngineConfig& config = resolved.config;

  fs::path& engine_dir = resolved.engine_dir;
  if (auto value = variable("VARNEL_ENGINE_DIR")) {
    engine_dir = *value;
  } else if (auto installed = existing(places.resource_dir, "resources/engine");
             installed && find_llama_server(*installed)) {
    engine_dir = *installed;
  } else if (places.exe_dir && find_llama_server(*places.exe_dir)) {
    engine_dir = *places.exe_dir;
  } else {
    engine_dir = last_resort(places, dev, "resources/engine");
  }

  if (auto installed = existing(places.resource_dir, "resources/chat_template.jinja"))
    config.chat_template = *installed;
  else
    config.chat_template = last_resort(places, dev, "resources/chat_template.jinja");

  // The model and its projector only count as a pair: a half-finished download is not used in
  // a developer's build. An installed program has nowhere else to look: its paths name the
  // models folder, and a missing file there is reported as the missing model.
  if (places.models_dir && (dev.empty() || model_pair_present(*places.models_dir))) {
    config.model = *places.models_dir / kModelFileName;
    config.mmproj = *places.models_dir / kProjectorFileName;
  } else {
    config.model = dev / "tests/models" / kModelFileName;
    config.mmproj = dev / "tests/models" / kProjectorFileName;
  }
  if (auto value = variable("VARNEL_MODEL")) config.model = *value;
  if (auto value = variable("VARNEL_MMPROJ")) config.mmproj = *value;

  config.gpu_layers = gpu == GpuChoice::Auto && gpu_backend_present(engine_dir) ? -1 : 0;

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
  else if (places.models_dir && (dev.empty() || ppocr::ocr_models_present(*places.models_dir)))
    config.ppocr_dir = *places.models_dir;
  else
    config.ppocr_dir = dev / "tests/models/ppocr";

  if (auto server = find_llama_server(engine_dir))
    config.server = *server;
  else
    config.server = engine_dir / kEngineExecutable;
  return resolved;
}

}  // namespace varnel::extract
