// The program's way out: what runs when the event loop has ended (the window was closed, or
// SIGTERM, SIGINT or SIGHUP arrived), and the restart, which goes the same way out first.
// Main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace varnel::desktop {
struct AppState;
}
namespace varnel::platform {
class InstanceGuard;
}

namespace varnel::desktop::shell {

// How long the exit handler gives the worker and telemetry after telling them to stop: enough
// for an idle worker to stop its engine and for telemetry to write its queue, short enough that
// closing the window feels immediate. Fixed, not shortened when they finish early.
inline constexpr std::chrono::milliseconds kExitPause{400};

// Ends the OCR engine's process tree when one is still recorded in engine_pid (taking the id
// with an atomic exchange, so the engine's own stop and this step never both act on it).
void stop_engine_tree();

// The exit handler: when set-up completed (`state` not null), sends Shutdown to the extraction
// worker and to telemetry (a closed channel is ignored) and pauses for `pause`; then
// stop_engine_tree(), and removes this copy's page images folder (AppState::previews). Waits for
// nothing else: the worker may still be in a job (what it writes after that goes at the next
// start's clean-up).
void run_exit_handler(AppState* state, std::chrono::milliseconds pause = kExitPause);

// The restart: first the exit handler's own steps (run_exit_handler with `state`: telemetry
// writes the events it has not sent to its queue file, and the engine tree ends, since left
// running it would keep the engine port and the new program's first engine start would fail),
// then releases `guard` so the new program becomes the running instance instead of handing over
// to this one, starts `executable` with `arguments` detached, and ends this process with code 0.
// A start that fails is reported on standard error; the process ends all the same.
[[noreturn]] void restart_program(AppState* state, platform::InstanceGuard& guard,
                                  const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds pause = kExitPause);

}  // namespace varnel::desktop::shell
