// The desktop program's engine configuration: the EngineConfig the worker runs jobs with, the
// EngineStatus the UI shows, the models folder, and rebuilding both after a change of the "gpu"
// setting or a finished model download.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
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

// What get_engine answers; JSON keys "engineDir", "model", "modelInstalled", "gpuCapable",
// "gpuRequested".
struct EngineStatus {
  std::string engine_dir = {};  // the server's folder as UTF-8 text, empty when it has none
  std::string model = {};       // the model path as UTF-8 text
  bool model_installed = false;  // model and projector are both regular files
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

EngineStatus build_engine_status(const extract::EngineConfig& config);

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
// Both paths of the variant are regular files (a folder there is no model); false when
// model_paths fails.
bool model_installed(std::string_view variant);

// Command "get_engine": a copy of AppState's engine status.
CommandResult get_engine_command(AppHandle& app, const CommandArgs& args);

}  // namespace varnel::desktop
