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

// ---- The path scrub. ----
//
// A document's name cannot be told apart from the words around it once it holds blanks, commas,
// dashes or quotes ("could not open /home/a/Jones, Mary - statement March.pdf"), so the scrub
// errs towards taking too much. A line is cut into clauses at each ": " (the usual seam between
// what failed, on what, and why); then
//   - quoted or bracketed text that holds a path or a file name goes whole, up to the line's last
//     matching closer ('Jane Doe statement.pdf', [/a/x.pdf], "/tmp/a b/c");
//   - a path that starts with a root ("/", "~/", "./", "../", "C:\", "file:///...") runs to the
//     end of its clause;
//   - a file name without a root ("Jane Doe statement.pdf", "Documents/a b.pdf") takes its whole
//     clause, from the clause's start: its first words cannot be told from the ones before it.
// Each becomes "<path>" with the extension of the last file name in it, and nothing else of it is
// kept. Sentence marks and a line and column ("main.cpp:12:3") after a path stay.
//
// Linear in the text and allocation-free: it may run inside a signal handler.

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_letter(c); }
bool is_slash(char c) { return c == '/' || c == '\\'; }

// Characters after which a path or a name may begin.
bool is_boundary_char(char c) {
  switch (c) {
    case ' ': case '\t': case '"': case '\'': case '`': case '(': case '[': case '{': case '<':
    case ',': case ';': case ':': case '=': case '|':
      return true;
    default:
      return false;
  }
}

bool at_boundary(std::string_view line, std::size_t pos) {
  return pos == 0 || is_boundary_char(line[pos - 1]);
}

// The closing character of an opening quote or bracket; 0 for any other character.
char closer_of(char c) {
  switch (c) {
    case '"': return '"';
    case '\'': return '\'';
    case '`': return '`';
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return 0;
  }
}

// Sentence marks and closers that may follow a path without belonging to it.
bool is_trailing_mark(char c) {
  return std::string_view(".,;:!?)]}>\"'`").find(c) != std::string_view::npos;
}

// A character that can start a name after a root ("a" in "/a" and "." in "~/.config", not the
// blank in "a / b").
bool is_name_start(char c) {
  return !is_blank(c) && !is_slash(c) && !is_boundary_char(c) && c != '\0' &&
         std::string_view(")]}>!?").find(c) == std::string_view::npos;
}

// The length of the path root at `pos` ("/", "//", "///", "~/", "./", "../", "C:\", "C:/"), 0
// when there is none.
std::size_t path_root_at(std::string_view text, std::size_t pos) {
  auto slash_at = [&](std::size_t at) { return at < text.size() && is_slash(text[at]); };
  const char c = text[pos];
  if (c == '/') {  // "//host/x" and "file:///x" too
    std::size_t length = 1;
    while (pos + length < text.size() && text[pos + length] == '/') ++length;
    return length;
  }
  if (c == '~' && slash_at(pos + 1)) return 2;
  if (c == '.' && slash_at(pos + 1)) return 2;
  if (c == '.' && pos + 1 < text.size() && text[pos + 1] == '.' && slash_at(pos + 2)) return 3;
  if (is_letter(c) && pos + 1 < text.size() && text[pos + 1] == ':' && slash_at(pos + 2)) return 3;
  return 0;
}

bool rooted_path_at(std::string_view line, std::size_t pos) {
  if (!at_boundary(line, pos)) return false;
  const std::size_t root = path_root_at(line, pos);
  return root > 0 && pos + root < line.size() && is_name_start(line[pos + root]);
}

// A word without the quotes and brackets around it, the sentence marks after it and a line and
// column ("main.cpp:12:3").
std::string_view trim_word(std::string_view word) {
  while (!word.empty() && closer_of(word.front()) != 0) word.remove_prefix(1);
  for (;;) {
    const std::size_t before = word.size();
    while (!word.empty() && is_trailing_mark(word.back())) word.remove_suffix(1);
    std::size_t digits = 0;
    while (digits < word.size() && is_digit(word[word.size() - 1 - digits])) ++digits;
    if (digits > 0 && digits < word.size() && word[word.size() - 1 - digits] == ':')
      word.remove_suffix(digits + 1);
    if (word.size() == before) return word;
  }
}

// The extension of the word's last name (".pdf"), when it has one that looks like a file's: one
// to eight letters and digits, the first a letter. "0.12.0", "libc.so.6+0x1" and ".txt" have none.
std::string_view extension_of(std::string_view word) {
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (is_slash(word[i])) name_start = i + 1;
  const std::string_view name = word.substr(name_start);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > 8 || !is_letter(extension[0])) return {};
  for (const char c : extension)
    if (!is_alnum(c)) return {};
  return name.substr(dot);
}

// The extension of the last file name among the words of `text`.
std::string_view last_extension(std::string_view text) {
  std::string_view found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_blank(text[pos])) ++pos;
    if (const auto extension = extension_of(trim_word(text.substr(start, pos - start)));
        !extension.empty())
      found = extension;
  }
  return found;
}

// Where a path that runs to `end` really ends: before the blanks, sentence marks, closers and
// line and column numbers at its end (never before `start` + 1).
std::size_t path_end(std::string_view line, std::size_t start, std::size_t end) {
  for (;;) {
    const std::size_t before = end;
    while (end > start + 1 && (is_blank(line[end - 1]) || is_trailing_mark(line[end - 1]))) --end;
    std::size_t digits = 0;
    while (end - digits > start + 1 && is_digit(line[end - 1 - digits])) ++digits;
    if (digits > 0 && end - digits - 1 > start && line[end - 1 - digits] == ':')
      end -= digits + 1;
    if (end == before) return end;
  }
}

