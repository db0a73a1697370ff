// Starts of the real llama-server (built by scripts/setup into resources/engine/) that must
// fail: the project ships no model, so these are the starts a user meets when a file is wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "extract/engine.h"
#include "tests/engine_stand_in/engine_port.h"
#include "tests/engine_stand_in/private_loopback.h"
#include "tests/support/processes.h"

namespace varnel::extract {
namespace {

namespace fs = std::filesystem;
using varnel::testing::process_gone;

const fs::path kServer = VARNEL_SOURCE_DIR "/resources/engine/llama-server";
const fs::path kTemplate = VARNEL_SOURCE_DIR "/resources/chat_template.jinja";
const bool kPrivateLoopback = use_private_loopback();  // before any test starts a thread

TEST(LlamaServer, FailedStartsEndWithExitCodeOne) {
  ASSERT_TRUE(fs::exists(kServer)) << kServer << " is missing: run scripts/setup";
  const fs::path dir = fs::path(VARNEL_BINARY_DIR) / "llama_server_test";
  fs::create_directories(dir);
  // Files that exist, so the start gets past the model check, but are no GGUF model.
  std::ofstream(dir / "model.gguf") << "not a model";
  std::ofstream(dir / "mmproj.gguf") << "not a projector";

  struct Case {
    const char* name;
    fs::path chat_template;
  };
  const Case cases[] = {
      {"chat template missing", dir / "absent.jinja"},
      {"model unloadable", kTemplate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait_for_free_engine_port()) << "another program keeps port 14310";
    EngineConfig config;
    config.server = kServer;
    config.chat_template = c.chat_template;
    config.model = dir / "model.gguf";
    config.mmproj = dir / "mmproj.gguf";
    config.gpu_layers = 0;
    EngineSlot slot;

    // Watch engine_pid from outside, as the desktop program's exit handler would see it.
    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> seen{0};
    std::thread watcher([&] {
      while (!done) {
        if (const auto pid = engine_pid.load()) seen = pid;
        std::this_thread::yield();
      }
    });
    const auto engine = ensure_ocr_engine(config, slot);
    done = true;
    watcher.join();

    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error(), "the OCR engine exited during startup (exit code: 1)");
    EXPECT_FALSE(slot.has_value());
    EXPECT_EQ(engine_pid.exchange(0), 0u);
    ASSERT_NE(seen.load(), 0u) << "engine_pid was never set";
    EXPECT_TRUE(process_gone(seen));
  }
}

}  // namespace
}  // namespace varnel::extract
