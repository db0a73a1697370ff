/*
 * Drives the file commands through dispatch_command, as the shell calls them. FakeApp stands in
 * for the shell, with a telemetry channel the test drains through tracked(); call and call_text
 * turn one call into one line of text. ScratchConfigHome points XDG_CONFIG_HOME at a scratch
 * folder, so the registration commands read and write only there. The tests check that bad
 * arguments leave no event and no file, the written bytes and counted events, the sample path,
 * registration against a scratch Claude folder, the status being answered off the calling thread,
 * and thrown errors becoming error answers.
 */
#include "desktop/file_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "platform/channel.h"
#include "platform/paths.h"
#include "tests/support/awaited_reply.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varnel::testing::read_file_bytes;
using varnel::testing::TempFolder;

// The shell as the commands see it: a state with a telemetry channel the test reads, and a
// resource folder of the test's choosing.
class FakeApp : public AppHandle {
 public:
  // Members are built in declaration order, and state_ takes worker_.first and
  // telemetry_.telemetry, so those two must stay declared above state_.
  explicit FakeApp(std::optional<fs::path> resources)
      : resources_(std::move(resources)),
        worker_(platform::make_channel<WorkerMessage>()),
        telemetry_(telemetry::make_telemetry_channel("0123456789abcdef")),
        state_(worker_.first, telemetry_.telemetry, Settings{}, EngineStatus{}) {}

  // Emitted events are dropped, and restart aborts so that any call to it ends the test program
  // where it cannot go unseen.
  void emit(std::string_view, const json&) override {}
  AppState& state() override { return state_; }
  std::optional<fs::path> resource_dir() const override { return resources_; }
  [[noreturn]] void restart() override { std::abort(); }

  // Drains every message waiting on the telemetry channel, so each call returns only the event
  // names since the previous call; std::get throws if a message is not a telemetry::Event.
  std::vector<std::string> tracked() {
    std::vector<std::string> names;
    while (auto message = telemetry_.receiver.try_receive())
      names.push_back(std::get<telemetry::Event>(*message).e);
    return names;
  }

 private:
  std::optional<fs::path> resources_;
  std::pair<WorkerSender, WorkerReceiver> worker_;
  telemetry::TelemetryChannel telemetry_;
  AppState state_;
};

// Runs one call as the shell does and returns its answer: the value's compact JSON, or
// "error: " and the text.
std::string call(AppHandle& app, std::string_view name, const CommandArgs& args) {
  testing::AwaitedReply reply;
  // handled is false when the name matches no command; the reply is then never answered.
  const bool handled = dispatch_command(app, name, args, reply.reply());
  EXPECT_TRUE(handled) << name;
  // An empty answer means the reply was never called; otherwise it holds the command's value or
  // its error text.
  const auto answer = reply.wait();
  EXPECT_TRUE(answer) << "not answered: " << name;
  if (!answer) return "";
  // A null value dumps as "null", which is how the export and save commands report success.
  return *answer ? (*answer)->dump() : "error: " + answer->error();
}

// XDG_CONFIG_HOME set to a scratch folder for as long as it lives, so that the registration
// commands never see the real configuration.
class ScratchConfigHome {
 public:
  // The old value is read before it is overwritten, and folder_ is declared first, so its path
  // exists when the body runs.
  ScratchConfigHome() : old_(platform::environment_variable("XDG_CONFIG_HOME")) {
    platform::set_environment_variable("XDG_CONFIG_HOME", folder_.path().string());
  }
  // Restores the saved value, or removes the variable if there was none, so later tests see the
  // environment as it was.
  ~ScratchConfigHome() {
    if (old_)
      platform::set_environment_variable("XDG_CONFIG_HOME", *old_);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  // Copies are refused because each copy would restore the variable again when it is destroyed.
  ScratchConfigHome(const ScratchConfigHome&) = delete;
  ScratchConfigHome& operator=(const ScratchConfigHome&) = delete;

  const fs::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
  std::optional<std::string> old_;
};

// The arguments are parsed from text so that a record field given twice reaches the strict
// decoder; a parse failure fails the test and answers "".
std::string call_text(AppHandle& app, std::string_view name, std::string_view args_text) {
  auto args = CommandArgs::parse(args_text);
  EXPECT_TRUE(args) << args.error();
  return args ? call(app, name, *args) : "";
}

// One transaction of -450 cents, which the CSV export writes as -4.50.
constexpr std::string_view kStatement =
    R"({"transactions": [{"date": "2024-03-01", "description": "Coffee", "amountCents": -450,
        "balanceCents": null, "signCertain": true}],
        "recon": {"openingCents": null, "closingCents": null, "sumCents": -450, "tiesOut": null,
                  "balanceRowsChecked": 0, "balanceRowsOk": 0},
        "warnings": [], "docType": "statement"})";

