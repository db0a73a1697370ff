// Usage events: the handle the program records through, the event record and its two JSON
// forms, and the channel that carries events to the telemetry thread.
//
// Recording never blocks, never fails visibly and never looks at the analytics setting: every
// event goes over an unbounded in-process channel to the telemetry thread (telemetry/worker.h),
// which drops events while analytics is off and batches and uploads the others. Callers record
// every event and let that thread decide.
//
// Threads: a `Telemetry` handle may be copied freely; each copy may be used from any thread
// without a lock. Messages from one sender arrive in the order they were sent. A receiver is used
// by one thread at a time (the telemetry thread, or a test reading what was tracked).
//
// How the desktop program uses it:
//   - start-up calls `init_telemetry` (telemetry/startup.h), keeps the returned handle in its
//     state and hands a copy to the extraction worker;
//   - code records with `track(handle, "export_csv")` or `track_value(handle, "batch_run", 3)`;
//   - a changed analytics setting goes through `apply_analytics_setting` (telemetry/startup.h),
//     which sends `SetEnabled`;
//   - the exit handler calls `send_message(handle, Shutdown{})` and pauses briefly.
// Tests that only need to see what was tracked use `make_telemetry_channel` and read the
// receiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/channel.h"

namespace varnel::telemetry {

// One usage event. Field order is that of the queue-file line.
struct Event {
  std::string e;                  // the event name, lower snake case ASCII
  std::optional<double> d;        // a count or a duration in milliseconds, when the event has one
  std::optional<std::string> s;   // the launch id of the run that made the event
  std::optional<std::uint64_t> t; // milliseconds from the handle's start instant

  friend bool operator==(const Event&, const Event&) = default;
};

// Whether a switch-off sends what was buffered, with "analytics_off" at its end, one last time.
// Skip when statistics were already held off by something else at that moment (the saved choice
// of another copy, a marker, a policy value), or while the first run's choice is still awaited:
// then nothing of the run leaves.
enum class LastUpload { Send, Skip };

// Switches uploading on or off (sent when the analytics setting changes).
struct SetEnabled {
  bool enabled = false;
  LastUpload last_upload = LastUpload::Send;  // switching off only
  friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};

// The first run's statistics choice was made (the set-up wizard was finished or skipped): what
// the telemetry thread held back until then may leave, if statistics are on.
struct ChoiceMade {
  friend bool operator==(const ChoiceMade&, const ChoiceMade&) = default;
};

// The program is ending: last upload, unsent events to the queue file, the thread ends.
struct Shutdown {
  friend bool operator==(const Shutdown&, const Shutdown&) = default;
};

using TelemetryMessage = std::variant<Event, SetEnabled, ChoiceMade, Shutdown>;

// The sending end of the telemetry channel (platform/channel.h says what each operation does).
// Copies are further sending ends of the same channel. A default-constructed sender belongs to no
// channel: `send` drops every message and returns false, as it does once the receiver is gone.
using TelemetrySender = platform::Sender<TelemetryMessage>;

// The one receiving end: `receive`, `receive_for` (the telemetry thread's bounded wait),
// `try_receive` and `disconnected`. Dropping it makes every later send fail and discards the
// messages still queued.
using TelemetryReceiver = platform::Receiver<TelemetryMessage>;

// The handle the program records through. Copying it gives another sending end of the same
// channel, sharing the launch id and the start instant.
struct Telemetry {
  TelemetrySender sender;
  std::chrono::steady_clock::time_point started{};  // every event's "t" counts from here
  std::shared_ptr<const std::string> launch_id;     // 16 lower-case hex digits; immutable
};

struct TelemetryChannel {
  Telemetry telemetry;
  TelemetryReceiver receiver;
};

// A new channel with a handle whose start instant is now and whose launch id is `launch_id`.
TelemetryChannel make_telemetry_channel(std::string launch_id);

// Same, with a given start instant (the telemetry thread shares it).
TelemetryChannel make_telemetry_channel(std::string launch_id,
                                        std::chrono::steady_clock::time_point started);

// The event `name` (with `number` as "d" when given), stamped with the handle's launch id and
// the whole milliseconds since its start instant (0 when the clock reads earlier).
Event new_event(const Telemetry& telemetry, std::string_view name,
                std::optional<double> number = std::nullopt);

// The same rules from a launch id and start instant held elsewhere (the telemetry thread's own
// copies); "d" is absent.
Event new_event(std::string_view launch_id, std::chrono::steady_clock::time_point started,
                std::string_view name);

// Records an event without a number. Never blocks; a closed channel drops it silently.
void track(const Telemetry& telemetry, std::string_view name);
// Records an event whose "d" is `number` (a count or milliseconds; not-a-number is kept and
// written as null).
void track_value(const Telemetry& telemetry, std::string_view name, double number);

// Sends any message (`SetEnabled`, `ChoiceMade`, `Shutdown`) on the handle's channel; a closed channel drops it.
void send_message(const Telemetry& telemetry, TelemetryMessage message);

// The queue-file form of an event: one compact JSON object, keys in the order "e", "d", "s",
// "t", absent fields left out, no line feed. Nothing when "e" or "s" is not valid UTF-8.
std::optional<std::string> event_queue_json(const Event& event);

// The form inside an upload body: the same members with the keys sorted ("d", "e", "s", "t").
// Nothing when "e" or "s" is not valid UTF-8.
std::optional<std::string> event_upload_json(const Event& event);

// Reads one queue-file line (without its line feed). Nothing for an invalid line: not one JSON
// object with white space around it, "e" missing or not a string, "d" not a number or null, "s"
// not a string or null, "t" not a non-negative 64-bit integer or null, one of the four keys given
// twice. Other keys are skipped with their values.
std::optional<Event> parse_queue_line(std::string_view line);

// A JSON number as events and reports write it: the shortest decimal text that reads back to the
// same double; whole values keep ".0" (5320.0); magnitudes from 1e16 up and below 1e-5 use the
// exponent form (1e16, 1.5e-7); not-a-number and infinities give "null".
std::string json_number(double value);

}  // namespace varnel::telemetry
