/*
 * Two desktop commands: one records a "settings_open" usage event and answers JSON null, the other
 * hands control to the shell's restart.
 */
#include "desktop/app_commands.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/app_state.h"

namespace varnel::desktop {

CommandResult settings_opened_command(AppHandle& app, const CommandArgs&) {
  telemetry::track(app.state().telemetry, "settings_open");
  return nlohmann::json(nullptr);
}

CommandResult restart_app_command(AppHandle& app, const CommandArgs&) {
  // AppHandle requires this call on the main thread, and it never returns.
  app.restart();
  std::unreachable();  // the shell ends the process
}

}  // namespace varnel::desktop