// Arguments are decoded in the order path, format, statement, so with several wrong only the first
// is reported; for example "{}" reports path.
TEST(FileCommands, RefuseBadArgumentsBeforeAnythingHappens) {
  TempFolder folder;
  FakeApp app(folder.path());
  const std::string path = json((folder.path() / "out.csv").string()).dump();
  const std::string statement(kStatement);
  // Cut at the NUL, this names out.csv.
  const std::string nul_path = json((folder.path() / "out.csv").string() + '\0' + ".txt").dump();
  struct Case {
    std::string_view command;
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {"export_statement", R"({"format": "csv", "statement": )" + statement + "}",
       "error: invalid args `path` for command `export_statement`: command export_statement "
       "missing required key path"},
      {"export_statement", "{}",  // the first missing key in decoding order
       "error: invalid args `path` for command `export_statement`: command export_statement "
       "missing required key path"},
      {"export_statement", R"({"path": 5, "format": "csv", "statement": )" + statement + "}",
       "error: invalid args `path` for command `export_statement`: invalid type: integer `5`, "
       "expected a string"},
      {"export_statement", R"({"path": )" + path + R"(, "statement": )" + statement + "}",
       "error: invalid args `format` for command `export_statement`: command export_statement "
       "missing required key format"},
      {"export_statement", R"({"path": )" + path + R"(, "format": "csv"})",
       "error: invalid args `statement` for command `export_statement`: command "
       "export_statement missing required key statement"},
      {"export_statement", R"({"path": )" + path + R"(, "format": "csv", "statement": null})",
       "error: invalid args `statement` for command `export_statement`: invalid type: null, "
       "expected struct Statement"},
      {"export_statement",
       R"({"path": )" + path + R"(, "format": "csv", "statement": {"docType": "statement",
           "transactions": [], "docType": "invoice"}})",
       "error: invalid args `statement` for command `export_statement`: duplicate field "
       "`docType`"},
      {"export_statement",
       R"({"path": )" + path + R"(, "format": "csv", "statement": {"transactions": [
           {"date": "2024-03-01", "description": "a", "amountCents": 1, "amountCents": 2,
            "signCertain": true}]}})",
       "error: invalid args `statement` for command `export_statement`: duplicate field "
       "`amountCents`"},
      {"save_text_file", R"({"path": )" + path + "}",
       "error: invalid args `contents` for command `save_text_file`: command save_text_file "
       "missing required key contents"},
      {"save_text_file", R"({"path": )" + path + R"(, "contents": ["a"]})",
       "error: invalid args `contents` for command `save_text_file`: invalid type: sequence, "
       "expected a string"},
      {"export_statement",
       R"({"path": )" + nul_path + R"(, "format": "csv", "statement": )" + statement + "}",
       "error: invalid args `path` for command `export_statement`: a path cannot contain a NUL "
       "character"},
      {"save_text_file", R"({"path": )" + nul_path + R"(, "contents": "a"})",
       "error: invalid args `path` for command `save_text_file`: a path cannot contain a NUL "
       "character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call_text(app, c.command, c.args), c.want);
    // No case may emit telemetry or create out.csv, which shows that refusal comes before any
    // export or write.
    EXPECT_EQ(app.tracked(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(folder.path() / "out.csv"));
  }
  // A bytes payload carries no keys, so the first key decoded, path, is the one reported.
  EXPECT_EQ(call(app, "export_statement", CommandArgs::bytes()),
            "error: invalid args `path` for command `export_statement`: command export_statement "
            "expected a value for key path but the IPC call used a bytes payload");
}

TEST(FileCommands, ExportAndSaveAnswerNullAndCount) {
  TempFolder folder;
  FakeApp app(folder.path());
  const fs::path csv = folder.path() / "out.csv";
  // The unknown "extra" key is ignored, not refused.
  EXPECT_EQ(call_text(app, "export_statement",
                      R"({"path": )" + json(csv.string()).dump() +
                          R"(, "format": "csv", "extra": 1, "statement": )" +
                          std::string(kStatement) + "}"),
            "null");
  EXPECT_EQ(read_file_bytes(csv), "Date,Description,Amount\n2024-03-01,Coffee,-4.50\n");
  // Format names are matched exactly, so "CSV" is refused; the error comes from export, not from
  // argument decoding, so it has no "invalid args" prefix.
  EXPECT_EQ(call_text(app, "export_statement",
                      R"({"path": )" + json(csv.string()).dump() +
                          R"(, "format": "CSV", "statement": )" + std::string(kStatement) + "}"),
            "error: unknown export format: CSV");
  // Saving empty contents overwrites the earlier export, leaving a zero-byte file.
  EXPECT_EQ(call_text(app, "save_text_file",
                      R"({"path": )" + json(csv.string()).dump() + R"(, "contents": ""})"),
            "null");
  EXPECT_EQ(read_file_bytes(csv), "");
  // The three calls leave two export_csv events, which tracked() drains in order.
  EXPECT_EQ(app.tracked(), (std::vector<std::string>{"export_csv", "export_csv"}));
}

