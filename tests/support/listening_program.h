// Test support: starts a test server program that picks a free port itself and names it on the
// first line of its standard output, and reads that port. Asking the program rather than probing
// a free port beforehand means a parallel test's server can never take the port in between.
// Tests only.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace varnel::testing {

struct ListeningProgram {
  pid_t pid = -1;  // -1 when it could not be started
  int port = 0;    // 0 when its first line named none
};

// Starts `program` with `arguments`, each `environment` variable set and each name in `unset`
// removed in the child, and reads its first output line: the last number on it is the port
// ("4711" and "port 4711" both read 4711). The child gets SIGTERM when the test process dies.
inline ListeningProgram start_listening_program(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment = {},
    const std::vector<std::string>& unset = {}) {
  ListeningProgram started;
  int ends[2];
  if (pipe(ends) != 0) return started;
  // Everything the child needs is made before the fork: it must not allocate after it.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const std::string& gone : unset) replaced = replaced || gone == name;
    for (const auto& [set, value] : environment) replaced = replaced || set == name;
    if (!replaced) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  started.pid = fork();
  if (started.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a test that died
    dup2(ends[1], STDOUT_FILENO);
    close(ends[0]);
    close(ends[1]);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(ends[1]);
  std::string line;
  char c;
  while (read(ends[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(ends[0]);
  const std::size_t digits = line.find_last_not_of("0123456789");
  const std::string number = digits == std::string::npos ? line : line.substr(digits + 1);
  if (!number.empty()) started.port = std::atoi(number.c_str());
  return started;
}

}  // namespace varnel::testing
