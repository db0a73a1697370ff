#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace varnel::platform {

namespace {

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

// posix_spawn's attribute and file-action objects, released on every way out.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  bool attributes_made = false;
  bool actions_made = false;
  ~SpawnSetup() {
    if (attributes_made) posix_spawnattr_destroy(&attributes);
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

namespace {

// Fills `setup` for a child with a clean signal state (the caller may block or ignore signals on
// its threads), the extra attribute `flag` (a new process group or a new session), null
// streams and none of our other files: an inherited listening socket or pipe would keep it open
// after we close it.
std::expected<void, std::string> prepare_spawn(SpawnSetup& setup, short flag) {
  int error = posix_spawnattr_init(&setup.attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  setup.attributes_made = true;
  error = posix_spawn_file_actions_init(&setup.actions);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  setup.actions_made = true;

  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes,
                           static_cast<short>(flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  for (int fd = 0; fd <= 2; ++fd) {
    error = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  }
  error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  return {};
}

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(
    const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  // A group of its own, so the whole tree can be ended with one kill.
  if (auto prepared = prepare_spawn(setup, POSIX_SPAWN_SETPGROUP); !prepared)
    return std::unexpected(std::move(prepared).error());
  const std::string program_text = program.string();
  auto argv = argv_of(program_text, arguments);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attributes,
                                argv.data(), environ);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  return ChildProcess(pid);
}

std::expected<void, std::string> spawn_detached(const std::string& program,
                                                const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  if (auto prepared = prepare_spawn(setup, POSIX_SPAWN_SETSID); !prepared)
    return std::unexpected(std::move(prepared).error());
  auto argv = argv_of(program, arguments);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                 argv.data(), environ);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ != 0 && !reaped_) {
      kill_tree();
      wait();
    }
    pid_ = std::exchange(other.pid_, 0);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ != 0 && !reaped_) {
    kill_tree();
    wait();
  }
}

std::optional<std::uint32_t> ChildProcess::exit_code_if_ended() {
  if (pid_ == 0) return std::nullopt;
  if (reaped_) return exit_code_;
  // WNOWAIT leaves the ended child a zombie: its id cannot be reused by another process group
  // before wait(), so kill_tree() can never hit a stranger.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return std::nullopt;
  if (info.si_pid == 0) return std::nullopt;  // still running
  if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
  return 128u + static_cast<std::uint32_t>(info.si_status);
}

void ChildProcess::kill_tree() {
  if (pid_ == 0 || reaped_) return;
  // The group outlives its leader while any member runs, so this also reaches processes the
  // child started before it ended.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::optional<std::uint32_t> ChildProcess::wait() {
  if (pid_ == 0) return std::nullopt;
  if (reaped_) return exit_code_;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &status, 0);
  } while (result < 0 && errno == EINTR);
  reaped_ = true;  // on ECHILD someone else reaped it; there is nothing left to wait for
  if (result == pid_) exit_code_ = exit_code_of(status);
  return exit_code_;
}

void kill_process_tree(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return;
  const auto id = static_cast<pid_t>(pid);
  ::kill(-id, SIGKILL);
  ::kill(id, SIGKILL);
}

}  // namespace varnel::platform
