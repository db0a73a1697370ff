#include "desktop/mcp_registration.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "tests/support/file_bytes.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/guarded_run.h"
#include "tests/support/peak_memory.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using varnel::testing::read_file_bytes;
using varnel::testing::write_file_bytes;
using varnel::testing::TempFolder;

std::string outcome(const std::expected<void, std::string>& result) {
  return result ? "ok" : result.error();
}

// An installed program beside its server, and a user whose Claude Desktop is installed.
struct Machine {
  TempFolder root;
  McpPlaces places;
  fs::path server;
  fs::path config;

  explicit Machine(const std::string& app_folder = "app") {
    places.exe_dir = root.path() / app_folder;
    places.config_home = root.path() / "config";
    fs::create_directories(*places.exe_dir);
    fs::create_directories(*places.config_home / "Claude");
    server = *places.exe_dir / "varnel-mcp";
    write_file_bytes(server, "#!/bin/sh\n");
    fs::permissions(server, fs::perms::owner_all);
    config = *places.config_home / "Claude" / "claude_desktop_config.json";
  }
};

// What a user's file looks like after a while: other servers with arguments and environment,
// settings of Claude Desktop itself, numbers and characters beyond ASCII.
constexpr std::string_view kUsersConfig = R"({
  "mcpServers": {
    "filesystem": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-filesystem", "/home/ana/Bank statements"]
    },
    "weather": {"command": "/opt/weather/bin/weather-mcp", "env": {"UNITS": "metric"}},
    "café-notes": {"command": "/usr/local/bin/notes", "args": []}
  },
  "globalShortcut": "Ctrl+Space",
  "window": {"width": 1280, "zoom": 1.25, "pinned": false, "recent": null}
})";

// kUsersConfig with the entry after its last server, as Connect writes it there.
std::string users_config_with_entry(const fs::path& server) {
  std::string text(kUsersConfig);
  const std::string last = R"("café-notes": {"command": "/usr/local/bin/notes", "args": []})";
  text.insert(text.find(last) + last.size(),
              ",\n    \"corvalent-varnel\": {\n      \"command\": \"" + server.string() +
                  "\"\n    }");
  return text;
}

TEST(McpRegistration, AddAndRemoveKeepEveryOtherByteOfAUsersFile) {
  Machine machine;
  write_file_bytes(machine.config, kUsersConfig);
  ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
  EXPECT_EQ(read_file_bytes(machine.config), users_config_with_entry(machine.server));
  EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], true);

  ASSERT_EQ(outcome(mcp_remove_claude(machine.places)), "ok");
  EXPECT_EQ(read_file_bytes(machine.config), kUsersConfig);
  EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], false);
}

