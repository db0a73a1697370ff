#include "telemetry/crash.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "extract/http_client.h"
#include "platform/crash_signals.h"
#include "platform/fixed_text.h"
#include "platform/paths.h"
#include "platform/read_file.h"
#include "telemetry/json_text.h"
#include "telemetry/policy.h"
#include "varnel-core/text.h"

namespace varnel::telemetry {

namespace {

constexpr std::string_view kCrashFile = "crash-pending.json";
constexpr std::string_view kUnknownLocation = "unknown:0:0";
constexpr std::string_view kNoTextMessage = "the failure carried no message text";

// ---- Text work on fixed buffers: nothing here allocates, so the hook can run it anywhere. ----

using platform::FixedText;

void replace_all(std::string_view in, std::string_view needle, std::string_view replacement,
                 FixedText& out) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    if (!needle.empty() && in.substr(pos, needle.size()) == needle) {
      out.put(replacement);
      pos += needle.size();
    } else {
      out.put(in[pos++]);
    }
  }
}

// One replacement of the user scrub, in the order they apply.
struct Replacement {
  std::string_view needle;
  std::string_view with;
};

// The replacements of the user scrub with the storage their texts need.
struct UserScrub {
  static constexpr std::size_t kMax = 8;
  char storage[kMax][512] = {};
  Replacement steps[kMax];
  std::size_t count = 0;

  void add(std::string_view needle, std::string_view with) {
    if (count == kMax || needle.size() >= sizeof storage[0]) return;
    std::memcpy(storage[count], needle.data(), needle.size());
    steps[count] = {std::string_view(storage[count], needle.size()), with};
    ++count;
  }

  void prepare(const ScrubTexts& texts) {
    count = 0;
    for (const auto& profile : {texts.user_profile, texts.home}) {
      if (!profile || profile->size() < 4 || !is_valid_utf8(*profile)) continue;
      add(*profile, "~");
      std::string slashed = *profile;
      for (char& c : slashed)
        if (c == '\\') c = '/';
      add(slashed, "~");
    }
    for (const auto& name : {texts.user_name, texts.user}) {
      if (!name || name->size() < 3 || !is_valid_utf8(*name)) continue;
      add("\\" + *name + "\\", "\\~\\");
      add("/" + *name + "/", "/~/");
    }
  }
};

// Runs the user scrub from `in` through the two work buffers; the result is in one of them.
std::string_view apply_user_scrub(std::string_view in, const UserScrub& scrub, FixedText& a,
                                  FixedText& b) {
  std::string_view current = in;
  FixedText* target = &a;
  for (std::size_t i = 0; i < scrub.count; ++i) {
    target->length = 0;
    replace_all(current, scrub.steps[i].needle, scrub.steps[i].with, *target);
    current = target->view();
    target = target == &a ? &b : &a;
  }
  return current;
}

bool is_path_terminator(char c) {
  switch (c) {
    case '"': case '\'': case '`': case '(': case ')': case '[': case ']': case '<': case '>':
    case '{': case '}': case ',': case ';': case '|': case ':': case '\n': case '\r':
    case '\0':
      return true;
    default:
      return false;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_name_char(char c) { return !is_path_terminator(c) && !is_blank(c) && c != '/' && c != '\\'; }

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the absolute-path root at `pos` ("/", "~/", "~\", "C:\", "C:/"), or 0.
std::size_t path_root_at(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  if (c == '/') {  // "//host/x" and "file:///x" too
    std::size_t length = 1;
    while (pos + length < text.size() && text[pos + length] == '/') ++length;
    return length;
  }
  if (c == '~' && pos + 1 < text.size() && (text[pos + 1] == '/' || text[pos + 1] == '\\'))
    return 2;
  if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && pos + 2 < text.size() &&
      text[pos + 1] == ':' && (text[pos + 2] == '\\' || text[pos + 2] == '/'))
    return 3;
  return 0;
}

// The extension of the path's last name (".pdf"), when it has a short alphanumeric one.
std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 == 0 ||
      name.size() - dot - 1 > 8)
    return {};
  for (const char c : name.substr(dot + 1))
    if (!is_alnum(c)) return {};
  return name.substr(dot);
}

// A word that still belongs to a path when it follows one after a blank.
bool looks_like_path_part(std::string_view word) {
  return word.find_first_of("/\\") != std::string_view::npos || !extension_of(word).empty();
}

void scrub_paths_into(std::string_view in, FixedText& out) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    const bool at_boundary = pos == 0 || is_blank(in[pos - 1]) ||
                             (is_path_terminator(in[pos - 1]) && in[pos - 1] != '\0') ||
                             in[pos - 1] == '=';
    const std::size_t root = at_boundary ? path_root_at(in, pos) : 0;
    if (root == 0 || pos + root >= in.size() || !is_name_char(in[pos + root])) {
      out.put(in[pos++]);
      continue;
    }
    std::size_t end = pos + root;
    while (end < in.size() && !is_path_terminator(in[end]) && !is_blank(in[end])) ++end;
    // Blanks inside the path: take the words up to the line's next terminator and keep the path
    // going to the last one that still looks like part of a path.
    std::size_t scan = end;
    while (scan < in.size() && is_blank(in[scan])) {
      while (scan < in.size() && is_blank(in[scan])) ++scan;
      const std::size_t word_start = scan;
      while (scan < in.size() && !is_path_terminator(in[scan]) && !is_blank(in[scan])) ++scan;
      if (scan > word_start && looks_like_path_part(in.substr(word_start, scan - word_start)))
        end = scan;
    }
    out.put("<path>");
    out.put(extension_of(in.substr(pos, end - pos)));
    pos = end;
  }
}


