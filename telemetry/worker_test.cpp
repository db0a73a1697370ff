#include "telemetry/worker.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "telemetry/api_base.h"
#include "telemetry/crash.h"
#include "telemetry/test_api_server.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/guarded_run.h"
#include "tests/support/temp_folder.h"
#include "varnel-core/text.h"

namespace varnel::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::ApiServer;
using testing::RecordedRequest;

constexpr std::string_view kLaunch = "3fa9c07d12e45b60";
constexpr std::string_view kInstallId = "0123456789abcdef0123";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Event numbered(int n) {
  return Event{"e" + std::to_string(n), std::nullopt, std::string(kLaunch),
               static_cast<std::uint64_t>(n)};
}

std::string upload_body(const std::vector<Event>& events) {
  return telemetry_upload_body("varnel", events, kInstallId, "0.12.0");
}

// The events of an upload body, read back through the queue-line reader.
std::vector<Event> events_of(const std::string& body) {
  const std::size_t start = body.find("\"events\":[") + 10;
  const std::size_t end = body.find("],\"installId\"");
  std::vector<Event> events;
  std::string_view list(body.data() + start, end - start);
  while (!list.empty()) {
    const std::size_t close = list.find('}');
    events.push_back(*parse_queue_line(list.substr(0, close + 1)));
    list.remove_prefix(std::min(list.size(), close + 2));
  }
  return events;
}

// A telemetry thread against `base_url`, in a fresh folder with a known installation id.
class Worker {
 public:
  Worker(const std::filesystem::path& dir, const std::string& base_url, bool enabled,
         TelemetryLimits limits = fast_limits()) {
    setenv("CORVALENT_API_BASE", base_url.c_str(), 1);  // no thread of ours reads it now
    auto channel = make_telemetry_channel(std::string(kLaunch));
    telemetry = channel.telemetry;
    TelemetryWorkerStart start{dir, "varnel", "0.12.0", enabled, std::string(kLaunch),
                               channel.telemetry.started, limits};
    thread_ = std::thread([receiver = std::move(channel.receiver), start]() mutable {
      telemetry_worker(std::move(receiver), start);
    });
  }
  ~Worker() { shut_down(); }

  static TelemetryLimits fast_limits() { return {20ms, 3600s, 30s}; }

  void send(TelemetryMessage message) { send_message(telemetry, std::move(message)); }
  void shut_down() {
    if (!thread_.joinable()) return;
    send(Shutdown{});
    thread_.join();
  }

  Telemetry telemetry;

 private:
  std::thread thread_;
};

class TelemetryWorker : public ::testing::Test {
 protected:
  void SetUp() override { write_text(dir() / "telemetry-id", " 0123456789ABCDEF0123\n"); }
  const std::filesystem::path& dir() const { return folder_.path(); }
  std::filesystem::path queue() const { return dir() / "telemetry-queue.jsonl"; }
  std::filesystem::path crash() const { return dir() / "crash-pending.json"; }

 private:
  testing::TempFolder folder_{"varnel-telemetry-"};
};

TEST_F(TelemetryWorker, UploadsTwentyEventsAtOnceWithTheExactBody) {
  ApiServer server;
  Worker worker(dir(), server.base_url(), true);
  std::vector<Event> sent;
  for (int n = 0; n < 19; ++n) {
    sent.push_back(numbered(n));
    worker.send(sent.back());
  }
  sent.push_back(Event{"batch_run", std::nan(""), std::string(kLaunch), 19});
  worker.send(sent.back());
  ASSERT_TRUE(server.wait_for_requests(1));
  const RecordedRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/telemetry");
  EXPECT_EQ(request.content_type, "application/json");
  EXPECT_EQ(request.body, upload_body(sent));
  EXPECT_NE(request.body.find(R"({"d":null,"e":"batch_run","s":"3fa9c07d12e45b60","t":19}])"),
            std::string::npos);
  // The id file was accepted as it was: upper-case digits in use lower-cased, file untouched.
  EXPECT_EQ(read_text(dir() / "telemetry-id"), " 0123456789ABCDEF0123\n");
}

