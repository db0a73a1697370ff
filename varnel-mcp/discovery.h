// How varnel-mcp finds its engine, models and libraries without an application shell or
// settings of its own: environment overrides, the folder of its own executable, and two things
// the desktop program owns and this server only reads: its models folder (in the user's local
// data folder) and the "gpu" key of its settings.json (in the user's roaming data folder).
//
// Resolved once per process, at the first tool call that passes the argument checks.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "extract/engine.h"

namespace varnel::mcp {

// The folder of the running executable; nothing when its path is unknown or has no parent.
std::optional<std::filesystem::path> exe_dir();

// exe_dir() joined with `relative`, only when something exists there.
std::optional<std::filesystem::path> exe_relative_path(const std::filesystem::path& relative);

// The server's EngineConfig from the real environment and folders. Writes the one diagnostic
// line "[varnel-mcp] engine {folder} model {path}" to standard error. Never fails: anything not
// found falls back to a place that may not exist, and the extraction reports it when used.
extract::EngineConfig discover_engine_config();

// --- Below: the same rules over given places, for tests. ---

struct DiscoveryPlaces {
  std::optional<std::filesystem::path> exe_dir;
  // The user's local and roaming data folders (nothing when they cannot be determined).
  std::optional<std::filesystem::path> local_data_dir;
  std::optional<std::filesystem::path> roaming_data_dir;
  // A source checkout used when nothing is installed (developers' builds); may be empty.
  std::filesystem::path development_root;
  std::function<std::optional<std::string>(const std::string&)> environment;
};

extract::EngineConfig discover_engine_config(const DiscoveryPlaces& places, std::ostream& log);

// The engine executable in `folder`, when one exists there.
std::optional<std::filesystem::path> has_llama_server(const std::filesystem::path& folder);

// The desktop program's models folder: the local data folder + "com.corvalent.varnel/models".
// Not tested for existence.
std::optional<std::filesystem::path> desktop_models_dir(const DiscoveryPlaces& places);

// The desktop program's settings.json parsed as one JSON value; nothing when the roaming
// folder is unknown or the file is missing, unreadable, not UTF-8 or not JSON. Never written.
std::optional<nlohmann::json> read_desktop_settings(const DiscoveryPlaces& places);

}  // namespace varnel::mcp
