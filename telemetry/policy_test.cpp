// The opt-out checks, and start-up deciding with them. Start-up's opt-out flag lasts for the
// life of the process, so the start-up cases run in one test, in order.
#include "telemetry/policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "telemetry/startup.h"
#include "telemetry/test_api_server.h"
#include "telemetry/worker.h"
#include "tests/support/guarded_run.h"
#include "tests/support/other_user.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_folder.h"

namespace varnel::telemetry {
namespace {

using namespace std::chrono_literals;

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string utf16(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string b(std::initializer_list<int> bytes) {
  std::string text;
  for (const int v : bytes) text += static_cast<char>(v);
  return text;
}

struct ValueCase {
  std::string_view type;
  std::string bytes;
  bool opts_out;
};

// Every row of the value-type table, through real files in a policy store.
const ValueCase kValueCases[] = {
    {"REG_DWORD", b({1, 0, 0, 0}), true},
    {"REG_DWORD", b({2, 0, 0, 0}), true},
    {"REG_DWORD", b({0, 0, 0, 1}), true},
    {"REG_DWORD", b({0, 0, 0, 0}), false},
    {"REG_DWORD", b({1, 0, 0}), false},           // another size
    {"REG_DWORD", b({1, 0, 0, 0, 0}), false},
    {"REG_DWORD", "1\n", true},                      // echo 1 > DisableAnalytics.REG_DWORD
    {"REG_DWORD", "1", true},
    {"REG_DWORD", " 2\n", true},
    {"REG_DWORD", "0x10\n", true},
    {"REG_DWORD", "true\n", true},
    {"REG_DWORD", "0\n", false},
    {"REG_DWORD", "0x0\n", false},
    {"REG_DWORD", "no\n", false},
    {"REG_DWORD", "1x\n", false},
    {"REG_DWORD", "000\n", false},                   // four bytes, but the text of 0
    {"REG_DWORD", "off\n", false},
    {"REG_DWORD", "yes\n", true},
    {"reg_dword", b({1, 0, 0, 0}), true},           // the type in lower case
    {"Reg_Dword", "1\n", true},
    {"reg_sz", utf16(u"true"), true},
    {"reg_sz", "on\n", true},
    {"reg_qword", b({1, 0, 0, 0, 0, 0, 0, 0}), false},
    {"REG_DWORD_BIG_ENDIAN", b({0, 0, 0, 1}), true},
    {"REG_DWORD_BIG_ENDIAN", b({0, 0, 0, 0}), false},
    {"REG_DWORD_BIG_ENDIAN", b({1, 0}), false},
    {"REG_SZ", utf16(u" TRUE \0"), true},
    {"REG_SZ", utf16(u"1"), true},
    {"REG_SZ", utf16(u"On\0\0"), true},
    {"REG_SZ", utf16(u"\tyes\n"), true},
    {"REG_SZ", utf16(u"2"), false},
    {"REG_SZ", utf16(u"enabled"), false},
    {"REG_SZ", utf16(u"true") + b({'x'}), false},  // a cut-off last unit is U+FFFD
    {"REG_SZ", b({'1', 0xD8}), false},               // a lone surrogate
    {"REG_SZ", "1", true},                           // ASCII text, as an administrator writes it
    {"REG_SZ", "1\n", true},                         // echo 1 > DisableAnalytics.REG_SZ
    {"REG_SZ", "Yes\r\n", true},
    {"REG_SZ", "0\n", false},
    {"REG_SZ", "2\n", false},
    {"REG_SZ", "no\n", false},
    {"REG_EXPAND_SZ", utf16(u"true"), true},
    {"REG_EXPAND_SZ", utf16(u"%DISABLE%"), false},   // not expanded
    {"REG_MULTI_SZ", utf16(std::u16string_view(u"yes\0\0", 5)), true},
    {"REG_MULTI_SZ", utf16(std::u16string_view(u"yes\0no\0\0", 8)), false},
    {"REG_MULTI_SZ", "yes\n", true},
    {"REG_MULTI_SZ", std::string("yes\0no\0\0", 8), false},
    {"REG_EXPAND_SZ", "true\n", true},
    {"REG_QWORD", b({1, 0, 0, 0, 0, 0, 0, 0}), false},
    {"REG_QWORD", "1\n", false},
    {"REG_NONE", b({1, 0, 0, 0}), false},
    {"REG_BINARY", b({1}), false},
    // Written by hand with other tools: a UTF-8 byte-order mark (Notepad), UTF-16 behind its
    // byte-order mark (iconv -t UTF-16, either byte order), a registry export's dword form.
    {"REG_DWORD", "\xEF\xBB\xBF" "1\r\n", true},
    {"REG_DWORD", "\xEF\xBB\xBF" "0\r\n", false},
    {"REG_SZ", "\xEF\xBB\xBF" "true\n", true},
    {"REG_SZ", "\xEF\xBB\xBF" "2\n", false},
    {"REG_SZ", b({0xFF, 0xFE}) + utf16(u"1\n"), true},
    {"REG_SZ", b({0xFF, 0xFE}) + utf16(u"yes"), true},
    {"REG_SZ", b({0xFE, 0xFF, 0, 'o', 0, 'n', 0, '\n'}), true},
    {"REG_SZ", b({0xFF, 0xFE}) + utf16(u"no\n"), false},
    {"REG_EXPAND_SZ", b({0xFF, 0xFE}) + utf16(u"true\n"), true},
    {"REG_MULTI_SZ", b({0xFF, 0xFE}) + utf16(std::u16string_view(u"yes\0\0", 5)), true},
    {"REG_DWORD", b({0xFF, 0xFE}) + utf16(u"1\n"), true},
    {"REG_DWORD", b({0xFF, 0xFE}) + utf16(u"0"), false},  // four bytes, but the text of 0
    {"REG_DWORD", "dword:00000001\n", true},
    {"REG_DWORD", "DWORD:0000000a\r\n", true},
    {"REG_DWORD", "dword:00000000\n", false},
    {"REG_DWORD", "dword:000000001\n", false},  // nine digits: no export wrote it
    {"REG_DWORD", "dword:\n", false},
    {"REG_DWORD_BIG_ENDIAN", "dword:00000001", true},
    {"REG_SZ", "dword:00000001\n", true},
    {"REG_SZ", "dword:00000000\n", false},
};

class PolicyOptOut : public ::testing::Test {
 protected:
  PolicyOptOut() {
    roots_.current_user = folder_.path() / "user";
    roots_.local_machine = folder_.path() / "machine";
  }
  std::filesystem::path key(const std::filesystem::path& root) {
    const auto k = root / "Software" / "Corvalent";
    std::filesystem::create_directories(k);
    return k;
  }
  std::filesystem::path user_key() { return key(*roots_.current_user); }
  std::filesystem::path machine_key() { return key(*roots_.local_machine); }
  std::filesystem::path dir(const char* name) {
    const auto d = folder_.path() / name;
    std::filesystem::create_directories(d);
    return d;
  }

  testing::TempFolder folder_;
  platform::PolicyRoots roots_;
};

TEST_F(PolicyOptOut, ReadsEachValueTypeByTheTable) {
  for (const auto& c : kValueCases) {
    SCOPED_TRACE(std::string(c.type) + " " + ::testing::PrintToString(c.bytes));
    EXPECT_EQ(policy_value_opts_out({std::string(c.type), c.bytes}), c.opts_out);
    for (const bool machine : {false, true}) {
      const auto k = machine ? machine_key() : user_key();
      std::filesystem::remove_all(k);
      std::filesystem::create_directories(k);
      write_bytes(k / ("DisableAnalytics." + std::string(c.type)), c.bytes);
      EXPECT_EQ(policy_opt_out(std::nullopt, dir("config"), roots_), c.opts_out);
      std::filesystem::remove_all(k);
    }
  }
}

// Key folders and value files in another letter case, below either root, are read as the
// registry would: its names know no case.
TEST_F(PolicyOptOut, FindsTheValueWhateverTheLetterCaseOfItsNames) {
  const std::string_view paths[] = {
      "software/corvalent/disableanalytics.REG_DWORD",
      "SOFTWARE/CORVALENT/DISABLEANALYTICS.reg_dword",
      "Software/Corvalent/disableAnalytics.Reg_Dword",
  };
  for (const bool machine : {false, true}) {
    for (const std::string_view path : paths) {
      SCOPED_TRACE(std::string(path) + (machine ? " machine" : " user"));
      const auto root = machine ? *roots_.local_machine : *roots_.current_user;
      const std::filesystem::path file = root / std::filesystem::path(path);
      std::filesystem::create_directories(file.parent_path());
      write_bytes(file, b({1, 0, 0, 0}));
      EXPECT_TRUE(policy_opt_out(std::nullopt, dir("config"), roots_));
      write_bytes(file, b({0, 0, 0, 0}));
      EXPECT_FALSE(policy_opt_out(std::nullopt, dir("config"), roots_));
      std::filesystem::remove_all(root);
    }
  }
}

TEST_F(PolicyOptOut, AsksTheMachineWhenTheUserSaysNo) {
  write_bytes(user_key() / "DisableAnalytics.REG_DWORD", b({0, 0, 0, 0}));
  write_bytes(machine_key() / "DisableAnalytics.REG_DWORD", b({1, 0, 0, 0}));
  EXPECT_TRUE(policy_opt_out(std::nullopt, dir("config"), roots_));
  std::filesystem::remove(machine_key() / "DisableAnalytics.REG_DWORD");
  EXPECT_FALSE(policy_opt_out(std::nullopt, dir("config"), roots_));
  write_bytes(machine_key() / "DisableAnalytics.REG_SZ", utf16(u"yes"));
  EXPECT_TRUE(policy_opt_out(std::nullopt, dir("config"), roots_));
  EXPECT_FALSE(policy_opt_out(std::nullopt, dir("config"), platform::PolicyRoots{}));
}

// An administrator may leave the value in more than one form: any of them saying off is enough,
// in whichever order they are found.
TEST_F(PolicyOptOut, AnyStoredFormThatSaysOffOptsOut) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // type, bytes
    bool opts_out;
  };
  const Case cases[] = {
      {{{"REG_SZ", utf16(u"1")}, {"REG_DWORD", b({1, 0, 0, 0})}}, true},
      {{{"REG_SZ", "1\n"}, {"REG_DWORD", b({0, 0, 0, 0})}}, true},
      {{{"REG_SZ", "0\n"}, {"REG_DWORD", "1\n"}}, true},
      {{{"REG_DWORD", b({0, 0, 0, 0})}, {"reg_dword", b({1, 0, 0, 0})}}, true},
      {{{"REG_SZ", "no\n"}, {"REG_DWORD", "0\n"}}, false},
  };
  for (const bool machine : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.files) + (machine ? " machine" : " user"));
      const auto k = machine ? machine_key() : user_key();
      for (const auto& [type, bytes] : c.files)
        write_bytes(k / ("DisableAnalytics." + type), bytes);
      EXPECT_EQ(policy_opt_out(std::nullopt, dir("config"), roots_), c.opts_out);
      std::filesystem::remove_all(k);
    }
  }
}