TEST_F(TelemetryWorker, UploadsWhatGatheredOnceTheBatchPeriodPassed) {
  ApiServer server;
  Worker worker(dir(), server.base_url(), true, {20ms, 200ms, 30s});
  for (int n = 0; n < 3; ++n) worker.send(numbered(n));
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(server.requests()[0].body, upload_body({numbered(0), numbered(1), numbered(2)}));
}

TEST_F(TelemetryWorker, RetriesFailedUploadsKeepingTheNewest500) {
  std::string queue_text;
  for (int n = 0; n < 1000; ++n) queue_text += *event_queue_json(numbered(n)) + "\r\n";
  queue_text += "not json\n\n{\"d\":1}\n";
  write_text(queue(), queue_text);
  ApiServer server;
  server.answer(500);
  Worker worker(dir(), server.base_url(), true);
  ASSERT_TRUE(server.wait_for_requests(2));
  std::vector<Event> all, newest;
  for (int n = 0; n < 1000; ++n) (n >= 500 ? newest : all).push_back(numbered(n));
  all.insert(all.end(), newest.begin(), newest.end());
  EXPECT_EQ(server.requests()[0].body, upload_body(all));
  EXPECT_EQ(server.requests()[1].body, upload_body(newest));
  EXPECT_FALSE(std::filesystem::exists(queue()));  // loaded, then deleted

  server.answer(204);
  const std::size_t before = server.requests().size();
  ASSERT_TRUE(server.wait_for_requests(before + 1));
  worker.send(numbered(7000));
  worker.shut_down();
  // The accepted upload emptied the buffer: the last body holds only what came after it.
  const auto requests = server.requests();
  const auto last = events_of(requests.back().body);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().e, "app_close");
  EXPECT_LE(last.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(queue()));  // the last upload succeeded
}

TEST_F(TelemetryWorker, ShutdownWithoutAServerKeepsEveryEventForTheNextRun) {
  struct Case { const char* name; int mode; };
  // 0: nothing listens; 1: connections closed unanswered; 2: answered 500; 3: never answered.
  for (const Case c : {Case{"unreachable", 0}, Case{"closed", 1}, Case{"status 500", 2},
                       Case{"stalled", 3}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(queue());
    testing::ClosingServer closing;
    ApiServer server;
    if (c.mode == 2) server.answer(500);
    if (c.mode == 3) server.stall();
    const std::string base = c.mode == 0   ? testing::unreachable_base_url()
                             : c.mode == 1 ? closing.base_url()
                                           : server.base_url();
    {
      Worker worker(dir(), base, true, {20ms, 3600s, 500ms});
      for (int n = 0; n < 3; ++n) worker.send(numbered(n));
      track_value(worker.telemetry, "extract_run", 5320);
    }
    const auto lines = lines_of(read_text(queue()));
    ASSERT_EQ(lines.size(), 5u);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(lines[n], *event_queue_json(numbered(n)));
    EXPECT_TRUE(lines[3].starts_with(R"({"e":"extract_run","d":5320.0,"s":"3fa9c07d12e45b60","t":)"))
        << lines[3];
    const auto close = parse_queue_line(lines[4]);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->e, "app_close");
    EXPECT_GE(close->d.value_or(-1), 0.0);
    if (c.mode == 1) {
      EXPECT_GE(closing.closed(), 1);
    }
    if (c.mode >= 2) {
      EXPECT_EQ(server.requests().size(), 1u);
    }
  }

  // The next enabled run sends them first, then removes the file once they were taken.
  const auto kept = lines_of(read_text(queue()));
  ApiServer server;
  {
    Worker worker(dir(), server.base_url(), true);
    worker.send(numbered(9));
  }
  ASSERT_EQ(server.requests().size(), 1u);
  const auto events = events_of(server.requests()[0].body);
  ASSERT_EQ(events.size(), 7u);
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(events[i], parse_queue_line(kept[i]));
  EXPECT_EQ(events[5], numbered(9));
  EXPECT_EQ(events[6].e, "app_close");
  EXPECT_FALSE(std::filesystem::exists(queue()));
}

