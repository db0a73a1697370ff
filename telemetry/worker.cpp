#include "telemetry/worker.h"

#include <optional>

#include "extract/http_client.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/read_file.h"
#include "telemetry/api_base.h"
#include "telemetry/crash.h"
#include "telemetry/json_text.h"
#include "varnel-core/text.h"

namespace varnel::telemetry {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kInstallIdFile = "telemetry-id";
constexpr std::string_view kQueueFile = "telemetry-queue.jsonl";
constexpr std::string_view kCrashFile = "crash-pending.json";

struct TelemetryState {
  std::string telemetry_url;
  std::string version;
  std::string install_id;
  std::vector<Event> events;
  std::filesystem::path queue_path;
  std::filesystem::path crash_path;
  std::string launch_id;
  Clock::time_point started;
  std::optional<extract::HttpClient> client;  // none when libcurl cannot be loaded
  std::string app;
  bool enabled = false;
};

// Bounds of what the thread reads. An id is 32 digits; the queue holds at most 500 events of a
// few hundred bytes. Anything larger is no file of ours.
constexpr std::uint64_t kMaxInstallIdBytes = 4 << 10;
constexpr std::uint64_t kMaxQueueBytes = 1 << 20;

// The file's text when it is a regular file of at most `max_bytes` and valid UTF-8. A FIFO, a
// device or a huge file at the path reads as nothing, at once: this thread must never hang on
// one (it would then never act on analytics being switched off).
std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes) {
  auto text = platform::read_bounded_file(path, max_bytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void keep_newest(std::vector<Event>& events, std::size_t limit) {
  if (events.size() > limit)
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(limit));
}

// One upload attempt of the whole buffer; the buffer empties only on a 2xx answer.
bool flush_events(TelemetryState& state) {
  if (state.events.empty() || !state.enabled) return false;
  bool taken = false;
  if (state.client) {
    const auto reply = state.client->post(
        state.telemetry_url, "application/json",
        telemetry_upload_body(state.app, state.events, state.install_id, state.version));
    taken = reply && reply->status >= 200 && reply->status <= 299;
  }
  if (taken) {
    state.events.clear();
    return true;
  }
  keep_newest(state.events, kMaxBufferedEvents);
  return false;
}

std::string queue_text(const std::vector<Event>& events) {
  std::string text;
  for (const Event& event : events) {
    if (auto line = event_queue_json(event)) {
      text += *line;
      text += '\n';
    }
  }
  return text;
}

void load_queue(TelemetryState& state) {
  const auto text = read_utf8_file(state.queue_path, kMaxQueueBytes);
  if (!text) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto event = parse_queue_line(line)) state.events.push_back(std::move(*event));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// The end of the run. The unsent events go to disk before the last upload is tried: the program
// ends a moment after sending Shutdown, and an upload can take far longer than that.
void finish(TelemetryState& state) {
  if (!state.enabled) return;
  Event close = new_event(state.launch_id, state.started, "app_close");
  const auto now = Clock::now();
  close.d = now > state.started
                ? std::chrono::duration<double, std::milli>(now - state.started).count()
                : 0.0;
  state.events.push_back(std::move(close));
  std::vector<Event> kept = state.events;
  keep_newest(kept, kMaxBufferedEvents);  // what a failed upload would leave
  std::error_code ignored;
  if (!state.queue_path.parent_path().empty())
    std::filesystem::create_directories(state.queue_path.parent_path(), ignored);
  (void)platform::write_file_replacing(state.queue_path, queue_text(kept));
  if (flush_events(state)) remove_file(state.queue_path);
}

}  // namespace

std::string random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  platform::random_bytes(bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::string load_install_id(const std::filesystem::path& telemetry_dir) {
  const std::filesystem::path path = telemetry_dir / kInstallIdFile;
  if (const auto text = read_utf8_file(path, kMaxInstallIdBytes)) {
    const std::string_view id = trim(*text);
    bool hex = id.size() >= 16;
    for (const char c : id)
      if (!std::isxdigit(static_cast<unsigned char>(c))) hex = false;
    if (hex) return ascii_lower(id);
  }
  std::string id = random_hex(16);
  std::error_code ignored;
  if (!telemetry_dir.empty()) std::filesystem::create_directories(telemetry_dir, ignored);
  (void)platform::write_file_replacing(path, id);
  return id;
}

std::string telemetry_upload_body(std::string_view app, const std::vector<Event>& events,
                                  std::string_view install_id, std::string_view version) {
  std::string body = "{\"app\":";
  append_json_string(body, app);
  body += ",\"events\":[";
  bool first = true;
  for (const Event& event : events) {
    const auto json = event_upload_json(event);
    if (!json) continue;
    if (!first) body += ',';
    first = false;
    body += *json;
  }
  body += "],\"installId\":";
  append_json_string(body, install_id);
  body += ",\"os\":\"linux\",\"version\":";
  append_json_string(body, version);
  body += '}';
  return body;
}

void telemetry_worker(TelemetryReceiver receiver, TelemetryWorkerStart start) {
  TelemetryState state;
  // Without libcurl nothing can be uploaded, but the thread still keeps events for the queue file
  // and still deletes the files when analytics is switched off.
  if (auto client = extract::HttpClient::create(start.limits.request_timeout))
    state.client.emplace(std::move(*client));
  const std::string base = api_base_url();
  state.telemetry_url = base + "/api/telemetry";
  state.version = start.version;
  state.install_id = load_install_id(start.telemetry_dir);
  state.queue_path = start.telemetry_dir / kQueueFile;
  state.crash_path = start.telemetry_dir / kCrashFile;
  state.launch_id = start.launch_id;
  state.started = start.started;
  state.app = start.app;
  state.enabled = start.enabled;

  if (state.enabled) {
    load_queue(state);
    upload_pending_crash(CrashUpload{state.client ? &*state.client : nullptr, base + "/api/crash",
                                     state.app, state.install_id, state.version,
                                     state.crash_path});
  }
  remove_file(state.queue_path);
  auto last_upload = Clock::now();

  for (;;) {
    std::optional<TelemetryMessage> message = receiver.receive_for(start.limits.receive_wait);
    if (!message && receiver.disconnected()) break;
    if (message) {
      if (auto* event = std::get_if<Event>(&*message)) {
        if (state.enabled) state.events.push_back(std::move(*event));
      } else if (auto* set = std::get_if<SetEnabled>(&*message)) {
        if (set->enabled) {
          if (!state.enabled) {
            state.events.push_back(new_event(state.launch_id, state.started, "analytics_on"));
            state.enabled = true;
          }
        } else {
          if (state.enabled) {
            state.events.push_back(new_event(state.launch_id, state.started, "analytics_off"));
            flush_events(state);
          }
          state.enabled = false;
          state.events.clear();
          remove_file(state.queue_path);
          remove_file(state.crash_path);
        }
      } else {
        break;  // Shutdown
      }
    }
    const auto now = Clock::now();
    if (state.events.size() >= kUploadBatchSize ||
        (!state.events.empty() && now - last_upload >= start.limits.batch_period)) {
      flush_events(state);
      last_upload = Clock::now();
    }
  }
  finish(state);
}

}  // namespace varnel::telemetry
