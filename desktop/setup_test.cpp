#include "desktop/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "desktop/export.h"
#include "desktop/settings.h"
#include "desktop/test_app.h"
#include "desktop/worker.h"
#include "ppocr/onnx_runtime.h"
#include "telemetry/crash.h"
#include "telemetry/test_api_server.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/guarded_run.h"
#include "tests/support/private_mounts.h"
#include "tests/support/installed_files.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using varnel::testing::touch;

std::optional<std::string> ort_variable() {
  const char* value = getenv("ORT_DYLIB_PATH");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The library goes to the loader directly: the environment, read by the threads already running
// at this point, is never changed.
TEST(Setup, OnnxRuntimeLibraryCandidates) {
  varnel::testing::TempFolder root;
  const fs::path resources = root.path() / "app";
  const fs::path exe = root.path() / "bin";
  const fs::path frameworks_file = exe / "../Frameworks/libonnxruntime.so.1";

  {  // Already set, even to a path that does not exist: left as it is, and it decides.
    setenv("ORT_DYLIB_PATH", "/no/such/library.so", 1);
    touch(resources / "resources/engine/libonnxruntime.so.1");
    EXPECT_FALSE(set_onnxruntime_path(resources, exe));
    EXPECT_EQ(ort_variable(), "/no/such/library.so");
    EXPECT_EQ(ppocr::onnx_runtime_library(), "/no/such/library.so");
    fs::remove_all(resources);
  }
  unsetenv("ORT_DYLIB_PATH");
  {  // Only in ../Frameworks: found there. A folder of the library's name beside the executable
     // is skipped.
    fs::create_directories(exe / "libonnxruntime.so.1");
    touch(frameworks_file);
    EXPECT_EQ(onnxruntime_candidates(resources, exe),
              (std::vector<fs::path>{exe / "libonnxruntime.so.1", frameworks_file}));
    EXPECT_EQ(set_onnxruntime_path(resources, exe), frameworks_file);
    EXPECT_EQ(ppocr::onnx_runtime_library(), frameworks_file.string());
    EXPECT_FALSE(ort_variable());
  }
  {  // The resource folder's engine folder comes first when it exists.
    touch(resources / "resources/engine/libonnxruntime.so.1");
    EXPECT_EQ(onnxruntime_candidates(resources, std::nullopt),
              (std::vector<fs::path>{resources / "resources/engine/libonnxruntime.so.1"}));
    EXPECT_EQ(set_onnxruntime_path(resources, exe),
              resources / "resources/engine/libonnxruntime.so.1");
    EXPECT_EQ(ppocr::onnx_runtime_library(),
              (resources / "resources/engine/libonnxruntime.so.1").string());
    EXPECT_FALSE(ort_variable());
  }
  {  // Nothing qualifies: the loader's own default.
    EXPECT_FALSE(set_onnxruntime_path(root.path() / "none", root.path() / "none/bin"));
    EXPECT_EQ(ppocr::onnx_runtime_library(), "libonnxruntime.so.1");
    EXPECT_FALSE(ort_variable());
  }
}

// The autoload document is job 1 even when it does not exist; its failure arrives as that job's
// event, and the first job the UI queues is job 2.
TEST(Setup, AutoloadIsJobOne) {
  varnel::testing::TempFolder root;
  setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
  const std::string missing = (root.path() / "missing.pdf").string();
  setenv("VARNEL_AUTOLOAD", missing.c_str(), 1);
  testing::TestApp app;
  app.resource_dir_ = VARNEL_SOURCE_DIR;
  auto channel = telemetry::make_telemetry_channel("0123456789abcdef");
  auto outcome = setup_app(app, {.telemetry = channel.telemetry});
  unsetenv("VARNEL_AUTOLOAD");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  app.state_ = std::move(outcome->state);

  const std::vector<std::string> paths = {missing};
  EXPECT_EQ(extract_files(app, paths, {}).value(), (json{{{"id", 2}, {"path", missing}}}));
  std::vector<testing::RecordedEvent> ends;
  for (auto& event : app.wait_for_job_ends(2))
    if (event.name != "job:status") ends.push_back(std::move(event));
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].name, "job:error");
  EXPECT_EQ(ends[0].payload["id"], 1);
  EXPECT_EQ(ends[0].payload["message"], "could not read the file: No such file or directory");
  EXPECT_EQ(ends[1].payload["id"], 2);

  app.state().worker_tx.send(Shutdown{});
  outcome->worker.join();
}

