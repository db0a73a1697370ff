// The desktop program's engine configuration: the EngineConfig the worker runs jobs with, the
// EngineStatus the UI shows, the models folder, and rebuilding both after a change of the "gpu"
// setting or a finished model download.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "desktop/commands.h"
#include "desktop/settings.h"
#include "extract/engine.h"
#include "extract/engine_paths.h"

namespace varnel::desktop {

class AppHandle;

// What the program knows of one file on the model server before fetching it.
struct KnownFile {
  std::uint64_t size = 0;  // bytes; 0: not known
  std::string sha256;      // the SHA-256 of its bytes in lowercase hexadecimal; empty: not known
};
// By file name.
using KnownFiles = std::map<std::string, KnownFile, std::less<>>;

// The sizes and checksums of the four model files as the built-in model server holds them,
// built in with its address (the CMake cache variables VARNEL_MODEL_SIZE_* and
// VARNEL_MODEL_SHA256_*). A file whose size or checksum the build was not told cannot be
// downloaded.
KnownFiles known_model_files();

// Whether `path` holds a model file: a regular file (links followed), of exactly the size
// `files` gives for its file name when they give one. A file cut short or grown is no model (the
// OCR engine would fail on it at every scan), and the next download replaces it. A name `files`
// has no size for (a build told no sizes, a model named by VARNEL_MODEL) counts at any size.
bool model_file_installed(const std::filesystem::path& path,
                          const KnownFiles& files = known_model_files());

// What get_engine answers; JSON keys "engineDir", "model", "modelInstalled", "gpuCapable",
// "gpuRequested".
struct EngineStatus {
  std::string engine_dir = {};  // the server's folder as UTF-8 text, empty when it has none
  std::string model = {};       // the model path as UTF-8 text
  bool model_installed = false;  // model and projector are both model_file_installed
  bool gpu_capable = false;      // a GPU back end lies beside the server
  bool gpu_requested = false;    // gpu_layers != 0

  bool operator==(const EngineStatus&) const = default;
};

nlohmann::json engine_status_json(const EngineStatus& status);

// The places the desktop program looks in: the shell's resource folder, the executable's
// folder, the models folder, the source checkout (developers' builds) and the real environment.
extract::EnginePlaces desktop_engine_places(const AppHandle& app);

// The EngineConfig for `settings` (only its "gpu" is read). Never fails.
extract::EngineConfig resolve_engine_paths(const AppHandle& app, const Settings& settings);
// The same over given places, for tests.
extract::EngineConfig resolve_engine_paths(const extract::EnginePlaces& places,
                                           const Settings& settings);

// The status of `config`, its model files measured against `files`.
EngineStatus build_engine_status(const extract::EngineConfig& config,
                                 const KnownFiles& files = known_model_files());

// Rebuilds the configuration from the current settings, stores the new status in AppState and
// sends the configuration to the worker. Calls from several threads are applied in the order in
// which they resolve, so the worker and the stored status always end on the newest.
// Error: "extraction worker is not running" (the status is stored all the same).
std::expected<void, std::string> reconfigure_engine(AppHandle& app);
// The same with another resolution of the settings (tests).
std::expected<void, std::string> reconfigure_engine(
    AppHandle& app, const std::function<extract::EngineConfig(const Settings&)>& resolve);

// The local data folder + "com.corvalent.varnel/models". Error: the platform's text when the
// local data folder cannot be resolved. Not created.
std::expected<std::filesystem::path, std::string> app_models_dir();

// The model and projector paths of a catalogue variant. Errors: "unknown model variant: {}",
// app_models_dir's text.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> model_paths(
    std::string_view variant);
// Both paths of the variant are model_file_installed against `files` (a folder there is no
// model, nor is a file of another size); false when model_paths fails.
bool model_installed(std::string_view variant, const KnownFiles& files = known_model_files());

// Command "get_engine": a copy of AppState's engine status.
CommandResult get_engine_command(AppHandle& app, const CommandArgs& args);

}  // namespace varnel::desktop
