// Test support: runs a shell command (a real reader such as xmllint or openpyxl) and returns its
// exit code with standard output and standard error together. Tests only.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace varnel::testing {

struct CommandResult {
  int exit_code = -1;  // -1 when the command could not be run or ended by a signal
  std::string output;  // stdout and stderr together
};

inline CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace varnel::testing