TEST_F(TelemetryWorker, WritesTheQueueBeforeTheLastUploadIsTried) {
  ApiServer server;
  server.stall();
  Worker worker(dir(), server.base_url(), true);
  worker.send(numbered(1));
  worker.send(Shutdown{});
  ASSERT_TRUE(server.wait_for_requests(1));
  // The upload hangs, and the program could end any moment now: the events are on disk.
  const auto lines = lines_of(read_text(queue()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], *event_queue_json(numbered(1)));
  EXPECT_TRUE(lines[1].starts_with(R"({"e":"app_close","d":)"));
  server.release();
  worker.shut_down();
  EXPECT_FALSE(std::filesystem::exists(queue()));
}

TEST_F(TelemetryWorker, SwitchingOffUploadsAnalyticsOffAndStops) {
  for (const int status : {200, 503}) {
    SCOPED_TRACE(status);
    ApiServer server;
    server.answer(status);
    Worker worker(dir(), server.base_url(), true);
    worker.send(numbered(1));
    worker.send(numbered(2));
    write_text(crash(), "{}");  // whether the start-up saw it or not, switching off removes it
    worker.send(SetEnabled{false});
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto request = server.requests().back();
    EXPECT_EQ(request.path, "/api/telemetry");
    const auto events = events_of(request.body);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].e, "analytics_off");
    EXPECT_EQ(events[2].s, kLaunch);
    EXPECT_EQ(events[2].d, std::nullopt);
    worker.send(numbered(3));
    worker.send(SetEnabled{false});  // already off: nothing more
    worker.shut_down();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(queue()));
    EXPECT_FALSE(std::filesystem::exists(crash()));
  }
}

// Waits (generously) until `condition` holds; false when it never did.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Requests that hang until the test lets them go; far longer than any wait of the test.
constexpr TelemetryLimits kSlowApiLimits{20ms, 3600s, 120s};

// Lets the hanging requests go when the test ends, also on a failure, before the worker joins.
struct ReleaseAtEnd {
  ApiServer& server;
  ~ReleaseAtEnd() { server.release(); }
};

TEST_F(TelemetryWorker, SwitchingOffDeletesTheFilesAtOnceWhileARequestHangs) {
  write_text(queue(), *event_queue_json(numbered(1)) + "\n");
  write_text(crash(), crash_report_json({"fatal signal SIGSEGV", "unknown:0:0", "main", "#0\n"}));
  ApiServer server;
  server.stall();
  Worker worker(dir(), server.base_url(), true, kSlowApiLimits);
  const ReleaseAtEnd release{server};
  ASSERT_TRUE(server.wait_for_requests(1));  // the crash report's upload hangs
  worker.send(numbered(2));
  worker.send(SetEnabled{false});
  // The user may quit any moment now, and the next start, with analytics off, never looks at
  // the files again.
  EXPECT_TRUE(eventually([&] {
    return !std::filesystem::exists(queue()) && !std::filesystem::exists(crash());
  }));
  EXPECT_EQ(server.requests().size(), 1u) << "nothing else is sent before the files are gone";

  server.release();
  worker.shut_down();
  // The one attempt owed to what was buffered, "analytics_off" last, came after the hung request.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/crash");
  const auto events = events_of(requests[1].body);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], numbered(1));
  EXPECT_EQ(events[1], numbered(2));
  EXPECT_EQ(events[2].e, "analytics_off");
  EXPECT_FALSE(std::filesystem::exists(queue()));
  EXPECT_FALSE(std::filesystem::exists(crash()));
}

