// Test support: runs a bound cpp-httplib server on a thread of its own. Tests only; link
// PkgConfig::HTTPLIB.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace varnel::testing {

// Serves `server`, which must already be bound (bind_to_port, bind_to_any_port), on a new thread
// and returns that thread once the server is listening, or once listening has failed and ended.
// Only then does server.stop() work: cpp-httplib ignores a stop that comes before it listens,
// so a short test that stopped its server at once would wait for the thread for ever.
// `server` must outlive the thread; stop it, then join the thread.
inline std::thread serve_in_background(httplib::Server& server) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([&server, ended] {
    server.listen_after_bind();
    ended->store(true);
  });
  while (!server.is_running() && !ended->load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return thread;
}

}  // namespace varnel::testing