// Start-up reads the values before the window opens: whatever sits at a value's name must
// neither hold it up nor fill its memory. Something stored under the name that cannot be read
// may say off, and counts as saying it; in a type that never opts out it changes nothing. Each
// decision runs in a guarded child, so a reader that blocks or never ends fails here instead of
// hanging.
TEST_F(PolicyOptOut, AValueThatIsNoReadableFileOptsOutAtOnce) {
  const auto scratch = dir("scratch");
  write_bytes(scratch / "sparse", "");
  std::filesystem::resize_file(scratch / "sparse", 8ull << 30);  // 8 GiB of holes
  // A private device node with the numbers of /dev/zero (root only), never the real one.
  const bool devices = mknod((scratch / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> plant;
    bool opts_out = true;
  };
  auto fifo = [](const std::filesystem::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); };
  std::vector<Case> cases = {
      {"DisableAnalytics.REG_DWORD", fifo},
      {"DisableAnalytics.REG_SZ", fifo},
      {"DisableAnalytics.reg_multi_sz", fifo},
      {"DisableAnalytics.REG_QWORD", fifo, false},  // a type that never says off
      {"DisableAnalytics.REG_DWORD",
       [&](const std::filesystem::path& at) {
         std::filesystem::create_symlink(scratch / "sparse", at);
       }},
      {"DisableAnalytics.REG_DWORD",  // a link in a loop
       [](const std::filesystem::path& at) { std::filesystem::create_symlink(at.filename(), at); }},
      {"DisableAnalytics.REG_SZ",
       [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
      {"DisableAnalytics.REG_DWORD",  // a link to a file not in place yet
       [&](const std::filesystem::path& at) {
         std::filesystem::create_symlink(scratch / "not-yet", at);
       }},
  };
  if (devices) {
    for (const char* type : {"REG_DWORD", "REG_SZ"})
      cases.push_back({std::string("DisableAnalytics.") + type,
                       [&](const std::filesystem::path& at) {
                         std::filesystem::create_symlink(scratch / "zero", at);
                       }});
  }
  for (const Case& c : cases) {
    for (const bool machine_says_off : {false, true}) {
      SCOPED_TRACE(c.name + (machine_says_off ? ", machine off" : ""));
      c.plant(user_key() / c.name);
      if (machine_says_off)
        write_bytes(machine_key() / "DisableAnalytics.REG_DWORD", b({1, 0, 0, 0}));
      const auto decide = [&] {
        return std::string(policy_opt_out(std::nullopt, dir("config"), roots_) ? "off" : "on");
      };
      const auto run = testing::run_guarded(decide, std::chrono::seconds(10), 64);
      EXPECT_TRUE(run.finished) << run.failure;
      EXPECT_EQ(run.text, machine_says_off || c.opts_out ? "off" : "on");
      std::filesystem::remove_all(*roots_.current_user);
      std::filesystem::remove_all(*roots_.local_machine);
    }
  }
  if (!devices) GTEST_SKIP() << "device cases need root (mknod)";
}

// What a user meets when an administrator runs the README's commands as root under a umask of
// 027 or 077, or writes a user's value as root: files and folders the user cannot read. The
// decision is made in a child that has become the user nobody (root reads everything).
TEST_F(PolicyOptOut, AValueTheUserCannotReadOptsOut) {
  struct Case {
    std::string name;
    std::string commands;  // run as root in the policy roots' folder, {root} for the root
    bool opts_out;
  };
  const std::string readme = "mkdir -p {root}/Software/Corvalent && "
                             "printf '\\001\\000\\000\\000' > "
                             "{root}/Software/Corvalent/DisableAnalytics.REG_DWORD";
  const Case cases[] = {
      {"control: readable, says on", "umask 022 && mkdir -p {root}/Software/Corvalent && "
                                     "echo 0 > {root}/Software/Corvalent/DisableAnalytics.REG_DWORD",
       false},
      {"control: nothing", "true", false},
      {"control: readable, says off", "umask 022 && " + readme, true},
      {"the README's commands, umask 027", "umask 027 && " + readme, true},
      {"the README's commands, umask 077", "umask 077 && " + readme, true},
      {"another owner's file of mode 0600",
       "umask 022 && " + readme + " && chmod 600 {root}/Software/Corvalent/*", true},
      {"mode 000", "umask 022 && " + readme + " && chmod 000 {root}/Software/Corvalent/*", true},
      {"a key folder the user cannot list, value in lower case",
       "umask 022 && mkdir -p {root}/Software/Corvalent && "
       "echo 1 > {root}/Software/Corvalent/disableanalytics.reg_sz && "
       "chmod 711 {root}/Software/Corvalent",
       true},
  };
  std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
  for (const bool machine : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (machine ? " (machine)" : " (user)"));
      const auto root = machine ? *roots_.local_machine : *roots_.current_user;
      std::string commands = c.commands;
      for (std::size_t at; (at = commands.find("{root}")) != std::string::npos;)
        commands.replace(at, 6, root.string());
      ASSERT_EQ(testing::run_command(commands).exit_code, 0) << commands;
      const auto config = dir("config");
      std::filesystem::permissions(config, std::filesystem::perms(0755));
      const auto run = testing::run_guarded(
          [&] {
            if (!testing::become_nobody()) return std::string("not nobody");
            return std::string(policy_opt_out(std::nullopt, config, roots_) ? "off" : "on");
          },
          std::chrono::seconds(10), 64);
      EXPECT_EQ(run.text, c.opts_out ? "off" : "on") << run.failure;
      std::filesystem::remove_all(root);
    }
  }
}