TEST_F(TelemetryWorker, ShutdownWhileAnUploadHangsKeepsEveryUnsentEventOnDisk) {
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    std::filesystem::remove(queue());
    ApiServer server;
    server.stall();
    Worker worker(dir(), server.base_url(), true, kSlowApiLimits);
    const ReleaseAtEnd release{server};
    std::vector<Event> sent;
    for (int n = 0; n < 20; ++n) {
      sent.push_back(numbered(n));
      worker.send(sent.back());
    }
    ASSERT_TRUE(server.wait_for_requests(1));  // the batch of 20 hangs
    for (int n = 20; n < 22; ++n) {
      sent.push_back(numbered(n));
      worker.send(sent.back());
    }
    worker.send(Shutdown{});
    // The program ends a moment after Shutdown, the request still hanging: every event of the
    // run, "app_close" last, must be on disk by then.
    std::vector<std::string> lines;
    EXPECT_TRUE(eventually([&] {
      lines = lines_of(read_text(queue()));
      return lines.size() == 23;
    })) << lines.size() << " lines";
    ASSERT_EQ(lines.size(), 23u);
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(lines[i], *event_queue_json(sent[i]));
    EXPECT_EQ(parse_queue_line(lines[22])->e, "app_close");

    // Had the program lived on: what the hung request delivered leaves the file.
    server.answer(status);
    server.release();
    worker.shut_down();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(events_of(requests[0].body), std::vector<Event>(sent.begin(), sent.begin() + 20));
    const auto last = events_of(requests[1].body);
    if (status == 200) {
      ASSERT_EQ(last.size(), 3u);
      EXPECT_EQ(last[0], sent[20]);
      EXPECT_EQ(last[1], sent[21]);
      EXPECT_FALSE(std::filesystem::exists(queue()));
    } else {
      EXPECT_EQ(last.size(), 23u);
      EXPECT_EQ(lines_of(read_text(queue())).size(), 23u);
    }
    EXPECT_EQ(last.back().e, "app_close");
  }
}

// A crash report written before the opt-out goes with the queue: kept, it would leave at the
// first start after the opt-out is lifted.
TEST_F(TelemetryWorker, DisabledAtStartDeletesTheQueueAndTheCrashReportAndSendsNothing) {
  std::filesystem::remove(dir() / "telemetry-id");
  write_text(queue(), *event_queue_json(numbered(1)) + "\n");
  write_text(crash(), crash_report_json({"boom", "a.cpp:1:1", "main", "#0"}));
  ApiServer server;
  {
    Worker worker(dir(), server.base_url(), false);
    for (int n = 0; n < 25; ++n) worker.send(numbered(n));
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(queue()));
  EXPECT_FALSE(std::filesystem::exists(crash()));
  const std::string id = read_text(dir() / "telemetry-id");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// What the thread keeps is the user's alone: files it writes are 0600, and at start files and the
// folder that an older version left readable to all are closed (a queue and a report kept from a
// run that could not upload them included).
TEST_F(TelemetryWorker, KeepsItsFilesForTheUserAlone) {
  const mode_t saved = ::umask(022);
  const testing::TempFolder other;
  const auto fresh = other.path() / "config";
  // No answer: the queue and the crash report stay for the next start.
  const std::string nowhere = testing::unreachable_base_url();
  {
    Worker worker(fresh, nowhere, true);
    worker.send(numbered(1));
  }
  ASSERT_TRUE(std::filesystem::exists(fresh / "telemetry-queue.jsonl"));
  write_text(fresh / "crash-pending.json", crash_report_json({"boom", "a.cpp:1:1", "main", "#0"}));
  for (const char* name : {"telemetry-id", "telemetry-queue.jsonl"})
    EXPECT_EQ(mode_of(fresh / name), 0600u) << name;
  EXPECT_EQ(mode_of(fresh), 0700u);

  // As an older version left them.
  std::filesystem::permissions(fresh, std::filesystem::perms(0755));
  for (const char* name : {"telemetry-id", "telemetry-queue.jsonl", "crash-pending.json"})
    std::filesystem::permissions(fresh / name, std::filesystem::perms(0644));
  {
    Worker worker(fresh, nowhere, true);
    worker.send(numbered(2));
  }
  EXPECT_EQ(mode_of(fresh), 0700u);
  for (const char* name : {"telemetry-id", "telemetry-queue.jsonl", "crash-pending.json"})
    EXPECT_EQ(mode_of(fresh / name), 0600u) << name;
  ::umask(saved);
}

TEST_F(TelemetryWorker, SwitchingOnRecordsAnalyticsOnOnce) {
  ApiServer server;
  {
    Worker worker(dir(), server.base_url(), false);
    worker.send(numbered(1));  // dropped: still off
    worker.send(SetEnabled{true});
    worker.send(SetEnabled{true});
    worker.send(numbered(2));
  }
  ASSERT_EQ(server.requests().size(), 1u);
  const auto events = events_of(server.requests()[0].body);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].e, "analytics_on");
  EXPECT_EQ(events[1], numbered(2));
  EXPECT_EQ(events[2].e, "app_close");
}

