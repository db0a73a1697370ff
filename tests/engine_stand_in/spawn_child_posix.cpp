/*
 * Starts a copy of this executable, found through /proc/self/exe, passing --child and the current
 * environment.
 */
#include <spawn.h>
#include <unistd.h>

#include <climits>

#include "tests/engine_stand_in/spawn_child.h"

extern char** environ;

long spawn_sleeping_child() {
  char self[PATH_MAX];
  // One byte is kept free for the terminator, which readlink does not write.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  char child_flag[] = "--child";
  char* argv[] = {self, child_flag, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}
