#include "desktop/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "desktop/app_state.h"
#include "desktop/test_app.h"
#include "extract/engine_paths.h"
#include "telemetry/policy.h"
#include "tests/support/guarded_run.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A program whose user folders are temporary; the test reads its worker and telemetry channels.
struct Program : testing::Program {
  fs::path config = root.path() / "config/com.corvalent.varnel";
  fs::path settings_file = config / "settings.json";

  explicit Program(Settings loaded = {})
      : testing::Program(std::move(loaded), EngineStatus{.model = "(start-up)"}) {}

  // The analytics switches sent to the telemetry thread.
  std::vector<bool> switches() {
    std::vector<bool> switched;
    for (auto& message : sent())
      if (auto* set = std::get_if<telemetry::SetEnabled>(&message)) switched.push_back(set->enabled);
    return switched;
  }
  std::size_t configures() {
    std::size_t count = 0;
    for (auto& message : messages()) count += std::holds_alternative<Configure>(message);
    return count;
  }
};

const json kAllNull = {{"gpu", nullptr}, {"analytics", nullptr}, {"checkUpdates", nullptr}};

// What get_settings answers for `record`, nothing but the saved choice holding statistics off.
json answer_for(json record) {
  record["analyticsOffBy"] = nullptr;
  return record;
}

TEST(Settings, NoFileReadsAsTheDefaultRecord) {
  Program program;
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_EQ(program.call("get_settings", "{}"), answer_for(kAllNull));
}

TEST(Settings, WrittenPrettyInTheirOwnOrderWithoutAFinalLineBreak) {
  Program program;
  ASSERT_TRUE(save_settings({.gpu = "off"}).has_value());
  EXPECT_EQ(read_text(program.settings_file),
            "{\n  \"gpu\": \"off\",\n  \"analytics\": null,\n  \"checkUpdates\": null\n}");
  ASSERT_TRUE(save_settings({.gpu = "auto", .analytics = false, .check_updates = true}).has_value());
  EXPECT_EQ(read_text(program.settings_file),
            "{\n  \"gpu\": \"auto\",\n  \"analytics\": false,\n  \"checkUpdates\": true\n}");
  EXPECT_EQ(load_settings(), (Settings{.gpu = "auto", .analytics = false, .check_updates = true}));
  EXPECT_EQ(program.call("get_settings", "{}"),
            answer_for({{"gpu", "auto"}, {"analytics", false}, {"checkUpdates", true}}));
}

// A settings file that is there but is no valid file keeps usage statistics off until a valid
// one is saved: what the user chose cannot be read, and an opt-out must never be lost to a fault
// elsewhere in the file. The other fields read as their defaults; the file stays as it is.
const Settings kUnreadableFile{.analytics = false};

TEST(Settings, AFileThatIsNoValidFileKeepsUsageStatisticsOffAndStays) {
  const std::string_view texts[] = {
      R"({"gpu": 1, "analytics": true})",            // one wrong type discards the others
      R"({"gpu": "off"} x)",                         // text after the value
      R"({"gpu": "off"}{})",
      R"({"gpu": "off", "analytics": true, "gpu": "auto"})",  // a key given twice
      "\xEF\xBB\xBF{\"gpu\": \"off\"}",              // a byte-order mark is not whitespace
      "\xEF\xBB\xBF{\"analytics\": false}",
      "[\"off\", false, true]",                      // not an object
      "{\"gpu\": \"o\xFF\"}",                        // not UTF-8
      "",
      "null",
      R"({"gpu": "off")",
      R"({"analytics": "false"})",                   // not a boolean
      R"({"analytics": 0})",
      R"({"analytics": "true"})",
      R"({'analytics': false})",                     // single quotes are no JSON
      R"({"analytics": false,})",                    // a stray comma
      R"({"analytics": false, "analytics": true})",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    Program program;
    write_text(program.settings_file, text);
    EXPECT_EQ(load_settings(), kUnreadableFile);
    EXPECT_EQ(program.call("get_settings", "{}"),
              answer_for({{"gpu", nullptr}, {"analytics", false}, {"checkUpdates", nullptr}}));
    EXPECT_EQ(read_text(program.settings_file), text);
  }
}

// Saving from the settings dialog writes a valid file, which is then what counts: the user can
// switch usage statistics back on.
TEST(Settings, SavingAValidFileLiftsTheFailClosedState) {
  Program program;
  write_text(program.settings_file, R"({"analytics": "yes", "gpu": "off"})");
  EXPECT_EQ(load_settings(), kUnreadableFile);
  ASSERT_EQ(program.call("set_settings",
                         R"({"settings": {"gpu": null, "analytics": true, "checkUpdates": true}})"),
            json(nullptr));
  EXPECT_EQ(load_settings(), (Settings{.analytics = true, .check_updates = true}));
  EXPECT_EQ(program.switches(), std::vector<bool>{true});
}

