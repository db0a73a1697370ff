// Test support: an AppHandle that records the events it is asked to emit, for the desktop
// module's tests. Tests only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/app_state.h"

namespace varnel::desktop::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class TestApp : public AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), payload});
    }
    changed_.notify_all();
  }
  AppState& state() override { return *state_; }
  std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
  [[noreturn]] void restart() override { std::_Exit(0); }

  // Waits (at most `limit`) until `done` holds for the events recorded so far; returns them.
  std::vector<RecordedEvent> wait_until(
      const std::function<bool(const std::vector<RecordedEvent>&)>& done,
      std::chrono::seconds limit = std::chrono::seconds(300)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return done(events_); });
    return events_;
  }
  // Waits until `count` events of the names "job:result" or "job:error" were emitted.
  std::vector<RecordedEvent> wait_for_job_ends(std::size_t count) {
    return wait_until([count](const std::vector<RecordedEvent>& events) {
      std::size_t ends = 0;
      for (const auto& event : events) ends += event.name != "job:status";
      return ends >= count;
    });
  }
  std::vector<RecordedEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::unique_ptr<AppState> state_;
  std::optional<std::filesystem::path> resource_dir_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace varnel::desktop::testing
