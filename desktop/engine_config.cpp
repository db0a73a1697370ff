/*
 * Builds the engine configuration that the extraction worker runs with and the status the UI
 * shows. resolve_engine_paths turns the installation places and the "gpu" setting into an
 * EngineConfig through extract::resolve_engine. build_engine_status then measures that
 * configuration's model and projector against the sizes in KnownFiles. reconfigure_engine joins
 * the two under AppState's reconfigure mutex: it copies the settings, resolves them, replaces the
 * stored status and only then sends a Configure message. The models folder and the variant paths
 * come from the platform's local data folder.
 */
#include "desktop/engine_config.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "desktop/models.h"
#include "desktop/setup.h"
#include "extract/development_tree.h"
#include "platform/paths.h"
#include "varnel-core/text.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Status fields become JSON strings, and nlohmann::json refuses invalid UTF-8 when dumping by
// default, so the native path goes through valid_utf8 first.
std::string path_text(const fs::path& path) { return valid_utf8(path.native()); }

// The model file of each catalogue variant; the projector is shared by every variant.
std::optional<std::string_view> model_file_of(std::string_view variant) {
  // Matched exactly, so "F16" or "f32" give nullopt, which model_paths reports as an unknown
  // variant.
  if (variant == "f16") return extract::kModelFileName;
  return std::nullopt;
}

}  // namespace

json engine_status_json(const EngineStatus& status) {
  return {{"engineDir", status.engine_dir},
          {"model", status.model},
          {"modelInstalled", status.model_installed},
          {"gpuCapable", status.gpu_capable},
          {"gpuRequested", status.gpu_requested}};
}

// The folder is neither created nor checked for existence here; only a missing local data folder
// fails.
std::expected<fs::path, std::string> app_models_dir() {
  auto local = platform::local_data_dir();
  if (!local) return std::unexpected("could not determine the local data folder: neither "
                                     "XDG_DATA_HOME nor HOME is set");
  return *local / extract::kAppFolderName / "models";
}

std::expected<std::pair<fs::path, fs::path>, std::string> model_paths(std::string_view variant) {
  auto file = model_file_of(variant);
  if (!file) return std::unexpected("unknown model variant: " + std::string(variant));
  auto folder = app_models_dir();
  if (!folder) return std::unexpected(folder.error());
  return std::pair(*folder / *file, *folder / extract::kProjectorFileName);
}

KnownFiles known_model_files() {
  return {{extract::kModelFileName, {VARNEL_MODEL_SIZE_GGUF, VARNEL_MODEL_SHA256_GGUF}},
          {extract::kProjectorFileName, {VARNEL_MODEL_SIZE_MMPROJ, VARNEL_MODEL_SHA256_MMPROJ}},
          {std::string(kPpocrModelFiles[0]),
           {VARNEL_MODEL_SIZE_PPOCR_DET, VARNEL_MODEL_SHA256_PPOCR_DET}},
          {std::string(kPpocrModelFiles[1]),
           {VARNEL_MODEL_SIZE_PPOCR_REC, VARNEL_MODEL_SHA256_PPOCR_REC}}};
}

bool model_file_installed(const fs::path& path, const KnownFiles& files) {
  std::error_code error;
  // fs::status follows links, so a link to a model counts, while a dangling link, a folder or a
  // status error gives false.
  const auto status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) return false;
  const auto known = files.find(path.filename().string());
  // A name missing from `files`, or listed with size 0, counts at any size; only a known nonzero
  // size is enforced.
  if (known == files.end() || known->second.size == 0) return true;
  const auto size = fs::file_size(path, error);
  // A size read error also gives false; e.g. a known size of 900 bytes and a 600-byte file on disk
  // give false.
  return !error && static_cast<std::uint64_t>(size) == known->second.size;
}

bool model_installed(std::string_view variant, const KnownFiles& files) {
  auto paths = model_paths(variant);
  return paths && model_file_installed(paths->first, files) &&
         model_file_installed(paths->second, files);
}

extract::EnginePlaces desktop_engine_places(const AppHandle& app) {
  extract::EnginePlaces places;
  places.resource_dir = app.resource_dir();
  places.exe_dir = exe_dir();
  // The catalogue's one variant: its pair counts only when both files are there.
  if (auto models = app_models_dir()) places.models_dir = *models;
  places.development_root = extract::development_tree().source_dir;
  places.environment = platform::environment_variable;
  return places;
}

extract::EngineConfig resolve_engine_paths(const extract::EnginePlaces& places,
                                           const Settings& settings) {
  // Only the exact text "off" turns the GPU off; an absent setting, "auto" or "OFF" all give Auto.
  const auto gpu = settings.gpu == "off" ? extract::GpuChoice::Off : extract::GpuChoice::Auto;
  return extract::resolve_engine(places, gpu).config;
}

extract::EngineConfig resolve_engine_paths(const AppHandle& app, const Settings& settings) {
  return resolve_engine_paths(desktop_engine_places(app), settings);
}

EngineStatus build_engine_status(const extract::EngineConfig& config, const KnownFiles& files) {
  EngineStatus status;
  // A server path without a folder part leaves engine_dir empty and gpu_capable false, since there
  // is no folder to look for a GPU back end in.
  const bool has_folder = config.server.has_parent_path();
  status.engine_dir = has_folder ? path_text(config.server.parent_path()) : std::string();
  status.model = path_text(config.model);
  status.model_installed =
      model_file_installed(config.model, files) && model_file_installed(config.mmproj, files);
  status.gpu_capable = has_folder && extract::gpu_backend_present(config.server.parent_path());
  // Any nonzero layer count, such as the -1 an Auto resolution can give, counts as requested.
  status.gpu_requested = config.gpu_layers != 0;
  return status;
}

std::expected<void, std::string> reconfigure_engine(AppHandle& app) {
  return reconfigure_engine(
      app, [&app](const Settings& settings) { return resolve_engine_paths(app, settings); });
}

std::expected<void, std::string> reconfigure_engine(
    AppHandle& app, const std::function<extract::EngineConfig(const Settings&)>& resolve) {
  AppState& state = app.state();
  // A changed setting on the main thread and a finished download on its task may reconfigure
  // at once; the whole of each runs alone, so the last to resolve is also the last applied.
  std::lock_guard whole(state.reconfigure);
  // Copied under the lock, so each call resolves the settings current when it got its turn, and a
  // later call never applies older ones.
  const Settings settings = state.settings.copy();
  extract::EngineConfig config = resolve(settings);
  // Replaced before the send, so a stopped worker still leaves the new status stored and only the
  // send is reported as failed.
  state.engine_status.replace(build_engine_status(config));
  if (!state.worker_tx.send(Configure{std::move(config)})) return std::unexpected(std::string(kWorkerGone));
  return {};
}

CommandResult get_engine_command(AppHandle& app, const CommandArgs&) {
  const EngineStatus status = app.state().engine_status.copy();
  return engine_status_json(status);
}

}  // namespace varnel::desktop
