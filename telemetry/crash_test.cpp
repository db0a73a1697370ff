/*
 * Tests the crash-report functions of crash.h (both scrubbers, the JSON writer and reader, UTF-8
 * truncation), then the whole path from a failing process to an upload. The end-to-end fixtures
 * re-run this same test binary as a child filtered to CrashChild.Fails, passing a mode, the
 * telemetry folder and a home folder as arguments. The child starts telemetry and then fails, and
 * the parent reads crash-pending.json. The parent then runs telemetry workers against a test API
 * server to check that the pending report is uploaded once and then deleted. Several tests set
 * HOME, USER and the API base variable, so they rely on running one after another.
 */
#include "telemetry/crash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <barrier>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/crash_signals.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/thread_name.h"
#include "telemetry/startup.h"
#include "telemetry/test_api_server.h"
#include "telemetry/worker.h"
#include "tests/support/temp_folder.h"

namespace varnel::telemetry {
namespace {

using namespace std::chrono_literals;

// Reads the whole file in binary mode so comparisons see its exact bytes; a missing file yields an
// empty string, which the tests treat as no report.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ScrubUserPaths, ReplacesTheProfileAndTheUserName) {
  // Two environments, one with a profile and USERNAME, one with HOME and USER; each case names the
  // one it uses. A name is replaced only between separators, so "ann.txt" and "bobby" stay, and
  // the lower-case profile misses while the name inside it still matches.
  const ScrubTexts windows{"C:\\Users\\ann", std::nullopt, "ann", std::nullopt};
  const ScrubTexts linux_user{std::nullopt, "/home/bob", std::nullopt, "bob"};
  struct Case { const ScrubTexts* texts; std::string_view in; std::string_view want; };
  const Case cases[] = {
      {&windows, "C:\\Users\\ann\\AppData\\x", "~\\AppData\\x"},
      {&windows, "C:/Users/ann/x", "~/x"},
      {&windows, "D:\\work\\ann\\f and D:/work/ann/f", "D:\\work\\~\\f and D:/work/~/f"},
      {&windows, "ann.txt", "ann.txt"},
      {&windows, "c:\\users\\ann\\x", "c:\\users\\~\\x"},  // the profile is case-sensitive
      {&linux_user, "/home/bob/a /home/bob/b", "~/a ~/b"},
      {&linux_user, "/srv/bob/data and bobby", "/srv/~/data and bobby"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(scrub_user_paths(c.in, *c.texts), c.want);
  }
  // Too short to be safe to replace: a profile under 4 bytes, a name under 3.
  EXPECT_EQ(scrub_user_paths("/ab/x /tmp/al/y", ScrubTexts{"/ab", std::nullopt, "al", "al"}),
            "/ab/x /tmp/al/y");
}

// The cases check that the scrub takes too much rather than too little: two bracketed paths on one
// line collapse to a single "[<path>.pdf]", because a bracket runs to the line's last closer. The
// last group guards against false hits: versions, dates, a bare ".txt" and hex offsets in
// backtrace frames stay as they are.
TEST(ScrubPaths, LeavesNoPartOfADocumentName) {
  struct Case { std::string_view in; std::string_view want; };
  const Case cases[] = {
      // Blanks, commas and dashes inside a name; the reason after ": " stays.
      {"could not open /srv/Documents/Jones, Mary - statement March.pdf",
       "could not open <path>.pdf"},
      {"could not open /srv/Jones, Mary - statement March.pdf: No such file or directory (os "
       "error 2)",
       "could not open <path>.pdf: No such file or directory (os error 2)"},
      {"could not read /srv/in/bank statement 2024.pdf: denied", "could not read <path>.pdf: denied"},
      {"open ~/Documents/q3 report.xlsx, then", "open <path>.xlsx"},
      {"/a/b.pdf for reading", "<path>.pdf"},
      {"C:\\Users\\x\\Jones, Mary.pdf was", "<path>.pdf"},
      {"could not create /srv/Mary Jones: File exists", "could not create <path>: File exists"},
      {"could not read ~/.config/com.corvalent.varnel/settings.json: denied",
       "could not read <path>.json: denied"},
      {"/a/Jones: Mary.pdf: denied", "<path>: <path>.pdf: denied"},
      // Quotes of both kinds, quotes and brackets inside the name.
      {"'Jane Doe statement.pdf' in /data/x", "'<path>.pdf' in <path>"},
      {"'Jane Doe's statement.pdf' is not a statement", "'<path>.pdf' is not a statement"},
      {"\"O'Brien, Pat \"2024\".pdf\" was refused", "\"<path>.pdf\" was refused"},
      {"'/tmp/a b/c' and \"/var/x.tar.gz\"", "'<path>' and \"<path>.gz\""},
      {"filesystem error: cannot copy: File exists [/a/Jones, Mary.pdf] [/b/x y.pdf]",
       "filesystem error: cannot copy: File exists [<path>.pdf]"},
      {"in f (/usr/lib/libc.so.6+0x1)", "in f (<path>)"},
      // Names without a folder and relative paths take their whole clause.
      {"could not open Jane Doe statement.pdf", "<path>.pdf"},
      {"job 3 failed: could not open Jane Doe statement.pdf: denied",
       "job 3 failed: <path>.pdf: denied"},
      {"could not read Documents/Jones, Mary/March 2024.pdf: denied", "<path>.pdf: denied"},
      {"could not read ./Jones Mary 2024.pdf", "could not read <path>.pdf"},
      {"could not read ..\\in\\Jones Mary.PNG.", "could not read <path>.PNG."},
      // URLs.
      {"file:///home/a/x.pdf", "file:<path>.pdf"},
      {"dropped file:///home/a/Jones%2C%20Mary.pdf and more", "dropped file:<path>.pdf"},
      {"dropped 'file:///home/a/Jones, Mary.pdf'", "dropped '<path>.pdf'"},
      {"1/2 and a / b and http://host/p", "1/2 and a / b and http:<path>"},
      // What follows a path without being part of it.
      {"at /src/main.cpp:12:3", "at <path>.cpp:12:3"},
      {"file=/etc/passwd;", "file=<path>;"},
      {"x\n/home/a/b.txt\n", "x\n<path>.txt\n"},
      // No path: unchanged.
      {"no paths here", "no paths here"},
      {"/", "/"},
      {"version 0.12.0 on 01/02/2026", "version 0.12.0 on 01/02/2026"},
      {"unsupported file type: .txt", "unsupported file type: .txt"},
      {"could not read: Input/output error", "could not read: Input/output error"},
      {"#0 0x55d in f+0x2 (libc.so.6+0x29d90)", "#0 0x55d in f+0x2 (libc.so.6+0x29d90)"},
      {"[json.exception.parse_error.101] parse error at line 1, column 2: syntax error",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(scrub_paths(c.in), c.want);
  }
}

// Runs the scrubbers in the order a report uses them, user paths first. "/data/alicesmith/" first
// becomes "/data/~/", then the whole rooted path becomes "<path>.pdf"; the home folder alone
// becomes "~", which scrub_paths leaves.
TEST(ScrubPaths, AfterTheHomeFolderAndUserNameNothingOfThemIsLeft) {
  const ScrubTexts texts{std::nullopt, "/home/alicesmith", std::nullopt, "alicesmith"};
  struct Case { std::string_view in; std::string_view want; };
  const Case cases[] = {
      {"could not open /home/alicesmith/Documents/Jones, Mary - statement March.pdf",
       "could not open <path>.pdf"},
      {"could not read /data/alicesmith/Jones Mary.pdf: denied", "could not read <path>.pdf: denied"},
      {"config in /home/alicesmith", "config in ~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(scrub_paths(scrub_user_paths(c.in, texts)), c.want);
  }
}

TEST(CrashReportJson, WritesAndReadsTheFile) {
  // The quote and the newline in the message check escaping; the expected text shows them as \"
  // and \n, with no line break after the closing brace.
  const CrashReport report{"m \"q\"\n", "unknown:0:0", "extract-worker", "#0 a\n#1 b\n"};
  const std::string json = crash_report_json(report);
  EXPECT_EQ(json, R"({"message":"m \"q\"\n","location":"unknown:0:0","thread":"extract-worker",)"
                  R"("backtrace":"#0 a\n#1 b\n"})");
  EXPECT_EQ(parse_crash_report(json), report);
  // The reader accepts blanks around the object, keys in any order and an unknown key with a
  // non-string value.
  EXPECT_EQ(parse_crash_report(
                R"( {"thread":"t","x":[1],"backtrace":"b","location":"l","message":"m"} )"),
            (CrashReport{"m", "l", "t", "b"}));
  // Rejected in turn: missing keys, a non-string value, a duplicated key, text after the object,
  // an array, and empty input.
  for (const std::string_view bad :
       {"{}", R"({"message":"m","location":"l","thread":"t","backtrace":1})",
        R"({"message":"m","location":"l","thread":"t","backtrace":"b","thread":"t"})",
        R"({"message":"m","location":"l","thread":"t","backtrace":"b"} x)", "[]", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_crash_report(bad), std::nullopt);
  }
}

// ---- A child copy of this test program that fails, then the next start that uploads. ----

std::optional<std::string> child_argument(std::string_view name) {
  for (const std::string& argument : ::testing::internal::GetArgvs())
    if (argument.starts_with(name)) return argument.substr(name.size());
  return std::nullopt;
}

// A real invalid memory access, kept from the sanitizers so that the signal itself arrives.
// The address comes from a volatile so that the optimiser cannot see, and drop, the null store.
volatile std::uintptr_t g_nowhere = 0;
__attribute__((noinline, no_sanitize("address", "undefined"))) void write_through_null() {
  *reinterpret_cast<volatile int*>(g_nowhere) = 1;
}

// Recursion that never ends in practice: the stack runs out.
__attribute__((noinline)) std::size_t use_up_stack(std::size_t depth, volatile char* previous) {
  // The volatile 4096-byte frame is written and read, so every level keeps a real frame; the
  // addition after the call means the call cannot reuse the caller's frame, and the test against
  // the largest size_t only gives the function a return path.
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == static_cast<std::size_t>(-1)) return previous[0];
  return use_up_stack(depth + 1, frame) + frame[0];
}

// Runs only in the child: starts telemetry in the given folder, then fails as asked.
TEST(CrashChild, Fails) {
  // Without --crash-child= the test skips, so a normal run of the binary passes it.
  const auto mode = child_argument("--crash-child=");
  if (!mode) GTEST_SKIP() << "runs only as the child of the crash tests";
  // HOME is the fixture's folder ending in "ann" and USER is "ann", while USERPROFILE and USERNAME
  // are removed, so only HOME and USER drive the user-path scrub of the message below.
  const std::string home = *child_argument("--home=");
  setenv("HOME", home.c_str(), 1);
  setenv("USER", "ann", 1);
  unsetenv("USERPROFILE");
  unsetenv("USERNAME");
  setenv("CORVALENT_API_BASE", "http://127.0.0.1:1", 1);
  TelemetryEnvironment environment;
  // The environment is set explicitly, with no executable folder and default policy roots, instead
  // of being taken from the machine.
  environment.executable_dir = std::optional<std::filesystem::path>();
  environment.policy_roots = platform::PolicyRoots{};
  // Analytics is on for every mode but "disabled", which then fails exactly like "terminate" so
  // that the only difference is the setting.
  StartedTelemetry started = start_telemetry(*child_argument("--telemetry-dir="), "varnel",
                                             "0.12.0", *mode != "disabled", environment);
  // The process is meant to end in the failure below, so the telemetry thread is never joined.
  started.thread.detach();
  if (*mode == "terminate" || *mode == "disabled") {
    // The exception leaves the thread function, so std::terminate runs on this named thread, where
    // the hook records the message and thread name.
    std::thread([&] {
      platform::set_current_thread_name("extract-worker");
      throw std::runtime_error("could not read " + home +
                               "/Documents/bank statement 2024.pdf; also /srv/q3 report.xlsx "
                               "for ann");
    }).join();
  } else if (*mode == "unnamed") {
    // This thread is never named, so the report must call it "unnamed".
    std::thread([] { std::raise(SIGFPE); }).join();
  } else if (*mode == "overflow") {
    std::thread([] {
      platform::set_current_thread_name("deep-thread");
      // The alternate signal stack gives the handler somewhere to run once this thread's own stack
      // is used up.
      platform::use_alternate_signal_stack();
      use_up_stack(0, nullptr);
    }).join();
  } else if (*mode == "two") {
    // The barrier releases both threads together, so both write through null at nearly the same
    // moment and the hook must let one report finish while the other waits.
    std::barrier meet(2);
    auto fail = [&](const char* name) {
      platform::set_current_thread_name(name);
      meet.arrive_and_wait();
      write_through_null();
    };
    std::thread a(fail, "worker-a"), b(fail, "worker-b");
    a.join();
    b.join();
  }
  // Reached only if no failure ended the process; the child then exits with a test failure instead
  // of a signal.
  FAIL() << "still alive";
}

class CrashReports : public ::testing::Test {
 protected:
  // Runs the child in `mode`; returns its exit code (128 + the signal that ended it, or what a
  // sanitizer's own handler, which runs after ours, chose).
  std::uint32_t run_child(std::string_view mode) {
    // The child is this same executable; wait() giving no code becomes 0, which the callers'
    // EXPECT_NE against 0 reports as a failure.
    auto child = platform::ChildProcess::spawn(
        *platform::executable_path(),
        {"--gtest_filter=CrashChild.Fails", "--crash-child=" + std::string(mode),
         "--telemetry-dir=" + dir().string(), "--home=" + home().string()});
    EXPECT_TRUE(child) << child.error();
    return child->wait().value_or(0);
  }
  const std::filesystem::path& dir() const { return folder_.path(); }
  // The last folder name matches the USER the child sets, so both scrubbers act on messages that
  // hold this path.
  std::filesystem::path home() const { return folder_.path() / "home" / "ann"; }
  std::filesystem::path crash() const { return dir() / "crash-pending.json"; }

 private:
  testing::TempFolder folder_{"varnel-crash-"};
};

TEST_F(CrashReports, AnUncaughtExceptionLeavesAScrubbedReportUploadedOnce) {
  // With umask 022 an ordinary new file would be 0644, so the 0600 check below shows the writer
  // sets the mode itself; the old umask comes back once the child has ended.
  const mode_t saved_umask = ::umask(022);  // the usual one, which the child inherits
  EXPECT_NE(run_child("terminate"), 0u);
  ::umask(saved_umask);
  const std::string text = read_text(crash());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  struct stat info {};
  ASSERT_EQ(::stat(crash().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "the report is the user's alone, whatever the umask";
  const auto report = parse_crash_report(text);
  ASSERT_TRUE(report) << text;
  // The message ran from the home path to "for ann"; the rooted path takes its whole clause, and
  // the extension kept is that of the last file name in it, ".xlsx".
  EXPECT_EQ(report->message, "could not read <path>.xlsx");
  EXPECT_EQ(report->thread, "extract-worker");
  EXPECT_EQ(report->location, "unknown:0:0");
  // The backtrace keeps the executable's bare name but neither the build folder nor the home
  // folder, and it fits the 8000-byte limit.
  EXPECT_TRUE(report->backtrace.starts_with("#0 0x")) << report->backtrace;
  EXPECT_NE(report->backtrace.find("varnel_telemetry_crash_test"), std::string::npos);
  EXPECT_EQ(report->backtrace.find(VARNEL_BINARY_DIR), std::string::npos);
  EXPECT_EQ(report->backtrace.find(home().string()), std::string::npos);
  EXPECT_LE(report->backtrace.size(), kMaxCrashBacktraceBytes);

  // A second failure while the report waits changes nothing.
  EXPECT_NE(run_child("unnamed"), 0u);
  EXPECT_EQ(read_text(crash()), text);

  // The upload's installId comes from this file, not from the id given to the channel: the
  // expected body below holds "0123456789abcdef".
  std::ofstream(dir() / "telemetry-id") << "0123456789abcdef";
  // Stands for one short later start: a worker with analytics on and version 0.13.0 gets Shutdown
  // at once and is joined before the file is checked.
  auto next_start = [&](const std::string& base) {
    setenv("CORVALENT_API_BASE", base.c_str(), 1);
    auto channel = make_telemetry_channel("0000000000000000");
    std::thread worker([receiver = std::move(channel.receiver), this]() mutable {
      telemetry_worker(std::move(receiver),
                       {dir(), "varnel", "0.13.0", true, "0000000000000000",
                        std::chrono::steady_clock::now(), {20ms, 3600s, 30s}});
    });
    send_message(channel.telemetry, Shutdown{});
    worker.join();
  };
  next_start(testing::unreachable_base_url());
  EXPECT_EQ(read_text(crash()), text);  // no answer: kept for the next start

  // Even a 500 counts as a response, so the first start uploads and deletes the file; the second
  // finds nothing to send, which leaves exactly one crash request. The body carries the new
  // start's version, 0.13.0.
  testing::ApiServer server;
  server.answer(500);
  next_start(server.base_url());
  next_start(server.base_url());
  std::vector<testing::RecordedRequest> crash_requests;
  for (const auto& request : server.requests())
    if (request.path == "/api/crash") crash_requests.push_back(request);
  ASSERT_EQ(crash_requests.size(), 1u);
  EXPECT_EQ(crash_requests[0].body,
            crash_upload_body(*report, "varnel", "0123456789abcdef", "0.13.0"));
  EXPECT_FALSE(std::filesystem::exists(crash()));
  unsetenv("CORVALENT_API_BASE");
}

// Each case removes the pending file first, since a pending report would block the new one.
// Running out of stack is reported as SIGSEGV.
TEST_F(CrashReports, NamesTheFailingThreadAndSignal) {
  struct Case { std::string_view mode; std::string_view thread; std::string_view message; };
  const Case cases[] = {
      {"unnamed", "unnamed", "fatal signal SIGFPE"},
      {"overflow", "deep-thread", "fatal signal SIGSEGV"},  // out of stack: the alternate one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(crash());
    EXPECT_NE(run_child(c.mode), 0u);
    const auto report = parse_crash_report(read_text(crash()));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->thread, c.thread);
    EXPECT_EQ(report->message, c.message);
  }
}

TEST_F(CrashReports, TwoThreadsFailingAtOnceLeaveOneWholeReport) {
  // Three rounds because the race depends on timing; each round needs a report that parses whole
  // and no file left whose name starts with ".crash-pending".
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(crash());
    EXPECT_NE(run_child("two"), 0u);
    const std::string text = read_text(crash());
    const auto report = parse_crash_report(text);
    ASSERT_TRUE(report) << text;
    EXPECT_TRUE(report->thread == "worker-a" || report->thread == "worker-b") << report->thread;
    EXPECT_EQ(report->message, "fatal signal SIGSEGV");
    for (const auto& entry : std::filesystem::directory_iterator(dir()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".crash-pending"))
          << entry.path();
  }
}

// The child fails as in the terminate case, but with analytics off nothing may be written.
TEST_F(CrashReports, NothingIsWrittenWhileAnalyticsIsOff) {
  EXPECT_NE(run_child("disabled"), 0u);
  EXPECT_FALSE(std::filesystem::exists(crash()));
}

// A limit falling inside `euro` drops all of it: 1998 bytes plus `euro` keeps 1998, while 1997
// bytes plus its three bytes ends exactly at 2000 and keeps all 2000.
TEST(TruncateUtf8, CutsAtACharacterBoundary) {
  const std::string euro = "\xe2\x82\xac";
  struct Case { std::string text; std::size_t limit; std::size_t kept; };
  const Case cases[] = {
      {std::string(2500, 'a'), 2000, 2000},
      {std::string(1998, 'a') + euro + "tail", 2000, 1998},  // byte 2000 inside the euro sign
      {std::string(1999, 'a') + euro, 2000, 1999},
      {std::string(1997, 'a') + euro + "tail", 2000, 2000},
      {"short", 2000, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    EXPECT_EQ(truncate_utf8(c.text, c.limit), std::string_view(c.text).substr(0, c.kept));
  }
}

// Starting and shutting down telemetry in this process names the crash folder with analytics on,
// so capture_crash then writes directly. The message loses `euro` and its tail, because `euro`
// would cross byte 2000, and the calling thread is reported as "main". After the file is removed,
// a second capture still writes nothing: only the process's first report is written.
TEST(CaptureCrash, WritesTheFirstReportOfTheProcessOnly) {
  testing::TempFolder folder;
  setenv("CORVALENT_API_BASE", testing::unreachable_base_url().c_str(), 1);
  TelemetryEnvironment environment;
  environment.executable_dir = std::optional<std::filesystem::path>();
  environment.policy_roots = platform::PolicyRoots{};
  StartedTelemetry started = start_telemetry(folder.path(), "varnel", "0.12.0", true, environment);
  send_message(started.telemetry, Shutdown{});
  started.thread.join();
  unsetenv("CORVALENT_API_BASE");

  const auto file = folder.path() / "crash-pending.json";
  const std::string message = std::string(1998, 'a') + "\xe2\x82\xac" + "tail";
  capture_crash(message, "f.cpp:1:2");
  const auto report = parse_crash_report(read_text(file));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->message, std::string(1998, 'a'));
  EXPECT_EQ(report->location, "f.cpp:1:2");
  EXPECT_EQ(report->thread, "main");
  std::filesystem::remove(file);
  capture_crash("second", "f.cpp:1:2");
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace varnel::telemetry