// In a child with a mount namespace of its own: `prepare` makes the data folder as the case
// wants it (answering "no mount namespace" when it cannot), then the program starts on it and
// reads the sample statement. Returns each account's last warning, one a line, or what went
// wrong instead.
std::string warnings_of_a_job(const fs::path& root,
                              const std::function<std::string(const fs::path&)>& prepare) {
  if (!varnel::testing::enter_private_mounts()) return "no mount namespace";
  const fs::path data = root / "data";
  if (std::string prepared = prepare(data); !prepared.empty()) return prepared;
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("VARNEL_PDFIUM_DIR", VARNEL_SOURCE_DIR "/resources/engine", 1);
  unsetenv("VARNEL_AUTOLOAD");
  testing::TestApp app;
  app.resource_dir_ = VARNEL_SOURCE_DIR;
  auto channel = telemetry::make_telemetry_channel("0123456789abcdef");
  auto outcome = setup_app(app, {.telemetry = channel.telemetry});
  if (!outcome) return "start-up failed: " + outcome.error();
  app.state_ = std::move(outcome->state);
  const std::vector<std::string> paths = {VARNEL_SOURCE_DIR "/resources/sample-statement.pdf"};
  if (!extract_files(app, paths, {})) return "not queued";
  std::string text;
  for (const auto& event : app.wait_for_job_ends(1)) {
    if (event.name == "job:error") text += "error: " + event.payload["message"].dump() + "\n";
    if (event.name != "job:result") continue;
    if (!event.payload["pages"].empty()) text += "pages kept\n";
    for (const json& account : event.payload["accounts"]) {
      const json& warnings = account["statement"]["warnings"];
      text += (warnings.empty() ? std::string("no warning") : warnings.back().get<std::string>()) +
              "\n";
    }
  }
  app.state().worker_tx.send(Shutdown{});
  outcome->worker.join();
  return text;
}

// Without a folder to keep page images in, a job still gives its rows, and every account says
// why its pages are missing (and so why no area can be excluded), as on a full disk.
TEST(Setup, PageImagesThatCannotBeKeptAtAllAreAWarningOnEveryAccount) {
  varnel::testing::TempFolder root;
  const fs::path pages = root.path() / "data/com.corvalent.varnel/pages";
  const auto app_folder = [](const fs::path& data) {
    fs::create_directories(data / "com.corvalent.varnel");
    return data / "com.corvalent.varnel";
  };
  struct Case {
    std::string name;
    std::function<std::string(const fs::path&)> prepare;
    std::string reason;
  };
  const Case cases[] = {
      {"a read-only data folder",
       [](const fs::path& data) -> std::string {
         fs::create_directories(data);
         if (::mount("varnel-test", data.c_str(), "tmpfs", MS_RDONLY, "size=64k,mode=0700") != 0)
           return "no mount namespace";
         return "";
       },
       "Read-only file system"},
      {"pages a file",
       [&](const fs::path& data) {
         std::ofstream(app_folder(data) / "pages") << "not a folder";
         return std::string();
       },
       "File exists"},
      {"pages a link to a folder",
       [&](const fs::path& data) {
         fs::create_directories(data / "elsewhere");
         fs::create_directory_symlink(data / "elsewhere", app_folder(data) / "pages");
         return std::string();
       },
       "Not a directory"},
      {"pages a FIFO",
       [&](const fs::path& data) {
         return ::mkfifo((app_folder(data) / "pages").c_str(), 0600) == 0 ? "" : "no FIFO";
       },
       "File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = varnel::testing::run_guarded(
        [&] { return warnings_of_a_job(root.path(), c.prepare); }, std::chrono::seconds(60),
        1024);
    fs::remove_all(root.path() / "data");
    ASSERT_TRUE(run.finished) << run.failure;
    if (run.text == "no mount namespace") GTEST_SKIP() << "needs a private mount namespace";
    EXPECT_EQ(run.text, "page images could not be saved: " + pages.string() + ": " + c.reason +
                            "\n");
  }
}

// Runs in a child process that starts as the program does, with SIGXFSZ at its default action
// (ending the process) and a file-size limit below the size of an OFX export: after start-up the
// export must answer its error and leave no temporary file. Exits 0 when it does.
[[noreturn]] void export_past_the_size_limit() {
  std::signal(SIGXFSZ, SIG_DFL);
  varnel::testing::TempFolder root;
  setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
  testing::TestApp app;
  app.resource_dir_ = VARNEL_SOURCE_DIR;
  auto channel = telemetry::make_telemetry_channel("0123456789abcdef");
  auto outcome = setup_app(app, {.telemetry = channel.telemetry});
  if (!outcome) std::_Exit(2);
  app.state_ = std::move(outcome->state);

  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 512;
  setrlimit(RLIMIT_FSIZE, &limit);
  Statement statement;
  statement.doc_type = "statement";
  statement.transactions = {{"2024-03-01", "PAYROLL", 250000, std::nullopt, true}};
  const fs::path target = root.path() / "March.ofx";
  auto exported = export_statement(app.state().telemetry, target.string(), "ofx", statement);
  const bool answered =
      !exported && exported.error() == "could not write " + target.string() +
                                           ": File too large (os error 27)";
  std::error_code error;
  const bool nothing_left = fs::is_empty(root.path(), error) ||
                            std::distance(fs::directory_iterator(root.path()), {}) == 1;  // config
  fs::remove_all(root.path(), error);
  std::_Exit(answered && nothing_left ? 0 : 1);
}

