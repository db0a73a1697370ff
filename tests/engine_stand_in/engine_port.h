// For tests that start an engine: the engine port is fixed, and on a shared machine another
// checkout's tests may hold it for a while. Waiting for it to be free keeps our test from
// talking to their engine.
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

// True once nothing accepts connections on 127.0.0.1:14310, false after `limit`.
inline bool wait_for_free_engine_port(std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    httplib::Client client("127.0.0.1", 14310);
    client.set_connection_timeout(std::chrono::seconds(1));
    const auto result = client.Get("/health");
    if (!result && result.error() == httplib::Error::Connection) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}
