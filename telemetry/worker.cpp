#include "telemetry/worker.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "extract/http_client.h"
#include "platform/crash_signals.h"
#include "platform/files.h"
#include "platform/private_files.h"
#include "platform/random.h"
#include "platform/read_file.h"
#include "platform/thread.h"
#include "telemetry/api_base.h"
#include "telemetry/crash.h"
#include "telemetry/json_text.h"
#include "varnel-core/text.h"

namespace varnel::telemetry {

namespace {

using Clock = std::chrono::steady_clock;

// How often the thread looks whether a request under way has ended.
constexpr std::chrono::milliseconds kUploadCheck{10};

constexpr std::string_view kInstallIdFile = "telemetry-id";
constexpr std::string_view kQueueFile = "telemetry-queue.jsonl";
constexpr std::string_view kCrashFile = "crash-pending.json";

// An upload that runs on a thread of its own, so that the telemetry thread keeps taking messages
// however long the maker's API takes to answer: a switch-off deletes the files at once, and a
// shutdown puts the unsent events on disk while the request is still under way.
class Upload {
 public:
  // Runs `send` (true: the API took it) on a new thread; where no thread can be made, here.
  static Upload start(std::function<bool()> send) {
    Upload upload;
    auto task = std::make_shared<std::function<bool()>>(std::move(send));
    auto done = std::make_shared<std::promise<bool>>();
    upload.result_ = done->get_future();
    auto thread = platform::Thread::start("telemetry-send", kUploadStackBytes, [task, done] {
      platform::use_alternate_signal_stack();
      done->set_value((*task)());
    });
    if (thread) upload.thread_ = std::move(*thread);
    else done->set_value((*task)());
    return upload;
  }

