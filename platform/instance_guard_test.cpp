// The single-instance guard with real sockets and locks in a scratch runtime folder. The cases
// of another user run that user's side in a forked child that drops to uid 65534 (tests run as
// root; elsewhere they are skipped).
#include "platform/instance_guard.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const HandOver kSecond{"/home/someone/statements",
                       {"/opt/varnel/varnel-desktop-app", "march 2026.pdf", "", "ümlaut.png"}};
constexpr uid_t kOtherUser = 65534;

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(timeout.count())) == 1;
}

// Takes one sender from the running guard and reads it to its end, as the window's event loop
// does, but waiting here for each piece.
std::optional<HandOver> receive_one(InstanceGuard& running) {
  if (!wait_readable(running.listening_fd(), 20s)) return std::nullopt;
  auto connection = running.accept();
  if (!connection) return std::nullopt;
  while (connection->read_available() == HandOverConnection::State::Reading)
    if (!wait_readable(connection->fd(), 20s)) return std::nullopt;
  if (connection->state() != HandOverConnection::State::Received) return std::nullopt;
  return connection->hand_over();
}

// Serves one hand-over on the running guard while a second launch runs on another thread.
std::pair<InstanceGuard::Role, std::optional<HandOver>> second_launch(
    InstanceGuard& running, const fs::path& dir, std::string_view identifier) {
  auto launch = std::async(std::launch::async, [&] {
    return InstanceGuard::claim(identifier, kSecond, dir).role();
  });
  std::optional<HandOver> received = receive_one(running);
  return {launch.get(), received};
}

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// The serialised form a launch sends.
std::string message_of(const HandOver& hand_over) {
  std::string message = "varnel-handover-1";
  message += '\0';
  message += hand_over.working_dir;
  message += '\0';
  for (const auto& argument : hand_over.arguments) (message += argument) += '\0';
  return message;
}

