// Test support: a sync client replacing a document at the worst moment. Armed with a document
// and a replacement (another PDF, a FIFO), it renames the replacement over the document's path
// the first time the program closes a descriptor of the document, that is right after the
// program read it, while the program is still working on it. Whoever opens the path after that
// finds the replacement. Tests only.
//
// It works by defining close() for the whole test program, in front of the C library's: include
// this header in exactly one source file of a test program. Unarmed, close() only closes.
#pragma once

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace varnel::testing {

struct SwapAfterRead {
  std::atomic<bool> armed{false};
  std::mutex mutex;  // guards what follows
  dev_t device = 0;
  ino_t inode = 0;
  std::filesystem::path document;
  std::filesystem::path replacement;
  std::string outcome = "not swapped";  // "swapped", or why the rename failed
};

// Never destroyed: close() runs until the very end of the process.
inline SwapAfterRead& swap_after_read_state() {
  static SwapAfterRead* const state = new SwapAfterRead;
  return *state;
}

// Arms the swap for the file now at `document`. False when it cannot be looked at.
inline bool swap_after_first_read(const std::filesystem::path& document,
                                  const std::filesystem::path& replacement) {
  SwapAfterRead& state = swap_after_read_state();
  struct stat info {};
  if (::stat(document.c_str(), &info) != 0) return false;
  std::lock_guard lock(state.mutex);
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.document = document;
  state.replacement = replacement;
  state.outcome = "not swapped";
  state.armed = true;
  return true;
}

// "swapped" once the replacement took the document's place, "not swapped" before, or the
// rename's error. Disarms a swap that has not happened.
inline std::string swap_outcome() {
  SwapAfterRead& state = swap_after_read_state();
  state.armed = false;
  std::lock_guard lock(state.mutex);
  return state.outcome;
}

}  // namespace varnel::testing

extern "C" int close(int fd) {
  varnel::testing::SwapAfterRead& state = varnel::testing::swap_after_read_state();
  if (state.armed.load()) {
    struct stat info {};
    const int saved = errno;
    if (::fstat(fd, &info) == 0) {
      std::lock_guard lock(state.mutex);
      if (state.armed.load() && info.st_dev == state.device && info.st_ino == state.inode) {
        state.armed = false;
        state.outcome = ::rename(state.replacement.c_str(), state.document.c_str()) == 0
                            ? "swapped"
                            : std::string("rename failed: ") + std::strerror(errno);
      }
    }
    errno = saved;
  }
  // Straight to the kernel, past any other wrapper (the sanitizers' adds nothing for a close).
  return static_cast<int>(::syscall(SYS_close, fd));
}
