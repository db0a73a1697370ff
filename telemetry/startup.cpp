/*
 * Collects the places where an administrator's opt-out may sit, decides whether analytics is on,
 * and starts the telemetry thread that reads the other end of a message channel. opt_out_places
 * builds the folder list. start_telemetry checks that list once and also captures it in
 * `still_enabled`, which the worker runs again before each upload. The process-wide flags, the
 * crash folder and the crash hook are set before the thread starts and before "app_open" is sent.
 * apply_analytics_setting later changes the same flag and tells the worker.
 */
#include "telemetry/startup.h"

#include <algorithm>
#include <memory>

#include "platform/crash_signals.h"
#include "platform/paths.h"
#include "telemetry/crash.h"
#include "telemetry/policy.h"

namespace varnel::telemetry {
namespace {

// What a std::thread gets by default on Linux; the thread parses JSON and runs HTTP requests.
constexpr std::size_t kTelemetryStackBytes = 8u << 20;

}  // namespace

std::string new_launch_id() { return random_hex(8); }

OptOutPlaces opt_out_places(const std::filesystem::path& telemetry_dir,
                            const TelemetryEnvironment& environment) {
  std::vector<std::filesystem::path> folders;
  // The doubled optional separates "use the default" (outer empty) from "no folder at all" (outer
  // set, inner empty), which skips the lookup of the running executable.
  if (environment.executable_dir) {
    if (*environment.executable_dir) folders.push_back(**environment.executable_dir);
  } else if (auto executable = platform::executable_path();
             executable && executable->has_parent_path()) {
    folders.push_back(executable->parent_path());
  }
  std::optional<std::filesystem::path> command_dir;
  if (environment.command_dir) {
    command_dir = *environment.command_dir;
  } else if (auto command = platform::launch_command_path(); command && command->has_parent_path()) {
    command_dir = command->parent_path();
  }
  // A command folder equal to the executable's folder is not added again, so that folder is
  // searched only once.
  if (command_dir && std::find(folders.begin(), folders.end(), *command_dir) == folders.end())
    folders.push_back(*command_dir);
  const platform::PolicyRoots roots =
      environment.policy_roots ? *environment.policy_roots : platform::default_policy_roots();
  return {std::move(folders), telemetry_dir, roots};
}

StartedTelemetry start_telemetry(const std::filesystem::path& telemetry_dir,
                                 std::string_view app_key, std::string_view version,
                                 std::optional<bool> analytics_setting,
                                 const TelemetryEnvironment& environment) {
  OptOutPlaces places = opt_out_places(telemetry_dir, environment);
  // Copies are taken because `places` is moved away below, while the closure still needs the
  // folders and roots.
  const std::vector<std::filesystem::path> folders = places.program_dirs;
  const platform::PolicyRoots roots = places.roots;
  if (auto found = find_policy_opt_out(folders, telemetry_dir, roots))
    set_analytics_policy_off(*found);
  set_opt_out_places(std::move(places));
  // The enabled rule runs after any opt-out found above has been recorded.
  const bool enabled = enabled_by_rule(analytics_setting);
  set_crash_dir(telemetry_dir);
  set_analytics_enabled(enabled);
  install_crash_hook();

  // The same start time and launch id go to both the handle and the worker, so elapsed times
  // measured on either side share one origin.
  const auto started = std::chrono::steady_clock::now();
  const std::string launch_id = new_launch_id();
  TelemetryChannel channel = make_telemetry_channel(launch_id, started);
  TelemetryWorkerStart start{telemetry_dir,         std::string(app_key), std::string(version),
                             enabled,               launch_id,            started,
                             environment.limits};
  start.held = environment.await_first_choice;
  // Runs on the telemetry thread, before each upload of events.
  start.still_enabled = [folders, telemetry_dir, roots,
                         saved = environment.saved_analytics_setting] {
    const auto found = find_policy_opt_out(folders, telemetry_dir, roots);
    if (found) set_analytics_policy_off(*found);
    // A saved choice that reads as unset counts as on (value_or(true)). Only an explicit false or
    // an opt-out switches analytics off here; a true never switches it back on.
    if (found || (saved && !saved().value_or(true))) {
      set_analytics_enabled(false);
      return false;
    }
    return true;
  };
  StartedTelemetry result{std::move(channel.telemetry), {}};
  // std::function needs a copyable callable; the receiver moves in through a shared box.
  auto receiver = std::make_shared<TelemetryReceiver>(std::move(channel.receiver));
  auto thread = platform::Thread::start(
      "telemetry", kTelemetryStackBytes, [receiver, start = std::move(start)]() mutable {
        // The thread gets its own alternate signal stack, so a crash signal raised on this thread
        // has somewhere to run.
        platform::use_alternate_signal_stack();
        telemetry_worker(std::move(*receiver), std::move(start));
      });
  // Without the thread the receiver goes with its box, so every send drops its message.
  if (thread) result.thread = std::move(*thread);
  // Sent whether or not analytics is enabled; the worker decides what to do with it.
  track(result.telemetry, "app_open");
  return result;
}

Telemetry init_telemetry(const std::filesystem::path& telemetry_dir, std::string_view app_key,
                         std::string_view version, std::optional<bool> analytics_setting) {
  StartedTelemetry started = start_telemetry(telemetry_dir, app_key, version, analytics_setting);
  // A thread that is not joinable was never started, and detaching it would fail.
  if (started.thread.joinable()) started.thread.detach();
  return std::move(started.telemetry);
}

void apply_analytics_setting(const Telemetry& telemetry, std::optional<bool> analytics_setting,
                             LastUpload last_upload) {
  const bool enabled = enabled_by_rule(analytics_setting);
  // The process-wide flag changes at once on the calling thread. The worker learns of it only when
  // it reads the SetEnabled message.
  set_analytics_enabled(enabled);
  send_message(telemetry, SetEnabled{enabled, last_upload});
}

}  // namespace varnel::telemetry
