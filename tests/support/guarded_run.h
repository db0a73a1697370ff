// Test support: runs a piece of work in a forked child that must end within a time limit and
// grow by less than a memory limit, so that a reader which blocks for ever (a FIFO) or never
// stops (a link to /dev/zero, an 8 GiB sparse file) fails the test at once instead of hanging
// CTest or taking the machine's memory. The parent watches the child's resident memory while it
// runs, which also works under the sanitizers (an address-space limit does not). Linux only
// (/proc). Tests only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

namespace varnel::testing {

struct GuardedRun {
  bool finished = false;  // the work returned in time and within the memory limit
  std::string text;       // what the work returned
  std::string failure;    // why it did not finish: "still running after 10 s", ...
};

// Resident kilobytes of process `pid` ("self" for this one); 0 when it cannot be read.
inline std::uint64_t resident_kilobytes(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// Runs `work` (returning std::string) in a forked child. The child is killed when it runs longer
// than `time_limit` or its resident memory grows more than `memory_limit_megabytes` beyond this
// process's at the fork.
template <class Work>
GuardedRun run_guarded(Work work, std::chrono::milliseconds time_limit = std::chrono::seconds(10),
                       std::uint64_t memory_limit_megabytes = 512) {
  GuardedRun run;
  int fds[2];
  if (pipe(fds) != 0) return run.failure = "no pipe", run;
  const std::uint64_t limit_kilobytes = resident_kilobytes("self") + memory_limit_megabytes * 1024;
  const pid_t child = fork();
  if (child < 0) return run.failure = "no child", run;
  if (child == 0) {
    close(fds[0]);
    const std::string text = work();
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(fds[1], text.data() + written, text.size() - written);
      if (n <= 0) _exit(1);
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool open = true;
  int status = 0;
  while (true) {
    // Reading as it comes keeps a long answer from filling the pipe and stalling the child.
    pollfd readable{fds[0], POLLIN, 0};
    if (open && poll(&readable, 1, 10) > 0) {
      char buffer[4096];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0)
        run.text.append(buffer, static_cast<std::size_t>(n));
      else
        open = false;
    } else if (!open) {
      poll(nullptr, 0, 10);
    }
    if (waitpid(child, &status, WNOHANG) == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      run.failure = "still running after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit)
                                       .count()) +
                    " s";
    } else if (resident_kilobytes(std::to_string(child)) > limit_kilobytes) {
      run.failure = "grew by more than " + std::to_string(memory_limit_megabytes) + " MiB";
    }
    if (!run.failure.empty()) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      close(fds[0]);
      return run;
    }
  }
  if (open) {
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      run.text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = "the child ended with status " + std::to_string(status);
    return run;
  }
  run.finished = true;
  return run;
}

}  // namespace varnel::testing
