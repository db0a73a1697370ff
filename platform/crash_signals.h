// The operating-system side of crash capture: fatal-signal handlers, the failing thread's name
// and stack, and a file write that is safe inside a signal handler.
//
// Everything marked "async-signal-safe" allocates nothing, takes no lock and calls only what
// POSIX allows in a signal handler (plus backtrace and dladdr, which `prepare_backtrace` makes
// ready beforehand), so a crash in the middle of malloc or while holding a lock can still report.
#pragma once

#include <cstddef>

namespace varnel::platform {

// Called on the failing thread with the signal number, before the handler that was there before.
using FatalSignalHook = void (*)(int signal_number);

// Installs `hook` for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. After the hook the previous
// handler runs as before: a handler function is called with the original signal information, the
// default action ends the process as it would have (core dump included). Call once, at start-up.
void install_fatal_signal_hook(FatalSignalHook hook);

// Gives the calling thread a stack of its own for signal handlers, so that a thread that ran out
// of stack can still report. Released when the thread ends. Call at the start of each long-lived
// thread (start-up does it for the thread that installs the hook and for "telemetry"); a thread
// without one still reports every other failure.
void use_alternate_signal_stack();

// The signal's name ("SIGSEGV"), or "signal" for another. Async-signal-safe.
const char* fatal_signal_name(int signal_number);

// The calling thread's name into `out` (NUL-terminated, at most 15 characters). On Linux a thread
// without a name of its own carries its creator's (in the end the program's). Async-signal-safe.
void current_thread_name(char (&out)[16]);

// True on the process's main thread. Async-signal-safe.
bool on_main_thread();

// Loads what stack capture needs (the unwinder), so that the first capture inside a signal
// handler does not allocate. Call once at start-up.
void prepare_backtrace();

// The calling thread's stack, one frame a line, "#3 0x7f12ab34cd56 in symbol+0x1f (libname.so)",
// innermost first, written to `out`; returns the bytes written (the text stops at `capacity`).
// Module names are file names without their folder. Async-signal-safe after `prepare_backtrace`.
std::size_t render_backtrace(char* out, std::size_t capacity);

// Whether anything (a file, a folder, a link) is at `path`. A path that cannot be examined counts
// as free. Async-signal-safe.
bool path_taken(const char* path);

// Creates `folder` and its missing parents (mode 0700, failures ignored), writes `size` bytes to a
// temporary file in it (mode 0600: only the user may read a report) and links that into place as
// `path` unless something is there already; the temporary file is removed. Returns whether `path`
// now holds these bytes. Readers never see a part of the file. Async-signal-safe.
bool write_new_file(const char* folder, const char* path, const char* data, std::size_t size);

// Sleeps `milliseconds`. Async-signal-safe.
void sleep_milliseconds(int milliseconds);

}  // namespace varnel::platform
