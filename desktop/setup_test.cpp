#include "desktop/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "desktop/export.h"
#include "desktop/test_app.h"
#include "desktop/worker.h"
#include "ppocr/onnx_runtime.h"
#include "tests/support/installed_files.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using varnel::testing::touch;

std::optional<std::string> ort_variable() {
  const char* value = getenv("ORT_DYLIB_PATH");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The library goes to the loader directly: the environment, read by the threads already running
// at this point, is never changed.
TEST(Setup, OnnxRuntimeLibraryCandidates) {
  varnel::testing::TempFolder root;
  const fs::path resources = root.path() / "app";
  const fs::path exe = root.path() / "bin";
  const fs::path frameworks_file = exe / "../Frameworks/libonnxruntime.so.1";

  {  // Already set, even to a path that does not exist: left as it is, and it decides.
    setenv("ORT_DYLIB_PATH", "/no/such/library.so", 1);
    touch(resources / "resources/engine/libonnxruntime.so.1");
    EXPECT_FALSE(set_onnxruntime_path(resources, exe));
    EXPECT_EQ(ort_variable(), "/no/such/library.so");
    EXPECT_EQ(ppocr::onnx_runtime_library(), "/no/such/library.so");
    fs::remove_all(resources);
  }
  unsetenv("ORT_DYLIB_PATH");
  {  // Only in ../Frameworks: found there. A folder of the library's name beside the executable
     // is skipped.
    fs::create_directories(exe / "libonnxruntime.so.1");
    touch(frameworks_file);
    EXPECT_EQ(onnxruntime_candidates(resources, exe),
              (std::vector<fs::path>{exe / "libonnxruntime.so.1", frameworks_file}));
    EXPECT_EQ(set_onnxruntime_path(resources, exe), frameworks_file);
    EXPECT_EQ(ppocr::onnx_runtime_library(), frameworks_file.string());
    EXPECT_FALSE(ort_variable());
  }
  {  // The resource folder's engine folder comes first when it exists.
    touch(resources / "resources/engine/libonnxruntime.so.1");
    EXPECT_EQ(onnxruntime_candidates(resources, std::nullopt),
              (std::vector<fs::path>{resources / "resources/engine/libonnxruntime.so.1"}));
    EXPECT_EQ(set_onnxruntime_path(resources, exe),
              resources / "resources/engine/libonnxruntime.so.1");
    EXPECT_EQ(ppocr::onnx_runtime_library(),
              (resources / "resources/engine/libonnxruntime.so.1").string());
    EXPECT_FALSE(ort_variable());
  }
  {  // Nothing qualifies: the loader's own default.
    EXPECT_FALSE(set_onnxruntime_path(root.path() / "none", root.path() / "none/bin"));
    EXPECT_EQ(ppocr::onnx_runtime_library(), "libonnxruntime.so.1");
    EXPECT_FALSE(ort_variable());
  }
}

// The autoload document is job 1 even when it does not exist; its failure arrives as that job's
// event, and the first job the UI queues is job 2.
TEST(Setup, AutoloadIsJobOne) {
  varnel::testing::TempFolder root;
  setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
  const std::string missing = (root.path() / "missing.pdf").string();
  setenv("VARNEL_AUTOLOAD", missing.c_str(), 1);
  testing::TestApp app;
  app.resource_dir_ = VARNEL_SOURCE_DIR;
  auto channel = telemetry::make_telemetry_channel("0123456789abcdef");
  auto outcome = setup_app(app, {.telemetry = channel.telemetry});
  unsetenv("VARNEL_AUTOLOAD");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  app.state_ = std::move(outcome->state);

  const std::vector<std::string> paths = {missing};
  EXPECT_EQ(extract_files(app, paths, {}).value(), (json{{{"id", 2}, {"path", missing}}}));
  std::vector<testing::RecordedEvent> ends;
  for (auto& event : app.wait_for_job_ends(2))
    if (event.name != "job:status") ends.push_back(std::move(event));
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].name, "job:error");
  EXPECT_EQ(ends[0].payload["id"], 1);
  EXPECT_EQ(ends[0].payload["message"], "could not read the file: No such file or directory");
  EXPECT_EQ(ends[1].payload["id"], 2);

  app.state().worker_tx.send(Shutdown{});
  outcome->worker.join();
}

// Runs in a child process that starts as the program does, with SIGXFSZ at its default action
// (ending the process) and a file-size limit below the size of an OFX export: after start-up the
// export must answer its error and leave no temporary file. Exits 0 when it does.
[[noreturn]] void export_past_the_size_limit() {
  std::signal(SIGXFSZ, SIG_DFL);
  varnel::testing::TempFolder root;
  setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
  testing::TestApp app;
  app.resource_dir_ = VARNEL_SOURCE_DIR;
  auto channel = telemetry::make_telemetry_channel("0123456789abcdef");
  auto outcome = setup_app(app, {.telemetry = channel.telemetry});
  if (!outcome) std::_Exit(2);
  app.state_ = std::move(outcome->state);

  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 512;
  setrlimit(RLIMIT_FSIZE, &limit);
  Statement statement;
  statement.doc_type = "statement";
  statement.transactions = {{"2024-03-01", "PAYROLL", 250000, std::nullopt, true}};
  const fs::path target = root.path() / "March.ofx";
  auto exported = export_statement(app.state().telemetry, target.string(), "ofx", statement);
  const bool answered =
      !exported && exported.error() == "could not write " + target.string() +
                                           ": File too large (os error 27)";
  std::error_code error;
  const bool nothing_left = fs::is_empty(root.path(), error) ||
                            std::distance(fs::directory_iterator(root.path()), {}) == 1;  // config
  fs::remove_all(root.path(), error);
  std::_Exit(answered && nothing_left ? 0 : 1);
}

TEST(Setup, AnExportPastTheFileSizeLimitIsAnErrorNotTheEndOfTheProgram) {
  // A fresh process for the child: start-up starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(export_past_the_size_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnel::desktop