TEST(Setup, AnExportPastTheFileSizeLimitIsAnErrorNotTheEndOfTheProgram) {
  // A fresh process for the child: start-up starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(export_past_the_size_limit(), ::testing::ExitedWithCode(0), "");
}

// ---- Opting out, through the program's own start-up. ----

// The scratch home of one program: the user's folders, the two policy roots and the folder
// beside the executable.
struct Home {
  varnel::testing::TempFolder root;
  fs::path config_home = root.path() / "config";
  fs::path config = config_home / "com.corvalent.varnel";
  fs::path user_policy = config_home / "corvalent-policy";
  fs::path machine_policy = root.path() / "machine-policy";
  fs::path program = root.path() / "program";
  fs::path runtime = root.path() / "runtime";
  // The set-up wizard was never finished: nothing may leave before its choice.
  bool first_run = false;
};

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// What one start does on its own: the program records "settings_open" and is left alone.
using During = std::function<void(testing::TestApp&)>;

// Each request of one start: its path, then the names of the events it carries, if any
// ("/api/telemetry app_open,settings_open,app_close").
std::vector<std::string> posts_of_one_start(const Home& home, const During& during = {},
                                            bool as_nobody = false);

// One start of the program as the window makes it (settings, telemetry with its opt-out checks,
// the worker), in a child process: an administrator's opt-out, once found, holds for the life
// of a process. The maker's API is a stand-in on 127.0.0.1 that records every request. The run
// records an event, ends as the exit handler does, and waits for the telemetry thread to end, so
// every request the run would make has been made. Returns the paths requested, in order.
std::string requests_of_one_start(const Home& home, bool as_nobody = false) {
  std::string paths;
  for (const std::string& post : posts_of_one_start(home, {}, as_nobody))
    paths += post.substr(0, post.find(' ')) + " ";
  return paths;
}

std::vector<std::string> posts_of_one_start(const Home& home, const During& during,
                                            bool as_nobody) {
  const auto run = varnel::testing::run_guarded(
      [&]() -> std::string {
        if (as_nobody && !varnel::testing::become_nobody()) return "could not become nobody";
        varnel::testing::ApiServer api;
        setenv("CORVALENT_API_BASE", api.base_url().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.config_home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home.root.path() / "data").c_str(), 1);
        std::error_code ignored;
        fs::create_directories(home.runtime, ignored);
        fs::permissions(home.runtime, fs::perms::owner_all, ignored);
        setenv("XDG_RUNTIME_DIR", home.runtime.c_str(), 1);
        if (!home.first_run) (void)write_onboarded_marker(true);
        unsetenv("VARNEL_AUTOLOAD");
        testing::TestApp app;
        app.resource_dir_ = VARNEL_SOURCE_DIR;
        SetupOptions options;
        options.telemetry_environment.executable_dir =
            std::optional<fs::path>(home.program);
        options.telemetry_environment.policy_roots =
            platform::PolicyRoots{home.user_policy, home.machine_policy};
        auto outcome = setup_app(app, std::move(options));
        if (!outcome) return "start-up failed: " + outcome.error();
        app.state_ = std::move(outcome->state);
        telemetry::track(app.state().telemetry, "settings_open");
        if (during) during(app);
        telemetry::send_message(app.state().telemetry, telemetry::Shutdown{});
        outcome->telemetry_thread.join();
        app.state().worker_tx.send(Shutdown{});
        outcome->worker.join();
        std::string posts;
        for (const auto& request : api.requests()) {
          posts += request.path;
          char separator = ' ';
          for (std::size_t at = request.body.find("\"e\":\""); at != std::string::npos;
               at = request.body.find("\"e\":\"", at + 1)) {
            posts += separator;
            separator = ',';
            posts += request.body.substr(at + 5, request.body.find('"', at + 5) - at - 5);
          }
          posts += '\n';
        }
        return posts;
      },
      std::chrono::seconds(60), 1024);
  if (!run.finished) return {"did not finish: " + run.failure};
  std::vector<std::string> posts;
  std::size_t start = 0;
  for (std::size_t end; (end = run.text.find('\n', start)) != std::string::npos; start = end + 1)
    posts.push_back(run.text.substr(start, end - start));
  if (start < run.text.size()) posts.push_back(run.text.substr(start));  // start-up's failure
  return posts;
}

