/*
 * Tests for the command interface, run through a test Program that holds an app with its jobs,
 * events and data folder. They check that argument errors are worded exactly and leave nothing
 * queued, recorded or written. They also check that unknown names go unhandled, that commands
 * reading no argument accept any payload, and that settings_opened, get_engine, extract_files and
 * restart_app answer as the UI expects. Each test builds its own Program, so no state carries over
 * from one test to another.
 */
#include "desktop/commands.h"

#include <gtest/gtest.h>

#include "desktop/app_state.h"
#include "desktop/test_app.h"

namespace varnel::desktop {
namespace {

using nlohmann::json;

using testing::Program;

// Turns a result into comparable text, so an unexpected success shows in the failure message as
// "(answered …)" instead of passing silently.
std::string error_of(const CommandResult& result) {
  return result ? "(answered " + result->dump() + ")" : result.error();
}

// Each case gives the exact full answer, including the invalid-args wrapper. An empty args value
// sends CommandArgs::bytes() in place of JSON text.
TEST(Commands, ArgumentErrorsStopTheCallBeforeItsBody) {
  struct Case {
    std::string_view command;
    std::optional<std::string_view> args;  // nothing: a bytes payload
    std::string_view error;
  };
  // Duplicate-field cases show the ref-based decoders at work. The mask cases with four and six
  // elements produce different wordings, and -1 is reported as an invalid value, not an invalid
  // type.
  const Case cases[] = {
      {"set_onboarded", "{}",
       "invalid args `on` for command `set_onboarded`: command set_onboarded missing required "
       "key on"},
      {"set_onboarded", R"({"on": "yes"})",
       R"(invalid args `on` for command `set_onboarded`: invalid type: string "yes", expected a boolean)"},
      {"set_onboarded", R"({"on": null})",
       "invalid args `on` for command `set_onboarded`: invalid type: null, expected a boolean"},
      {"set_onboarded", R"({"on": 1})",
       "invalid args `on` for command `set_onboarded`: invalid type: integer `1`, expected a boolean"},
      {"set_onboarded", std::nullopt,
       "invalid args `on` for command `set_onboarded`: command set_onboarded expected a value for "
       "key on but the IPC call used a bytes payload"},
      {"set_settings", R"({"setting": {}})",
       "invalid args `settings` for command `set_settings`: command set_settings missing required "
       "key settings"},
      {"set_settings", R"({"settings": ["off", null, null]})",
       "invalid args `settings` for command `set_settings`: invalid type: sequence, expected struct "
       "Settings"},
      {"set_settings", R"({"settings": null})",
       "invalid args `settings` for command `set_settings`: invalid type: null, expected struct "
       "Settings"},
      {"set_settings", R"({"settings": {"gpu": 1}})",
       "invalid args `settings` for command `set_settings`: invalid type: integer `1`, expected a "
       "string"},
      {"set_settings", R"({"settings": {"gpu": "off", "checkUpdates": 1.5}})",
       "invalid args `settings` for command `set_settings`: invalid type: floating point `1.5`, "
       "expected a boolean"},
      {"set_settings", R"({"settings": {"gpu": "off", "analytics": false, "gpu": "auto"}})",
       "invalid args `settings` for command `set_settings`: duplicate field `gpu`"},
      {"set_settings", std::nullopt,
       "invalid args `settings` for command `set_settings`: command set_settings expected a value "
       "for key settings but the IPC call used a bytes payload"},
      {"extract_files", R"({"masks": [[0, 1, 2]]})",  // the first argument in order is named
       "invalid args `paths` for command `extract_files`: command extract_files missing required "
       "key paths"},
      {"extract_files", R"({"paths": "a.pdf"})",
       R"(invalid args `paths` for command `extract_files`: invalid type: string "a.pdf", expected a sequence)"},
      {"extract_files", R"({"paths": ["a.pdf", 7]})",
       "invalid args `paths` for command `extract_files`: invalid type: integer `7`, expected a "
       "string"},
      {"extract_files", R"({"paths": ["a.pdf"], "masks": {"page": 0}})",
       "invalid args `masks` for command `extract_files`: invalid type: map, expected a sequence"},
      {"extract_files", R"({"paths": ["a.pdf"], "masks": [{"page": 0, "x": 1, "y": 2, "w": 3}]})",
       "invalid args `masks` for command `extract_files`: missing field `h`"},
      {"extract_files",
       R"({"paths": ["a.pdf"], "masks": [{"page": 0, "x": 1, "x": 2, "y": 0, "w": 0, "h": 0}]})",
       "invalid args `masks` for command `extract_files`: duplicate field `x`"},
      {"extract_files", R"({"paths": ["a.pdf"], "masks": [[0, 1, 2, 3]]})",
       "invalid args `masks` for command `extract_files`: invalid length 4, expected struct Mask "
       "with 5 elements"},
      {"extract_files", R"({"paths": ["a.pdf"], "masks": [[0, 1, 2, 3, 4, 5]]})",
       "invalid args `masks` for command `extract_files`: invalid length 6, expected fewer "
       "elements in array"},
      {"extract_files", R"({"paths": ["a.pdf"], "masks": [[1.5, 1, 2, 3, 4]]})",
       "invalid args `masks` for command `extract_files`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"extract_files", R"({"paths": ["a.pdf"], "masks": [[-1, 1, 2, 3, 4]]})",
       "invalid args `masks` for command `extract_files`: invalid value: integer `-1`, expected "
       "u32"},
      {"extract_files", std::nullopt,
       "invalid args `paths` for command `extract_files`: command extract_files expected a value "
       "for key paths but the IPC call used a bytes payload"},
      // The system would open the name before the NUL, which the extension check never saw.
      {"extract_files", R"({"paths": ["a.pdf", "/etc/shadow\u0000.pdf"]})",
       "invalid args `paths` for command `extract_files`: a path cannot contain a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.args.value_or("(bytes)")));
    // A fresh Program for each case means the three checks below see only the call of that case.
    Program program;
    const CommandResult result =
        c.args ? program.call(c.command, *c.args) : program.call(c.command, CommandArgs::bytes());
    EXPECT_EQ(error_of(result), c.error);
    EXPECT_TRUE(program.jobs().empty()) << "nothing is queued";
    EXPECT_TRUE(program.events().empty()) << "nothing is recorded";
    // No config folder under the root shows that a refused set_settings stored nothing.
    EXPECT_FALSE(std::filesystem::exists(program.root.path() / "config")) << "nothing is written";
  }
}

TEST(Commands, UnknownNamesAreNotHandled) {
  Program program;
  // The names differ from real ones by case, by a trailing space, by being empty, by a prefixed
  // form, or by a missing letter.
  for (const std::string_view name : {"Onboarded", "onboarded ", "", "shell:alert", "list_model"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    EXPECT_FALSE(dispatch_command(program.app, name, CommandArgs(),
                                  [&](CommandResult) { answered = true; }));
    EXPECT_FALSE(answered);
  }
  // The name is kept exactly as given, so the trailing space leaves two spaces before "not".
  EXPECT_EQ(command_not_found_text("onboarded "), "Command onboarded  not found");
}

TEST(Commands, CommandsWithoutArgumentsTakeAnyArguments) {
  Program program;
  for (const std::string_view name : {"onboarded", "get_engine", "get_settings", "settings_opened"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(program.call(name, CommandArgs::bytes()).has_value());
    // An object with unrelated keys and the non-object array below both succeed, because these
    // commands never look up a key.
    EXPECT_TRUE(program.call(name, R"({"unused": [1, 2], "on": "x"})").has_value());
    EXPECT_TRUE(program.call(name, "[1]").has_value());
  }
}

TEST(Commands, SettingsOpenedRecordsOneEventPerCall) {
  Program program;
  // Each call records its own event and answers null, so two calls give two events.
  EXPECT_EQ(program.call("settings_opened", "{}"), json(nullptr));
  EXPECT_EQ(program.call("settings_opened", "{}"), json(nullptr));
  const auto events = program.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].e, "settings_open");
  EXPECT_EQ(events[0].s, "0123456789abcdef");
  // No number is attached here, while the batch_run event below carries the file count in d.
  EXPECT_FALSE(events[0].d);
}

TEST(Commands, GetEngineAnswersTheStoredStatus) {
  Program program;
  // The status is set straight into AppState, and get_engine answers it with camelCase keys; for
  // example, engine_dir comes back as "engineDir".
  program.app.state().engine_status.replace(
      {.engine_dir = "/opt/engine", .model = "/m.gguf", .model_installed = true,
       .gpu_capable = false, .gpu_requested = true});
  EXPECT_EQ(program.call("get_engine", "{}"),
            (json{{"engineDir", "/opt/engine"}, {"model", "/m.gguf"}, {"modelInstalled", true},
                  {"gpuCapable", false}, {"gpuRequested", true}}));
}

TEST(Commands, ExtractFilesQueuesOneJobPerPathInOrder) {
  Program program;
  // The repeated "b.pdf" still gets its own job, ids run 1, 2, 3 from next_job_id, and the unknown
  // key "x" is ignored.
  EXPECT_EQ(program.call("extract_files", R"({"paths": ["b.pdf", "a.png", "b.pdf"], "x": 1})"),
            (json{{{"id", 1}, {"path", "b.pdf"}}, {{"id", 2}, {"path", "a.png"}},
                  {{"id", 3}, {"path", "b.pdf"}}}));
  const auto jobs = program.jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[1].id, 2u);
  EXPECT_EQ(jobs[1].path, "a.png");
  EXPECT_TRUE(jobs[1].masks.empty());
  auto events = program.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].e, "batch_run");
  // The single batch_run event carries the number of files, here 3.
  EXPECT_EQ(events[0].d, 3.0);

