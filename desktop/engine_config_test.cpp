#include "desktop/engine_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "desktop/app_state.h"
#include "desktop/test_app.h"
#include "tests/support/installed_files.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using varnel::testing::touch;
using varnel::testing::touch_downloaded_models;
using varnel::testing::touch_shipped_engine;

// An installation in a temporary folder: the shell's resource folder, the executable's folder,
// the models folder, a source checkout, and environment variables from a map.
struct Machine {
  varnel::testing::TempFolder root;
  fs::path resources = root.path() / "app";
  fs::path exe = root.path() / "bin";
  fs::path models = root.path() / "local/com.corvalent.varnel/models";
  fs::path dev = root.path() / "dev";
  std::map<std::string, std::string> environment;

  extract::EnginePlaces places() const {
    extract::EnginePlaces places;
    places.resource_dir = resources;
    places.exe_dir = exe;
    places.models_dir = models;
    places.development_root = dev;
    places.environment = varnel::testing::environment_from(environment);
    return places;
  }
  extract::EngineConfig resolve(const Settings& settings = {}) const {
    return resolve_engine_paths(places(), settings);
  }
};

TEST(EnginePaths, NothingInstalledFallsBackToTheCheckout) {
  Machine m;
  const auto config = m.resolve();
  EXPECT_EQ(config.server, m.dev / "resources/engine/llama-server");
  EXPECT_EQ(config.chat_template, m.dev / "resources/chat_template.jinja");
  EXPECT_EQ(config.model, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF.gguf");
  EXPECT_EQ(config.mmproj, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  EXPECT_EQ(config.gpu_layers, 0);
  EXPECT_EQ(config.pdfium_dirs,
            (std::vector<fs::path>{m.dev / "resources/engine", m.exe / "../Frameworks", m.exe,
                                   m.dev / "resources/engine", m.dev / "resources"}));
  EXPECT_EQ(config.ppocr_dir, m.dev / "tests/models/ppocr");
  const EngineStatus status = build_engine_status(config);
  EXPECT_EQ(status, (EngineStatus{.engine_dir = (m.dev / "resources/engine").string(),
                                  .model = config.model.string(),
                                  .model_installed = false,
                                  .gpu_capable = false,
                                  .gpu_requested = false}));
}

// An installed program has no checkout: what it lacks is looked for where it would be installed
// or downloaded, never relative to the working folder (which may be a checkout).
TEST(EnginePaths, WithoutACheckoutNothingIsLookedForInTheWorkingFolder) {
  Machine m;
  m.dev.clear();
  touch(m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");  // the model itself is still coming
  const auto config = m.resolve();
  EXPECT_EQ(config.server, m.resources / "resources/engine/llama-server");
  EXPECT_EQ(config.chat_template, m.resources / "resources/chat_template.jinja");
  EXPECT_EQ(config.model, m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
  EXPECT_EQ(config.mmproj, m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  EXPECT_EQ(config.pdfium_dirs, (std::vector<fs::path>{m.resources / "resources/engine",
                                                       m.exe / "../Frameworks", m.exe}));
  EXPECT_EQ(config.ppocr_dir, m.models);
  EXPECT_FALSE(build_engine_status(config).model_installed);
}

TEST(EnginePaths, InstalledProgramAndDownloadedModels) {
  Machine m;
  touch_shipped_engine(m.resources);
  touch_downloaded_models(m.models);
  const auto config = m.resolve();
  const fs::path engine = m.resources / "resources/engine";
  EXPECT_EQ(config.server, engine / "llama-server");
  EXPECT_EQ(config.chat_template, m.resources / "resources/chat_template.jinja");
  EXPECT_EQ(config.model, m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
  EXPECT_EQ(config.mmproj, m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  EXPECT_EQ(config.gpu_layers, -1);
  EXPECT_EQ(config.pdfium_dirs.front(), engine);
  EXPECT_EQ(config.ppocr_dir, m.models);
  const EngineStatus status = build_engine_status(config);
  EXPECT_TRUE(status.model_installed);
  EXPECT_TRUE(status.gpu_capable);
  EXPECT_TRUE(status.gpu_requested);
  EXPECT_EQ(status.engine_dir, engine.string());
}

TEST(EnginePaths, EachOverrideWinsWithoutAnyTest) {
  Machine m;
  touch(m.resources / "resources/engine/llama-server");
  touch_downloaded_models(m.models);
  m.environment = {{"VARNEL_ENGINE_DIR", "/nowhere/engine"}, {"VARNEL_MODEL", "/x/model.gguf"},
                   {"VARNEL_PDFIUM_DIR", ""}, {"VARNEL_PPOCR_DIR", "/p"}};
  auto config = m.resolve();
  // A named engine folder without the engine is still the engine folder.
  EXPECT_EQ(config.server, fs::path("/nowhere/engine/llama-server"));
  EXPECT_EQ(config.model, fs::path("/x/model.gguf"));
  EXPECT_EQ(config.mmproj, m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  EXPECT_EQ(config.pdfium_dirs[0], fs::path(""));  // set, even empty: used as it is
  EXPECT_EQ(config.pdfium_dirs[1], fs::path("/nowhere/engine"));
  EXPECT_EQ(config.ppocr_dir, fs::path("/p"));
  EXPECT_FALSE(build_engine_status(config).model_installed) << "the named model does not exist";

  m.environment = {{"VARNEL_MMPROJ", "/x/mmproj.gguf"}};
  config = m.resolve();
  EXPECT_EQ(config.model, m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
  EXPECT_EQ(config.mmproj, fs::path("/x/mmproj.gguf"));
}

TEST(EnginePaths, MissingFilesMoveToTheNextRule) {
  {  // A resource engine folder without the engine gives way to the executable's folder.
    Machine m;
    fs::create_directories(m.resources / "resources/engine");
    touch(m.exe / "llama-server");
    EXPECT_EQ(m.resolve().server, m.exe / "llama-server");
  }
  {  // Half a model pair is no pair; one PP-OCR model is not the PP-OCR folder.
    Machine m;
    touch(m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
    touch(m.models / "PP-OCRv6_det_small.onnx");
    const auto config = m.resolve();
    EXPECT_EQ(config.model, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF.gguf");
    EXPECT_EQ(config.mmproj, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
    EXPECT_EQ(config.ppocr_dir, m.dev / "tests/models/ppocr");
  }
  {  // Folders at the pair's paths are no model, in the rules and in the status.
    Machine m;
    fs::create_directories(m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
    fs::create_directories(m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
    const auto config = m.resolve();
    EXPECT_EQ(config.model, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF.gguf");
    m.environment["VARNEL_MODEL"] = (m.models / "PaddleOCR-VL-1.6-GGUF.gguf").string();
    m.environment["VARNEL_MMPROJ"] = (m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf").string();
    EXPECT_FALSE(build_engine_status(m.resolve()).model_installed);
  }
  {  // A model named by the variable while the projector is missing is not installed.
    Machine m;
    touch(m.root.path() / "model.gguf");
    m.environment["VARNEL_MODEL"] = (m.root.path() / "model.gguf").string();
    EXPECT_FALSE(build_engine_status(m.resolve()).model_installed);
  }
}

TEST(EnginePaths, GpuLayersFollowTheSettingAndTheShippedBackEnd) {
  struct Case {
    std::optional<std::string> gpu;
    bool backend;
    std::int32_t want;
  };
  const Case cases[] = {
      {std::nullopt, true, -1}, {"auto", true, -1}, {"OFF", true, -1}, {"off", true, 0},
      {std::nullopt, false, 0}, {"auto", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gpu.value_or("(absent)") + (c.backend ? " with back end" : ""));
    Machine m;
    m.environment["VARNEL_ENGINE_DIR"] = (m.root.path() / "engine").string();
    fs::create_directories(m.root.path() / "engine");
    // The back end may also sit in the library folder beside the engine folder.
    if (c.backend) touch(m.root.path() / "Frameworks/libggml-cuda.so");
    const auto config = m.resolve({.gpu = c.gpu});
    EXPECT_EQ(config.gpu_layers, c.want);
    EXPECT_EQ(build_engine_status(config).gpu_capable, c.backend);
    EXPECT_EQ(build_engine_status(config).gpu_requested, c.want != 0);
  }
}

TEST(EnginePaths, ModelPaths) {
  varnel::testing::TempFolder root;
  setenv("XDG_DATA_HOME", root.path().c_str(), 1);
  const fs::path models = root.path() / "com.corvalent.varnel/models";
  EXPECT_EQ(model_paths("f16").value(),
            std::pair(models / "PaddleOCR-VL-1.6-GGUF.gguf",
                      models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf"));
  EXPECT_EQ(model_paths("f32").error(), "unknown model variant: f32");
  EXPECT_FALSE(model_installed("f16"));
  touch(models / "PaddleOCR-VL-1.6-GGUF.gguf");
  EXPECT_FALSE(model_installed("f16"));
  fs::create_directories(models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  EXPECT_FALSE(model_installed("f16"));  // a folder is no projector
  fs::remove(models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  touch(models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  EXPECT_TRUE(model_installed("f16"));
  EXPECT_FALSE(model_installed("F16"));
}

// A finished download reconfigures while the user changes the GPU choice: the download's
// resolution, begun from the old settings, must not reach the worker after the newer one.
TEST(ReconfigureEngine, AnOlderConfigurationIsNeverAppliedAfterANewerOne) {
  testing::TestApp app;
  auto [sender, receiver] = platform::make_channel<WorkerMessage>();
  app.state_ = std::make_unique<AppState>(std::move(sender),
                                          telemetry::make_telemetry_channel("0").telemetry,
                                          Settings{.gpu = "auto"}, EngineStatus{});
  const auto config_for = [](const Settings& settings) {
    extract::EngineConfig config;
    config.gpu_layers = settings.gpu == "off" ? 0 : -1;
    return config;
  };
  std::mutex mutex;
  std::condition_variable changed;
  bool download_resolving = false;
  bool user_done = false;

  std::thread download([&] {
    EXPECT_TRUE(reconfigure_engine(app, [&](const Settings& settings) {
                  std::unique_lock lock(mutex);
                  download_resolving = true;
                  changed.notify_all();
                  // A slow resolution: the user's change comes meanwhile (or waits for this one).
                  changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return user_done; });
                  return config_for(settings);
                }).has_value());
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return download_resolving; });
  }
  app.state().settings.replace({.gpu = "off"});
  EXPECT_TRUE(reconfigure_engine(app, config_for).has_value());
  {
    std::lock_guard lock(mutex);
    user_done = true;
  }
  changed.notify_all();
  download.join();

  std::vector<std::int32_t> applied;
  while (auto message = receiver.try_receive())
    applied.push_back(std::get<Configure>(*message).config.gpu_layers);
  EXPECT_EQ(applied, (std::vector<std::int32_t>{-1, 0}));
  EXPECT_FALSE(app.state().engine_status.copy().gpu_requested);
}

}  // namespace
}  // namespace varnel::desktop
