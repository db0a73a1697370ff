#include "desktop/settings.h"

#include <array>
#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "desktop/engine_config.h"
#include "extract/engine_paths.h"
#include "platform/files.h"
#include "platform/instance_guard.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/read_file.h"
#include "platform/sha256.h"
#include "telemetry/policy.h"
#include "telemetry/startup.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::array<std::string_view, 3> kKeys = {"gpu", "analytics", "checkUpdates"};

// Creates `folder` and its parents, each folder made here for its owner alone (0700): the config
// folder also keeps the usage-statistics files. Error: the system's text.
std::expected<void, std::string> create_folder(const fs::path& folder) {
  if (auto made = platform::create_private_folders_or_errno(folder); !made)
    return std::unexpected(platform::system_error_text(made.error()));
  return {};
}

template <typename T>
std::expected<std::optional<T>, std::string> optional_field(const json& object,
                                                            std::string_view key,
                                                            std::string_view expected) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<T>();
  const bool right_type = std::is_same_v<T, bool> ? found->is_boolean() : found->is_string();
  if (!right_type) return std::unexpected(invalid_type_text(*found, expected));
  return std::optional<T>(found->get<T>());
}

// The record of a settings.json that is there but cannot be taken as one: the defaults, but with
// usage statistics off. What the user recorded in it cannot be known, and a choice to switch them
// off must never be lost to a fault elsewhere in the file (an editor's byte-order mark, a value
// written as a text, a key given twice): privacy fails closed until a valid file is saved.
Settings unreadable_file_settings() { return Settings{.analytics = false}; }