// A shell that gives up after start-up drops the outcome with its threads unjoined: the program
// goes on (a joinable std::thread destroyed would end it on the spot).
TEST(Setup, AnOutcomeDroppedUnjoinedLeavesItsThreadsRunning) {
  Home home;
  const auto run = varnel::testing::run_guarded(
      [&]() -> std::string {
        varnel::testing::ApiServer api;
        setenv("CORVALENT_API_BASE", api.base_url().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.config_home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home.root.path() / "data").c_str(), 1);
        unsetenv("VARNEL_AUTOLOAD");
        // Outlives the detached threads, which hold it: this child ends without destroying it.
        auto* app = new testing::TestApp;
        app->resource_dir_ = VARNEL_SOURCE_DIR;
        SetupOptions options;
        options.telemetry_environment.executable_dir = std::optional<fs::path>(home.program);
        options.telemetry_environment.policy_roots =
            platform::PolicyRoots{home.user_policy, home.machine_policy};
        {
          auto outcome = setup_app(*app, std::move(options));
          if (!outcome) return "start-up failed: " + outcome.error();
          if (!outcome->telemetry_thread.joinable()) return "no telemetry thread";
          app->state_ = std::move(outcome->state);
        }
        telemetry::send_message(app->state().telemetry, telemetry::Shutdown{});
        app->state().worker_tx.send(Shutdown{});
        return "went on";
      },
      std::chrono::seconds(60), 1024);
  EXPECT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.text, "went on");
}