enum Mark : unsigned char { kNoMark = 0, kRootMark = 1, kNameMark = 2 };

// Where paths and names start in a line, and the last place of each closer in it.
class LineScan {
 public:
  LineScan(std::string_view line, unsigned char* marks) : line_(line), marks_(marks) {
    for (std::size_t i = 0; i < line.size(); ++i)
      marks_[i] = rooted_path_at(line, i) ? kRootMark : kNoMark;
    // A word with a file name's extension starts a name, unless a rooted path in it starts
    // there already ("file=/etc/x.conf").
    std::size_t pos = 0;
    while (pos < line.size()) {
      while (pos < line.size() && is_blank(line[pos])) ++pos;
      const std::size_t start = pos;
      bool rooted = false;
      for (; pos < line.size() && !is_blank(line[pos]); ++pos)
        if (marks_[pos] != kNoMark) rooted = true;
      std::size_t name = start;
      while (name < pos && closer_of(line[name]) != 0) ++name;
      if (!rooted && name < pos &&
          !extension_of(trim_word(line.substr(start, pos - start))).empty())
        marks_[name] = kNameMark;
    }
    for (std::size_t i = line.size(); i-- > 0;)
      for (std::size_t k = 0; k < sizeof kClosers - 1; ++k)
        if (line[i] == kClosers[k] && last_closer_[k] == npos) last_closer_[k] = i;
  }

  Mark mark(std::size_t pos) const { return static_cast<Mark>(marks_[pos]); }

  // The first mark at or after `pos`, or the line's length. Asked with positions that never go
  // back, so a line costs one pass.
  std::size_t next_mark(std::size_t pos) {
    if (pos >= line_.size()) return line_.size();
    if (pos >= cached_from_ && pos <= cached_at_) return cached_at_;
    cached_from_ = pos;
    cached_at_ = pos;
    while (cached_at_ < line_.size() && marks_[cached_at_] == kNoMark) ++cached_at_;
    return cached_at_;
  }

  // The closer of the quote or bracket that opens at `pos`: the line's last matching one after
  // it (names hold quotes and brackets of their own). npos when `pos` opens nothing.
  std::size_t span_end(std::size_t pos) const {
    if (!at_boundary(line_, pos)) return npos;
    const char closer = closer_of(line_[pos]);
    if (closer == 0) return npos;
    const std::size_t last = last_closer_[std::string_view(kClosers).find(closer)];
    return last != npos && last > pos ? last : npos;
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;
  static constexpr char kClosers[] = "\"'`)]}>";
  std::string_view line_;
  unsigned char* marks_;
  std::size_t last_closer_[sizeof kClosers - 1] = {npos, npos, npos, npos, npos, npos, npos};
  std::size_t cached_from_ = 1;
  std::size_t cached_at_ = 0;
};

// The end of the clause that starts at `pos`: its ": ", outside quotes and brackets, or the
// line's end.
std::size_t clause_end(std::string_view line, const LineScan& scan, std::size_t pos) {
  while (pos < line.size()) {
    if (const std::size_t close = scan.span_end(pos); close != std::string_view::npos) {
      pos = close + 1;
      continue;
    }
    if (line[pos] == ':' && pos + 1 < line.size() && is_blank(line[pos + 1])) return pos;
    ++pos;
  }
  return line.size();
}

void put_path(std::string_view path, FixedText& out) {
  out.put("<path>");
  out.put(last_extension(path));
}

void scrub_clause(std::string_view line, LineScan& scan, std::size_t begin, std::size_t end,
                  FixedText& out) {
  std::size_t kept = begin;  // what lies from here to `pos` is put as it is
  std::size_t pos = begin;
  while (pos < end) {
    if (const std::size_t close = scan.span_end(pos); close != std::string_view::npos && close < end) {
      if (scan.next_mark(pos + 1) < close) {
        out.put(line.substr(kept, pos + 1 - kept));
        put_path(line.substr(pos + 1, close - pos - 1), out);
        out.put(line[close]);
        kept = pos = close + 1;
      } else {
        ++pos;  // the quoted text holds no path: look inside it like anywhere else
      }
      continue;
    }
    if (scan.mark(pos) == kNoMark) {
      ++pos;
      continue;
    }
    std::size_t start = pos;
    if (scan.mark(pos) == kNameMark) {
      start = kept;
      while (start < pos && is_blank(line[start])) ++start;
    }
    const std::size_t stop = path_end(line, start, end);
    out.put(line.substr(kept, start - kept));
    put_path(line.substr(start, stop - start), out);
    out.put(line.substr(stop, end - stop));
    return;
  }
  out.put(line.substr(kept, end - kept));
}

void scrub_line(std::string_view line, unsigned char* marks, FixedText& out) {
  LineScan scan(line, marks);
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t end = clause_end(line, scan, pos);
    scrub_clause(line, scan, pos, end, out);
    if (end < line.size()) out.put(line[end]);  // the ':' of ": "
    pos = end + 1;
  }
}

// `marks` has room for one byte per byte of `in`.
void scrub_paths_into(std::string_view in, unsigned char* marks, FixedText& out) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::size_t end = pos;
    while (end < in.size() && in[end] != '\n' && in[end] != '\r') ++end;
    scrub_line(in.substr(pos, end - pos), marks, out);
    if (end < in.size()) out.put(in[end]);
    pos = end + 1;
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
  unsigned char marks[kWorkBytes];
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
  scrub_paths_into(user_scrubbed, s.marks, target);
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

std::string scrub_paths(std::string_view text) {
  std::string buffer(3 * text.size() + 16, '\0');
  std::vector<unsigned char> marks(text.size());
  FixedText out{buffer.data(), buffer.size()};
  scrub_paths_into(text, marks.data(), out);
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