bool is_link(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

bool is_entry(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The record settings.json holds, by the file's rules alone.
Settings load_settings_file() {
  auto path = settings_path();
  if (!path) return {};
  auto text = platform::read_bounded_file(*path, extract::kMaxSmallFileBytes);
  if (!text) {
    const int code = text.error().code;
    // No file: nothing was ever chosen. A link to nothing, there or as the config folder, is a
    // settings file kept elsewhere and not in place yet (a dotfiles folder still to come): what
    // it says is unknown.
    if ((code == ENOENT || code == ENOTDIR) && !is_link(*path) && !is_link(path->parent_path()))
      return {};
    return unreadable_file_settings();
  }
  return settings_from_file_text(*text);
}

bool unsaved_switch_off_in_force() {
  const auto marker = unsaved_switch_off_marker_path();
  return marker && is_entry(*marker);
}

// The marker of a switch-off that could not be saved. Failures are ignored: the switch-off holds
// in this copy whatever becomes of it.
void mark_unsaved_switch_off() {
  const auto marker = unsaved_switch_off_marker_path();
  if (!marker) return;
  (void)platform::write_file_replacing(*marker, "", platform::AtLink::Replace,
                                       platform::Readers::OwnerOnly);
}

void clear_unsaved_switch_off() {
  const auto marker = unsaved_switch_off_marker_path();
  if (!marker) return;
  std::error_code ignored;
  fs::remove(*marker, ignored);
}

// What "analyticsOffBy" says: what holds usage statistics off beyond the saved choice.
json analytics_off_by() {
  if (auto source = telemetry::opt_out_in_force())
    return *source == telemetry::OptOutSource::Marker ? "no_analytics.txt" : "administrator";
  if (unsaved_switch_off_in_force()) return "unsaved";
  return nullptr;
}

// The record to save for a call that names the settings it changes: what is in force on disk
// now, with only those taken from the caller's record. Error: the invalid-args text for a name
// that is no setting.
std::expected<Settings, std::string> apply_changes(Settings base, const Settings& asked,
                                                   const std::vector<std::string>& changed) {
  for (const std::string& key : changed) {
    if (key == "gpu") base.gpu = asked.gpu;
    else if (key == "analytics") base.analytics = asked.analytics;
    else if (key == "checkUpdates") base.check_updates = asked.check_updates;
    else
      return std::unexpected(
          invalid_args_text("changed", "set_settings", "unknown setting `" + key + "`"));
  }
  return base;
}

}  // namespace

std::optional<fs::path> app_config_dir() {
  auto roaming = platform::roaming_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / extract::kAppFolderName;
}

std::optional<fs::path> app_local_data_dir() {
  auto local = platform::local_data_dir();
  if (!local) return std::nullopt;
  return *local / extract::kAppFolderName;
}

std::optional<fs::path> settings_path() {
  auto folder = app_config_dir();
  if (!folder) return std::nullopt;
  return *folder / "settings.json";
}

std::expected<Settings, std::string> settings_from_json(const StrictJsonRef& ref) {
  const json& value = ref.value();
  if (!value.is_object()) return std::unexpected(invalid_type_text(value, "struct Settings"));
  if (auto unique = refuse_repeated_fields(ref, kKeys); !unique)
    return std::unexpected(unique.error());
  Settings settings;
  auto gpu = optional_field<std::string>(value, "gpu", "a string");
  if (!gpu) return std::unexpected(gpu.error());
  auto analytics = optional_field<bool>(value, "analytics", "a boolean");
  if (!analytics) return std::unexpected(analytics.error());
  auto check_updates = optional_field<bool>(value, "checkUpdates", "a boolean");
  if (!check_updates) return std::unexpected(check_updates.error());
  settings.gpu = std::move(*gpu);
  settings.analytics = *analytics;
  settings.check_updates = *check_updates;
  return settings;
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  // Refuses a byte-order mark and invalid UTF-8; only JSON whitespace may surround the value.
  auto document = StrictJson::parse(text);
  if (!document) return std::unexpected(document.error());
  return settings_from_json(document->root());
}

Settings settings_from_file_text(std::string_view text) {
  if (auto settings = parse_settings(text)) return std::move(*settings);
  return unreadable_file_settings();
}

std::optional<fs::path> unsaved_switch_off_marker_path() {
  auto config = app_config_dir();
  if (!config) return std::nullopt;
  auto runtime = platform::runtime_dir(extract::kAppFolderName);
  if (!runtime) return std::nullopt;
  // One marker per config folder: another user folder (another XDG_CONFIG_HOME) in the same
  // session keeps its own choice.
  platform::Sha256 hash;
  hash.update(config->string());
  return *runtime / (std::string(extract::kAppFolderName) + ".analytics-off-" +
                     platform::sha256_hex(hash.finish()).substr(0, 16));
}

Settings load_settings() {
  Settings settings = load_settings_file();
  if (unsaved_switch_off_in_force()) settings.analytics = false;
  return settings;
}

json settings_json(const Settings& settings) {
  json object = json::object();
  object["gpu"] = settings.gpu ? json(*settings.gpu) : json(nullptr);
  object["analytics"] = settings.analytics ? json(*settings.analytics) : json(nullptr);
  object["checkUpdates"] = settings.check_updates ? json(*settings.check_updates) : json(nullptr);
  return object;
}

std::string settings_text(const Settings& settings) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["gpu"] = settings.gpu ? nlohmann::ordered_json(*settings.gpu) : nullptr;
  object["analytics"] = settings.analytics ? nlohmann::ordered_json(*settings.analytics) : nullptr;
  object["checkUpdates"] =
      settings.check_updates ? nlohmann::ordered_json(*settings.check_updates) : nullptr;
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> save_settings(const Settings& settings) {
  auto path = settings_path();
  if (!path) return std::unexpected("cannot resolve the app config directory");
  if (auto created = create_folder(path->parent_path()); !created) return created;
  // Written whole through a temporary file: a torn file would read as the default record and
  // silently turn usage statistics back on for a user who switched them off.
  // A settings file kept elsewhere and linked into place (dotfiles) stays where the user keeps
  // it: its own file is rewritten, the link stays.
  // Only the owner may read it (0600), as the usage-statistics files beside it.
  return platform::write_file_replacing(*path, settings_text(settings),
                                        platform::AtLink::WriteTarget, platform::Readers::OwnerOnly);
}

std::optional<fs::path> onboarded_marker_path() {
  auto folder = app_config_dir();
  if (!folder) return std::nullopt;
  return *folder / "onboarded";
}

bool onboarded_marker_exists() {
  auto path = onboarded_marker_path();
  if (!path) return true;
  return extract::path_exists(*path);
}

std::expected<void, std::string> write_onboarded_marker(bool on) {
  auto path = onboarded_marker_path();
  if (!path) return std::unexpected("no config directory");
  if (!on) {
    std::error_code ignored;
    fs::remove(*path, ignored);
    return {};
  }
  if (auto created = create_folder(path->parent_path()); !created) return created;
  return platform::write_file_replacing(*path, "1", platform::AtLink::Replace,
                                        platform::Readers::OwnerOnly);
}

CommandResult get_settings_command(AppHandle&, const CommandArgs&) {
  json answer = settings_json(load_settings());
  answer["analyticsOffBy"] = analytics_off_by();
  return answer;
}

CommandResult onboarded_command(AppHandle&, const CommandArgs&) {
  return json(onboarded_marker_exists());
}

CommandResult set_onboarded_command(AppHandle& app, const CommandArgs& args) {
  auto on = bool_arg(args, "set_onboarded", "on");
  if (!on) return std::unexpected(on.error());
  // The set-up wizard is over and its statistics choice made (saved before this call): whatever
  // becomes of the marker, what telemetry held back until now may go, if statistics are on.
  if (*on) telemetry::send_message(app.state().telemetry, telemetry::ChoiceMade{});
  if (auto written = write_onboarded_marker(*on); !written) return std::unexpected(written.error());
  return json(nullptr);
}

CommandResult set_settings_command(AppHandle& app, const CommandArgs& args) {
  auto asked = decode_arg<Settings>(args, "set_settings", "settings", settings_from_json);
  if (!asked) return std::unexpected(asked.error());
  auto changed = optional_arg(args, "set_settings", "changed");
  if (!changed) return std::unexpected(changed.error());
  AppState& state = app.state();

  // What is in force now: another copy of the program may have saved a choice since this
  // window read its settings, and a dialog opened before that must not write its stale copy
  // back. Only the settings the call names as changed are taken from it.
  const Settings in_force = load_settings();
  std::optional<Settings> merged;
  if (*changed) {
    auto names = string_list_arg(args, "set_settings", "changed");
    if (!names) return std::unexpected(names.error());
    auto applied = apply_changes(in_force, *asked, *names);
    if (!applied) return std::unexpected(applied.error());
    merged = std::move(*applied);
  }
  const Settings& settings = merged ? *merged : *asked;

  // Switching off holds at once, whatever becomes of the file: a full disk or a read-only folder
  // must not keep usage statistics going for a user who said no. Switching on holds only once
  // the choice is saved, so that the dialog, which shows the saved settings, never shows them
  // off while they are on. When something else already held statistics off at this moment (a
  // choice saved by another copy, a marker, a policy value), the switch-off sends nothing more:
  // the run's events were never to leave.
  const bool switching_off = !telemetry::enabled_by_rule(settings.analytics);
  const bool already_off = !in_force.analytics.value_or(true) ||
                           telemetry::opt_out_in_force().has_value();
  if (switching_off)
    telemetry::apply_analytics_setting(
        state.telemetry, settings.analytics,
        already_off ? telemetry::LastUpload::Skip : telemetry::LastUpload::Send);
  if (auto saved = save_settings(settings); !saved) {
    // Every running copy must see the switch-off, though the file still says otherwise.
    if (switching_off) mark_unsaved_switch_off();
    return std::unexpected(saved.error());
  }
  clear_unsaved_switch_off();  // the file holds what is in force now
  if (!switching_off) telemetry::apply_analytics_setting(state.telemetry, settings.analytics);

  const bool gpu_changed = state.settings.with([&](Settings& stored) {
    const bool differs = stored.gpu != settings.gpu;
    stored = settings;
    return differs;
  });
  if (gpu_changed) {
    if (auto reconfigured = reconfigure_engine(app); !reconfigured)
      return std::unexpected(reconfigured.error());
  }
  return json(nullptr);
}

}  // namespace varnel::desktop
