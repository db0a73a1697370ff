#include "desktop/shell/exit_handler.h"

#include <thread>

#include "desktop/app_state.h"
#include "extract/engine.h"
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
}

}  // namespace varnel::desktop::shell