// Every form in which a user or an administrator opts out, as the program finds it at start:
// no request leaves, and the crash report and the events of an earlier run are deleted, so the
// first start after the opt-out was lifted (a valid settings file saved, the policy removed)
// sends no crash report from before it. The files that stay are the user's alone.
TEST(Setup, NothingLeavesWhileAnyFormOfOptOutIsInForce) {
  using Plant = std::function<void(const Home&)>;
  auto settings = [](std::string text) {
    return Plant([text](const Home& home) { write_file(home.config / "settings.json", text); });
  };
  auto policy = [](bool machine, std::string path, std::string bytes) {
    return Plant([=](const Home& home) {
      write_file((machine ? home.machine_policy : home.user_policy) / path, bytes);
    });
  };
  const std::string dword_one("\x01\0\0\0", 4);
  const std::string utf16_one("\xFF\xFE" "1\0\n\0", 6);  // echo 1 | iconv -t UTF-16
  // A value as an administrator leaves it under a umask of 077: the key's folders and the file
  // the user's no more (what `mkdir -p` and `printf > file` make as root).
  auto private_policy = [&](bool machine) {
    return Plant([=](const Home& home) {
      const mode_t kept = ::umask(077);
      write_file((machine ? home.machine_policy : home.user_policy) /
                     "Software/Corvalent/DisableAnalytics.REG_DWORD",
                 dword_one);
      ::umask(kept);
    });
  };
  // Values that even root cannot read: what sits at the name is no readable file.
  auto unreadable = [](bool machine, std::string kind) {
    return Plant([=](const Home& home) {
      const fs::path key = (machine ? home.machine_policy : home.user_policy) / "Software/Corvalent";
      fs::create_directories(key);
      const fs::path value = key / "DisableAnalytics.REG_DWORD";
      if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(value.c_str(), 0600), 0);
      }
      if (kind == "loop") fs::create_symlink(value.filename(), value);
      if (kind == "folder") fs::create_directory(value);
      // A private node with the numbers of /dev/zero in the scratch folder, never opened.
      if (kind == "device") {
        ASSERT_EQ(::mknod(value.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
      }
    });
  };
  struct Case {
    std::string name;
    Plant plant;  // nothing: no opt-out
    bool as_nobody = false;  // the program runs as a user, the home its own
  };
  const Case cases[] = {
      {"no opt-out", nullptr},
      {"no opt-out, run by a user", nullptr, true},
      {"settings a link to nothing",
       [](const Home& home) {
         fs::create_directories(home.config);
         fs::create_symlink(home.root.path() / "dotfiles/settings.json",
                            home.config / "settings.json");
       }},
      {"marker in capitals in the config folder",
       [](const Home& home) { write_file(home.config / "NO_ANALYTICS.TXT", ""); }},
      {"marker in mixed case beside the program",
       [](const Home& home) { write_file(home.program / "No_Analytics.Txt", ""); }},
      {"user value the user cannot read", private_policy(false), true},
      {"machine value in folders the user cannot open", private_policy(true), true},
      {"user value that is a FIFO", unreadable(false, "fifo")},
      {"machine value that is a link in a loop", unreadable(true, "loop")},
      {"user value that is a folder", unreadable(false, "folder")},
      {"machine value that is a device", unreadable(true, "device")},
      {"settings analytics false", settings(R"({"analytics": false})")},
      {"settings analytics as a text", settings(R"({"analytics": "false"})")},
      {"settings analytics as a number", settings(R"({"analytics": 0})")},
      {"settings in single quotes", settings(R"({'analytics': false})")},
      {"settings over the size limit",
       settings(R"({"analytics": false})" + std::string(2 << 20, ' '))},
      {"marker in the config folder",
       [](const Home& home) { write_file(home.config / "no_analytics.txt", ""); }},
      {"marker beside the program",
       [](const Home& home) { write_file(home.program / "no_analytics.txt", ""); }},
      {"user DWORD", policy(false, "Software/Corvalent/DisableAnalytics.REG_DWORD", dword_one)},
      {"machine DWORD", policy(true, "Software/Corvalent/DisableAnalytics.REG_DWORD", dword_one)},
      {"user text behind a UTF-8 mark",
       policy(false, "Software/Corvalent/DisableAnalytics.REG_SZ", "\xEF\xBB\xBF" "1\n")},
      {"machine DWORD text behind a UTF-8 mark",
       policy(true, "Software/Corvalent/DisableAnalytics.REG_DWORD", "\xEF\xBB\xBF" "1\n")},
      {"user UTF-16 text with its mark",
       policy(false, "Software/Corvalent/DisableAnalytics.REG_SZ", utf16_one)},
      {"machine UTF-16 text with its mark",
       policy(true, "Software/Corvalent/DisableAnalytics.REG_SZ", utf16_one)},
      {"user value name in lower case",
       policy(false, "Software/Corvalent/disableanalytics.REG_DWORD", dword_one)},
      {"machine value name in lower case",
       policy(true, "Software/Corvalent/disableanalytics.REG_DWORD", dword_one)},
      {"user key in lower case",
       policy(false, "software/corvalent/DisableAnalytics.REG_DWORD", dword_one)},
      {"machine key in lower case",
       policy(true, "software/corvalent/DisableAnalytics.REG_DWORD", dword_one)},
      {"user export form",
       policy(false, "Software/Corvalent/DisableAnalytics.REG_DWORD", "dword:00000001\r\n")},
      {"machine export form",
       policy(true, "Software/Corvalent/DisableAnalytics.REG_DWORD", "dword:00000001\r\n")},
  };
  const mode_t saved_umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Home home;
    // What an earlier, enabled run of an older version left: a crash report, unsent events, the
    // installation id, all readable to everyone.
    write_file(home.config / "crash-pending.json",
               telemetry::crash_report_json({"boom", "a.cpp:1:1", "main", "#0"}));
    write_file(home.config / "telemetry-queue.jsonl", R"({"e":"app_open","s":"0123456789abcdef"})"
                                                      "\n");
    write_file(home.config / "telemetry-id", "0123456789abcdef0123456789abcdef");
    fs::permissions(home.config, fs::perms(0755));
    if (c.as_nobody) {
      ASSERT_TRUE(varnel::testing::give_to_nobody(home.root.path()));
    }
    if (c.plant) c.plant(home);

    const std::string first = requests_of_one_start(home, c.as_nobody);
    if (!c.plant) {
      EXPECT_EQ(first, "/api/crash /api/telemetry ");
      continue;
    }
    EXPECT_EQ(first, "") << "no request while opted out";
    EXPECT_FALSE(fs::exists(home.config / "crash-pending.json"));
    EXPECT_FALSE(fs::exists(home.config / "telemetry-queue.jsonl"));
    EXPECT_EQ(mode_of(home.config / "telemetry-id"), 0600u);
    EXPECT_EQ(mode_of(home.config), 0700u);

    // Lifted: the policy and the markers removed, a valid settings file saved.
    fs::remove_all(home.user_policy);
    fs::remove_all(home.machine_policy);
    fs::remove_all(home.program);
    fs::remove(home.config / "no_analytics.txt");
    fs::remove(home.config / "NO_ANALYTICS.TXT");
    fs::remove(home.config / "settings.json");
    write_file(home.config / "settings.json", settings_text({}));
    EXPECT_EQ(requests_of_one_start(home, c.as_nobody), "/api/telemetry ")
        << "no crash report from before";
  }
  ::umask(saved_umask);
}