// Copies `text` with every invalid UTF-8 sequence replaced by U+FFFD, so the report stays JSON.
void put_valid_utf8(std::string_view text, FixedText& out) {
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint point = decode_utf8_at(text, pos);
    if (point.value == 0xFFFD && point.length == 1) out.put("\xEF\xBF\xBD");
    else out.put(text.substr(pos, point.length));
    pos += point.length;
  }
}

void put_report_json(FixedText& out, std::string_view message, std::string_view location,
                     std::string_view thread, std::string_view backtrace) {
  out.put("{\"message\":");
  write_json_string(out, message);
  out.put(",\"location\":");
  write_json_string(out, location);
  out.put(",\"thread\":");
  write_json_string(out, thread);
  out.put(",\"backtrace\":");
  write_json_string(out, backtrace);
  out.put('}');
}

// ---- What the hook prepared and the buffers it writes into. ----

constexpr std::size_t kRawBytes = 16 * 1024;
constexpr std::size_t kWorkBytes = 64 * 1024;

struct CrashState {
  std::once_flag dir_once;
  std::atomic<bool> dir_set{false};
  char folder[4096] = {};
  char path[4200] = {};
  UserScrub user_scrub;
  char main_name[16] = {};  // the name every thread inherits unless it sets its own
  // 0: no report yet in this process; 1: a thread is writing one; 2: done.
  std::atomic<int> stage{0};
  char raw[kRawBytes];
  char work_a[kWorkBytes];
  char work_b[kWorkBytes];
  char message[kWorkBytes];
  char backtrace[kWorkBytes];
  char json[6 * kWorkBytes];
};

CrashState& state() {
  static CrashState* const s = new CrashState();  // never destroyed: a crash may come at exit
  return *s;
}

// Scrubs `text` (user folder and name, then every absolute path) into `target` and cuts it.
std::string_view scrub_into(std::string_view text, FixedText& target, std::size_t limit) {
  CrashState& s = state();
  FixedText a{s.work_a, kWorkBytes}, b{s.work_b, kWorkBytes};
  const std::string_view user_scrubbed = apply_user_scrub(text, s.user_scrub, a, b);
  // The result lives in a or b; the path scrub writes into the target.
  target.length = 0;
  scrub_paths_into(user_scrubbed, target);
  return truncate_utf8(target.view(), limit);
}

void write_report(std::string_view message_text, std::string_view location) {
  CrashState& s = state();
  if (!analytics_enabled() || !s.dir_set.load()) return;
  int expected = 0;
  if (!s.stage.compare_exchange_strong(expected, 1)) {
    // Another thread is writing its report: let it finish before this one goes on to end the
    // process, so the file is whole.
    for (int waited = 0; s.stage.load() == 1 && waited < 5000; waited += 10)
      platform::sleep_milliseconds(10);
    return;
  }
  if (!platform::path_taken(s.path)) {
    FixedText raw{s.raw, kRawBytes};
    put_valid_utf8(message_text, raw);
    FixedText message_out{s.message, kWorkBytes};
    const std::string_view message = scrub_into(raw.view(), message_out, kMaxCrashMessageBytes);

    char name[16];
    platform::current_thread_name(name);
    std::string_view thread = name;
    if (platform::on_main_thread()) {
      if (thread.empty() || thread == s.main_name) thread = "main";
    } else if (thread.empty() || thread == s.main_name) {
      thread = "unnamed";
    }

    raw.length = platform::render_backtrace(s.raw, kRawBytes);
    FixedText backtrace_out{s.backtrace, kWorkBytes};
    const std::string_view backtrace =
        scrub_into(raw.view(), backtrace_out, kMaxCrashBacktraceBytes);

    FixedText json{s.json, sizeof s.json};
    put_report_json(json, message, location, thread, backtrace);
    if (json.length < json.capacity)
      platform::write_new_file(s.folder, s.path, json.data, json.length);
  }
  s.stage.store(2);
}

std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  // The message of the exception being thrown, when there is one and it is text. Reading it
  // allocates nothing new: what() points into the exception.
  const char* message = nullptr;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      message = error.what();
    } catch (...) {
    }
  }
  write_report(message ? std::string_view(message) : kNoTextMessage, kUnknownLocation);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void on_fatal_signal(int signal_number) {
  // "fatal signal SIGSEGV" without allocating.
  char message[64] = "fatal signal ";
  std::strncat(message, platform::fatal_signal_name(signal_number), sizeof message - 14);
  write_report(message, kUnknownLocation);
}

