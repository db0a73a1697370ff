// Test support: an AppHandle that records the events it is asked to emit, for the desktop
// module's tests. Tests only.
#pragma once

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "desktop/commands.h"
#include "tests/support/temp_folder.h"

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

// A program without a worker thread, with the user's folders (XDG_CONFIG_HOME, XDG_DATA_HOME) in
// a fresh temporary folder: tests read what its commands queue for the worker and record for
// telemetry.
struct Program {
  varnel::testing::TempFolder root;
  TestApp app;
  std::optional<WorkerReceiver> queued;
  std::optional<telemetry::TelemetryReceiver> tracked;

  explicit Program(Settings loaded = {}, EngineStatus status = {}) {
    setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    // A switch-off that cannot be saved is marked in the runtime folder: never the session's.
    std::filesystem::create_directory(root.path() / "runtime");
    std::filesystem::permissions(root.path() / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root.path() / "runtime").c_str(), 1);
    auto [sender, receiver] = platform::make_channel<WorkerMessage>();
    queued.emplace(std::move(receiver));
    auto channel = telemetry::make_telemetry_channel("0123456789abcdef");
    tracked.emplace(std::move(channel.receiver));
    app.state_ = std::make_unique<AppState>(std::move(sender), std::move(channel.telemetry),
                                            std::move(loaded), std::move(status));
  }

  // The answer of one call; a call left unanswered, or answered twice, fails the test.
  CommandResult call(std::string_view name, const CommandArgs& args) {
    int answers = 0;
    CommandResult answer = std::unexpected("(no answer)");
    const bool handled = dispatch_command(app, name, args, [&](CommandResult result) {
      ++answers;
      answer = std::move(result);
    });
    if (!handled) return std::unexpected("(not handled)");
    if (answers != 1) return std::unexpected("(answered " + std::to_string(answers) + " times)");
    return answer;
  }
  CommandResult call(std::string_view name, std::string_view json_args) {
    auto args = CommandArgs::parse(json_args);
    if (!args) return std::unexpected("(arguments not JSON: " + args.error() + ")");
    return call(name, *args);
  }

  // What was queued for the worker since the last look.
  std::vector<WorkerMessage> messages() {
    std::vector<WorkerMessage> messages;
    while (auto message = queued->try_receive()) messages.push_back(std::move(*message));
    return messages;
  }
  std::vector<ExtractJob> jobs() {
    std::vector<ExtractJob> jobs;
    for (auto& message : messages())
      if (auto* job = std::get_if<ExtractJob>(&message)) jobs.push_back(std::move(*job));
    return jobs;
  }
  // What was sent to telemetry since the last look.
  std::vector<telemetry::TelemetryMessage> sent() {
    std::vector<telemetry::TelemetryMessage> sent;
    while (auto message = tracked->try_receive()) sent.push_back(std::move(*message));
    return sent;
  }
  std::vector<telemetry::Event> events() {
    std::vector<telemetry::Event> events;
    for (auto& message : sent())
      if (auto* event = std::get_if<telemetry::Event>(&message)) events.push_back(*event);
    return events;
  }
};

// What the web UI's encodeURIComponent makes of `text`.
inline std::string encode_uri_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace varnel::desktop::testing
