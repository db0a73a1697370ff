// The exit handler's order of work with real channels and a real process tree as the engine.
#include "desktop/shell/exit_handler.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "desktop/app_state.h"
#include "extract/engine.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A stand-in engine that started a process of its own; returns it and that process's id.
std::pair<platform::ChildProcess, long> engine_tree(const fs::path& folder) {
  const fs::path out = folder / "grandchild";
  auto child = platform::ChildProcess::spawn(
      "/bin/sh", {"-c", R"(sleep 300 & echo $! > "$1.tmp"; mv "$1.tmp" "$1"; wait)", "sh",
                  out.string()});
  EXPECT_TRUE(child.has_value());
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(out);
  long grandchild = 0;
  in >> grandchild;
  return {std::move(*child), grandchild};
}

struct Program {
  std::pair<WorkerSender, WorkerReceiver> worker = make_channel<WorkerMessage>();
  telemetry::TelemetryChannel telemetry = telemetry::make_telemetry_channel("0123456789abcdef");
  AppState state{worker.first, telemetry.telemetry, Settings{}, EngineStatus{}};
};

TEST(ExitHandler, StopsWorkerAndTelemetryPausesThenEndsTheEngineTree) {
  testing::TempFolder folder;
  Program program;
  auto [engine, grandchild] = engine_tree(folder.path());
  extract::engine_pid = engine.id();

  const auto start = std::chrono::steady_clock::now();
  run_exit_handler(&program.state);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kExitPause);

  auto message = program.worker.second.try_receive();
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(std::holds_alternative<Shutdown>(*message));
  auto telemetry_message = program.telemetry.receiver.try_receive();
  ASSERT_TRUE(telemetry_message.has_value());
  EXPECT_TRUE(std::holds_alternative<telemetry::Shutdown>(*telemetry_message));

  EXPECT_EQ(extract::engine_pid.load(), 0u);
  EXPECT_EQ(engine.wait(), 128u + SIGKILL);
  for (int i = 0; i < 500 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(grandchild)) << "the engine's own child ends with it";
}

TEST(ExitHandler, WithoutStateOnlyTheEngineStepRuns) {
  testing::TempFolder folder;
  auto [engine, grandchild] = engine_tree(folder.path());
  extract::engine_pid = engine.id();
  const auto start = std::chrono::steady_clock::now();
  run_exit_handler(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kExitPause) << "no pause";
  EXPECT_EQ(engine.wait(), 128u + SIGKILL);
  for (int i = 0; i < 500 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(ExitHandler, AnEngineThatStoppedItselfIsLeftAlone) {
  Program program;
  {  // the worker is gone: its shutdown message is dropped quietly
    WorkerReceiver gone = std::move(program.worker.second);
  }
  extract::engine_pid = 0;
  run_exit_handler(&program.state, 1ms);
  EXPECT_EQ(extract::engine_pid.load(), 0u);
}

}  // namespace
}  // namespace varnel::desktop::shell
