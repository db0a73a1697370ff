// The exit handler's order of work with real channels and a real process tree as the engine.
#include "desktop/shell/exit_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "desktop/app_state.h"
#include "extract/engine.h"
#include "platform/instance_guard.h"
#include "platform/process.h"
#include "telemetry/worker.h"
#include "tests/support/processes.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop::shell {
namespace {

namespace fs = std::filesystem;
using varnel::testing::process_gone;
using namespace std::chrono_literals;

// A stand-in engine that started a process of its own; returns it and that process's id.
std::pair<platform::ChildProcess, long> engine_tree(const fs::path& folder) {
  const fs::path out = folder / "grandchild";
  // The shell starts sleep in the background and writes its id to a temporary file. It renames the
  // file so a reader never sees half a number, then waits so the shell stays alive as the
  // grandchild's parent.
  auto child = platform::ChildProcess::spawn(
      "/bin/sh", {"-c", R"(sleep 300 & echo $! > "$1.tmp"; mv "$1.tmp" "$1"; wait)", "sh",
                  out.string()});
  EXPECT_TRUE(child.has_value());
  // Polls up to 500 times 10 ms, about 5 s, for the renamed file.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(out);
  long grandchild = 0;
  in >> grandchild;
  // grandchild stays 0 when the file never appeared or held no number.
  return {std::move(*child), grandchild};
}

// Holds a worker channel and a telemetry channel whose sending ends go into AppState, while the
// receivers stay here for the tests to inspect.
struct Program {
  std::pair<WorkerSender, WorkerReceiver> worker = platform::make_channel<WorkerMessage>();
  telemetry::TelemetryChannel telemetry = telemetry::make_telemetry_channel("0123456789abcdef");
  // Members initialise in declaration order, so both channels exist before state is built from
  // them.
  AppState state{worker.first, telemetry.telemetry, Settings{}, EngineStatus{}};
};

TEST(ExitHandler, StopsWorkerAndTelemetryPausesThenEndsTheEngineTree) {
  testing::TempFolder folder;
  Program program;
  auto [engine, grandchild] = engine_tree(folder.path());
  // Recorded as the engine's own start would record it, so stop_engine_tree finds it.
  extract::engine_pid = engine.id();

  const auto start = std::chrono::steady_clock::now();
  run_exit_handler(&program.state);
  // The pause is fixed, so the elapsed time is at least kExitPause even though nothing is
  // listening for the messages.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kExitPause);

  auto message = program.worker.second.try_receive();
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(std::holds_alternative<Shutdown>(*message));
  auto telemetry_message = program.telemetry.receiver.try_receive();
  ASSERT_TRUE(telemetry_message.has_value());
  EXPECT_TRUE(std::holds_alternative<telemetry::Shutdown>(*telemetry_message));

  EXPECT_EQ(extract::engine_pid.load(), 0u);
  // The shell is expected to die by SIGKILL, reported as 128 plus the signal number: 128 + 9 =
  // 137.
  EXPECT_EQ(engine.wait(), 128u + SIGKILL);
  // The grandchild is not this process's child, so it cannot be waited for. It is polled for up to
  // about 5 s instead.
  for (int i = 0; i < 500 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(grandchild)) << "the engine's own child ends with it";
}

// A copy that ends normally takes its page images with it, and only its own.
TEST(ExitHandler, RemovesThisCopysPageImages) {
  testing::TempFolder folder;
  const fs::path pages = folder.path() / "pages";
  fs::create_directories(pages);
  Program program;
  program.state.previews =
      std::make_shared<const platform::OwnFolder>(platform::OwnFolder::create(pages).value());
  const platform::OwnFolder other = platform::OwnFolder::create(pages).value();
  const platform::Folder job = program.state.previews->folder().make_folder("1").value();
  ASSERT_TRUE(job.write_file("p0.png", {}));
  ASSERT_TRUE(other.folder().make_folder("1").value().write_file("p0.png", {}));

  // A 0 ms pause keeps the test quick; removing the folder does not depend on the pause.
  run_exit_handler(&program.state, 0ms);
  EXPECT_FALSE(fs::exists(program.state.previews->path()));
  EXPECT_TRUE(fs::exists(other.path() / "1/p0.png")) << "another copy's pages stay";
}

TEST(ExitHandler, WithoutStateOnlyTheEngineStepRuns) {
  testing::TempFolder folder;
  auto [engine, grandchild] = engine_tree(folder.path());
  extract::engine_pid = engine.id();
  const auto start = std::chrono::steady_clock::now();
  run_exit_handler(nullptr);
  // With no state there is neither a message nor a pause, so the handler returns well under
  // kExitPause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kExitPause) << "no pause";
  EXPECT_EQ(engine.wait(), 128u + SIGKILL);
  for (int i = 0; i < 500 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(ExitHandler, AnEngineThatStoppedItselfIsLeftAlone) {
  Program program;
  {  // the worker is gone: its shutdown message is dropped quietly
    // Destroying the receiver at the end of this block closes the channel, and the handler's send
    // must not fail on it.
    WorkerReceiver gone = std::move(program.worker.second);
  }
  // 0 means no engine is recorded; the exchange in stop_engine_tree must leave it 0 and kill
  // nothing.
  extract::engine_pid = 0;
  run_exit_handler(&program.state, 1ms);
  EXPECT_EQ(extract::engine_pid.load(), 0u);
}

TEST(Restart, EndsTheEngineKeepsUnsentEventsFreesTheGuardStartsAgainAndExitsZero) {
  testing::TempFolder folder;
  const fs::path ids = folder.path() / "engine-ids";
  const fs::path started = folder.path() / "started";
  const fs::path telemetry_dir = folder.path() / "telemetry";
  // Forked because restart_program never returns: it ends the calling process with _Exit.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {  // the running program, which restarts itself
    auto [engine, grandchild] = engine_tree(folder.path());
    std::ofstream(ids) << engine.id() << " " << grandchild << "\n";
    extract::engine_pid = engine.id();
    // A telemetry thread whose API refuses every connection, holding one unsent event.
    setenv("CORVALENT_API_BASE", "http://127.0.0.1:1", 1);
    Program running;
    telemetry::TelemetryWorkerStart start{telemetry_dir, "varnel", "0.12.0", true,
                                          "0123456789abcdef", running.telemetry.telemetry.started, {}};
    std::thread([receiver = std::move(running.telemetry.receiver), start]() mutable {
      telemetry::telemetry_worker(std::move(receiver), start);
    }).detach();
    telemetry::track(running.state.telemetry, "export_csv");
    // The instance is claimed in the scratch folder, and the restart must release this guard
    // before starting the new program.
    auto guard = platform::InstanceGuard::claim("app", {"/", {"x"}}, folder.path());
    // The new program tells whether it could become the running instance, and its arguments.
    // A pause longer than the program's own keeps the test sure on a loaded machine.
    restart_program(&running.state, guard, "/bin/sh",
                    {"-c", R"(cd "$1" && test ! -e app.sock && flock -n app.lock true &&
                              echo "free $2" > started.tmp && mv started.tmp started)",
                     "sh", folder.path().string(), "march.pdf"},
                    2s);
  }
  // Only the parent gets here. The child's script writes "free" and its second argument only when
  // app.sock is gone and app.lock can be locked, that is, once the guard was released.
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ifstream in(ids);
  long engine = 0, grandchild = 0;
  in >> engine >> grandchild;
  // The child writes the ids before restarting; 0 means it never got that far.
  ASSERT_NE(engine, 0);
  for (int i = 0; i < 500 && !(process_gone(engine) && process_gone(grandchild)); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(engine)) << "no engine left holding its port";
  EXPECT_TRUE(process_gone(grandchild));
  // Up to 1000 times 10 ms, about 10 s, because the new program starts only after the child's 2 s
  // pause.
  for (int i = 0; i < 1000 && !fs::exists(started); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream note(started);
  std::string text;
  std::getline(note, text);
  EXPECT_EQ(text, "free march.pdf");

  // The restart went the orderly way out: the event and "app_close" wait in the queue file.
  std::ifstream queue(telemetry_dir / "telemetry-queue.jsonl");
  std::vector<std::string> names;
  for (std::string line; std::getline(queue, line);)
    if (auto event = telemetry::parse_queue_line(line)) names.push_back(event->e);
  EXPECT_EQ(names, (std::vector<std::string>{"export_csv", "app_close"}));
}

}  // namespace
}  // namespace varnel::desktop::shell