// Whoever puts an entry named no_analytics.txt beside the program or in the config folder means
// to opt out, whatever kind of entry it is: a file, a folder, a link (to a file or to nothing), a
// FIFO, its name in any letter case.
TEST_F(PolicyOptOut, AnyEntryNamedLikeTheMarkerBesideTheProgramOrInTheConfigFolder) {
  const auto program = dir("program");
  const auto config = dir("config");
  EXPECT_FALSE(policy_opt_out(program, config, roots_));
  EXPECT_EQ(find_policy_opt_out(std::vector{program}, config, roots_), std::nullopt);
  write_bytes(config / "target", "anything");
  write_bytes(program / "no_analytics.txt.bak", "");  // another name: no opt-out
  EXPECT_FALSE(policy_opt_out(program, config, roots_));

  using Make = std::function<void(const std::filesystem::path&)>;
  const std::pair<const char*, Make> kinds[] = {
      {"an empty file", [](const std::filesystem::path& at) { write_bytes(at, ""); }},
      {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
      {"a link to a file",
       [&](const std::filesystem::path& at) { std::filesystem::create_symlink(config / "target", at); }},
      {"a link to nothing",
       [&](const std::filesystem::path& at) { std::filesystem::create_symlink(config / "nowhere", at); }},
      {"a FIFO", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& [kind, make] : kinds) {
    for (const char* name : {"no_analytics.txt", "NO_ANALYTICS.TXT", "No_Analytics.txt"}) {
      for (const auto& folder : {program, config}) {
        SCOPED_TRACE(std::string(kind) + " " + name + " in " + folder.filename().string());
        make(folder / name);
        EXPECT_TRUE(policy_opt_out(program, config, roots_));
        EXPECT_EQ(find_policy_opt_out(std::vector{program}, config, roots_), OptOutSource::Marker);
        std::filesystem::remove(folder / name);
        EXPECT_FALSE(policy_opt_out(program, config, roots_));
      }
    }
  }
  write_bytes(program / "no_analytics.txt", "");
  EXPECT_FALSE(policy_opt_out(std::nullopt, config, roots_));  // the program's folder unknown
  EXPECT_FALSE(policy_opt_out(std::vector<std::filesystem::path>{}, config, roots_));
}

// Runs only as the child of the next test: prints whether the marker beside this program, as
// it was started, opts out.
TEST(PolicyChild, ProgramFolders) {
  if (!::testing::internal::GetArgvs().back().starts_with("--policy-child"))
    GTEST_SKIP() << "runs only as the child of the marker test";
  testing::TempFolder empty;
  std::printf("decision=%s\n",
              policy_opt_out(program_dirs(), empty.path(), platform::PolicyRoots{}) ? "off" : "on");
}

// The program is started through a link in another folder (/usr/bin/varnel-desktop-app into
// /usr/lib/corvalent-varnel/): a marker beside the link counts as one beside the program.
TEST(PolicyMarker, BesideTheCommandThatStartedTheProgram) {
  testing::TempFolder folder;
  const auto bin = folder.path() / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(*platform::executable_path(), bin / "program");
  const std::string command = (bin / "program").string() +
                              " --gtest_filter=PolicyChild.ProgramFolders --policy-child";
  for (const char* marker : {"", "no_analytics.txt", "NO_ANALYTICS.TXT"}) {
    SCOPED_TRACE(marker);
    if (*marker) write_bytes(bin / marker, "");
    const auto run = testing::run_command(command);
    EXPECT_NE(run.output.find(*marker ? "decision=off" : "decision=on"), std::string::npos)
        << run.output;
    if (*marker) std::filesystem::remove(bin / marker);
  }
}

std::vector<std::string> event_names(const std::vector<testing::RecordedRequest>& requests) {
  std::vector<std::string> names;
  for (const auto& request : requests)
    for (std::size_t at = request.body.find("\"e\":\""); at != std::string::npos;
         at = request.body.find("\"e\":\"", at + 1))
      names.push_back(request.body.substr(at + 5, request.body.find('"', at + 5) - at - 5));
  return names;
}

TEST_F(PolicyOptOut, StartUpDecidesBySettingThenByThePolicy) {
  testing::ApiServer server;
  setenv("CORVALENT_API_BASE", server.base_url().c_str(), 1);
  TelemetryEnvironment environment;
  environment.executable_dir = std::optional<std::filesystem::path>(dir("program"));
  environment.policy_roots = roots_;
  environment.limits = {20ms, 3600s, 30s};
  const auto config = dir("config");

  auto run = [&](std::optional<bool> setting, auto&& while_running) {
    StartedTelemetry started = start_telemetry(config, "varnel", "0.12.0", setting, environment);
    EXPECT_EQ(started.telemetry.launch_id->size(), 16u);
    EXPECT_EQ(started.telemetry.launch_id->find_first_not_of("0123456789abcdef"),
              std::string::npos);
    while_running(started.telemetry);
    send_message(started.telemetry, Shutdown{});
    started.thread.join();
    return *started.telemetry.launch_id;
  };
  auto nothing = [](const Telemetry&) {};

  // Unset: enabled; "app_open" and "app_close" go out.
  const std::string first = run(std::nullopt, nothing);
  EXPECT_TRUE(analytics_enabled());
  EXPECT_EQ(event_names(server.requests()), (std::vector<std::string>{"app_open", "app_close"}));
  EXPECT_NE(run(std::nullopt, nothing), first);  // each run its own launch id
  const std::size_t sent = server.requests().size();

  // Off by the setting: nothing leaves, the id file is still made; switching on works.
  std::filesystem::remove(config / "telemetry-id");
  run(false, nothing);
  EXPECT_FALSE(analytics_enabled());
  EXPECT_EQ(server.requests().size(), sent);
  EXPECT_TRUE(std::filesystem::exists(config / "telemetry-id"));
  run(false, [](const Telemetry& t) {
    apply_analytics_setting(t, true);
    track(t, "settings_open");
  });
  EXPECT_TRUE(analytics_enabled());
  EXPECT_EQ(event_names({server.requests().back()}),
            (std::vector<std::string>{"analytics_on", "settings_open", "app_close"}));
  const std::size_t sent_before_policy = server.requests().size();

  // The administrator's marker: off whatever the user chooses, for the rest of the process.
  write_bytes(dir("program") / "no_analytics.txt", "");
  run(true, [](const Telemetry& t) {
    EXPECT_FALSE(analytics_enabled());
    apply_analytics_setting(t, true);
    EXPECT_FALSE(analytics_enabled());
    track(t, "settings_open");
  });
  std::filesystem::remove(dir("program") / "no_analytics.txt");
  EXPECT_TRUE(analytics_policy_off());
  run(true, nothing);
  EXPECT_EQ(server.requests().size(), sent_before_policy);
  unsetenv("CORVALENT_API_BASE");
}

}  // namespace
}  // namespace varnel::telemetry
