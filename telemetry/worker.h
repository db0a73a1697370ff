// The telemetry thread: the one consumer of the telemetry channel. It owns the installation id,
// the buffer of events not yet uploaded, the queue file that carries unsent events from one run
// to the next, and the uploads to the maker's API (api_base.h) at "/api/telemetry". It also
// uploads, once per start, a crash report left by an earlier run (crash.h).
//
// Files in the telemetry directory: "telemetry-id" (the installation id), "telemetry-queue.jsonl"
// (unsent events of the last run, one queue line each), "crash-pending.json". Only the user may
// read them: they are written with mode 0600, and at every start the three files and the
// directory (unless it is the working folder) lose whatever rights an older version gave group
// and others (0644 becomes 0600, 0755 becomes 0700).
//
// Everything runs on the calling thread with blocking calls except the requests: each upload
// runs on a short-lived thread "telemetry-send" (one at a time) while the telemetry thread goes
// on taking messages, so a slow API never delays a switch-off or the shutdown. Senders never
// wait. Nothing is ever reported or logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/telemetry.h"

namespace varnel::telemetry {

// Time limits of the telemetry thread. The program uses the defaults; tests shorten them.
struct TelemetryLimits {
  std::chrono::milliseconds receive_wait = std::chrono::seconds(5);   // longest wait for a message
  std::chrono::milliseconds batch_period = std::chrono::seconds(30);  // upload what has gathered
  std::chrono::milliseconds request_timeout = std::chrono::seconds(10);  // per HTTP request
};

// An upload starts at once when this many events are buffered.
inline constexpr std::size_t kUploadBatchSize = 20;
// After a failed upload only the newest this many events are kept.
inline constexpr std::size_t kMaxBufferedEvents = 500;

// What start-up hands to the telemetry thread.
struct TelemetryWorkerStart {
  std::filesystem::path telemetry_dir;  // empty: the working folder
  std::string app;                      // "varnel"
  std::string version;                  // "0.12.0"
  bool enabled = false;                 // whether analytics is enabled at start
  std::string launch_id;
  std::chrono::steady_clock::time_point started;  // the handle's start instant
  TelemetryLimits limits;
  // Asked on this thread before each upload of events while enabled: false when analytics was
  // switched off elsewhere (another copy of the program, an administrator). None: always true.
  std::function<bool()> still_enabled = {};
  // The first run: the user has not made the set-up wizard's statistics choice yet. Until
  // `ChoiceMade`, events are kept (in memory, and in the queue file at the end) but nothing is
  // uploaded, the crash report of an earlier run included; a switch-off meanwhile drops them
  // unsent.
  bool held = false;
};

// The body of the thread "telemetry". Reads or makes the installation id; when enabled, loads the
// queue file and starts the upload of a pending crash report; when disabled, deletes the pending
// crash report unread (one written before the opt-out never leaves); deletes the queue file; then
// handles messages until `Shutdown` or until every sender is gone:
//   - events are buffered while enabled and dropped otherwise; 20 buffered events, or any after
//     `batch_period` since the last upload, are uploaded together, one request at a time; the
//     events stay buffered until the API took them;
//   - `SetEnabled{false}` deletes the queue file and the pending crash report at once, even while
//     a request is under way, then discards the buffer after one upload attempt of it with
//     "analytics_off" at its end (sent once the request under way has ended); with
//     `LastUpload::Skip`, or while held, the buffer is discarded unsent;
//   - `ChoiceMade` ends the hold of a first run: the pending crash report is tried, and the
//     buffer goes by the usual rules;
//     `SetEnabled{true}` records "analytics_on";
//   - before each upload of events, and at the end, `still_enabled` is asked; when it says no,
//     the thread drops its buffer, the queue file and the pending crash report, as a start with
//     analytics off does, sends nothing and stays off;
//   - at the end, when enabled, "app_close" (the run time in milliseconds) is added and every
//     unsent event (the newest 500 at most) is written to the queue file at once, whatever
//     request is under way; that request then ends, the last upload is tried, and the queue file
//     keeps only what no upload took (it is removed when nothing is left). The program may end
//     at any point of this: the events are on disk already.
void telemetry_worker(TelemetryReceiver receiver, TelemetryWorkerStart start);

// The installation id: the text of "telemetry-id" trimmed, when it is at least 16 hexadecimal
// digits (A-F lower-cased; the file is not rewritten); otherwise a new id of 32 lower-case hex
// digits from the system's random source, written to the file (the folder is created). Write
// failures are ignored: the new id serves this run either way.
std::string load_install_id(const std::filesystem::path& telemetry_dir);

// `count` random bytes as lower-case hexadecimal digits (2 per byte).
std::string random_hex(std::size_t count);

// The upload body of a batch: {"app","events","installId","os","version"}, compact, keys sorted,
// events in the upload form (an event that is not valid UTF-8 is left out).
std::string telemetry_upload_body(std::string_view app, const std::vector<Event>& events,
                                  std::string_view install_id, std::string_view version);

}  // namespace varnel::telemetry