// What an earlier, enabled run left: a crash report and unsent events.
void leave_a_crash_and_a_queue(const Home& home) {
  write_file(home.config / "crash-pending.json",
             telemetry::crash_report_json({"boom", "a.cpp:1:1", "main", "#0"}));
  write_file(home.config / "telemetry-queue.jsonl",
             R"({"e":"app_open","s":"0123456789abcdef"})" "\n");
}

// The posts other than the crash report that a start sends at once, which may or may not leave
// before the change a test makes right after start-up.
std::vector<std::string> without_crash_reports(std::vector<std::string> posts) {
  std::erase(posts, "/api/crash");
  return posts;
}

CommandResult set_analytics(testing::TestApp& app, bool on) {
  auto args = CommandArgs::parse(std::string(R"({"settings": {"analytics": )") +
                                 (on ? "true" : "false") + "}}");
  return set_settings_command(app, *args);
}

// Switching off holds when the settings cannot be saved (here: a file-size limit of 0, as a full
// disk answers); switching on does not. After the switch-off's own upload ("analytics_off"
// last, as switching off always sends), nothing of the run leaves: not what the user does
// next, not "app_close".
TEST(Setup, SwitchingOffHoldsWhenTheSettingsCannotBeSaved) {
  struct Case {
    std::string name;
    bool on_at_start;
    bool switch_on;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"off", true, false, {"/api/telemetry app_open,app_open,settings_open,analytics_off"}},
      {"on", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Home home;
    leave_a_crash_and_a_queue(home);
    if (!c.on_at_start) write_file(home.config / "settings.json", settings_text({.analytics = false}));
    const auto posts = posts_of_one_start(home, [&](testing::TestApp& app) {
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &limit);
      const CommandResult answer = set_analytics(app, c.switch_on);
      if (answer) std::_Exit(3);  // the save was meant to fail
      telemetry::track(app.state().telemetry, "export_csv");
    });
    EXPECT_EQ(without_crash_reports(posts), c.want);
  }
}