TEST(FileCommands, SamplePathComesFromTheResourceFolder) {
  TempFolder folder;
  FakeApp app(folder.path());
  // Before the resources folder exists, the command answers an error rather than a path.
  EXPECT_EQ(call(app, "sample_path", CommandArgs()), "error: sample document not found");
  fs::create_directories(folder.path() / "resources");
  varnel::testing::write_file_bytes(folder.path() / "resources" / "sample-statement.pdf", "%PDF");
  // Arguments are ignored, so an object with an unrelated key still answers the path.
  EXPECT_EQ(call(app, "sample_path", CommandArgs(json{{"ignored", 1}})),
            json((folder.path() / "resources" / "sample-statement.pdf").string()).dump());
}

// The registration commands use the running program's places: this test program runs from the
// build folder, so the server is the one the build made, and the configuration goes under
// XDG_CONFIG_HOME.
TEST(FileCommands, RegistrationCommandsUseTheRunningProgramsPlaces) {
  // Declared before any call, so the variable is already set when each command reads
  // McpPlaces::current.
  ScratchConfigHome config_home;
  FakeApp app(std::nullopt);
  const std::string server = (fs::path(VARNEL_BINARY_DIR) / "varnel-mcp" / "varnel-mcp").string();

  // The scratch folder has no Claude folder yet, so Claude counts as not installed.
  json info = json::parse(call(app, "mcp_info", CommandArgs()));
  EXPECT_EQ(info["exe"], server);
  EXPECT_EQ(info["claudeInstalled"], false);
  EXPECT_EQ(call(app, "mcp_add_claude", CommandArgs()),
            "error: Claude Desktop does not seem to be installed (no Claude folder in " +
                config_home.path().string() +
                "). Install it from https://claude.ai/download, or use the config snippet with "
                "another MCP client.");
  // An empty Claude folder is enough for adding to succeed.
  fs::create_directory(config_home.path() / "Claude");
  EXPECT_EQ(call(app, "mcp_add_claude", CommandArgs()), "null");
  info = json::parse(call(app, "mcp_info", CommandArgs()));
  EXPECT_EQ(info["claudeConfigured"], true);
  // The written configuration file is byte for byte the snippet that the status reports.
  EXPECT_EQ(read_file_bytes(config_home.path() / "Claude" / "claude_desktop_config.json"),
            info["snippet"]);
  EXPECT_EQ(call(app, "mcp_remove_claude", CommandArgs()), "null");
  // After removal the status reads unconfigured again, from the same file.
  EXPECT_EQ(json::parse(call(app, "mcp_info", CommandArgs()))["claudeConfigured"], false);
}

// The settings dialog asks for the status on every opening; Claude Desktop's file can be
// megabytes, so the window's thread only starts the read.
TEST(FileCommands, TheMcpStatusIsReadOnATaskThread) {
  ScratchConfigHome config_home;
  fs::create_directory(config_home.path() / "Claude");
  // The server command here is a fixed path; the test expects it to be reported as configured all
  // the same.
  varnel::testing::write_file_bytes(
      config_home.path() / "Claude" / "claude_desktop_config.json",
      R"({"mcpServers": {"corvalent-varnel": {"command": "/opt/varnel/varnel-mcp"}}})");
  FakeApp app(std::nullopt);
  testing::AwaitedReply reply;
  ASSERT_TRUE(dispatch_command(app, "mcp_info", CommandArgs(), reply.reply()));
  const auto answer = reply.wait();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_EQ((**answer)["claudeConfigured"], true);
  // reply.thread() is the thread that answered; it must differ from this one, which shows the read
  // ran on the task thread.
  EXPECT_NE(reply.thread(), std::this_thread::get_id());
}

TEST(FileCommands, WhatReadingTheMcpStatusThrowsIsAnswered) {
  // On the task thread an escaping exception would end the program.
  struct Case {
    const char* name;
    std::function<json()> read;
    CommandResult want;
  };
  // One case returns a value and three throw: a std::exception subclass for memory, one with its
  // own message, and a plain int, which only the catch-all handler takes.
  const Case cases[] = {
      {"answers", [] { return json{{"claudeInstalled", false}}; },
       json{{"claudeInstalled", false}}},
      {"out of memory", []() -> json { throw std::bad_alloc(); },
       std::unexpected("could not read the MCP status: std::bad_alloc")},
      {"a fault", []() -> json { throw std::runtime_error("bad state"); },
       std::unexpected("could not read the MCP status: bad state")},
      {"anything", []() -> json { throw 7; },
       std::unexpected("could not read the MCP status: unknown error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // mcp_status_answer is called directly here, so the cases run on this thread with no dispatch.
    EXPECT_EQ(mcp_status_answer(c.read), c.want);
  }
}

}  // namespace
}  // namespace varnel::desktop
