#include "desktop/setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "desktop/test_app.h"
#include "desktop/worker.h"
#include "tests/support/installed_files.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using varnel::testing::touch;

std::optional<std::string> ort_path() {
  const char* value = getenv("ORT_DYLIB_PATH");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(Setup, OnnxRuntimeLibraryCandidates) {
  varnel::testing::TempFolder root;
  const fs::path resources = root.path() / "app";
  const fs::path exe = root.path() / "bin";
  const fs::path frameworks_file = exe / "../Frameworks/libonnxruntime.so.1";

  {  // Already set, even to a path that does not exist: left as it is.
    setenv("ORT_DYLIB_PATH", "/no/such/library.so", 1);
    touch(resources / "resources/engine/libonnxruntime.so.1");
    EXPECT_FALSE(set_onnxruntime_path(resources, exe));
    EXPECT_EQ(ort_path(), "/no/such/library.so");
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
    EXPECT_EQ(ort_path(), frameworks_file.string());
  }
  unsetenv("ORT_DYLIB_PATH");
  {  // The resource folder's engine folder comes first when it exists.
    touch(resources / "resources/engine/libonnxruntime.so.1");
    EXPECT_EQ(onnxruntime_candidates(resources, std::nullopt),
              (std::vector<fs::path>{resources / "resources/engine/libonnxruntime.so.1"}));
    EXPECT_EQ(set_onnxruntime_path(resources, exe),
              resources / "resources/engine/libonnxruntime.so.1");
  }
  unsetenv("ORT_DYLIB_PATH");
  {  // Nothing qualifies: the variable stays unset.
    EXPECT_FALSE(set_onnxruntime_path(root.path() / "none", root.path() / "none/bin"));
    EXPECT_FALSE(ort_path());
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

}  // namespace
}  // namespace varnel::desktop