// A second copy of the program (a hand-over that failed) runs its own telemetry. When the user
// switches analytics off in the other window, or an administrator sets the policy, this copy
// finds it before its next upload: it sends nothing more and keeps nothing to send later.
TEST(Setup, EveryRunningCopyObeysTheLatestChoice) {
  using Change = std::function<void(const Home&)>;
  struct Case {
    std::string name;
    Change change;  // nothing: the control run, which posts
    int events;     // recorded after the change: 20 start an upload at once
  };
  const Case cases[] = {
      {"no change", nullptr, 2},
      {"saved off in the other window", [](const Home&) { (void)save_settings({.analytics = false}); }, 2},
      {"saved off, then a batch", [](const Home&) { (void)save_settings({.analytics = false}); }, 25},
      {"policy value set meanwhile",
       [](const Home& home) {
         write_file(home.user_policy / "Software/Corvalent/DisableAnalytics.REG_DWORD",
                    std::string("\x01\0\0\0", 4));
       },
       25},
      {"marker put beside the program meanwhile",
       [](const Home& home) { write_file(home.program / "no_analytics.txt", ""); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Home home;
    leave_a_crash_and_a_queue(home);
    const auto posts = posts_of_one_start(home, [&](testing::TestApp& app) {
      if (c.change) c.change(home);
      for (int i = 0; i < c.events; ++i)
        telemetry::track(app.state().telemetry, i == 0 ? "batch_run" : "extract_error");
    });
    std::string all;
    for (const std::string& post : posts) all += post + "\n";
    if (!c.change) {
      EXPECT_NE(all.find("batch_run"), std::string::npos) << all;
      EXPECT_NE(all.find("app_close"), std::string::npos) << all;
      continue;
    }
    EXPECT_EQ(without_crash_reports(posts), std::vector<std::string>{}) << all;
    EXPECT_FALSE(fs::exists(home.config / "telemetry-queue.jsonl"));
    EXPECT_FALSE(fs::exists(home.config / "crash-pending.json"));
  }
}

CommandResult call(testing::TestApp& app, std::string_view name, std::string_view args) {
  auto parsed = CommandArgs::parse(args);
  if (!parsed) return std::unexpected(parsed.error());
  CommandResult answer = std::unexpected(std::string("(no answer)"));
  dispatch_command(app, name, std::move(*parsed), [&](CommandResult result) { answer = std::move(result); });
  return answer;
}

bool wait_for_file(const fs::path& path) {
  for (int i = 0; i < 6000 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

// Two copies of the program on one user's folders (a hand-over that failed), each a process of
// its own with the real start-up, telemetry thread and stand-in of the maker's API that records
// what it sends. The other copy starts first and opens its settings dialog (reads the settings);
// then `first` runs in the first copy, which ends; then `other` runs in the other copy on what
// its dialog read before, and that copy records 25 events (more than a batch) and ends. The posts
// of each copy, and what get_settings answered in the other copy at its end.
struct TwoCopies {
  std::vector<std::string> first_posts;
  std::vector<std::string> other_posts;
  json other_settings;
};

TwoCopies run_two_copies(const Home& home, const During& first, const During& other) {
  const fs::path ready = home.root.path() / "other-ready";
  const fs::path first_done = home.root.path() / "first-done";
  const fs::path answer = home.root.path() / "other-settings.json";
  TwoCopies copies;
  std::thread other_copy([&] {
    copies.other_posts = posts_of_one_start(home, [&](testing::TestApp& app) {
      if (!call(app, "get_settings", "{}")) std::_Exit(3);  // the dialog opens
      write_file(ready, "");
      if (!wait_for_file(first_done)) std::_Exit(4);
      if (other) other(app);
      for (int i = 0; i < 25; ++i) telemetry::track(app.state().telemetry, "extract_error");
      const CommandResult settings = call(app, "get_settings", "{}");
      write_file(answer, settings ? settings->dump() : "null");
    });
  });
  if (wait_for_file(ready)) {
    copies.first_posts = posts_of_one_start(home, first);
  }
  write_file(first_done, "");
  other_copy.join();
  std::ifstream in(answer);
  copies.other_settings = json::parse(in, nullptr, false);
  return copies;
}

// The settings file as it reads now.
Settings settings_on_disk(const Home& home) {
  std::ifstream in(home.config / "settings.json", std::ios::binary);
  return settings_from_file_text(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The names of the events every upload of `posts` carried, in order, without "extract_error"
// (a test's filler, which may split into batches anywhere).
std::string sent_events(const std::vector<std::string>& posts) {
  std::string names;
  for (const std::string& post : posts) {
    if (!post.starts_with("/api/telemetry ")) continue;
    std::string_view rest = std::string_view(post).substr(15);
    while (!rest.empty()) {
      const std::string_view name = rest.substr(0, rest.find(','));
      rest.remove_prefix(std::min(rest.size(), name.size() + 1));
      if (name == "extract_error") continue;
      if (!names.empty()) names += ',';
      names += name;
    }
  }
  return names;
}

// Switching off sends what was buffered one last time, "analytics_off" at its end, unless
// something else already held statistics off at that moment: then the run's events were never
// to leave, and nothing does.
TEST(Setup, SwitchingOffWhileAnotherOptOutHoldsSendsNothing) {
  using Change = std::function<void(const Home&)>;
  struct Case {
    std::string name;
    Change change;  // nothing: the control run, whose switch-off posts
  };
  const Case cases[] = {
      {"nothing else", nullptr},
      {"a policy value",
       [](const Home& home) {
         write_file(home.user_policy / "Software/Corvalent/DisableAnalytics.REG_DWORD",
                    std::string("\x01\0\0\0", 4));
       }},
      {"a no_analytics.txt file",
       [](const Home& home) { write_file(home.config / "no_analytics.txt", ""); }},
      {"a no_analytics.txt folder",
       [](const Home& home) { fs::create_directories(home.program / "No_Analytics.TXT"); }},
      {"saved off by another copy", [](const Home&) { (void)save_settings({.analytics = false}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Home home;
    const auto posts = posts_of_one_start(home, [&](testing::TestApp& app) {
      if (c.change) c.change(home);
      (void)set_analytics(app, false);
      telemetry::track(app.state().telemetry, "export_csv");
    });
    if (!c.change) {
      EXPECT_EQ(posts,
                std::vector<std::string>{"/api/telemetry app_open,settings_open,analytics_off"});
      continue;
    }
    EXPECT_EQ(posts, std::vector<std::string>{});
  }
}

// The first run: until the set-up wizard's choice is made, nothing leaves, not the events, not a
// crash report of an earlier run. Finished with statistics on, everything held goes; closed
// with them off, nothing ever does.
TEST(Setup, NothingLeavesBeforeTheFirstRunChoice) {
  struct Case {
    std::string name;
    std::optional<bool> choice;  // nothing: the wizard is left open until the program ends
    std::string events;          // what was sent, as sent_events gives it
    long crash_reports;
    bool queue_kept;
  };
  const Case cases[] = {
      {"left open", std::nullopt, "", 0, true},
      {"finished, statistics on", true, "app_open,app_open,settings_open,batch_run,app_close", 1,
       false},
      {"finished, statistics off", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    home.first_run = true;
    leave_a_crash_and_a_queue(home);
    const auto posts = posts_of_one_start(home, [&](testing::TestApp& app) {
      // 25 events: more than a batch, which would go at once without the hold.
      for (int i = 0; i < 25; ++i) telemetry::track(app.state().telemetry, "extract_error");
      if (c.choice) {
        (void)set_analytics(app, *c.choice);
        auto on = CommandArgs::parse(R"({"on": true})");
        if (!set_onboarded_command(app, *on)) std::_Exit(3);
      }
      telemetry::track(app.state().telemetry, "batch_run");
    });
    std::string all;
    for (const std::string& post : posts) all += post + "\n";
    EXPECT_EQ(sent_events(posts), c.events) << all;
    EXPECT_EQ(std::count(posts.begin(), posts.end(), "/api/crash"), c.crash_reports) << all;
    EXPECT_EQ(fs::exists(home.config / "telemetry-queue.jsonl"), c.queue_kept);
    if (!c.choice) {
      EXPECT_TRUE(fs::exists(home.config / "crash-pending.json"));
    }
  }
}

// A dialog opened in the other window before statistics were switched off in the first: a change
// of another setting there saves that change only, never its stale "analytics": true, and that
// copy stops sending. The control: without the switch-off, the other copy's events go.
TEST(Setup, AStaleSecondCopyCannotTurnStatisticsBackOn) {
  const During switch_off = [](testing::TestApp& app) {
    if (!call(app, "set_settings", R"({"settings": {"gpu": null, "analytics": false, "checkUpdates": true},
                                       "changed": ["analytics"]})"))
      std::_Exit(3);
  };
  const During stale_change = [](testing::TestApp& app) {
    if (!call(app, "set_settings", R"({"settings": {"gpu": null, "analytics": true, "checkUpdates": false},
                                       "changed": ["checkUpdates"]})"))
      std::_Exit(5);
  };
  {
    SCOPED_TRACE("control: nothing switched off");
    const Home home;
    const TwoCopies copies = run_two_copies(home, {}, stale_change);
    EXPECT_EQ(sent_events(copies.other_posts), "app_open,settings_open,app_close");
    EXPECT_EQ(settings_on_disk(home), (Settings{.check_updates = false}));
  }
  const Home home;
  const TwoCopies copies = run_two_copies(home, switch_off, stale_change);
  EXPECT_EQ(copies.first_posts,
            std::vector<std::string>{"/api/telemetry app_open,settings_open,analytics_off"});
  EXPECT_EQ(copies.other_posts, std::vector<std::string>{});
  EXPECT_EQ(settings_on_disk(home), (Settings{.analytics = false, .check_updates = false}));
  EXPECT_EQ(copies.other_settings["analytics"], false);
  // The next start sends nothing either.
  EXPECT_EQ(posts_of_one_start(home), std::vector<std::string>{});
}

// A switch-off whose save fails (a full disk) still reaches every running copy: the other copy
// stops sending, and its settings say statistics are off and that this could not be saved. Once
// a save succeeds, the file holds what is in force.
TEST(Setup, ASwitchOffThatCannotBeSavedHoldsForEveryRunningCopy) {
  const During unsaved_switch_off = [](testing::TestApp& app) {
    varnel::testing::FileSizeLimit full_disk(0);
    if (call(app, "set_settings", R"({"settings": {"gpu": null, "analytics": false, "checkUpdates": true},
                                      "changed": ["analytics"]})"))
      std::_Exit(3);  // the save was meant to fail
    const CommandResult settings = call(app, "get_settings", "{}");
    if (!settings || (*settings)["analytics"] != false || (*settings)["analyticsOffBy"] != "unsaved")
      std::_Exit(6);
  };
  const Home home;
  const TwoCopies copies = run_two_copies(home, unsaved_switch_off, {});
  EXPECT_EQ(copies.first_posts,
            std::vector<std::string>{"/api/telemetry app_open,settings_open,analytics_off"});
  EXPECT_EQ(copies.other_posts, std::vector<std::string>{});
  EXPECT_EQ(copies.other_settings["analytics"], false);
  EXPECT_EQ(copies.other_settings["analyticsOffBy"], "unsaved");
  EXPECT_FALSE(fs::exists(home.config / "settings.json"));

  // A later save of another setting writes the switch-off into the file, and the mark goes.
  const auto posts = posts_of_one_start(home, [](testing::TestApp& app) {
    if (!call(app, "set_settings", R"({"settings": {"checkUpdates": false}, "changed": ["checkUpdates"]})"))
      std::_Exit(3);
  });
  EXPECT_EQ(posts, std::vector<std::string>{});
  EXPECT_EQ(settings_on_disk(home), (Settings{.analytics = false, .check_updates = false}));
  EXPECT_TRUE(fs::is_empty(home.runtime));
}

}  // namespace
}  // namespace varnel::desktop
