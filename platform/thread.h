// Threads with a name and a chosen stack size (std::thread offers neither).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace varnel::platform {

class Thread {
 public:
  Thread() = default;
  // Runs `body` on a new thread named `name` (at most 15 bytes are kept) with a stack of
  // `stack_bytes`. Error: the system's text, e.g. "Resource temporarily unavailable (os error
  // 11)".
  static std::expected<Thread, std::string> start(const std::string& name, std::size_t stack_bytes,
                                                  std::function<void()> body);

  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Detaches a thread nobody joined: the thread runs on, as for a worker nothing waits for.
  ~Thread();

  bool joinable() const { return started_; }
  // Waits for the thread to end.
  void join();
  // Lets the thread run on with nobody waiting for it.
  void detach();

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool started_ = false;
};

}  // namespace varnel::platform
