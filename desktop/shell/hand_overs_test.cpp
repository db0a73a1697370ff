// Hand-overs served on a real GLib main loop from a real guard in a scratch folder, with silent
// senders connected beside a real second launch.
#include "desktop/shell/hand_overs.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <optional>

#include "tests/support/temp_folder.h"

namespace varnel::desktop::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HandOver;
using platform::InstanceGuard;

const HandOver kLaunch{"/home/someone", {"/opt/varnel/varnel-desktop-app", "march.pdf"}};

// Runs the thread's default main context until `done` holds or 20 s have passed.
bool run_until(const std::function<bool()>& done) {
  bool timed_out = false;
  const guint timer = g_timeout_add(
      20000,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done();
}

int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Whether the running instance has closed its end of a sender's connection.
bool closed_by_instance(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, 0) != 1) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

struct Running {
  testing::TempFolder dir;
  InstanceGuard guard = InstanceGuard::claim("app", {"/", {"first"}}, dir.path());
  std::vector<HandOver> received;
};

// Ten launches that connect and then say nothing (stuck, or someone else's doing) hold up
// neither a real launch nor the rest of the window's work.
TEST(HandOverWatch, SilentSendersHoldUpNeitherALaunchNorTheLoop) {
  Running running;
  ASSERT_GE(running.guard.listening_fd(), 0);
  // A time limit no silent sender reaches during the test, so what is measured is only whether
  // serving them ever waits.
  HandOverWatch watch(running.guard,
                      [&](const HandOver& hand_over) { running.received.push_back(hand_over); },
                      10min);
  std::vector<int> silent;
  // Connected first, so they are first in the queue of the listening socket.
  for (int i = 0; i < 10; ++i) silent.push_back(connect_to(running.dir.path() / "app.sock"));

  // Other work of the window, queued at the priority of the page's commands.
  bool other_work_ran = false;
  struct OtherWork {
    bool& ran;
    guint source;
    ~OtherWork() {
      if (!ran) g_source_remove(source);  // it points into this test's frame
    }
  } other_work{other_work_ran, g_timeout_add(
                                   0,
                                   [](gpointer flag) -> gboolean {
                                     *static_cast<bool*>(flag) = true;
                                     return G_SOURCE_REMOVE;
                                   },
                                   &other_work_ran)};
  auto launch = std::async(std::launch::async, [&] {
    return InstanceGuard::claim("app", kLaunch, running.dir.path()).role();
  });
  ASSERT_TRUE(run_until([&] { return !running.received.empty() && other_work_ran; }));
  EXPECT_EQ(launch.get(), InstanceGuard::Role::HandedOver);
  ASSERT_EQ(running.received.size(), 1u);
  EXPECT_EQ(running.received[0].arguments, kLaunch.arguments);
  EXPECT_EQ(running.received[0].working_dir, kLaunch.working_dir);
  // Nothing waited for the silent ones: all are still being read.
  EXPECT_EQ(watch.pending(), silent.size());
  for (const int fd : silent) {
    EXPECT_FALSE(closed_by_instance(fd));
    ::close(fd);
  }
}

TEST(HandOverWatch, SenderThatDoesNotFinishIsDroppedAtTheTimeLimit) {
  Running running;
  HandOverWatch watch(running.guard,
                      [&](const HandOver& hand_over) { running.received.push_back(hand_over); },
                      100ms);
  const int silent = connect_to(running.dir.path() / "app.sock");
  ASSERT_TRUE(::write(silent, "varnel-handover-1", 17) == 17);  // and then nothing more
  ASSERT_TRUE(run_until([&] { return closed_by_instance(silent); }));
  EXPECT_EQ(watch.pending(), 0u);
  EXPECT_TRUE(running.received.empty());
  ::close(silent);

  // The next launch is served as usual.
  auto launch = std::async(std::launch::async, [&] {
    return InstanceGuard::claim("app", kLaunch, running.dir.path()).role();
  });
  ASSERT_TRUE(run_until([&] { return !running.received.empty(); }));
  EXPECT_EQ(launch.get(), InstanceGuard::Role::HandedOver);
}

TEST(HandOverWatch, SendersBeyondTheLimitAreTurnedAway) {
  Running running;
  HandOverWatch watch(running.guard, [](const HandOver&) {}, 10min);
  std::vector<int> senders;
  for (std::size_t i = 0; i < kMaxSenders; ++i) {
    senders.push_back(connect_to(running.dir.path() / "app.sock"));
    ASSERT_TRUE(run_until([&] { return watch.pending() == senders.size(); }));
  }
  senders.push_back(connect_to(running.dir.path() / "app.sock"));
  ASSERT_TRUE(run_until([&] { return closed_by_instance(senders.back()); }));
  EXPECT_EQ(watch.pending(), kMaxSenders);
  for (std::size_t i = 0; i < kMaxSenders; ++i) EXPECT_FALSE(closed_by_instance(senders[i]));
  for (const int fd : senders) ::close(fd);
}

}  // namespace
}  // namespace varnel::desktop::shell
