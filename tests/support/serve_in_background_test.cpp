// The start of the tests' HTTP servers: a server stopped as soon as it was started must end.
#include "tests/support/serve_in_background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace varnel::testing {
namespace {

// Stops `server` once and tells whether that alone ended its thread within `limit`. Either way
// the thread is gone on return: a stop that went unnoticed is repeated until one is seen.
bool one_stop_ends(httplib::Server& server, std::thread& serving, std::chrono::seconds limit) {
  server.stop();
  std::atomic<bool> joined = false;
  std::thread joiner([&] {
    serving.join();
    joined = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!joined && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool ended = joined;
  while (!joined) {
    server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  joiner.join();
  return ended;
}

TEST(ServeInBackground, AServerStoppedAtOnceEnds) {
  // The stop races the start of listening: many rounds, so that a start which returns too early
  // is caught.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    httplib::Server server;
    ASSERT_GT(server.bind_to_any_port("127.0.0.1"), 0);
    std::thread serving = serve_in_background(server);
    ASSERT_TRUE(one_stop_ends(server, serving, std::chrono::seconds(30)))
        << "the stop went unnoticed";
  }
}

TEST(ServeInBackground, ReturnsWhenListeningFails) {
  httplib::Server server;  // never bound: listening ends at once
  std::thread serving = serve_in_background(server);
  serving.join();
  EXPECT_FALSE(server.is_running());
}

}  // namespace
}  // namespace varnel::testing