// Claude Desktop's file is the user's: Connect and Disconnect change the one entry and keep the
// rest as written, the file's layout and order, numbers nlohmann::json cannot hold exactly, and
// a "mcpServers" given twice (Claude Desktop reads the last; the first keeps its servers).
TEST(McpRegistration, ConnectKeepsTheFileAsWritten) {
  Machine machine;
  const std::string entry = "{\"command\":\"" + machine.server.string() + "\"}";
  struct Case {
    std::string name;
    std::string text;
    std::string connected;
    std::string disconnected;
  };
  const Case cases[] = {
      {"compact, keys out of order",
       R"({"z":{"b":1,"a":2},"mcpServers":{"other":{"command":"x"}}})",
       R"({"z":{"b":1,"a":2},"mcpServers":{"other":{"command":"x"},"corvalent-varnel":)" +
           entry + "}}",
       R"({"z":{"b":1,"a":2},"mcpServers":{"other":{"command":"x"}}})"},
      {"numbers beyond 64 bits and as written",
       R"({"big":123456789012345678901234567890,"neg":-99999999999999999999,"f":1.50,"e":1E2})",
       R"({"big":123456789012345678901234567890,"neg":-99999999999999999999,"f":1.50,"e":1E2,)"
       R"("mcpServers":{"corvalent-varnel":)" + entry + "}}",
       R"({"big":123456789012345678901234567890,"neg":-99999999999999999999,"f":1.50,"e":1E2,)"
       R"("mcpServers":{}})"},
      {"mcpServers twice",
       R"({"mcpServers":{"a":{"command":"x"}},"mcpServers":{"b":{"command":"y"}}})",
       R"({"mcpServers":{"a":{"command":"x"}},"mcpServers":{"b":{"command":"y"},)"
       R"("corvalent-varnel":)" + entry + "}}",
       R"({"mcpServers":{"a":{"command":"x"}},"mcpServers":{"b":{"command":"y"}}})"},
      {"entries in both of two mcpServers, and a key given twice",
       R"({"mcpServers":{"corvalent-varnel":1,"a":{}},"k":1,"k":2,)"
       R"("mcpServers":{"corvalent-varnel":2,"corvalent-varnel":{"command":"/old","args":[]}}})",
       R"({"mcpServers":{"corvalent-varnel":1,"a":{}},"k":1,"k":2,)"
       R"("mcpServers":{"corvalent-varnel":2,"corvalent-varnel":)" + entry + "}}",
       R"({"mcpServers":{"a":{}},"k":1,"k":2,"mcpServers":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes(machine.config, c.text);
    ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
    EXPECT_EQ(read_file_bytes(machine.config), c.connected);
    EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], true);
    ASSERT_EQ(outcome(mcp_remove_claude(machine.places)), "ok");
    EXPECT_EQ(read_file_bytes(machine.config), c.disconnected);
    EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], false);
  }
}

// A compact file of 1.5 MiB took 5.5 MB written out indented: past what the status reads, so it
// read as not configured and could be neither disconnected nor connected again. The file keeps
// its form now; a change that would still take it past the bound is refused.
TEST(McpRegistration, NeverWritesAFileLargerThanItReadsBack) {
  Machine machine;
  std::string compact = R"({"history":[)";
  while (compact.size() < (3u << 19)) compact += "[0,0,0,0,0,0,0,0,0,0],";
  compact += "[]]}";
  write_file_bytes(machine.config, compact);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
    EXPECT_LT(fs::file_size(machine.config), compact.size() + 200);
    EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], true);
    ASSERT_EQ(outcome(mcp_remove_claude(machine.places)), "ok");
    EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], false);
  }
  EXPECT_EQ(read_file_bytes(machine.config),
            compact.substr(0, compact.size() - 1) + R"(,"mcpServers":{}})");

  // 4 MiB less a few bytes: the entry does not fit.
  std::string full = R"({"pad":")";
  full += std::string((4u << 20) - full.size() - 2 - 20, 'x') + "\"}";
  write_file_bytes(machine.config, full);
  EXPECT_EQ(outcome(mcp_add_claude(machine.places)),
            "claude_desktop_config.json would grow beyond 4 MiB with the entry; not touching it");
  EXPECT_EQ(read_file_bytes(machine.config), full);
}

TEST(McpRegistration, NewFileHoldsExactlyTheSnippet) {
  Machine machine;
  const json info = mcp_info(machine.places);
  EXPECT_EQ(info, json({{"exe", machine.server.string()},
                        {"claudeInstalled", true},
                        {"claudeConfigured", false},
                        {"snippet", "{\n  \"mcpServers\": {\n    \"corvalent-varnel\": {\n"
                                    "      \"command\": \"" + machine.server.string() +
                                        "\"\n    }\n  }\n}"}}));
  ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
  EXPECT_EQ(read_file_bytes(machine.config), info["snippet"]);
  // Adding again changes nothing.
  ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
  EXPECT_EQ(read_file_bytes(machine.config), info["snippet"]);
  // Removing the only entry keeps an empty "mcpServers".
  ASSERT_EQ(outcome(mcp_remove_claude(machine.places)), "ok");
  EXPECT_EQ(read_file_bytes(machine.config), "{\n  \"mcpServers\": {}\n}");
  // An older entry's extra members go; the entry takes the file's one-line form.
  write_file_bytes(machine.config,
              R"({"mcpServers": {"corvalent-varnel": {"command": "/old", "args": ["--x"]}}})");
  ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
  EXPECT_EQ(read_file_bytes(machine.config),
            R"({"mcpServers": {"corvalent-varnel": {"command": ")" + machine.server.string() +
                "\"}}}");
}

