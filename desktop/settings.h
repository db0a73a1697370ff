// The user's settings (settings.json) and the onboarding marker ("onboarded"), both in the
// application config folder, and the commands that read and write them.
//
// Files are read and written on the caller's thread; nothing here locks or caches. The folder is
// resolved anew on every use and created only when something is written into it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "desktop/commands.h"
#include "varnel-core/strict_json.h"

namespace varnel::desktop {

// Every field optional; all absent is the default record.
struct Settings {
  std::optional<std::string> gpu = {};      // only exactly "off" keeps the engine off the GPU
  std::optional<bool> analytics = {};       // absent means on
  std::optional<bool> check_updates = {};   // JSON key "checkUpdates"; absent means on

  bool operator==(const Settings&) const = default;
};

// The application config folder: the roaming data folder + "com.corvalent.varnel".
std::optional<std::filesystem::path> app_config_dir();
// The application local data folder: the local data folder + "com.corvalent.varnel".
std::optional<std::filesystem::path> app_local_data_dir();

// app_config_dir() + "settings.json"; nothing when the folder cannot be resolved.
std::optional<std::filesystem::path> settings_path();

// The settings file's record; the default record when there is no file (or no config folder).
// A file that is there but is no valid settings file (unreadable, a link to nothing, or a config
// folder that is a link to nothing, a FIFO, a device, over 1 MiB,
// not UTF-8, not exactly one JSON object, a known key twice or of the wrong type, such as
// "analytics": "false") gives the default record with analytics false: usage statistics stay
// off until a valid file is saved. The file is left as it is. A switch-off that could not be
// saved (unsaved_switch_off_marker_path) reads as analytics false whatever the file says.
// Never fails and reports nothing.
Settings load_settings();

// Where a switch-off of usage statistics that could not be saved is marked, so that every running
// copy of the program sees it: an empty file in the session's runtime folder
// (platform/instance_guard.h) named for the config folder. It lasts until a save succeeds (the
// file then holds what is in force) or the session ends. Nothing when either folder is unknown.
std::optional<std::filesystem::path> unsaved_switch_off_marker_path();

// The file's rules applied to its bytes. Error: a description of the first fault.
std::expected<Settings, std::string> parse_settings(std::string_view text);

// The record of a settings file's text: parse_settings, or for a text that breaks the file's
// rules the default record with analytics false (whatever the text holds: a choice to switch
// usage statistics off must never be lost to a fault elsewhere in the file).
Settings settings_from_file_text(std::string_view text);

// A Settings record from a JSON value, by the same rules as the file (keys missing or null are
// absent, other keys skipped). Error: the JSON reader's description, e.g. "duplicate field
// `gpu`", "invalid type: integer `1`, expected a string" or "invalid type: sequence, expected
// struct Settings".
std::expected<Settings, std::string> settings_from_json(const StrictJsonRef& value);

// The written form: the three keys in the order "gpu", "analytics", "checkUpdates", absent as
// null, two-space indentation, no line break at the end.
std::string settings_text(const Settings& settings);
// {"gpu", "analytics", "checkUpdates"} with null for absent fields.
nlohmann::json settings_json(const Settings& settings);

// Creates the config folder as needed (each folder made gets mode 0700) and replaces
// settings.json whole with a file only its owner may read (0600).
// Errors: "cannot resolve the app config directory", the system's text for a folder it cannot
// create, "could not write {path}: {system error}".
std::expected<void, std::string> save_settings(const Settings& settings);

// app_config_dir() + "onboarded"; nothing when the folder cannot be resolved.
std::optional<std::filesystem::path> onboarded_marker_path();
// True when anything exists at the marker's path, and when the folder cannot be resolved (the
// UI then skips the set-up wizard).
bool onboarded_marker_exists();
// on: creates the folder as needed (mode 0700) and writes the marker ("1", mode 0600); off:
// removes it, ignoring every failure. Errors (on only): "no config directory", the system's text.
std::expected<void, std::string> write_onboarded_marker(bool on);

// Commands.
// get_settings: the record in force (load_settings) and "analyticsOffBy", what holds usage
// statistics off beyond the saved choice: "administrator" (a policy value), "no_analytics.txt"
// (the marker), "unsaved" (a switch-off that could not be saved), or null.
CommandResult get_settings_command(AppHandle& app, const CommandArgs& args);
// set_settings {"settings", "changed"}: with "changed" (a list of "gpu", "analytics",
// "checkUpdates"), only those are taken from "settings" and the others stay as they are in force
// (load_settings); without it, "settings" is saved whole. A choice that switches usage statistics
// off takes effect at once, even when the file cannot be written (the call then answers the
// write's error and every running copy sees the switch-off through the marker above); any other
// choice only once the file was written. Switching off sends the buffered events one last time
// only when nothing else held statistics off already.
CommandResult set_settings_command(AppHandle& app, const CommandArgs& args);
CommandResult onboarded_command(AppHandle& app, const CommandArgs& args);
// set_onboarded {"on": true} also tells telemetry that the first run's choice was made.
CommandResult set_onboarded_command(AppHandle& app, const CommandArgs& args);

}  // namespace varnel::desktop
