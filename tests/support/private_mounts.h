// Test support: a mount namespace of the calling process's own, for tests that mount a small,
// full or read-only file system, or a FUSE one, where the case needs it. Call it in a forked
// child (testing::run_guarded): a process with threads cannot leave its namespace, and what is
// mounted then goes with the child. Linux only. Tests only.
#pragma once

#include <sched.h>
#include <sys/mount.h>

namespace varnel::testing {

// Moves this process into a mount namespace of its own whose mounts do not reach the machine's.
// False where the system does not allow one (then the test skips its case).
inline bool enter_private_mounts() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace varnel::testing
