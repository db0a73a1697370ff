// Child processes, run for real through /bin/sh.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
  const fs::path dir = fs::path(VARNEL_BINARY_DIR) / "process_test";
  fs::create_directories(dir);
  fs::remove(dir / name);
  return dir / name;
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

bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool wait_for(auto condition) {
  for (int i = 0; i < 500; ++i) {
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

TEST(SpawnDetached, RunsInASessionOfItsOwnThatWeNeverWaitFor) {
  const fs::path out = scratch("detached.txt");
  // A file of ours without close-on-exec must not reach the program.
  const int leaked = ::open(out.c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_GE(leaked, 0);
  const std::string fd_path = "/proc/self/fd/" + std::to_string(leaked);
  for (const auto streams : {DetachedStreams::Null, DetachedStreams::Inherit}) {
    fs::remove(out);
    const std::string script = R"(test -e "$2" && open=yes || open=no
      echo "$$ $(cut -d' ' -f4-6 /proc/$$/stat) $open" > "$1.tmp"; mv "$1.tmp" "$1"; sleep 300)";
    ASSERT_TRUE(spawn_detached("sh", {"-c", script, "sh", out.string(), fd_path}, streams));
    ASSERT_TRUE(wait_for([&] { return fs::exists(out); }));
    std::istringstream fields(read_text(out));
    long pid = 0, parent = 0, group = 0, session = 0;
    std::string open;
    fields >> pid >> parent >> group >> session >> open;
    EXPECT_NE(parent, ::getpid()) << "handed to the system's reaper";
    EXPECT_NE(group, ::getpgrp());
    EXPECT_NE(session, ::getsid(0)) << "in a session of its own";
    EXPECT_EQ(group, session);
    EXPECT_EQ(open, "no");
    kill_process_tree(static_cast<std::uint32_t>(pid));
    EXPECT_TRUE(wait_for([&] { return process_gone(pid); }));
  }
  ::close(leaked);
}

TEST(SpawnDetached, ReportsAProgramThatCannotRun) {
  auto missing = spawn_detached("varnel-no-such-program", {}, DetachedStreams::Null);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  const fs::path plain = scratch("plain.txt");
  std::ofstream(plain) << "not a program";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  auto not_executable = spawn_detached(plain.string(), {}, DetachedStreams::Null);
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(not_executable.error(), "Permission denied");
}

}  // namespace
}  // namespace varnel::platform