// Another user's process, forked from this one: it drops to kOtherUser and runs `body`, which
// may write to `report` what it got hold of and calls `ready` once it is set. Only system calls
// in the body: the child of a threaded process must not allocate.
class OtherUser {
 public:
  struct Pipes {
    int ready;
    int report;
  };
  explicit OtherUser(const std::function<void(const Pipes&)>& body) {
    int ready[2], report[2];
    if (::pipe(ready) != 0 || ::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(report[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
        ::_exit(3);
      body({ready[1], report[1]});
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(report[1]);
    ready_fd_ = ready[0];
    report_fd_ = report[0];
  }
  ~OtherUser() { stop(); }

  // Waits until the body reported that it is set.
  bool wait_ready() {
    char byte = 0;
    return wait_readable(ready_fd_, 20s) && ::read(ready_fd_, &byte, 1) == 1;
  }

  // Ends the process and answers everything it reported.
  std::string stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      char buffer[4096];
      for (ssize_t got; (got = ::read(report_fd_, buffer, sizeof buffer)) > 0;)
        reported_.append(buffer, static_cast<std::size_t>(got));
      ::close(ready_fd_);
      ::close(report_fd_);
    }
    return reported_;
  }

 private:
  pid_t pid_ = -1;
  int ready_fd_ = -1;
  int report_fd_ = -1;
  std::string reported_;
};

// The body of another user's listener on `socket_path` that first takes `lock_path` (unless
// empty): it reports every byte a connection sends and acknowledges it as the program does.
std::function<void(const OtherUser::Pipes&)> listener_body(const std::string& socket_path,
                                                           const std::string& lock_path) {
  return [socket_path, lock_path](const OtherUser::Pipes& pipes) {
    if (!lock_path.empty()) {
      const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
      if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(4);
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ::unlink(socket_path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0)
      ::_exit(5);
    if (::write(pipes.ready, "r", 1) != 1) ::_exit(8);
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) ::_exit(6);
      char buffer[4096];
      for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        if (::write(pipes.report, buffer, static_cast<std::size_t>(got)) != got) ::_exit(8);
      if (::write(fd, "1", 1) != 1) ::_exit(8);
      ::close(fd);
    }
  };
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

#define SKIP_UNLESS_ROOT()                                                 \
  do {                                                                     \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user"; \
  } while (false)

std::string random_identifier() {
  std::random_device random;
  return "varnel-guard-test-" + std::to_string(random());
}

fs::path fallback_folder(const std::string& identifier) {
  return fs::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
}

// The private temporary folder of `identifier`, removed when the test ends, also when it fails:
// it lies in the shared temporary folder.
struct FallbackFolder {
  fs::path path;
  explicit FallbackFolder(const std::string& identifier) : path(fallback_folder(identifier)) {}
  ~FallbackFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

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
    const sockaddr_un address = address_of(dir.path() / "app.sock");
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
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
  const sockaddr_un address = address_of(dir.path() / "app.sock");
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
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
    EXPECT_FALSE(receive_one(running).has_value());
    char answer = 0;
    EXPECT_EQ(::read(fd, &answer, 1), 0) << "no acknowledgement for a malformed hand-over";
    ::close(fd);
  }
  EXPECT_TRUE(second_launch(running, dir.path(), "app").second.has_value());
}

// The running instance reads a hand-over piece by piece as it arrives: a sender that says
// nothing, or stops half-way, never makes it wait.
TEST(InstanceGuard, ReadingASenderNeverWaitsForIt) {
  testing::TempFolder dir;
  auto running = InstanceGuard::claim("app", {"/", {"x"}}, dir.path());
  ASSERT_GE(running.listening_fd(), 0);
  EXPECT_FALSE(running.accept().has_value()) << "nobody waits yet";

  const int silent = connect_to(dir.path() / "app.sock");
  ASSERT_TRUE(wait_readable(running.listening_fd(), 20s));
  auto connection = running.accept();
  ASSERT_TRUE(connection.has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->read_available(), HandOverConnection::State::Reading);
  const std::string message = message_of(kSecond);
  ASSERT_EQ(::write(silent, message.data(), 20), 20);
  ASSERT_TRUE(wait_readable(connection->fd(), 20s));
  EXPECT_EQ(connection->read_available(), HandOverConnection::State::Reading);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "a read waited for the sender";

  ASSERT_EQ(::write(silent, message.data() + 20, message.size() - 20),
            static_cast<ssize_t>(message.size() - 20));
  ::shutdown(silent, SHUT_WR);
  ASSERT_TRUE(wait_readable(connection->fd(), 20s));
  ASSERT_EQ(connection->read_available(), HandOverConnection::State::Received);
  EXPECT_EQ(connection->hand_over().arguments, kSecond.arguments);
  char answer = 0;
  EXPECT_EQ(::read(silent, &answer, 1), 1);
  EXPECT_EQ(answer, '1');
  ::close(silent);
}

TEST(InstanceGuard, HandOverLargerThanTheBoundIsDropped) {
  testing::TempFolder dir;
  auto running = InstanceGuard::claim("app", {"/", {"x"}}, dir.path());
  ASSERT_GE(running.listening_fd(), 0);
  const int fd = connect_to(dir.path() / "app.sock");
  // One argument just over the bound, sent by a thread (the socket buffer is far smaller).
  HandOver huge{"/", {"prog", std::string(HandOverConnection::kMaxBytes, 'a')}};
  std::thread sender([fd, message = message_of(huge)] {
    std::string_view rest = message;
    while (!rest.empty()) {
      const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd, SHUT_WR);
  });
  ASSERT_TRUE(wait_readable(running.listening_fd(), 20s));
  {
    auto connection = running.accept();
    ASSERT_TRUE(connection.has_value());
    while (connection->read_available() == HandOverConnection::State::Reading)
      ASSERT_TRUE(wait_readable(connection->fd(), 20s));
    EXPECT_EQ(connection->state(), HandOverConnection::State::Failed);
  }  // closing it ends the sender's writes
  sender.join();
  ::close(fd);
}

TEST(InstanceGuard, ReleaseLetsTheNextLaunchRun) {
  testing::TempFolder dir;
  auto first = InstanceGuard::claim("app", {"/", {"x"}}, dir.path());
  ASSERT_GE(first.listening_fd(), 0);
  first.release();
  EXPECT_FALSE(fs::exists(dir.path() / "app.sock"));
  EXPECT_FALSE(fs::exists(dir.path() / "app.lock"));
  auto next = InstanceGuard::claim("app", {"/", {"x"}}, dir.path(), 300ms);
  EXPECT_EQ(next.role(), InstanceGuard::Role::Running);
  EXPECT_GE(next.listening_fd(), 0);
}

// An instance that ends leaves nothing in the runtime folder: the session's keeps what others
// put there, the private temporary one goes.
TEST(InstanceGuard, AnEndingInstanceLeavesNothingInTheRuntimeFolder) {
  testing::TempFolder root;
  const std::string identifier = random_identifier();
  const FallbackFolder removed(identifier);
  const fs::path runtime = root.path() / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::ofstream(runtime / "other.sock") << "";
  {
    ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
    auto guard = InstanceGuard::claim(identifier, {"/", {"x"}});
    ASSERT_GE(guard.listening_fd(), 0);
    EXPECT_TRUE(fs::exists(runtime / (identifier + ".lock")));
    EXPECT_TRUE(fs::exists(runtime / (identifier + ".sock")));
    guard.release();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(runtime)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"other.sock"});
  }
  ScopedVariable variable("XDG_RUNTIME_DIR", "");
  ::unsetenv("XDG_RUNTIME_DIR");
  {
    auto guard = InstanceGuard::claim(identifier, {"/", {"x"}});
    ASSERT_GE(guard.listening_fd(), 0);
    EXPECT_TRUE(fs::exists(removed.path / (identifier + ".lock")));
  }
  EXPECT_FALSE(fs::exists(removed.path));
  auto next = InstanceGuard::claim(identifier, {"/", {"x"}});
  EXPECT_GE(next.listening_fd(), 0) << "a later launch makes the folder again";
}