// Start-up reads settings.json before the window opens: a FIFO, a link to a device or an 8 GiB
// sparse file there is no file it can read, at once: usage statistics stay off. Each read is a guarded child, so a reader that
// blocked or read without end fails here instead of hanging the test.
TEST(Settings, WhatIsNoSmallFileReadsAsNoneAtOnce) {
  Program program;
  const fs::path scratch = program.root.path() / "scratch";
  fs::create_directories(scratch);
  write_text(scratch / "sparse", "");
  fs::resize_file(scratch / "sparse", 8ull << 30);  // 8 GiB of holes
  // Valid, but past the bound: no file the program wrote.
  write_text(scratch / "large",
             "{\"analytics\": false}" + std::string(extract::kMaxSmallFileBytes, ' '));
  // A private device node with the numbers of /dev/zero (root only), never the real one.
  const bool devices = mknod((scratch / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  std::vector<std::string> kinds = {"fifo", "sparse", "large"};
  if (devices) kinds.push_back("zero");
  fs::create_directories(program.config);
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    fs::remove(program.settings_file);
    if (kind == "fifo")
      ASSERT_EQ(mkfifo(program.settings_file.c_str(), 0600), 0);
    else
      fs::create_symlink(scratch / kind, program.settings_file);
    const auto run = varnel::testing::run_guarded(
        [] { return load_settings() == kUnreadableFile ? std::string("off") : std::string("?"); },
        std::chrono::seconds(10), 64);
    EXPECT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.text, "off");
  }
  if (!devices) GTEST_SKIP() << "device cases need root (mknod)";
}

TEST(Settings, AFileThatCannotBeReadKeepsUsageStatisticsOff) {
  Program program;
  fs::create_directories(program.settings_file);  // a folder: opens, then fails to read
  EXPECT_EQ(load_settings(), kUnreadableFile);
  EXPECT_TRUE(fs::is_directory(program.settings_file));
  // A link to nothing (a dotfiles folder not in place yet) is a file kept elsewhere, not a file
  // never written: what it says is unknown. So is a config folder linked to nothing.
  fs::remove(program.settings_file);
  fs::create_symlink(program.root.path() / "dotfiles/settings.json", program.settings_file);
  EXPECT_EQ(load_settings(), kUnreadableFile);
  fs::remove(program.settings_file);
  fs::remove(program.config);
  fs::create_symlink(program.root.path() / "dotfiles/varnel", program.config);
  EXPECT_EQ(load_settings(), kUnreadableFile);
  fs::remove(program.config);  // no file, no link: nothing was ever chosen
  EXPECT_EQ(load_settings(), Settings{});
}

TEST(Settings, OtherKeysAreSkippedAndNotKept) {
  Program program;
  write_text(program.settings_file, R"( {"theme": ["dark"], "gpu": "off", "analytics": null} )");
  EXPECT_EQ(load_settings(), Settings{.gpu = "off"});
  ASSERT_EQ(program.call("set_settings", R"({"settings": {"gpu": "off", "analytics": true, "x": 1}})"),
            json(nullptr));
  EXPECT_EQ(read_text(program.settings_file),
            "{\n  \"gpu\": \"off\",\n  \"analytics\": true,\n  \"checkUpdates\": null\n}");
}

TEST(Settings, OnlyAChangedGpuChoiceReconfiguresTheEngine) {
  Program program(Settings{.gpu = "auto"});
  // Same "gpu", new "analytics": written and stored, the engine untouched.
  ASSERT_EQ(program.call("set_settings", R"({"settings": {"gpu": "auto", "analytics": false}})"),
            json(nullptr));
  EXPECT_EQ(program.configures(), 0u);
  EXPECT_EQ(program.switches(), std::vector<bool>{false});
  EXPECT_EQ(program.app.state().settings.copy(), (Settings{.gpu = "auto", .analytics = false}));
  EXPECT_EQ(program.app.state().engine_status.copy().model, "(start-up)");

  // "auto" to absent is a change, although both mean automatic.
  ASSERT_EQ(program.call("set_settings", R"({"settings": {"analytics": false}})"), json(nullptr));
  EXPECT_EQ(program.configures(), 1u);
  EXPECT_NE(program.app.state().engine_status.copy().model, "(start-up)");
  EXPECT_EQ(load_settings(), Settings{.analytics = false});
}

