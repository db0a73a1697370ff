// AppState: the one program-wide record the commands, the download tasks and the exit handler
// share. Created once by set-up (setup.h), kept by the shell until the process ends, never
// replaced or copied.
//
// Locks: `settings`, `engine_status` and `download_cancel` each have their own. No operation
// holds two at once, and each is held only to copy, test or replace its value, never across
// file, network or channel work. `worker_tx` and `telemetry` need no lock (their sends never
// block), `next_job_id` is atomic, and `previews` is set by set-up and only read after.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "desktop/engine_config.h"
#include "desktop/settings.h"
#include "desktop/worker.h"
#include "platform/own_folder.h"
#include "telemetry/telemetry.h"

namespace varnel::desktop {

// A value behind its own lock, reachable only through short copies, replacements and tests.
template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(T value) {
    T old;  // destroyed outside the lock
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
    }
  }
  T exchange(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  // Runs `fn` on the value under the lock: only for a test-and-fill or a compare-and-replace
  // that must be one step. `fn` must not block, lock anything else or call back into AppState.
  template <typename Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The cancel flag of the running model download, shared with its task.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
  WorkerSender worker_tx;
  telemetry::Telemetry telemetry;
  Guarded<Settings> settings;
  Guarded<EngineStatus> engine_status;
  std::atomic<std::uint64_t> next_job_id{1};
  Guarded<CancelFlag> download_cancel;  // null: no download runs
  // This run's page previews folder, shared with the worker that writes into it; the shells
  // serve previews from it alone. Null: no previews this run (no local data folder, or a link at
  // its "pages").
  std::shared_ptr<const platform::OwnFolder> previews;

  // Serialises whole reconfigurations (resolve, store, send): without it an older configuration
  // resolved on one thread could reach the worker after a newer one from another.
  std::mutex reconfigure;

  AppState(WorkerSender worker, telemetry::Telemetry handle, Settings loaded, EngineStatus status)
      : worker_tx(std::move(worker)),
        telemetry(std::move(handle)),
        settings(std::move(loaded)),
        engine_status(std::move(status)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
};

}  // namespace varnel::desktop