  // One path records nothing; ids go on counting.
  EXPECT_EQ(program.call("extract_files", R"({"paths": ["c.pdf"], "masks": null})"),
            (json{{{"id", 4}, {"path", "c.pdf"}}}));
  EXPECT_TRUE(program.events().empty());
  // An empty path list is refused before any id is taken or any job is queued.
  EXPECT_EQ(error_of(program.call("extract_files", R"({"paths": []})")), "no files given");
  EXPECT_EQ(program.jobs().size(), 1u);
}

TEST(Commands, MasksAsArraysAndAsObjectsAreTheSame) {
  Program program;
  ASSERT_TRUE(program
                  .call("extract_files",
                        R"({"paths": ["s.pdf", "t.pdf"], "masks": [[0, 10, 20, 30.5, 40],
                            {"h": 40, "w": 30.5, "y": 20, "x": 10, "page": 0, "colour": "red"}]})")
                  .has_value());
  const auto jobs = program.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  const extract::Mask want{.page = 0, .x = 10, .y = 20, .w = 30.5f, .h = 40};
  EXPECT_EQ(jobs[0].masks, (std::vector<extract::Mask>{want, want}));
  EXPECT_EQ(jobs[1].masks, jobs[0].masks) << "every job of one call carries the same masks";
}

TEST(Commands, ExtractFilesWithoutAWorker) {
  Program program;
  // Dropping the queue's receiving end makes the first send fail, so the call answers an error
  // instead of ids.
  program.queued.reset();
  EXPECT_EQ(error_of(program.call("extract_files", R"({"paths": ["a.pdf", "b.pdf"]})")),
            "extraction worker is not running");
  // The ids taken are not handed out again.
  EXPECT_EQ(program.app.state().next_job_id.load(), 2u);
}

TEST(CommandsDeathTest, RestartAppEndsTheProcessWithoutAnswering) {
  // The threadsafe style re-runs the test in a fresh process, so threads the Program starts do not
  // disturb the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Program program;
        dispatch_command(program.app, "restart_app", CommandArgs(), [](CommandResult) {
          // std::_Exit ends at once with code 3, so exit code 0 proves the process ended without
          // the reply being called.
          std::_Exit(3);  // an answer would be a fault
        });
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnel::desktop
