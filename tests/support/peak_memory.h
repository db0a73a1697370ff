// Test support: runs a piece of work in a child process and reports the resident memory it took
// at its peak, so a test can show that a small hostile file is refused without the memory it
// claims. Linux only (/proc). Tests only.
//
// The child's peak is reset (clear_refs) just before the work and read just after, so neither
// the test program's own size nor timing enters the figure. Outside sanitizer builds the child
// also runs under an address-space limit, so a regression fails the test instead of taking the
// machine's memory; sanitizers reserve terabytes of address space, so they run without one.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace varnel::testing {

struct MeasuredRun {
  bool finished = false;   // false when the child died (a crash, an abort, the limit)
  std::string text;        // what the work returned
  double peak_megabytes = 0;  // peak resident growth during the work
};

// Kilobytes of a /proc/self/status line ("VmHWM", "VmRSS", "VmSize"); 0 when missing.
inline std::uint64_t status_kilobytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
  return 0;
}

// Runs `work` (returning std::string) in a forked child with `address_space_headroom` bytes of
// address space beyond what the child already has.
template <class Work>
MeasuredRun run_measuring_peak_memory(Work work,
                                      std::uint64_t address_space_headroom = 3ull << 30) {
  MeasuredRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    close(fds[0]);
#ifndef VARNEL_SANITIZE
    const rlim_t limit = status_kilobytes("VmSize") * 1024 + address_space_headroom;
    const rlimit address_space{limit, limit};
    setrlimit(RLIMIT_AS, &address_space);
#else
    (void)address_space_headroom;
#endif
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the peak to the current size
    const std::uint64_t before = status_kilobytes("VmRSS");
    const std::string text = work();
    const std::uint64_t peak = status_kilobytes("VmHWM");
    const std::string message = std::to_string(peak > before ? peak - before : 0) + "\n" + text;
    std::size_t written = 0;
    while (written < message.size()) {
      const ssize_t n = write(fds[1], message.data() + written, message.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string message;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const std::size_t newline = message.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) return run;
  run.finished = true;
  run.peak_megabytes = static_cast<double>(std::stoull(message.substr(0, newline))) / 1024.0;
  run.text = message.substr(newline + 1);
  return run;
}

}  // namespace varnel::testing
