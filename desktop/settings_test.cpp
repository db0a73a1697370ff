#include "desktop/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "desktop/app_state.h"
#include "desktop/test_app.h"
#include "telemetry/policy.h"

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

TEST(Settings, NoFileReadsAsTheDefaultRecord) {
  Program program;
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_EQ(program.call("get_settings", "{}"), kAllNull);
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
            (json{{"gpu", "auto"}, {"analytics", false}, {"checkUpdates", true}}));
}

TEST(Settings, AnyFaultInTheFileGivesTheDefaultRecordAndLeavesTheFile) {
  const std::string_view texts[] = {
      R"({"gpu": 1, "analytics": false})",           // one wrong type discards the others
      R"({"gpu": "off"} x)",                         // text after the value
      R"({"gpu": "off"}{})",
      R"({"gpu": "off", "analytics": false, "gpu": "auto"})",  // a key given twice
      "\xEF\xBB\xBF{\"gpu\": \"off\"}",              // a byte-order mark is not whitespace
      "[\"off\", false, true]",                      // not an object
      "{\"gpu\": \"o\xFF\"}",                        // not UTF-8
      "",
      "null",
      R"({"gpu": "off")",
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(text);
    Program program;
    write_text(program.settings_file, text);
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(program.call("get_settings", "{}"), kAllNull);
    EXPECT_EQ(read_text(program.settings_file), text);
  }
}

TEST(Settings, AFileThatCannotBeReadReadsAsNone) {
  Program program;
  fs::create_directories(program.settings_file);  // a folder: opens, then fails to read
  EXPECT_EQ(load_settings(), Settings{});
  EXPECT_EQ(program.call("get_settings", "{}"), kAllNull);
  EXPECT_TRUE(fs::is_directory(program.settings_file));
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

TEST(Settings, AFailedSaveChangesNothingElse) {
  // The dialog then shows the settings as they were, as the ones in force: usage statistics
  // must not follow the choice that was not saved, either way.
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
    EXPECT_EQ(program.switches(), std::vector<bool>{});
    EXPECT_EQ(telemetry::analytics_enabled(), was_on);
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
