#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace varnel::platform {

namespace {

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 1;
}

// Reports why the child could not start through the pipe to the parent, then ends it. Only
// async-signal-safe calls here: the parent may have other threads.
[[noreturn]] void fail_in_child(int report_fd, int error) {
  while (write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// The pipes between spawn and its child: the child reports a failed start on `report`, and
// waits on `start` until the parent has recorded its id.
struct StartPipes {
  int report[2] = {-1, -1};
  int start[2] = {-1, -1};
  ~StartPipes() {
    for (const int fd : {report[0], report[1], start[0], start[1]})
      if (fd >= 0) close(fd);
  }
};

// Runs in the forked child until exec; async-signal-safe calls only.
[[noreturn]] void become_child(pid_t parent, const StartPipes& pipes, const char* program,
                               char* const* argv) {
  const int report_fd = pipes.report[1];
  // Ended with its parent: an engine left running would hold its memory and its port for good.
  // Set before anything else, then checked: a parent that died in between has already handed
  // the child to another process, and the signal would never come.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(report_fd, errno);
  if (getppid() != parent) _exit(127);
  // A group of its own, so the whole tree can be ended with one kill.
  if (setpgid(0, 0) != 0) fail_in_child(report_fd, errno);
  // A clean signal state: the caller may block, ignore or handle signals.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, nullptr);  // fails only for numbers the system reserves
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Held back until the parent has recorded the id (its write end closed here, so a parent
  // gone before the byte reads as the end). Read before the streams are set: a start pipe that
  // got number 0, 1 or 2 is still intact.
  close(pipes.start[1]);
  char start = 0;
  ssize_t got;
  do {
    got = read(pipes.start[0], &start, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) fail_in_child(report_fd, got < 0 ? errno : ECANCELED);
  // Null streams, and none of our other files: an inherited listening socket or pipe would keep
  // it open after we close it. The report pipe closes itself at exec.
  for (int fd = 0; fd <= 2; ++fd) {
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) fail_in_child(report_fd, errno);
    if (opened != fd) {
      if (dup2(opened, fd) < 0) fail_in_child(report_fd, errno);
      close(opened);
    }
  }
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) fail_in_child(report_fd, errno);
  execve(program, argv, environ);
  fail_in_child(report_fd, errno);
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
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    std::atomic<std::uint32_t>* id_record) {
  // Everything the child needs is made before the fork: between fork and exec it may not
  // allocate.
  const std::string program_text = program.string();
  const auto argv = argv_of(program_text, arguments);

  // A fork rather than posix_spawn, which cannot ask for the parent-death signal. The report
  // pipe carries the error of a failed start; it closes without data when exec succeeds. The
  // start pipe holds the child back until its id is recorded.
  StartPipes pipes;
  if (pipe2(pipes.report, O_CLOEXEC) != 0 || pipe2(pipes.start, O_CLOEXEC) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) become_child(parent, pipes, program_text.c_str(), argv.data());
  const int fork_error = errno;
  close(std::exchange(pipes.report[1], -1));
  if (pid < 0) return std::unexpected(std::string(std::strerror(fork_error)));

  if (id_record != nullptr) id_record->exchange(static_cast<std::uint32_t>(pid));
  // Our own read end is still open, so this write cannot raise SIGPIPE when the child has
  // already given up; a pipe takes one byte without blocking.
  const char start = 1;
  while (write(pipes.start[1], &start, 1) < 0 && errno == EINTR) {
  }
  close(std::exchange(pipes.start[1], -1));
  close(std::exchange(pipes.start[0], -1));

  int child_error = 0;
  ssize_t got;
  do {
    got = read(pipes.report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {  // the child could not start and has ended: reap it
    // Cleared first: once reaped, the id may be given to another process.
    if (id_record != nullptr) id_record->exchange(0);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::string(std::strerror(child_error)));
  }
  // Exec has happened, so the child already leads its own group: a kill of the group reaches it
  // from the first moment the caller holds its id.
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

namespace {

std::atomic<std::uint32_t>* child_to_end = nullptr;
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

// Async-signal-safe throughout: it may interrupt any code on any thread.
void end_child_and_self(int signal_number) {
  const std::uint32_t pid = child_to_end->exchange(0);
  kill_process_tree(pid);
  if (pid != 0 && pid <= static_cast<std::uint32_t>(INT32_MAX)) {
    // Waited for, so that the port and memory it held are free once this process is gone.
    while (waitpid(static_cast<pid_t>(pid), nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // End as the signal would have: with its default action, so the parent sees the signal.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);  // blocked while this handler runs; delivered as it returns
}

}  // namespace

void end_child_on_termination_signals(std::atomic<std::uint32_t>& child_pid) {
  child_to_end = &child_pid;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = end_child_and_self;
    sigfillset(&action.sa_mask);  // one handler at a time, undisturbed by the others
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace varnel::platform
