// Starting telemetry with the desktop program, and switching it while the program runs.
//
// How the desktop program calls these (all on the UI thread):
//   - at start-up, after the settings were loaded and before anything records an event:
//       StartedTelemetry s = start_telemetry(config_dir_or_empty, "varnel", "0.12.0",
//                                            settings.analytics);
//     keep `s.telemetry` in the application state, give a copy to the extraction worker, and
//     detach `s.thread` (tests join it after Shutdown; dropped unjoined, it runs on detached);
//   - in `set_settings`, on every call: a choice that switches analytics off at once, before the
//     settings file is written (a failed write must not keep it on); any other once the file
//     was written:
//       apply_analytics_setting(state.telemetry, new_settings.analytics);
//   - in the exit handler: send_message(state.telemetry, Shutdown{}), then the short pause.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/policy_store.h"
#include "platform/thread.h"
#include "telemetry/policy.h"
#include "telemetry/telemetry.h"
#include "telemetry/worker.h"

namespace varnel::telemetry {

// Where start-up looks for the administrator's opt-out, and the thread's time limits. The
// defaults are this machine's; tests point them elsewhere.
struct TelemetryEnvironment {
  // The folder beside the executable that may hold "no_analytics.txt"; by default the running
  // executable's folder (none when it cannot be found).
  std::optional<std::optional<std::filesystem::path>> executable_dir;
  // The folder of the command that started the program, which may hold it too; by default
  // that of platform::launch_command_path(). Left out when it is the executable's folder.
  std::optional<std::optional<std::filesystem::path>> command_dir;
  // The policy store's roots; by default platform::default_policy_roots().
  std::optional<platform::PolicyRoots> policy_roots;
  // The user's analytics choice as saved now (another copy of the program may have saved a new
  // one); asked on the telemetry thread before each upload. None: the saved choice is not
  // looked at again.
  std::function<std::optional<bool>()> saved_analytics_setting;
  // The first run, before the set-up wizard's statistics choice: nothing is uploaded until
  // `ChoiceMade` is sent (telemetry/worker.h).
  bool await_first_choice = false;
  TelemetryLimits limits;
};

struct StartedTelemetry {
  Telemetry telemetry;
  platform::Thread thread;  // "telemetry"; not joinable when it could not be started
};

// Decides whether analytics is enabled (the administrator's opt-out, found once per process,
// then the setting: unset counts as on), sets the process-wide flags and the crash folder
// (`telemetry_dir`, the first call wins), installs the crash hook (once per process), starts the
// thread "telemetry" (telemetry_worker) and records "app_open". The thread runs and "app_open"
// is recorded whether analytics is enabled or not; when disabled the thread drops every event.
// `telemetry_dir` is the application config folder, or empty (the working folder) when it cannot
// be resolved. The thread ends after `Shutdown` or when every handle is gone; join it or detach
// it. Before each upload of events the thread looks again at the saved choice and at the
// administrator's opt-out (markers, policy values): another copy of the program, or an
// administrator, may have switched analytics off meanwhile. Found off, it stops as a start with
// analytics off would (the flags say off, the events and the files are dropped); a choice found
// on changes nothing (only this copy's own `apply_analytics_setting` switches on).
StartedTelemetry start_telemetry(const std::filesystem::path& telemetry_dir,
                                 std::string_view app_key, std::string_view version,
                                 std::optional<bool> analytics_setting,
                                 const TelemetryEnvironment& environment = {});

// Where start_telemetry looks for the administrator's opt-out with `environment`: the program's
// folders, `telemetry_dir` and the policy roots (telemetry/policy.h).
OptOutPlaces opt_out_places(const std::filesystem::path& telemetry_dir,
                            const TelemetryEnvironment& environment);

// start_telemetry for the program: the thread is detached (the exit handler does not wait for it)
// and the handle returned. A thread that cannot be started is ignored: every event is dropped.
Telemetry init_telemetry(const std::filesystem::path& telemetry_dir, std::string_view app_key,
                         std::string_view version, std::optional<bool> analytics_setting);

// A changed analytics setting: decides by the enabled rule (the opt-out found at start-up is not
// looked for again), sets `analytics_enabled` and sends SetEnabled to the telemetry thread. With
// the opt-out in force it always sends SetEnabled{false}. `last_upload` says whether a
// switch-off sends what was buffered one last time (LastUpload::Skip when statistics were
// already held off by something else).
void apply_analytics_setting(const Telemetry& telemetry, std::optional<bool> analytics_setting,
                             LastUpload last_upload = LastUpload::Send);

// A launch id: 8 random bytes as 16 lower-case hexadecimal digits.
std::string new_launch_id();

}  // namespace varnel::telemetry
