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
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/read_file.h"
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

Settings load_settings() {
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
  return settings_json(load_settings());
}

CommandResult onboarded_command(AppHandle&, const CommandArgs&) {
  return json(onboarded_marker_exists());
}

CommandResult set_onboarded_command(AppHandle&, const CommandArgs& args) {
  auto on = bool_arg(args, "set_onboarded", "on");
  if (!on) return std::unexpected(on.error());
  if (auto written = write_onboarded_marker(*on); !written) return std::unexpected(written.error());
  return json(nullptr);
}

CommandResult set_settings_command(AppHandle& app, const CommandArgs& args) {
  auto settings = decode_arg<Settings>(args, "set_settings", "settings", settings_from_json);
  if (!settings) return std::unexpected(settings.error());
  AppState& state = app.state();

  // Switching off holds at once, whatever becomes of the file: a full disk or a read-only folder
  // must not keep usage statistics going for a user who said no. Switching on holds only once
  // the choice is saved, so that the dialog, which shows the saved settings, never shows them
  // off while they are on.
  const bool switching_off = !telemetry::enabled_by_rule(settings->analytics);
  if (switching_off) telemetry::apply_analytics_setting(state.telemetry, settings->analytics);
  if (auto saved = save_settings(*settings); !saved) return std::unexpected(saved.error());
  if (!switching_off) telemetry::apply_analytics_setting(state.telemetry, settings->analytics);

  const bool gpu_changed = state.settings.with([&](Settings& stored) {
    const bool changed = stored.gpu != settings->gpu;
    stored = *settings;
    return changed;
  });
  if (gpu_changed) {
    if (auto reconfigured = reconfigure_engine(app); !reconfigured)
      return std::unexpected(reconfigured.error());
  }
  return json(nullptr);
}

}  // namespace varnel::desktop