TEST(InstanceGuard, WithoutRuntimeFolderUsesAPrivateTemporaryFolder) {
  const std::string identifier = random_identifier();
  const FallbackFolder removed(identifier);
  const fs::path& fallback = removed.path;
  ScopedVariable variable("XDG_RUNTIME_DIR", "");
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
}

// $XDG_RUNTIME_DIR is used only when it is a real folder of ours that nobody else may enter;
// otherwise the private temporary folder serves.
TEST(InstanceGuard, RuntimeFolderIsUsedOnlyWhenItIsPrivateToUs) {
  testing::TempFolder root;
  const std::string identifier = random_identifier();
  const FallbackFolder removed(identifier);
  const fs::path& fallback = removed.path;
  fs::create_directory(root.path() / "private");
  ::chmod((root.path() / "private").c_str(), 0700);
  fs::create_directory(root.path() / "shared");
  ::chmod((root.path() / "shared").c_str(), 0755);
  fs::create_directory_symlink(root.path() / "private", root.path() / "link");
  struct Case {
    std::string folder;
    bool used;
  };
  const Case cases[] = {{"private", true}, {"shared", false}, {"link", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path runtime = root.path() / c.folder;
    ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
    {
      auto guard = InstanceGuard::claim(identifier, {"/", {"x"}});
      ASSERT_GE(guard.listening_fd(), 0);
      EXPECT_EQ(fs::exists(fs::symlink_status(runtime / (identifier + ".sock"))), c.used);
      EXPECT_EQ(fs::exists(fallback / (identifier + ".sock")), !c.used);
    }
    fs::remove_all(fallback);
  }
}

// Another user who controls the folder that $XDG_RUNTIME_DIR names holds the lock there and
// listens: the launch neither hands its documents over nor gives up its window.
TEST(InstanceGuard, RuntimeFolderOfAnotherUserIsNotUsed) {
  SKIP_UNLESS_ROOT();
  testing::TempFolder root;
  const std::string identifier = random_identifier();
  const FallbackFolder fallback(identifier);
  const fs::path runtime = root.path() / "runtime";
  fs::create_directory(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  OtherUser other(listener_body((runtime / (identifier + ".sock")).string(),
                                (runtime / (identifier + ".lock")).string()));
  ASSERT_TRUE(other.wait_ready());

  ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
  auto guard = InstanceGuard::claim(identifier, kSecond, {}, 2s);
  EXPECT_EQ(guard.role(), InstanceGuard::Role::Running);
  EXPECT_GE(guard.listening_fd(), 0);
  EXPECT_TRUE(fs::exists(fallback.path / (identifier + ".sock")));
  EXPECT_EQ(other.stop(), "") << "the other user received our hand-over";
  guard.release();
}

// A lock file that is not ours is neither taken nor trusted: its holder gets no hand-over, and
// without a lock of our own this launch does not listen.
TEST(InstanceGuard, LockFileOfAnotherUserIsNotUsed) {
  SKIP_UNLESS_ROOT();
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by its owner" : "free");
    testing::TempFolder dir;
    const fs::path lock_path = dir.path() / "app.lock";
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::fchown(lock, kOtherUser, kOtherUser), 0);
    if (held) {
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    // A listener that would take a hand-over.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_un address = address_of(dir.path() / "app.sock");
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::atomic<bool> contacted = false;
    std::atomic<bool> done = false;
    std::thread serve([&] {
      while (!done) {
        if (!wait_readable(listener, 50ms)) continue;
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        contacted = true;
        ::fcntl(fd, F_SETFL, 0);
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        if (::write(fd, "1", 1) != 1) ::_exit(8);
        ::close(fd);
      }
    });

    auto guard = InstanceGuard::claim("app", kSecond, dir.path(), 1s);
    EXPECT_EQ(guard.role(), InstanceGuard::Role::Running);
    EXPECT_EQ(guard.listening_fd(), -1);
    done = true;
    serve.join();
    EXPECT_FALSE(contacted);
    ::close(listener);
    ::close(lock);
  }
}

// The running instance's lock is ours, but another user listens on the socket beside it: our
// documents are not sent to it, and the launch starts on its own.
TEST(InstanceGuard, ListenerOfAnotherUserGetsNoHandOver) {
  SKIP_UNLESS_ROOT();
  testing::TempFolder dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const int lock = ::open((dir.path() / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  OtherUser other(listener_body((dir.path() / "app.sock").string(), ""));
  ASSERT_TRUE(other.wait_ready());

  auto guard = InstanceGuard::claim("app", kSecond, dir.path(), 2s);
  EXPECT_EQ(guard.role(), InstanceGuard::Role::Running);
  EXPECT_EQ(other.stop(), "") << "the other user received our hand-over";
  ::close(lock);
}

TEST(InstanceGuard, SenderOfAnotherUserIsNotAccepted) {
  SKIP_UNLESS_ROOT();
  testing::TempFolder dir;
  auto running = InstanceGuard::claim("app", {"/", {"x"}}, dir.path());
  ASSERT_GE(running.listening_fd(), 0);
  // Even where the other user may reach the socket, the credentials decide.
  ASSERT_EQ(::chmod((dir.path() / "app.sock").c_str(), 0777), 0);
  const std::string socket_path = (dir.path() / "app.sock").string();
  const std::string message = message_of(kSecond);
  OtherUser other([&socket_path, &message](const OtherUser::Pipes& pipes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(7);
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
      ::_exit(8);
    ::shutdown(fd, SHUT_WR);
    if (::write(pipes.ready, "r", 1) != 1) ::_exit(8);
    char answer = 0;
    if (::read(fd, &answer, 1) == 1 && ::write(pipes.report, &answer, 1) != 1) ::_exit(8);
    ::pause();
  });
  ASSERT_TRUE(other.wait_ready());
  ASSERT_TRUE(wait_readable(running.listening_fd(), 20s));
  EXPECT_FALSE(running.accept().has_value());
  EXPECT_EQ(other.stop(), "") << "the other user's hand-over was acknowledged";
}

}  // namespace
}  // namespace varnel::platform
