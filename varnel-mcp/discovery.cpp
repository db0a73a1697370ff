/*
 * Gathers the places varnel-mcp may look in and hands them to the shared engine resolver. The
 * no-argument discover_engine_config fills DiscoveryPlaces from the platform, the development tree
 * and the environment. It then calls the overload that takes places and a log, which tests call
 * directly. That overload maps the places onto EnginePlaces and reads the desktop settings only
 * for the gpu choice. It then resolves, writes one log line and returns the config.
 */
#include "varnel-mcp/discovery.h"

#include <iostream>
#include <ostream>

#include "extract/development_tree.h"
#include "extract/engine_paths.h"
#include "platform/paths.h"
#include "varnel-mcp/json_line.h"

namespace varnel::mcp {
namespace {

namespace fs = std::filesystem;

// Gives back the joined path only when the folder is known and path_exists reports something
// there. An unknown folder gives nothing without touching the disk.
std::optional<fs::path> existing(const std::optional<fs::path>& folder, const fs::path& relative) {
  if (!folder) return std::nullopt;
  fs::path joined = *folder / relative;
  if (!extract::path_exists(joined)) return std::nullopt;
  return joined;
}

extract::GpuChoice gpu_choice_from_settings(const std::optional<nlohmann::json>& settings) {
  // Only an exact "off" keeps the engine off the graphics card; anything else lets it try.
  if (settings && settings->is_object()) {
    // A settings value that is not an object (such as ["off"]), or a gpu key that is not a string
    // (such as false), falls through to Auto.
    auto gpu = settings->find("gpu");
    if (gpu != settings->end() && gpu->is_string() && gpu->get<std::string>() == "off")
      return extract::GpuChoice::Off;
  }
  return extract::GpuChoice::Auto;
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
  return extract::find_llama_server(folder);
}

std::optional<fs::path> desktop_models_dir(const DiscoveryPlaces& places) {
  if (!places.local_data_dir) return std::nullopt;
  return *places.local_data_dir / extract::kAppFolderName / "models";
}

std::optional<nlohmann::json> read_desktop_settings(const DiscoveryPlaces& places) {
  if (!places.roaming_data_dir) return std::nullopt;
  auto text =
      extract::read_small_file(*places.roaming_data_dir / extract::kAppFolderName / "settings.json");
  // Text that is not valid UTF-8 is turned away before parsing. Any failure here only means Auto
  // for the gpu choice, never an error.
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto value = parse_json_line(*text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

extract::EngineConfig discover_engine_config(const DiscoveryPlaces& places, std::ostream& log) {
  extract::EnginePlaces engine_places;
  // The server has no application shell: its resources lie beside its own executable.
  engine_places.resource_dir = places.exe_dir;
  engine_places.exe_dir = places.exe_dir;
  // This is left empty when the local data folder is unknown, and the resolver then falls back to
  // other model places.
  engine_places.models_dir = desktop_models_dir(places);
  engine_places.development_root = places.development_root;
  engine_places.environment = places.environment;
  auto resolved = extract::resolve_engine(
      engine_places, gpu_choice_from_settings(read_desktop_settings(places)));

  // Logged after resolving, so the line names the folder and model actually chosen, including any
  // override.
  log << "[varnel-mcp] engine " << path_text(resolved.engine_dir) << " model "
      << path_text(resolved.config.model) << '\n';
  // Flushed so the line reaches the log at once, even when the stream buffers its output.
  log.flush();
  return std::move(resolved.config);
}

extract::EngineConfig discover_engine_config() {
  DiscoveryPlaces places;
  places.exe_dir = exe_dir();
  places.local_data_dir = platform::local_data_dir();
  places.roaming_data_dir = platform::roaming_data_dir();
  places.development_root = extract::development_tree().source_dir;
  places.environment = platform::environment_variable;
  // Standard error is used because standard input and output carry the MCP conversation.
  return discover_engine_config(places, std::cerr);
}

}  // namespace varnel::mcp
