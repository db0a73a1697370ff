// Test support: the reply of one desktop command call, answered from any thread (a task's),
// that the test waits for. The state is shared with the reply, so a late answer never touches a
// finished test. Tests only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/commands.h"

namespace varnel::testing {

class AwaitedReply {
 public:
  // The callback to hand to the command; call once per AwaitedReply.
  desktop::Reply reply() {
    return [shared = shared_](desktop::CommandResult answer) {
      std::lock_guard lock(shared->mutex);
      shared->answer = std::move(answer);
      shared->thread = std::this_thread::get_id();
      shared->answered.notify_all();
    };
  }
  // The answer, or nothing when none came within `limit`.
  std::optional<desktop::CommandResult> wait(
      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(shared_->mutex);
    shared_->answered.wait_for(lock, limit, [&] { return shared_->answer.has_value(); });
    return shared_->answer;
  }
  // The thread that answered (valid once wait() returned an answer).
  std::thread::id thread() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->thread;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<desktop::CommandResult> answer;
    std::thread::id thread;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace varnel::testing