TEST(Settings, AFailedSaveChangesNothingButASwitchOff) {
  // The dialog then shows the settings as they were. Switching usage statistics off holds all
  // the same (a user who said no must not go on being counted because the disk is full);
  // switching them on does not.
  for (const bool was_on : {true, false}) {
    SCOPED_TRACE(was_on);
    Program program(Settings{.gpu = "auto", .analytics = was_on});
    telemetry::set_analytics_enabled(was_on);
    write_text(program.root.path() / "config/com.corvalent.varnel", "a file where the folder goes");
    const std::string args = std::string(R"({"settings": {"gpu": "off", "analytics": )") +
                             (was_on ? "false" : "true") + "}}";
    const CommandResult result = program.call("set_settings", args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Not a directory (os error 20)");
    EXPECT_EQ(program.switches(), was_on ? std::vector<bool>{false} : std::vector<bool>{});
    EXPECT_FALSE(telemetry::analytics_enabled());
    EXPECT_EQ(program.app.state().settings.copy(), (Settings{.gpu = "auto", .analytics = was_on}));
    EXPECT_EQ(program.configures(), 0u);
  }
}

TEST(Settings, AGoneWorkerFailsTheCallAfterSaving) {
  Program program;
  program.queued.reset();
  EXPECT_EQ(program.call("set_settings", R"({"settings": {"gpu": "off"}})").error(),
            "extraction worker is not running");
  EXPECT_EQ(load_settings(), Settings{.gpu = "off"});
  EXPECT_EQ(program.app.state().settings.copy(), Settings{.gpu = "off"});
  EXPECT_NE(program.app.state().engine_status.copy().model, "(start-up)") << "status stored";
}

TEST(Settings, OnboardingMarker) {
  Program program;
  EXPECT_EQ(program.call("onboarded", "{}"), json(false));
  EXPECT_EQ(program.call("set_onboarded", R"({"on": false})"), json(nullptr));  // none to remove
  EXPECT_EQ(program.call("set_onboarded", R"({"on": true})"), json(nullptr));  // folder created
  EXPECT_EQ(read_text(program.config / "onboarded"), "1");
  EXPECT_EQ(program.call("onboarded", "{}"), json(true));
  EXPECT_EQ(program.call("set_onboarded", R"({"on": false})"), json(nullptr));
  EXPECT_FALSE(fs::exists(program.config / "onboarded"));
  fs::create_directories(program.config / "onboarded");
  EXPECT_EQ(program.call("onboarded", "{}"), json(true)) << "any kind of entry counts";
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Settings, OnlyTheOwnerMayReadTheFilesOrEnterTheFolder) {
  // As the usage-statistics files beside them: other users of the machine read neither what the
  // user chose nor that the program was set up.
  struct Case {
    const char* name;
    std::function<void(Program&)> before;  // what lies in the config folder before the writes
  };
  const Case cases[] = {
      {"no folder yet", [](Program&) {}},
      {"files an older version left readable to all",
       [](Program& program) {
         write_text(program.settings_file, "{}");
         write_text(program.config / "onboarded", "1");
         fs::permissions(program.settings_file, fs::perms(0644));
         fs::permissions(program.config / "onboarded", fs::perms(0644));
       }},
  };
  const mode_t umask_before = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    c.before(program);
    ASSERT_EQ(program.call("set_settings", R"({"settings": {"gpu": "off"}})"), json(nullptr));
    ASSERT_EQ(program.call("set_onboarded", R"({"on": true})"), json(nullptr));
    EXPECT_EQ(mode_of(program.settings_file), 0600u);
    EXPECT_EQ(mode_of(program.config / "onboarded"), 0600u);
    if (std::string_view(c.name) == "no folder yet") {
      EXPECT_EQ(mode_of(program.config), 0700u);
      EXPECT_EQ(mode_of(program.config.parent_path()), 0700u);  // made here too
    }
  }
  ::umask(umask_before);
}

TEST(Settings, ASettingsFileLinkedFromADotfilesFolderIsWrittenThere) {
  Program program;
  const fs::path dotfiles = program.root.path() / "dotfiles" / "varnel-settings.json";
  write_text(dotfiles, "{\n  \"gpu\": null,\n  \"analytics\": null,\n  \"checkUpdates\": null\n}");
  fs::create_directories(program.config);
  fs::create_symlink("../../dotfiles/varnel-settings.json", program.settings_file);

  ASSERT_TRUE(program.call("set_settings", R"({"settings": {"analytics": false}})").has_value());
  EXPECT_TRUE(fs::is_symlink(program.settings_file));
  EXPECT_EQ(read_text(dotfiles),
            "{\n  \"gpu\": null,\n  \"analytics\": false,\n  \"checkUpdates\": null\n}");
  EXPECT_EQ(load_settings(), Settings{.analytics = false});
  EXPECT_EQ(std::distance(fs::directory_iterator(program.config), {}), 1);  // nothing left over
}

}  // namespace
}  // namespace varnel::desktop