TEST(McpRegistration, NeverRewritesAFileItCannotUnderstand) {
  Machine machine;
  const std::string not_an_object =
      "claude_desktop_config.json is not a JSON object; not touching it";
  // What the reader found wrong, in its own words.
  const auto unreadable = [](const std::string& reason) {
    return "claude_desktop_config.json cannot be read as JSON: " + reason + "; not touching it";
  };
  struct Case {
    std::string name;
    std::string text;
    std::string add_error;
  };
  const Case cases[] = {
      {"broken JSON", R"({"mcpServers": {"other": {"command": "x"},})",
       unreadable("parse error at line 1, column 43: syntax error while parsing object key - "
                  "unexpected '}'; expected string literal")},
      {"empty", "",
       unreadable("parse error at line 1, column 1: syntax error while parsing value - "
                  "unexpected end of input; expected '[', '{', or a literal")},
      {"a list", R"([{"mcpServers": {}}])", not_an_object},
      {"a text", R"("mcpServers")", not_an_object},
      {"byte-order mark", "\xEF\xBB\xBF{\"mcpServers\": {}}",
       unreadable("unexpected byte-order mark at line 1 column 1")},
      {"a number beyond the float range", R"({"mcpServers": {}, "n": 1e400})",
       unreadable("number overflow parsing '1e400'")},
      {"a lone surrogate", R"({"mcpServers": {}, "note": "\ud800"})",
       unreadable("parse error at line 1, column 35: syntax error while parsing value - invalid "
                  "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last "
                  "read: '\"\\ud800\"'")},
      {"not UTF-8", "{\"mcpServers\": {}, \"note\": \"caf\xE9\"}",
       unreadable("parse error at line 1, column 33: syntax error while parsing value - invalid "
                  "string: ill-formed UTF-8 byte; last read: '\"caf\uFFFD\"'")},
      {"text after the value", R"({"mcpServers": {}} {"mcpServers": {}})",
       unreadable("parse error at line 1, column 20: syntax error while parsing value - "
                  "unexpected '{'; expected end of input")},
      {"mcpServers a list", R"({"mcpServers": [{"command": "x"}]})",
       "the mcpServers entry in claude_desktop_config.json is not an object"},
      {"mcpServers null", R"({"mcpServers": null})",
       "the mcpServers entry in claude_desktop_config.json is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes(machine.config, c.text);
    EXPECT_EQ(outcome(mcp_add_claude(machine.places)), c.add_error);
    EXPECT_EQ(read_file_bytes(machine.config), c.text);
    EXPECT_EQ(outcome(mcp_remove_claude(machine.places)), "ok");
    EXPECT_EQ(read_file_bytes(machine.config), c.text);
    EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], false);
  }
  // Nothing but the configuration file was ever created beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(machine.config.parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST(McpRegistration, ReportsWhatIsMissingInOrder) {
  const std::string not_found =
      "varnel-mcp was not found next to the app. Reinstalling fixes this.";
  const std::string no_appdata = "cannot resolve $XDG_CONFIG_HOME or ~/.config";
  // {config}: the folder the Claude folder was looked for in.
  const std::string no_claude =
      "Claude Desktop does not seem to be installed (no Claude folder in {config}). Install it "
      "from https://claude.ai/download, or use the config snippet with another MCP client.";
  struct Case {
    std::string name;
    void (*change)(Machine&);
    std::string add, remove;
    bool exe, installed;
  };
  const Case cases[] = {
      {"everything there", [](Machine&) {}, "ok", "ok", true, true},
      {"no server", [](Machine& m) { fs::remove(m.server); }, not_found, "ok", false, true},
      {"a folder named like the server",
       [](Machine& m) {
         fs::remove(m.server);
         fs::create_directory(m.server);
       },
       not_found, "ok", false, true},
      {"no server and no config folder",  // the server is checked first
       [](Machine& m) {
         fs::remove(m.server);
         m.places.config_home.reset();
       },
       not_found, no_appdata, false, false},
      {"program folder unknown", [](Machine& m) { m.places.exe_dir.reset(); }, not_found, "ok",
       false, true},
      {"no config folder", [](Machine& m) { m.places.config_home.reset(); }, no_appdata,
       no_appdata, true, false},
      {"no Claude folder", [](Machine& m) { fs::remove_all(*m.places.config_home / "Claude"); },
       no_claude, "ok", true, false},
      {"Claude is a file",
       [](Machine& m) {
         fs::remove_all(*m.places.config_home / "Claude");
         write_file_bytes(*m.places.config_home / "Claude", "");
       },
       no_claude, "ok", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    c.change(machine);
    const json info = mcp_info(machine.places);
    EXPECT_EQ(info["exe"].is_string(), c.exe);
    EXPECT_EQ(info["snippet"].is_string(), c.exe);
    EXPECT_EQ(info["claudeInstalled"], c.installed);
    EXPECT_EQ(info["claudeConfigured"], false);
    std::string add = c.add;
    if (const auto at = add.find("{config}"); at != std::string::npos)
      add.replace(at, 8, machine.places.config_home->string());
    EXPECT_EQ(outcome(mcp_add_claude(machine.places)), add);
    EXPECT_EQ(outcome(mcp_remove_claude(machine.places)), c.remove);
    if (c.add != "ok") {
      EXPECT_FALSE(fs::exists(machine.config));
    }
  }
}