TEST_F(TelemetryWorker, ReplacesAnUnacceptableInstallationId) {
  struct Case { std::string_view text; std::optional<std::string_view> kept; };
  const Case cases[] = {
      {" 0123456789ABCDEF\n", "0123456789abcdef"},
      {"0123456789abcdef0123456789abcdef0123", "0123456789abcdef0123456789abcdef0123"},
      {"0123456789abcde", std::nullopt},    // 15 digits
      {"0123456789abcdeg", std::nullopt},   // not hexadecimal
      {"01234567 89abcdef", std::nullopt},  // a blank inside
      {"0123456789abcde\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(dir() / "telemetry-id", c.text);
    const std::string id = load_install_id(dir());
    if (c.kept) {
      EXPECT_EQ(id, *c.kept);
      EXPECT_EQ(read_text(dir() / "telemetry-id"), c.text);
    } else {
      EXPECT_EQ(id.size(), 32u);
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(read_text(dir() / "telemetry-id"), id);
    }
  }
  const testing::TempFolder other;
  const auto fresh = other.path() / "new" / "folder";
  const std::string id = load_install_id(fresh);
  EXPECT_EQ(read_text(fresh / "telemetry-id"), id);
  EXPECT_NE(load_install_id(other.path()), id);
}

// A FIFO, a link to a device or an 8 GiB sparse file where one of the thread's files belongs
// reads as no file, at once: the thread starts, acts on analytics being switched off and ends.
// Each run is a guarded child, so a reader that blocked or read without end fails here instead
// of hanging the test.
TEST_F(TelemetryWorker, WhatIsNoFileReadsAsAbsentAndNeverHoldsTheThreadUp) {
  testing::TempFolder scratch;
  write_text(scratch.path() / "sparse", "");
  std::filesystem::resize_file(scratch.path() / "sparse", 8ull << 30);  // 8 GiB of holes
  // A private device node with the numbers of /dev/zero (root only), never the real one.
  const bool devices =
      mknod((scratch.path() / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  std::vector<std::string> kinds = {"fifo", "sparse"};
  if (devices) kinds.push_back("zero");
  for (const char* file : {"telemetry-id", "telemetry-queue.jsonl", "crash-pending.json"}) {
    for (const std::string& kind : kinds) {
      SCOPED_TRACE(std::string(file) + " as " + kind);
      for (const auto& path : {dir() / "telemetry-id", queue(), crash()})
        std::filesystem::remove(path);
      write_text(dir() / "telemetry-id", std::string(kInstallId));
      const auto at = dir() / file;
      std::filesystem::remove(at);
      if (kind == "fifo")
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
      else
        std::filesystem::create_symlink(scratch.path() / kind, at);
      const auto run = testing::run_guarded(
          [&] {
            {
              Worker worker(dir(), testing::unreachable_base_url(), true);
              worker.send(SetEnabled{false});
            }
            std::string seen = "ended";
            const auto id_file = std::filesystem::symlink_status(dir() / "telemetry-id");
            if (std::filesystem::is_regular_file(id_file)) {
              const std::string id(trim(read_text(dir() / "telemetry-id")));
              if (id.size() >= 16 && id.find_first_not_of("0123456789abcdefABCDEF") ==
                                         std::string::npos)
                seen += ", id file";
            } else if (std::filesystem::is_fifo(id_file)) {
              seen += ", id FIFO left";  // the writer replaces no FIFO: a new id for this run
            }
            if (!std::filesystem::exists(std::filesystem::symlink_status(queue())))
              seen += ", no queue";
            if (!std::filesystem::exists(std::filesystem::symlink_status(crash())))
              seen += ", no crash report";
            return seen;
          },
          std::chrono::seconds(10), 64);
      EXPECT_TRUE(run.finished) << run.failure;
      const bool id_fifo = file == std::string_view("telemetry-id") && kind == "fifo";
      EXPECT_EQ(run.text, id_fifo ? "ended, id FIFO left, no queue, no crash report"
                                  : "ended, id file, no queue, no crash report");
    }
  }
  EXPECT_EQ(std::filesystem::file_size(scratch.path() / "sparse"), 8ull << 30);
  if (!devices) GTEST_SKIP() << "device cases need root (mknod)";
}

TEST_F(TelemetryWorker, UploadsAPendingCrashReportOnce) {
  const CrashReport report{"fatal signal SIGSEGV", "unknown:0:0", "extract-worker",
                           "#0 0x1 in f+0x2 (varnel+0x3)\n"};
  write_text(crash(), crash_report_json(report));
  {  // No answer: the report stays for the next start.
    Worker worker(dir(), testing::unreachable_base_url(), true);
  }
  ASSERT_TRUE(std::filesystem::exists(crash()));
  ApiServer server;
  server.answer(500);  // any answer will do
  { Worker worker(dir(), server.base_url(), true); }
  { Worker worker(dir(), server.base_url(), true); }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);  // the report, then the two runs' "app_close"
  EXPECT_EQ(requests[0].path, "/api/crash");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"app":"varnel","backtrace":"#0 0x1 in f+0x2 (varnel+0x3)\n","installId":")" +
                std::string(kInstallId) +
                R"(","location":"unknown:0:0","message":"fatal signal SIGSEGV","os":"linux",)"
                R"("thread":"extract-worker","version":"0.12.0"})");
  EXPECT_EQ(requests[1].path, "/api/telemetry");
  EXPECT_FALSE(std::filesystem::exists(crash()));
}