// The hook writes at most 6 x 64 KiB of JSON; a larger file, a FIFO or a device at the path is
// no report of ours and reads as unreadable, at once.
constexpr std::uint64_t kMaxCrashFileBytes = 1 << 20;

std::string read_file_text(const std::filesystem::path& path, bool& readable) {
  auto text = platform::read_bounded_file(path, kMaxCrashFileBytes);
  readable = text.has_value();
  return text ? std::move(*text) : std::string();
}

}  // namespace

std::string_view truncate_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

void set_crash_dir(const std::filesystem::path& telemetry_dir) {
  CrashState& s = state();
  std::call_once(s.dir_once, [&] {
    const std::string folder = telemetry_dir.string();
    const std::string path = (telemetry_dir / kCrashFile).string();
    if (folder.size() >= sizeof s.folder || path.size() >= sizeof s.path) return;
    std::memcpy(s.folder, folder.c_str(), folder.size() + 1);
    std::memcpy(s.path, path.c_str(), path.size() + 1);
    s.dir_set.store(true);
  });
}

ScrubTexts scrub_texts_from_environment() {
  return ScrubTexts{platform::environment_variable("USERPROFILE"),
                    platform::environment_variable("HOME"),
                    platform::environment_variable("USERNAME"),
                    platform::environment_variable("USER")};
}

void install_crash_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    CrashState& s = state();
    s.user_scrub.prepare(scrub_texts_from_environment());
    platform::current_thread_name(s.main_name);
    platform::prepare_backtrace();
    platform::use_alternate_signal_stack();
    g_previous_terminate = std::set_terminate(on_terminate);
    platform::install_fatal_signal_hook(on_fatal_signal);
  });
}

void capture_crash(std::string_view message, std::string_view location) {
  write_report(message, location);
}

std::string scrub_user_paths(std::string_view text, const ScrubTexts& texts) {
  auto scrub = std::make_unique<UserScrub>();
  scrub->prepare(texts);
  std::string a(text.size() + 16, '\0'), b(text.size() + 16, '\0');
  FixedText out_a{a.data(), a.size()}, out_b{b.data(), b.size()};
  return std::string(apply_user_scrub(text, *scrub, out_a, out_b));
}

std::string scrub_absolute_paths(std::string_view text) {
  std::string buffer(3 * text.size() + 16, '\0');
  FixedText out{buffer.data(), buffer.size()};
  scrub_paths_into(text, out);
  buffer.resize(out.length);
  return buffer;
}

std::string crash_report_json(const CrashReport& report) {
  std::string buffer(6 * (report.message.size() + report.location.size() + report.thread.size() +
                          report.backtrace.size()) + 64,
                     '\0');
  FixedText out{buffer.data(), buffer.size()};
  put_report_json(out, report.message, report.location, report.thread, report.backtrace);
  buffer.resize(out.length);
  return buffer;
}

std::optional<CrashReport> parse_crash_report(std::string_view text) {
  static const std::set<std::string, std::less<>> kKeys = {"message", "location", "thread",
                                                           "backtrace"};
  auto members = read_flat_object(text, kKeys);
  if (!members) return std::nullopt;
  auto text_of = [&](const char* key) -> const std::string* {
    auto it = members->find(key);
    if (it == members->end() || !std::holds_alternative<std::string>(it->second)) return nullptr;
    return &std::get<std::string>(it->second);
  };
  const std::string* message = text_of("message");
  const std::string* location = text_of("location");
  const std::string* thread = text_of("thread");
  const std::string* backtrace = text_of("backtrace");
  if (!message || !location || !thread || !backtrace) return std::nullopt;
  return CrashReport{*message, *location, *thread, *backtrace};
}

std::string crash_upload_body(const CrashReport& report, std::string_view app,
                              std::string_view install_id, std::string_view version) {
  std::string body = "{\"app\":";
  append_json_string(body, app);
  body += ",\"backtrace\":";
  append_json_string(body, report.backtrace);
  body += ",\"installId\":";
  append_json_string(body, install_id);
  body += ",\"location\":";
  append_json_string(body, report.location);
  body += ",\"message\":";
  append_json_string(body, report.message);
  body += ",\"os\":\"linux\",\"thread\":";
  append_json_string(body, report.thread);
  body += ",\"version\":";
  append_json_string(body, version);
  body += '}';
  return body;
}

void upload_pending_crash(const CrashUpload& upload) {
  bool readable = false;
  const std::string text = read_file_text(upload.crash_path, readable);
  if (!readable || !is_valid_utf8(text)) return;  // a file there stays
  std::error_code ignored;
  const auto report = parse_crash_report(text);
  if (!report) {
    std::filesystem::remove(upload.crash_path, ignored);
    return;
  }
  if (!upload.client) return;
  const auto reply =
      upload.client->post(upload.crash_url, "application/json",
                          crash_upload_body(*report, upload.app, upload.install_id, upload.version));
  // Any status means the service saw the report; a 2xx whose body broke off was an answer too.
  if (reply || reply.error().stage == extract::HttpStage::Body)
    std::filesystem::remove(upload.crash_path, ignored);
}

}  // namespace varnel::telemetry
