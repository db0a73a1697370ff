// Child processes, run for real through /bin/sh.
#include "platform/process.h"
#include "tests/support/processes.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

#include <sstream>
#include <thread>

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;
using varnel::testing::process_gone;

// A folder of this run's own: two runs of this test at once must not read each other's files.
fs::path scratch(const char* name) {
  static const varnel::testing::TempFolder folder("varnel-process-test-");
  fs::remove(folder.path() / name);
  return folder.path() / name;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ChildProcess shell(const std::string& script, const std::vector<std::string>& rest = {}) {
  std::vector<std::string> arguments = {"-c", script, "sh"};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  auto child = ChildProcess::spawn("/bin/sh", arguments);
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

// Generous, as a loaded machine may hold a child back for seconds; a hang still ends well
// within the test's time limit.
bool wait_for(auto condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ChildProcess, ReportsExitCodes) {
  struct Case {
    const char* script;
    std::uint32_t code;
  };
  const Case cases[] = {{"exit 0", 0}, {"exit 1", 1}, {"exit 255", 255}, {"kill -9 $$", 137}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess child = shell(c.script);
    EXPECT_TRUE(wait_for([&] { return child.exit_code_if_ended().has_value(); }));
    EXPECT_EQ(child.exit_code_if_ended(), c.code);
    EXPECT_EQ(child.wait(), c.code);
    EXPECT_EQ(child.wait(), c.code);  // asking again gives the same answer
  }
}

TEST(ChildProcess, MissingProgramIsAnError) {
  const auto child = ChildProcess::spawn("/nonexistent/program", {});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(ChildProcess, RecordsItsIdAndClearsTheRecordWhenItCannotStart) {
  std::atomic<std::uint32_t> record{0};
  auto started = ChildProcess::spawn("/bin/sh", {"-c", "exit 0"}, &record);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(record.exchange(12345), started->id());
  EXPECT_EQ(started->wait(), 0u);
  const auto missing = ChildProcess::spawn("/nonexistent/program", {}, &record);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_EQ(record.load(), 0u);
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  const fs::path out = scratch("arguments.txt");
  ChildProcess child = shell(R"(printf '%s|' "$@" > "$1")",
                             {out.string(), "two words", "", "$HOME", "quote\"s"});
  EXPECT_EQ(child.wait(), 0u);
  EXPECT_EQ(read_text(out), out.string() + "|two words||$HOME|quote\"s|");
}

TEST(ChildProcess, StreamsAreNullAndOurFilesAreNotInherited) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);  // not close-on-exec: a careless spawn would pass it on
  const fs::path out = scratch("streams.txt");
  ChildProcess child = shell(
      R"(streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
         leaked=$(if [ -e /proc/$$/fd/$2 ]; then echo leaked; fi)
         group=$(cut -d' ' -f5 /proc/$$/stat)
         printf '%s\n%s%s\n' "$streams" "$leaked" "$group" > "$1")",
      {out.string(), std::to_string(pipe_ends[1])});
  EXPECT_EQ(child.wait(), 0u);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  EXPECT_EQ(read_text(out), "/dev/null\n/dev/null\n/dev/null\n" + std::to_string(child.id()) +
                                "\n");  // leads its own process group
}

TEST(ChildProcess, KillTreeEndsTheChildAndItsChildren) {
  const fs::path out = scratch("grandchild.txt");
  ChildProcess child = shell(R"(sleep 300 & echo $! > "$1"; wait)", {out.string()});
  ASSERT_TRUE(wait_for([&] { return read_text(out).ends_with("\n"); }));
  const long grandchild = std::stol(read_text(out));
  EXPECT_FALSE(child.exit_code_if_ended().has_value());
  child.kill_tree();
  EXPECT_EQ(child.wait(), 137u);
  EXPECT_TRUE(wait_for([&] { return process_gone(grandchild); }));
}

TEST(ChildProcess, TreeOfAnEndedChildIsStillReached) {
  const fs::path out = scratch("orphan.txt");
  // The child leaves a process behind in its group and ends.
  ChildProcess child = shell(R"(sleep 300 & echo $! > "$1"; exit 4)", {out.string()});
  ASSERT_TRUE(wait_for([&] { return child.exit_code_if_ended().has_value(); }));
  const long orphan = std::stol(read_text(out));
  EXPECT_FALSE(process_gone(orphan));
  child.kill_tree();
  EXPECT_EQ(child.wait(), 4u);
  EXPECT_TRUE(wait_for([&] { return process_gone(orphan); }));
}

