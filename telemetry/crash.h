// Crash reports: the first fatal error of a thread (an uncaught exception reaching
// std::terminate, or one of the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes a
// small report to "crash-pending.json" in the telemetry directory (mode 0600); the next start with
// analytics enabled uploads it to "/api/crash" and deletes it, a start with analytics disabled
// deletes it unsent.
//
// Nothing is written while analytics is off or before start-up named the folder. Only the first
// crash is kept until its report was uploaded. No document name or path leaves the machine: the
// user's home folder and name become "~", and then every path and file name becomes "<path>"
// (its extension may stay; see scrub_paths), in the message and in the stack trace.
//
// The hook runs on the failing thread at the moment of failure, maybe inside a signal handler:
// everything it needs (paths, the texts to scrub, buffers) is prepared by `set_crash_dir` and
// `install_crash_hook`, and the writing itself uses only async-signal-safe calls. When two threads
// fail at once, one report is written whole and the other thread waits for it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::extract {
class HttpClient;
}

namespace varnel::telemetry {

struct CrashReport {
  std::string message;    // scrubbed, at most 2000 bytes
  std::string location;   // "{file}:{line}:{column}" where known, else "unknown:0:0"
  std::string thread;     // the thread's name; "main" or "unnamed" when it has none
  std::string backtrace;  // scrubbed, at most 8000 bytes

  friend bool operator==(const CrashReport&, const CrashReport&) = default;
};

inline constexpr std::size_t kMaxCrashMessageBytes = 2000;
inline constexpr std::size_t kMaxCrashBacktraceBytes = 8000;

// The folder of "crash-pending.json". The first call in a process wins; later calls change nothing.
void set_crash_dir(const std::filesystem::path& telemetry_dir);

// Installs the crash hook in front of the present std::terminate handler and fatal-signal
// handlers, which it calls afterwards as before. Reads HOME, USER (and USERPROFILE, USERNAME)
// once, here. Once per process; later calls do nothing. Call from the UI thread at start-up.
void install_crash_hook();

// Writes the report of a failure now, as the hook does: only when analytics is enabled, the
// folder is set and no report is pending. For tests and for callers that contain a failure.
void capture_crash(std::string_view message, std::string_view location);

// The texts `scrub_user_paths` removes, normally read from the environment.
struct ScrubTexts {
  std::optional<std::string> user_profile;  // USERPROFILE
  std::optional<std::string> home;          // HOME
  std::optional<std::string> user_name;     // USERNAME
  std::optional<std::string> user;          // USER
};

// The process environment's USERPROFILE, HOME, USERNAME and USER.
ScrubTexts scrub_texts_from_environment();

// Replaces the profile folders (USERPROFILE, then HOME; values of 4 bytes or more; also with
// backslashes as slashes) by "~", then "\name\" and "/name/" (USERNAME, then USER; names of 3
// bytes or more) by "\~\" and "/~/"; exact and case-sensitive.
std::string scrub_user_paths(std::string_view text, const ScrubTexts& texts);

// Replaces every path and file name by "<path>" followed by the extension of the last file name
// in it ("<path>.pdf"), leaving no part of the name. A name may hold blanks, commas and quotes,
// so each line is cut into clauses at ": " and the scrub takes too much rather than too little:
//   - quoted or bracketed text holding a path or a file name, to the line's last matching closer
//     ("'Jane Doe's statement.pdf'" -> "'<path>.pdf'");
//   - a path with a root ("/", "~/", "./", "../", "C:\", "file:///"), to the end of its clause
//     ("open /a/Jones, Mary - March.pdf: denied" -> "open <path>.pdf: denied");
//   - a word with a file's extension (one to eight letters and digits, the first a letter) and
//     no root: its whole clause ("could not open Jane Doe.pdf" -> "<path>.pdf").
// Sentence marks and a line and column after a path stay ("<path>.cpp:12:3.").
std::string scrub_paths(std::string_view text);

// The longest start of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view truncate_utf8(std::string_view text, std::size_t limit);

// The report as the file holds it: one compact object, keys "message", "location", "thread",
// "backtrace" in that order, no line break at the end.
std::string crash_report_json(const CrashReport& report);

// Reads the file's text: exactly one JSON object, the four keys present once each as strings,
// other keys skipped. Nothing otherwise.
std::optional<CrashReport> parse_crash_report(std::string_view text);

// The upload body: {"app","backtrace","installId","location","message","os","thread","version"},
// compact, keys sorted, "os" "linux".
std::string crash_upload_body(const CrashReport& report, std::string_view app,
                              std::string_view install_id, std::string_view version);

// What the telemetry thread needs to upload a pending report.
struct CrashUpload {
  const extract::HttpClient* client = nullptr;  // null: no client, so no response
  std::string crash_url;                        // api base + "/api/crash"
  std::string app;
  std::string install_id;
  std::string version;
  std::filesystem::path crash_path;
};

// Uploads "crash-pending.json" when it holds a valid report and deletes it once any HTTP response
// came back, whatever its status. An invalid report is deleted without upload; an unreadable or
// non-UTF-8 file stays; without a response (no connection, time-out) the file stays for the next
// start.
void upload_pending_crash(const CrashUpload& upload);

}  // namespace varnel::telemetry
