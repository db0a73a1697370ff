// The single-instance guard with real sockets and locks in a scratch runtime folder.
#include "platform/instance_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <random>

#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const HandOver kSecond{"/home/someone/statements",
                       {"/opt/varnel/varnel-desktop-app", "march 2026.pdf", "", "ümlaut.png"}};

// Serves one hand-over on the running guard while `launch` runs on another thread.
std::pair<InstanceGuard::Role, std::optional<HandOver>> second_launch(
    InstanceGuard& running, const fs::path& dir, std::string_view identifier) {
  auto launch = std::async(std::launch::async, [&] {
    return InstanceGuard::claim(identifier, kSecond, dir).role();
  });
  pollfd entry{running.listening_fd(), POLLIN, 0};
  std::optional<HandOver> received;
  if (::poll(&entry, 1, 20000) == 1) received = running.receive();
  return {launch.get(), received};
}

int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(InstanceGuard, SecondLaunchHandsItsFolderAndArgumentsToTheRunningInstance) {
  testing::TempFolder dir;
  auto running = InstanceGuard::claim("app", {"/", {"first"}}, dir.path());
  ASSERT_EQ(running.role(), InstanceGuard::Role::Running);
  ASSERT_GE(running.listening_fd(), 0);
  struct stat info{};
  ASSERT_EQ(::stat((dir.path() / "app.sock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is for this user only";

  for (int round = 0; round < 2; ++round) {
    const auto [role, received] = second_launch(running, dir.path(), "app");
    EXPECT_EQ(role, InstanceGuard::Role::HandedOver);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->working_dir, kSecond.working_dir);
    EXPECT_EQ(received->arguments, kSecond.arguments);
  }
}

TEST(InstanceGuard, SocketLeftByAnEndedInstanceIsReplaced) {
  testing::TempFolder dir;
  {  // a socket file nobody listens on any more, and no lock holder
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir.path() / "app.sock").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  auto running = InstanceGuard::claim("app", {"/", {"x"}}, dir.path(), 500ms);
  EXPECT_EQ(running.role(), InstanceGuard::Role::Running);
  ASSERT_GE(running.listening_fd(), 0);
  EXPECT_EQ(second_launch(running, dir.path(), "app").first, InstanceGuard::Role::HandedOver);
}

TEST(InstanceGuard, UnreachableRunningInstanceMeansAnOrdinaryStart) {
  testing::TempFolder dir;
  // Another process holds the lock but never answers.
  const int lock = ::open((dir.path() / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto launch = InstanceGuard::claim("app", {"/", {"x"}}, dir.path(), 300ms);
  EXPECT_EQ(launch.role(), InstanceGuard::Role::Running);
  EXPECT_EQ(launch.listening_fd(), -1);

  // Listening but never acknowledging (a hung instance) is unreachable too.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir.path() / "app.sock").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  EXPECT_EQ(InstanceGuard::claim("app", {"/", {"x"}}, dir.path(), 300ms).role(),
            InstanceGuard::Role::Running);
  ::close(listener);
  ::close(lock);
}

TEST(InstanceGuard, MalformedSenderIsDroppedAndTheNextOneServed) {
  testing::TempFolder dir;
  auto running = InstanceGuard::claim("app", {"/", {"x"}}, dir.path());
  ASSERT_GE(running.listening_fd(), 0);
  using namespace std::string_view_literals;
  const std::string_view garbage[] = {"hello"sv, "varnel-handover-1"sv,
                                      "varnel-handover-1\0/home\0cut short"sv,
                                      "varnel-handover-2\0/\0a\0"sv};
  for (const auto text : garbage) {
    SCOPED_TRACE(text);
    const int fd = connect_to(dir.path() / "app.sock");
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::shutdown(fd, SHUT_WR);
    EXPECT_FALSE(running.receive().has_value());
    char answer = 0;
    EXPECT_EQ(::read(fd, &answer, 1), 0) << "no acknowledgement for a malformed hand-over";
    ::close(fd);
  }
  // A sender that never finishes is given up after a while instead of blocking the window.
  const int silent = connect_to(dir.path() / "app.sock");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(running.receive().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ::close(silent);

  EXPECT_TRUE(second_launch(running, dir.path(), "app").second.has_value());
}

TEST(InstanceGuard, ReleaseLetsTheNextLaunchRun) {
  testing::TempFolder dir;
  auto first = InstanceGuard::claim("app", {"/", {"x"}}, dir.path());
  ASSERT_GE(first.listening_fd(), 0);
  first.release();
  EXPECT_FALSE(fs::exists(dir.path() / "app.sock"));
  auto next = InstanceGuard::claim("app", {"/", {"x"}}, dir.path(), 300ms);
  EXPECT_EQ(next.role(), InstanceGuard::Role::Running);
  EXPECT_GE(next.listening_fd(), 0);
}

TEST(InstanceGuard, WithoutRuntimeFolderUsesAPrivateTemporaryFolder) {
  std::random_device random;
  const std::string identifier = "varnel-guard-test-" + std::to_string(random());
  const fs::path fallback =
      fs::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
  const auto saved = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved_value = saved ? std::optional<std::string>(saved)
                                                       : std::nullopt;
  ::unsetenv("XDG_RUNTIME_DIR");
  {
    auto guard = InstanceGuard::claim(identifier, {"/", {"x"}});
    EXPECT_GE(guard.listening_fd(), 0);
    struct stat info{};
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
  fs::remove_all(fallback);
  // A folder that others may enter is not used.
  fs::create_directory(fallback);
  ::chmod(fallback.c_str(), 0755);
  EXPECT_EQ(InstanceGuard::claim(identifier, {"/", {"x"}}).listening_fd(), -1);
  fs::remove_all(fallback);
  if (saved_value) ::setenv("XDG_RUNTIME_DIR", saved_value->c_str(), 1);
}

}  // namespace
}  // namespace varnel::platform
