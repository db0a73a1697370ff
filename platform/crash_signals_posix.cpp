#include "platform/crash_signals.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/fixed_text.h"

namespace varnel::platform {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalSlots = 32;

FatalSignalHook g_hook = nullptr;
struct sigaction g_previous[kSignalSlots];

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (g_hook) g_hook(signal_number);
  errno = saved_errno;
  const struct sigaction& previous = g_previous[signal_number];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(signal_number, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
    return;
  }
  // The default action: put it back and let the signal arrive again once this handler returns
  // (a fault repeats its instruction; a sent signal is raised again), so the process ends as it
  // would have without us.
  sigaction(signal_number, &previous, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(signal_number);
}

const char* file_name_of(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') name = p + 1;
  return name;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void install_fatal_signal_hook(FatalSignalHook hook) {
  g_hook = hook;
  for (const int signal_number : kFatalSignals) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, &g_previous[signal_number]);
  }
}

namespace {

// The thread's alternate signal stack; switched off and freed when the thread ends.
class AlternateStack {
 public:
  AlternateStack() : memory_(new char[kSize]) {
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = kSize;
    if (sigaltstack(&stack, nullptr) != 0) memory_.reset();
  }
  ~AlternateStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  // Room for the hook (its buffers are static) plus the unwinder and the loader's lookups.
  static constexpr std::size_t kSize = 256 * 1024;
  std::unique_ptr<char[]> memory_;
};

}  // namespace

void use_alternate_signal_stack() {
  thread_local AlternateStack stack;
  (void)stack;
}

const char* fatal_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void current_thread_name(char (&out)[16]) {
  std::memset(out, 0, sizeof out);
  if (prctl(PR_GET_NAME, out, 0, 0, 0) != 0) out[0] = '\0';
  out[15] = '\0';
}

bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

void prepare_backtrace() {
  void* frames[4];
  backtrace(frames, 4);  // loads libgcc's unwinder now rather than inside a signal handler
  Dl_info info;
  dladdr(reinterpret_cast<void*>(&prepare_backtrace), &info);
}

std::size_t render_backtrace(char* out, std::size_t capacity) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  FixedText writer{out, capacity};
  for (int i = 0; i < count; ++i) {
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    writer.put('#');
    writer.decimal(static_cast<unsigned long>(i));
    writer.put(' ');
    writer.hex(address);
    Dl_info info;
    if (dladdr(frames[i], &info) != 0) {
      if (info.dli_sname && info.dli_saddr) {
        writer.put(" in ");
        writer.put(info.dli_sname);
        writer.put('+');
        writer.hex(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
      }
      if (info.dli_fname && *info.dli_fname) {
        writer.put(" (");
        writer.put(file_name_of(info.dli_fname));
        writer.put('+');
        writer.hex(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
        writer.put(')');
      }
    }
    writer.put('\n');
  }
  return writer.length;
}

bool path_taken(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

bool write_new_file(const char* folder, const char* path, const char* data, std::size_t size) {
  // mkdir -p, on a copy of the folder's name cut at each slash in turn.
  char prefix[4096];
  const std::size_t folder_length = std::strlen(folder);
  if (folder_length >= sizeof prefix) return false;
  std::memcpy(prefix, folder, folder_length + 1);
  for (std::size_t i = 1; i <= folder_length; ++i) {
    if (prefix[i] == '/' || prefix[i] == '\0') {
      const char kept = prefix[i];
      prefix[i] = '\0';
      mkdir(prefix, 0700);
      prefix[i] = kept;
    }
  }

  char temporary[4200];
  FixedText name{temporary, sizeof temporary - 1};
  if (folder_length > 0) {
    name.put(folder);
    name.put('/');
  }
  name.put(".crash-pending.");
  name.decimal(static_cast<unsigned long>(syscall(SYS_gettid)));
  name.put(".tmp");
  temporary[name.length] = '\0';

  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  fchmod(fd, 0600);  // a temporary file left by an earlier run keeps its mode through O_TRUNC
  const bool written = write_all(fd, data, size) && fsync(fd) == 0;
  close(fd);
  bool placed = false;
  if (written) {
    // link() refuses an existing target, so a report already there is never replaced, even by
    // another process; a file system without hard links falls back to a checked rename.
    if (link(temporary, path) == 0) {
      placed = true;
    } else if (errno != EEXIST && !path_taken(path) && rename(temporary, path) == 0) {
      return true;
    }
  }
  unlink(temporary);
  return placed;
}

void sleep_milliseconds(int milliseconds) {
  timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace varnel::platform