TEST(ChildProcess, KillProcessTreeByIdAlone) {
  const fs::path out = scratch("by_id.txt");
  ChildProcess child = shell(R"(sleep 300 & echo $! > "$1"; wait)", {out.string()});
  ASSERT_TRUE(wait_for([&] { return read_text(out).ends_with("\n"); }));
  const long grandchild = std::stol(read_text(out));
  kill_process_tree(child.id());
  EXPECT_EQ(child.wait(), 137u);
  EXPECT_TRUE(wait_for([&] { return process_gone(grandchild); }));
  kill_process_tree(0);  // nothing recorded: nothing happens
}

TEST(ChildProcess, DroppingARunningChildEndsIt) {
  std::uint32_t pid = 0;
  {
    ChildProcess child = shell("sleep 300");
    pid = child.id();
  }
  EXPECT_TRUE(process_gone(pid));
}

TEST(ChildProcess, EndsWhenTheProcessThatStartedItIsKilled) {
  const fs::path out = scratch("orphan_engine.txt");
  const pid_t starter = fork();  // a copy of this test that starts a child, then is killed
  if (starter == 0) {
    auto child = ChildProcess::spawn(
        "/bin/sh", {"-c", R"(echo $$ > "$1"; exec sleep 300)", "sh", out.string()});
    if (!child) _exit(1);
    for (;;) pause();
  }
  ASSERT_GT(starter, 0);
  ASSERT_TRUE(wait_for([&] { return read_text(out).ends_with("\n"); }));
  const long engine = std::stol(read_text(out));
  kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  EXPECT_TRUE(wait_for([&] { return process_gone(engine); })) << "child " << engine << " runs on";
  kill(static_cast<pid_t>(engine), SIGKILL);  // no stray process when the test fails
}

TEST(ChildProcess, EndsWhenTheThreadThatStartedItEnds) {
  // What the header warns about: the tie is to the starting thread, not to the process.
  std::optional<ChildProcess> child;
  std::thread([&] { child.emplace(shell("sleep 300")); }).join();
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 137u);
}

TEST(EndChildOnTerminationSignals, EndsTheChildGroupAndWaitsBeforeTheProcessEnds) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const fs::path out = scratch("terminated.txt");
    const pid_t server = fork();  // a copy of this test standing in for varnel-mcp
    if (server == 0) {
      static std::atomic<std::uint32_t> engine_id{0};
      end_child_on_termination_signals(engine_id);
      // The signal may come as soon as the engine has written its file, before spawn returns.
      auto child = ChildProcess::spawn(
          "/bin/sh", {"-c", R"(sleep 300 & echo $$ $! > "$1"; wait)", "sh", out.string()},
          &engine_id);
      if (!child) _exit(1);
      for (;;) pause();
    }
    ASSERT_GT(server, 0);
    ASSERT_TRUE(wait_for([&] { return read_text(out).ends_with("\n"); }));
    long engine = 0, helper = 0;
    std::istringstream(read_text(out)) >> engine >> helper;
    kill(server, signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_TRUE(process_gone(engine)) << "the engine was not waited for";  // at once
    EXPECT_TRUE(wait_for([&] { return process_gone(helper); }));
    kill(static_cast<pid_t>(engine), SIGKILL);
    kill(static_cast<pid_t>(helper), SIGKILL);
  }
}

// The browser opener's child: a session of its own (so ending our process groups never reaches
// it), found in PATH, with its arguments unchanged.
TEST(SpawnDetached, RunsInASessionOfItsOwnWithItsArguments) {
  const fs::path out = scratch("detached.txt");
  const std::string script = "read -r _ _ _ _ _ sid _ < /proc/$$/stat; echo \"$$ $sid $1\" > \"$0\"";
  ASSERT_TRUE(spawn_detached("sh", {"-c", script, out.string(), "a b; $(x)"}).has_value());
  ASSERT_TRUE(wait_for([&] { return read_text(out).ends_with("\n"); }));
  std::istringstream fields(read_text(out));
  long pid = 0, session = 0;
  std::string argument;
  fields >> pid >> session;
  std::getline(fields >> std::ws, argument);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, static_cast<long>(getsid(0)));
  EXPECT_EQ(argument, "a b; $(x)");
}

TEST(SpawnDetached, MissingProgramIsAnError) {
  auto started = spawn_detached("varnel-no-such-program", {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace varnel::platform
