#include "desktop/shell/exit_handler.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop/app_state.h"
#include "extract/engine.h"
#include "platform/instance_guard.h"
#include "platform/process.h"

namespace varnel::desktop::shell {

void stop_engine_tree() {
  const std::uint32_t pid = extract::engine_pid.exchange(0);
  if (pid != 0) platform::kill_process_tree(pid);
}

void run_exit_handler(AppState* state, std::chrono::milliseconds pause) {
  if (state) {
    state->worker_tx.send(Shutdown{});
    telemetry::send_message(state->telemetry, telemetry::Shutdown{});
    std::this_thread::sleep_for(pause);
  }
  stop_engine_tree();
  // The page images of this copy's documents go with it, rather than wait on disk for the next
  // start (which may never come once the program is removed).
  if (state && state->previews) state->previews->remove();
}

void restart_program(AppState* state, platform::InstanceGuard& guard,
                     const std::filesystem::path& executable,
                     const std::vector<std::string>& arguments, std::chrono::milliseconds pause) {
  run_exit_handler(state, pause);
  guard.release();
  if (auto started = platform::spawn_detached(executable.string(), arguments); !started)
    std::fprintf(stderr, "varnel-desktop-app: cannot restart: %s\n", started.error().c_str());
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace varnel::desktop::shell