TEST_F(TelemetryWorker, HandlesAnInvalidOrUnreadableCrashFile) {
  struct Case { std::string_view text; bool stays; };
  const Case cases[] = {
      {"{}", false},
      {R"({"message":"m","location":"l","thread":"t"})", false},
      {R"({"message":"m","location":"l","thread":"t","backtrace":"b","message":"m"})", false},
      {"\xff\xfe not text", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(crash(), c.text);
    ApiServer server;
    server.answer(200);
    { Worker worker(dir(), server.base_url(), true); }
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/api/crash");
    EXPECT_EQ(std::filesystem::exists(crash()), c.stays);
  }
}

TEST_F(TelemetryWorker, UploadsThroughTheProxyTheEnvironmentNames) {
  testing::ConnectProxy proxy;
  testing::ProxyEnvironment environment({{"http_proxy", proxy.url()}});
  ApiServer server;
  Worker worker(dir(), server.base_url(), true);
  for (int n = 0; n < 20; ++n) worker.send(numbered(n));
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(proxy.wait_for_tunnelled(1));
  const auto through = proxy.requests();
  ASSERT_EQ(through.size(), 1u);
  EXPECT_EQ(through[0].request_line,
            "CONNECT " + server.base_url().substr(std::string("http://").size()) + " HTTP/1.1");
  EXPECT_EQ(through[0].tunnelled_line, "POST /api/telemetry HTTP/1.1");
}

TEST(ApiBaseUrl, TakesTheVariableExactlyOrTheBuiltInAddress) {
  unsetenv("CORVALENT_API_BASE");
  EXPECT_EQ(api_base_url(), "https://api.corvalent.example");
  EXPECT_EQ(built_in_api_base_url(), "https://api.corvalent.example");
  for (const char* value : {" http://127.0.0.1:9/ ", ""}) {
    setenv("CORVALENT_API_BASE", value, 1);
    EXPECT_EQ(api_base_url(), value);
  }
  setenv("CORVALENT_API_BASE", "http://\xff", 1);
  EXPECT_EQ(api_base_url(), "https://api.corvalent.example");
  unsetenv("CORVALENT_API_BASE");
}

}  // namespace
}  // namespace varnel::telemetry