// The texts name the folder this system uses, the home folder written ~ as the user knows it.
TEST(McpRegistration, NoClaudeFolderNamesTheFolderLookedIn) {
  Machine machine;
  fs::remove_all(*machine.places.config_home / "Claude");
  const auto home = platform::environment_variable("HOME");
  struct Case {
    std::string home;
    std::string shown;
  };
  const Case cases[] = {
      {machine.root.path().string(), "~/config"},
      {machine.root.path().string() + "/", "~/config"},
      {(machine.root.path() / "conf").string(), machine.places.config_home->string()},
      {"/", machine.places.config_home->string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    platform::set_environment_variable("HOME", c.home);
    EXPECT_EQ(outcome(mcp_add_claude(machine.places)),
              "Claude Desktop does not seem to be installed (no Claude folder in " + c.shown +
                  "). Install it from https://claude.ai/download, or use the config snippet "
                  "with another MCP client.");
  }
  if (home)
    platform::set_environment_variable("HOME", *home);
  else
    platform::unset_environment_variable("HOME");
}

TEST(McpRegistration, FailedReadOrWriteLeavesTheFileAsItWas) {
  Machine machine;
  fs::create_directory(machine.config);  // cannot be read as a file
  EXPECT_EQ(outcome(mcp_add_claude(machine.places)),
            "could not read " + machine.config.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(outcome(mcp_remove_claude(machine.places)),
            "could not read " + machine.config.string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(machine.config));
  fs::remove(machine.config);

  write_file_bytes(machine.config, kUsersConfig);
  std::expected<void, std::string> added;
  {
    const varnel::testing::FileSizeLimit limit(100);  // the written file is longer
    added = mcp_add_claude(machine.places);
  }
  EXPECT_EQ(outcome(added),
            "could not write " + machine.config.string() + ": File too large (os error 27)");
  EXPECT_EQ(read_file_bytes(machine.config), kUsersConfig);
  EXPECT_EQ(std::distance(fs::directory_iterator(machine.config.parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST(McpRegistration, AConfigurationLinkedFromADotfilesFolderGetsTheEntryThere) {
  Machine machine;
  const fs::path dotfiles = machine.root.path() / "dotfiles" / "claude";
  fs::create_directories(dotfiles);
  write_file_bytes(dotfiles / "config.json", kUsersConfig);
  fs::create_symlink(dotfiles / "config.json", machine.config);

  ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
  EXPECT_TRUE(fs::is_symlink(machine.config));  // the user's set-up stays as it is
  EXPECT_EQ(read_file_bytes(dotfiles / "config.json"), users_config_with_entry(machine.server));
  EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], true);

  ASSERT_EQ(outcome(mcp_remove_claude(machine.places)), "ok");
  EXPECT_TRUE(fs::is_symlink(machine.config));
  EXPECT_EQ(read_file_bytes(dotfiles / "config.json"), kUsersConfig);
  // Nothing left over in either folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles), {}), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(machine.config.parent_path()), {}), 1);

  // A link whose file is not there yet (a dotfiles checkout without it): the file is made there.
  fs::remove(dotfiles / "config.json");
  ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
  EXPECT_TRUE(fs::is_symlink(machine.config));
  EXPECT_EQ(json::parse(read_file_bytes(dotfiles / "config.json")),
            (json{{"mcpServers", {{"corvalent-varnel", {{"command", machine.server.string()}}}}}}));
}

// The names in Claude Desktop's folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A write killed part-way must not leave its temporary file in Claude Desktop's folder, where
// it would stay for good. The child connects and disconnects without pause until it is killed
// at a random moment; once the next run has looked, the folder holds the configuration alone,
// whole.
TEST(McpRegistration, AWriteKilledPartWayLeavesNothingBehind) {
  Machine machine;
  write_file_bytes(machine.config, kUsersConfig);
  std::mt19937 random(std::random_device{}());
  int leftovers = 0;
  constexpr int kKills = 40;
  for (int kill_number = 0; kill_number < kKills; ++kill_number) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        (void)mcp_add_claude(machine.places);
        (void)mcp_remove_claude(machine.places);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (names_in(machine.config.parent_path()).size() != 1) ++leftovers;
    const std::string text = read_file_bytes(machine.config);
    EXPECT_TRUE(text == kUsersConfig || text == users_config_with_entry(machine.server)) << text;
    // A kill between naming the temporary file and the rename leaves it; the next run, here
    // the status on opening the dialog, clears it.
    (void)mcp_info(machine.places);
    EXPECT_EQ(names_in(machine.config.parent_path()),
              std::vector<std::string>{"claude_desktop_config.json"});
  }
  std::cout << leftovers << " of " << kKills << " kills left a temporary file until the next run\n";
}

// A temporary file left by a write that was killed between naming it and renaming it goes with
// the next status, Connect or Disconnect; one that a running write holds, and other files, stay.
TEST(McpRegistration, TheNextOperationRemovesAnAbandonedTemporaryFile) {
  using Operation = std::function<void(const McpPlaces&)>;
  const std::pair<std::string, Operation> operations[] = {
      {"status", [](const McpPlaces& places) { (void)mcp_info(places); }},
      {"connect", [](const McpPlaces& places) { (void)mcp_add_claude(places); }},
      {"disconnect", [](const McpPlaces& places) { (void)mcp_remove_claude(places); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    Machine machine;
    const fs::path folder = machine.config.parent_path();
    write_file_bytes(machine.config, kUsersConfig);
    write_file_bytes(folder / ".claude_desktop_config.json.0123456789ab.tmp", "{\"half");
    write_file_bytes(folder / ".claude_desktop_config.json.fedcba987654.tmp", "{\"held");
    const int held = ::open((folder / ".claude_desktop_config.json.fedcba987654.tmp").c_str(),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    for (const char* other : {".claude_desktop_config.json.backup.tmp", "notes.tmp",
                              ".claude_desktop_config.json.0123456789AB.tmp"})
      write_file_bytes(folder / other, "mine");
    operation(machine.places);
    ::close(held);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{
                                    ".claude_desktop_config.json.0123456789AB.tmp",
                                    ".claude_desktop_config.json.backup.tmp",
                                    ".claude_desktop_config.json.fedcba987654.tmp",
                                    "claude_desktop_config.json", "notes.tmp"}));
  }
}

// The settings dialog reads the configuration each time it opens, on the window's thread:
// whatever sits at its name is read at once and within a bound, and a file that is no
// configuration is left exactly as it is. Each run is a guarded child, so a reader that blocked,
// read without end or spent gigabytes on a small hostile file fails here instead.
TEST(McpRegistration, AConfigurationThatIsNoSmallFileIsLeftAloneAtOnce) {
  Machine machine;
  const fs::path scratch = machine.root.path() / "scratch";
  fs::create_directories(scratch);
  write_file_bytes(scratch / "sparse", "");
  fs::resize_file(scratch / "sparse", 8ull << 30);  // 8 GiB of holes
  // A private device node with the numbers of /dev/zero (root only), never the real one.
  const bool devices = mknod((scratch / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  // 264 KB: 4,000 levels, the innermost holding one key 40,001 times.
  std::string deep;
  for (int i = 0; i < 4000; ++i) deep += "{\"mcpServers\":";
  deep += "{";
  for (int i = 0; i < 40000; ++i) deep += "\"k\":0,";
  deep += "\"k\":0}" + std::string(4000, '}');
  write_file_bytes(scratch / "deep", deep);

  const std::string cannot_read = "could not read " + machine.config.string() + ": ";
  // Disconnect cannot tell that a file it could not read holds no entry: it says so. Only what
  // it read and found no entry in (a document deeper than Claude Desktop reads) is "ok".
  struct Case {
    std::string kind;
    std::string add;
    std::string remove;
  };
  std::vector<Case> cases = {
      {"fifo", cannot_read + "not a regular file", cannot_read + "not a regular file"},
      {"sparse", cannot_read + "the file is larger than 4 MiB",
       cannot_read + "the file is larger than 4 MiB"},
      {"deep",
       "claude_desktop_config.json cannot be read as JSON: parse error at line 1, "
       "column 1793: more than 128 nested arrays and objects; not touching it",
       "ok"},
  };
  if (devices)
    cases.push_back({"zero", cannot_read + "not a regular file", cannot_read + "not a regular file"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove(machine.config);
    if (c.kind == "fifo")
      ASSERT_EQ(mkfifo(machine.config.c_str(), 0600), 0);
    else
      fs::create_symlink(scratch / c.kind, machine.config);
    const auto run = varnel::testing::run_guarded(
        [&] {
          return mcp_info(machine.places)["claudeConfigured"].dump() + "; " +
                 outcome(mcp_add_claude(machine.places)) + "; " +
                 outcome(mcp_remove_claude(machine.places));
        },
        std::chrono::seconds(10), 64);
    EXPECT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.text, "false; " + c.add + "; " + c.remove);
    const auto status = fs::symlink_status(machine.config);
    EXPECT_EQ(status.type(), c.kind == "fifo" ? fs::file_type::fifo : fs::file_type::symlink);
  }
  EXPECT_EQ(read_file_bytes(scratch / "deep"), deep);
  if (!devices) GTEST_SKIP() << "device cases need root (mknod)";
}

// The status reads the file without building its document; it must still answer what the
// document says, which the table checks against read_claude_config as well.
TEST(McpRegistration, TheStatusSeesTheEntryWhereTheDocumentHasIt) {
  Machine machine;
  const std::string entry = R"("corvalent-varnel": {"command": "/opt/varnel/varnel-mcp"})";
  const auto arrays = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  struct Case {
    std::string name;
    std::string text;
    bool configured;
  };
  const Case cases[] = {
      {"the entry", "{\"mcpServers\": {" + entry + "}}", true},
      {"the entry null", R"({"mcpServers": {"corvalent-varnel": null}})", true},
      {"after other servers",
       R"({"mcpServers": {"a": {"command": "x", "env": {"K": "v"}, "args": [{"b": []}]}, )" +
           entry + R"(, "z": {}}, "other": [1, "x"]})",
       true},
      {"named only inside another server",
       R"({"mcpServers": {"a": {"corvalent-varnel": {}, "args": ["corvalent-varnel"]}}})", false},
      {"at the top", "{" + entry + ", \"mcpServers\": {}}", false},
      {"mcpServers inside another member", "{\"x\": {\"mcpServers\": {" + entry + "}}}", false},
      {"mcpServers a list of it", "{\"mcpServers\": [{" + entry + "}]}", false},
      {"mcpServers twice, the entry in the first",
       "{\"mcpServers\": {" + entry + "}, \"mcpServers\": {}}", false},
      {"mcpServers twice, the entry in the second",
       "{\"mcpServers\": {}, \"x\": 1, \"mcpServers\": {" + entry + "}}", true},
      {"mcpServers replaced by null", "{\"mcpServers\": {" + entry + "}, \"mcpServers\": null}",
       false},
      {"the entry twice", "{\"mcpServers\": {" + entry + ", " + entry + "}}", true},
      {"a list at the top", "[{\"mcpServers\": {" + entry + "}}]", false},
      {"a number beyond the float range",
       "{\"mcpServers\": {" + entry + "}, \"n\": 123456789012345678901234567890e400}", false},
      {"an integer beyond 64 bits",
       "{\"mcpServers\": {" + entry + "}, \"n\": 123456789012345678901234567890}", true},
      {"128 levels", "{\"mcpServers\": {" + entry + "}, \"deep\": " + arrays(127) + "}", true},
      {"129 levels", "{\"mcpServers\": {" + entry + "}, \"deep\": " + arrays(128) + "}", false},
      {"text after the value", "{\"mcpServers\": {" + entry + "}} {}", false},
      {"broken after the entry", "{\"mcpServers\": {" + entry + "},", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"mcpServers\": {" + entry + "}}", false},
      {"not UTF-8", "{\"mcpServers\": {" + entry + "}, \"note\": \"caf\xE9\"}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file_bytes(machine.config, c.text);
    EXPECT_EQ(mcp_info(machine.places)["claudeConfigured"], c.configured);
    const auto document = read_claude_config(machine.places);
    const bool in_document = document && document->is_object() &&
                             document->contains("mcpServers") &&
                             (*document)["mcpServers"].is_object() &&
                             (*document)["mcpServers"].contains("corvalent-varnel");
    EXPECT_EQ(in_document, c.configured);
  }
}

// The dialog's status on Claude Desktop's largest readable file, in its costliest shape for a
// document (bench/json_bench): the read takes a few times the file, not the document's 65.
TEST(McpRegistration, TheStatusOfAFourMegabyteFileCostsAFewTimesItsSize) {
  Machine machine;
  std::string text = R"({"mcpServers": {"corvalent-varnel": {"command": "/opt/varnel/varnel-mcp"}},)"
                     R"( "history": [)";
  const std::string nested = std::string(120, '[') + std::string(120, ']');
  while (text.size() + nested.size() + 3 < (4u << 20)) text += nested + ",";
  text += "[]]}";
  write_file_bytes(machine.config, text);
  const auto run = varnel::testing::run_measuring_peak_memory(
      [&] { return mcp_info(machine.places)["claudeConfigured"].dump(); });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.text, "true");
  // The document takes about 260 MB here; the read itself about 14 MB, a sanitizer's red zones
  // around its buffers somewhat more.
  EXPECT_LT(run.peak_megabytes, 10 * 4.0) << "peak growth in MB for a 4 MiB file";
}

TEST(McpRegistration, WritesPathsBeyondAsciiAsUtf8WithJsonEscapes) {
  Machine machine("Programme \"Zürich\" \\ 東京");
  ASSERT_EQ(outcome(mcp_add_claude(machine.places)), "ok");
  const std::string text = read_file_bytes(machine.config);
  EXPECT_NE(text.find(R"("command": ")" + machine.root.path().string() +
                      R"(/Programme \"Zürich\" \\ 東京/varnel-mcp")"),
            std::string::npos)
      << text;
  EXPECT_EQ(json::parse(text)["mcpServers"]["corvalent-varnel"]["command"],
            machine.server.string());
  EXPECT_EQ(mcp_info(machine.places)["snippet"], text);
}

TEST(McpExecutablePath, LooksBesideTheProgramThenInItsOwnBuildFolder) {
  TempFolder root;
  const fs::path build = root.path() / "build" / "dev";
  fs::create_directories(build / "varnel-mcp");
  fs::create_directories(build / "desktop" / "shell");
  write_file_bytes(build / "varnel-mcp" / "varnel-mcp", "");
  const fs::path installed = root.path() / "opt" / "varnel";
  fs::create_directories(installed);

  struct Case {
    std::string name;
    std::optional<fs::path> exe_dir;
    fs::path build_dir;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {"run from the build folder", build / "desktop" / "shell", build,
       build / "varnel-mcp" / "varnel-mcp"},
      {"build folder given with a trailing slash", build / "desktop" / "shell", build / "",
       build / "varnel-mcp" / "varnel-mcp"},
      {"installed elsewhere", installed, build, std::nullopt},
      {"a sibling folder whose name starts alike", root.path() / "build" / "dev2", build,
       std::nullopt},
      {"no build folder known", build / "desktop" / "shell", {}, std::nullopt},
      {"program folder unknown", std::nullopt, build, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    McpPlaces places;
    places.exe_dir = c.exe_dir;
    places.build_dir = c.build_dir;
    EXPECT_EQ(mcp_executable_path(places), c.want);
  }
  // The server beside the program comes first.
  write_file_bytes(installed / "varnel-mcp", "");
  McpPlaces places;
  places.exe_dir = installed;
  places.build_dir = build;
  EXPECT_EQ(mcp_executable_path(places), installed / "varnel-mcp");
}

// The registered command really starts the server: Claude Desktop's way of reading the entry,
// played by the official MCP client, gets an answer to "initialize".
TEST(McpRegistrationWithClient, RegisteredCommandAnswersInitialize) {
  TempFolder root;
  McpPlaces places;
  places.exe_dir = fs::path(VARNEL_BINARY_DIR) / "desktop";  // as the test host runs
  places.build_dir = VARNEL_BINARY_DIR;
  places.config_home = root.path();
  fs::create_directory(root.path() / "Claude");
  const fs::path config = root.path() / "Claude" / "claude_desktop_config.json";
  write_file_bytes(config, kUsersConfig);
  ASSERT_EQ(outcome(mcp_add_claude(places)), "ok");
  EXPECT_EQ(json::parse(read_file_bytes(config))["mcpServers"]["corvalent-varnel"]["command"],
            (fs::path(VARNEL_BINARY_DIR) / "varnel-mcp" / "varnel-mcp").string());

  const auto started = varnel::testing::run_command(
      "node '" VARNEL_SOURCE_DIR "/tests/mcp-client/registered_server.mjs' '" + config.string() +
      "' corvalent-varnel");
  ASSERT_EQ(started.exit_code, 0) << started.output;
  const json answer = json::parse(started.output);
  EXPECT_EQ(answer["server"]["name"], "corvalent-varnel");
  EXPECT_TRUE(answer["capabilities"].contains("tools")) << started.output;
}

}  // namespace
}  // namespace varnel::desktop