  bool finished() const {
    return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  // Waits for the end of the request; true when the API took it.
  bool wait() {
    const bool taken = result_.get();
    thread_.join();
    return taken;
  }

 private:
  static constexpr std::size_t kUploadStackBytes = 2u << 20;
  std::future<bool> result_;
  platform::Thread thread_;
};

enum class UploadKind {
  PendingCrash,  // the crash report of an earlier run
  Events,        // the oldest `carried` events of the buffer
  SwitchOff,     // what was buffered when analytics was switched off, "analytics_off" last
};

struct UploadUnderWay {
  Upload upload;
  UploadKind kind = UploadKind::Events;
  std::size_t carried = 0;
  // The events it carries moved to the switch-off batch when analytics was switched off.
  bool carried_to_switch_off = false;
};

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
  // The first run's statistics choice is not made yet: nothing leaves, not even a crash report.
  bool held = false;
  // At most one request at a time; the buffer's events stay in `events` until it was taken.
  std::optional<UploadUnderWay> upload;
  // Events owed one upload attempt since analytics was switched off, sent once the request
  // under way has ended.
  std::vector<Event> switch_off_batch;
  std::function<bool()> still_enabled;  // whether analytics is still on, asked before uploads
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

// One POST of an upload body; true on a 2xx answer.
bool post_events(const extract::HttpClient* client, const std::string& url,
                 const std::string& body) {
  if (!client) return false;
  const auto reply = client->post(url, "application/json", body);
  return reply && reply->status >= 200 && reply->status <= 299;
}

// Analytics switched off elsewhere (another copy of the program saved the choice, or an
// administrator's opt-out appeared): this copy stops as a start with analytics off would. The
// upload under way, if any, can no longer be held back.
bool still_enabled(TelemetryState& state) {
  if (!state.enabled) return false;
  if (!state.still_enabled || state.still_enabled()) return true;
  state.enabled = false;
  state.events.clear();
  remove_file(state.queue_path);
  remove_file(state.crash_path);
  return false;
}

// Starts one upload attempt of the whole buffer (nothing when it is empty or analytics is off).
// The events stay buffered until the answer came: `settle_upload` removes what was taken.
void flush_events(TelemetryState& state) {
  if (state.events.empty() || !state.enabled || state.held || state.upload) return;
  if (!still_enabled(state)) return;
  const extract::HttpClient* client = state.client ? &*state.client : nullptr;
  std::string body =
      telemetry_upload_body(state.app, state.events, state.install_id, state.version);
  state.upload = UploadUnderWay{
      Upload::start([client, url = state.telemetry_url, body = std::move(body)] {
        return post_events(client, url, body);
      }),
      UploadKind::Events, state.events.size()};
}

// The one attempt owed to what was buffered when analytics was switched off; its answer
// changes nothing.
void flush_switch_off_batch(TelemetryState& state) {
  if (state.switch_off_batch.empty() || state.upload) return;
  const extract::HttpClient* client = state.client ? &*state.client : nullptr;
  std::string body =
      telemetry_upload_body(state.app, state.switch_off_batch, state.install_id, state.version);
  state.switch_off_batch.clear();
  state.upload = UploadUnderWay{
      Upload::start([client, url = state.telemetry_url, body = std::move(body)] {
        return post_events(client, url, body);
      }),
      UploadKind::SwitchOff, 0};
}

// Waits for the upload under way to end and applies its answer: taken events leave their list;
// after a failure only the newest 500 buffered events are kept.
void settle_upload(TelemetryState& state) {
  if (!state.upload) return;
  UploadUnderWay upload = std::move(*state.upload);
  state.upload.reset();
  const bool taken = upload.upload.wait();
  if (upload.kind != UploadKind::Events) return;
  std::vector<Event>& list =
      upload.carried_to_switch_off ? state.switch_off_batch : state.events;
  if (taken) {
    list.erase(list.begin(),
               list.begin() + static_cast<std::ptrdiff_t>(std::min(upload.carried, list.size())));
  } else if (!upload.carried_to_switch_off) {
    keep_newest(state.events, kMaxBufferedEvents);
  }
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

// Replaces the queue file with the newest 500 buffered events (what a failed upload would
// leave), or removes it when nothing is left to keep.
void write_queue(const TelemetryState& state) {
  if (state.events.empty()) {
    remove_file(state.queue_path);
    return;
  }
  std::vector<Event> kept = state.events;
  keep_newest(kept, kMaxBufferedEvents);
  if (!state.queue_path.parent_path().empty())
    (void)platform::create_private_folders(state.queue_path.parent_path());
  (void)platform::write_file_replacing(state.queue_path, queue_text(kept), platform::AtLink::Replace,
                                       platform::Readers::OwnerOnly);
}

// SetEnabled{false}: the files go first, before any request; what was buffered, with
// "analytics_off" at its end, is owed one upload, sent once the request under way has ended.
// Unless the user never let anything leave (the first run's choice not made yet), or statistics
// were already off by another rule than this switch: then nothing more leaves.
void switch_off(TelemetryState& state, LastUpload last_upload) {
  if (state.enabled && !state.held && last_upload == LastUpload::Send) {
    state.events.push_back(new_event(state.launch_id, state.started, "analytics_off"));
    if (state.upload && state.upload->kind == UploadKind::Events &&
        !state.upload->carried_to_switch_off)
      state.upload->carried_to_switch_off = true;  // its events now lead the switch-off batch
    state.switch_off_batch.insert(state.switch_off_batch.end(),
                                  std::make_move_iterator(state.events.begin()),
                                  std::make_move_iterator(state.events.end()));
  }
  state.enabled = false;
  state.held = false;
  state.events.clear();
  remove_file(state.queue_path);
  remove_file(state.crash_path);
}

// The upload of the crash report an earlier run left, once per start.
void start_crash_upload(TelemetryState& state, const std::string& base) {
  CrashUpload crash{state.client ? &*state.client : nullptr, base + "/api/crash", state.app,
                    state.install_id, state.version, state.crash_path};
  state.upload = UploadUnderWay{Upload::start([crash = std::move(crash)] {
                                  upload_pending_crash(crash);
                                  return true;
                                }),
                                UploadKind::PendingCrash, 0};
}

// The end of the run. The unsent events go to disk first, whatever request is under way: the
// program ends a moment after sending Shutdown, and an upload can take far longer than that.
// Then the request under way ends, and the last upload is tried.
void finish(TelemetryState& state) {
  if (still_enabled(state)) {
    Event close = new_event(state.launch_id, state.started, "app_close");
    const auto now = Clock::now();
    close.d = now > state.started
                  ? std::chrono::duration<double, std::milli>(now - state.started).count()
                  : 0.0;
    state.events.push_back(std::move(close));
    write_queue(state);
  }
  if (state.upload) {
    const bool carried_events = state.upload->kind == UploadKind::Events;
    settle_upload(state);
    if (state.enabled && carried_events) write_queue(state);  // what it took is off the list
  }
  flush_switch_off_batch(state);
  settle_upload(state);
  if (!state.enabled) return;
  flush_events(state);
  settle_upload(state);
  write_queue(state);
}

// Only the user may read what this thread keeps: files made by an older version, readable to
// all, are closed at every start.
void restrict_telemetry_files(const std::filesystem::path& telemetry_dir) {
  // The working folder, when no config folder is known, is not ours to close.
  if (!telemetry_dir.empty()) (void)platform::restrict_to_owner(telemetry_dir);
  for (const std::string_view name : {kInstallIdFile, kQueueFile, kCrashFile})
    (void)platform::restrict_to_owner(telemetry_dir / name);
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
  if (!telemetry_dir.empty()) (void)platform::create_private_folders(telemetry_dir);
  (void)platform::write_file_replacing(path, id, platform::AtLink::Replace,
                                       platform::Readers::OwnerOnly);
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
  if (auto client = extract::HttpClient::create(start.limits.request_timeout,
                                                 extract::Proxy::FromEnvironment))
    state.client.emplace(std::move(*client));
  const std::string base = api_base_url();
  state.telemetry_url = base + "/api/telemetry";
  state.version = start.version;
  restrict_telemetry_files(start.telemetry_dir);
  state.install_id = load_install_id(start.telemetry_dir);
  state.queue_path = start.telemetry_dir / kQueueFile;
  state.crash_path = start.telemetry_dir / kCrashFile;
  state.launch_id = start.launch_id;
  state.started = start.started;
  state.app = start.app;
  state.enabled = start.enabled;
  state.held = start.held;
  state.still_enabled = std::move(start.still_enabled);

  if (state.enabled) {
    load_queue(state);
    if (!state.held) start_crash_upload(state, base);
  } else {
    // A report written before the opt-out must not leave at the first start after it is lifted:
    // an opt-out in force at start deletes the report, as switching off while running does.
    remove_file(state.crash_path);
  }
  remove_file(state.queue_path);
  auto last_upload = Clock::now();

  for (;;) {
    // While a request is under way the thread looks every few milliseconds whether it ended,
    // taking messages meanwhile.
    const bool uploading = state.upload.has_value();
    std::optional<TelemetryMessage> message =
        receiver.receive_for(uploading ? kUploadCheck : start.limits.receive_wait);
    if (!message && receiver.disconnected()) break;
    if (state.upload && state.upload->upload.finished()) {
      const bool carried_events = state.upload->kind == UploadKind::Events;
      settle_upload(state);
      if (carried_events) last_upload = Clock::now();
    }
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
          switch_off(state, set->last_upload);
        }
      } else if (std::holds_alternative<ChoiceMade>(*message)) {
        if (state.held) {
          state.held = false;
          // Nothing was sent while held, so no request is under way.
          if (state.enabled && !state.upload) start_crash_upload(state, base);
        }
      } else {
        break;  // Shutdown
      }
    }
    if (state.upload) continue;
    if (!state.switch_off_batch.empty()) {
      flush_switch_off_batch(state);
      continue;
    }
    // A request that just ended is retried at the next message or full wait, not at once.
    if (uploading && !message) continue;
    const auto now = Clock::now();
    if (state.events.size() >= kUploadBatchSize ||
        (!state.events.empty() && now - last_upload >= start.limits.batch_period))
      flush_events(state);
  }
  finish(state);
}

}  // namespace varnel::telemetry
