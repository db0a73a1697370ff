/*
 * Tests the discovery rules against a fake installation that each case builds fresh in a temporary
 * folder. Each test therefore decides exactly which engine, model, settings and library files
 * exist. Machine builds the places and captures the log line. The expected paths show the order of
 * preference: environment overrides, then the executable's folder, then the desktop models folder,
 * and last the development checkout.
 */
#include "varnel-mcp/discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include "tests/support/installed_files.h"
#include "tests/support/temp_folder.h"

namespace varnel::mcp {
namespace {

namespace fs = std::filesystem;

using varnel::testing::TempFolder;
using varnel::testing::touch;
using varnel::testing::touch_downloaded_models;
using varnel::testing::touch_shipped_engine;

// An installation laid out in a temporary folder: the executable's folder, the user's data
// folders and a development checkout, with environment variables from a map.
struct Machine {
  // Declared first so the temporary folder exists before the paths below are built from it, since
  // members are initialised in declaration order.
  TempFolder root;
  fs::path exe = root.path() / "app";
  fs::path local = root.path() / "local";
  fs::path roaming = root.path() / "roaming";
  fs::path dev = root.path() / "dev";
  // The same place that desktop_models_dir builds from the local data folder.
  fs::path models = local / "com.corvalent.varnel/models";
  std::map<std::string, std::string> environment;
  std::string log;

  // Only the executable's folder is created. The data folders and the checkout stay absent unless
  // a test makes them.
  Machine() { fs::create_directories(exe); }

  DiscoveryPlaces places() const {
    DiscoveryPlaces places;
    places.exe_dir = exe;
    places.local_data_dir = local;
    places.roaming_data_dir = roaming;
    places.development_root = dev;
    places.environment = varnel::testing::environment_from(environment);
    return places;
  }
  extract::EngineConfig discover() {
    std::ostringstream out;
    // The log goes to a string stream and is kept, so tests can compare the one diagnostic line.
    auto config = discover_engine_config(places(), out);
    log = out.str();
    return config;
  }
  void settings(std::string_view text) {
    touch(roaming / "com.corvalent.varnel/settings.json", text);
  }
};

TEST(Discovery, NothingInstalledFallsBackToTheCheckout) {
  Machine m;
  const auto config = m.discover();
  // With nothing installed, every engine and model path points into the checkout, even though none
  // of those files exist there.
  EXPECT_EQ(config.server, m.dev / "resources/engine/llama-server");
  EXPECT_EQ(config.chat_template, m.dev / "resources/chat_template.jinja");
  EXPECT_EQ(config.model, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF.gguf");
  EXPECT_EQ(config.mmproj, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  EXPECT_EQ(config.gpu_layers, 0);  // no GPU back end shipped
  // The library search list here is: the engine folder (the checkout's), the Frameworks folder
  // beside the executable, the executable's folder, then the checkout's engine and resources
  // folders.
  EXPECT_EQ(config.pdfium_dirs,
            (std::vector<fs::path>{m.dev / "resources/engine", m.exe / "../Frameworks", m.exe,
                                   m.dev / "resources/engine", m.dev / "resources"}));
  EXPECT_EQ(config.ppocr_dir, m.dev / "tests/models/ppocr");
  EXPECT_EQ(m.log, "[varnel-mcp] engine " + (m.dev / "resources/engine").string() + " model " +
                       (m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF.gguf").string() + "\n");
}

TEST(Discovery, InstalledProgramAndDesktopModels) {
  Machine m;
  // With a shipped engine and both model files downloaded, the installed copies win over the
  // checkout, and gpu_layers comes out -1.
  touch_shipped_engine(m.exe);
  touch_downloaded_models(m.models);
  const auto config = m.discover();
  const fs::path engine = m.exe / "resources/engine";
  EXPECT_EQ(config.server, engine / "llama-server");
  EXPECT_EQ(config.chat_template, m.exe / "resources/chat_template.jinja");
  EXPECT_EQ(config.model, m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
  EXPECT_EQ(config.mmproj, m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  EXPECT_EQ(config.gpu_layers, -1);
  EXPECT_EQ(config.ppocr_dir, m.models);
  EXPECT_EQ(config.pdfium_dirs.front(), engine);
}

TEST(Discovery, EngineFolderRules) {
  {  // An override is taken without any test.
    Machine m;
    m.environment["VARNEL_ENGINE_DIR"] = "/nowhere/engine";
    touch(m.exe / "llama-server");
    const auto config = m.discover();
    // The override is used even though its folder does not exist and an engine sits beside the
    // executable.
    EXPECT_EQ(config.server, fs::path("/nowhere/engine/llama-server"));
    EXPECT_EQ(config.pdfium_dirs.front(), fs::path("/nowhere/engine"));
  }
  {  // resources/engine without the engine: the executable's folder that holds one wins.
    Machine m;
    fs::create_directories(m.exe / "resources/engine");
    touch(m.exe / "llama-server");
    EXPECT_EQ(m.discover().server, m.exe / "llama-server");
  }
}

TEST(Discovery, ModelPairOnlyCountsWhole) {
  {
    Machine m;
    touch(m.models / "PaddleOCR-VL-1.6-GGUF.gguf");  // projector still downloading
    const auto config = m.discover();
    // A model without its projector is ignored, so both paths fall back to the checkout's pair.
    EXPECT_EQ(config.model, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF.gguf");
    EXPECT_EQ(config.mmproj, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  }
  {  // folders at the pair's paths are no model
    Machine m;
    fs::create_directories(m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
    fs::create_directories(m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
    EXPECT_EQ(m.discover().model, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF.gguf");
  }
  {
    Machine m;
    touch(m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
    touch(m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
    // VARNEL_MODEL replaces only the model. The projector still comes from the desktop pair, and
    // the log line names the override.
    m.environment["VARNEL_MODEL"] = "/x/model.gguf";
    const auto config = m.discover();
    EXPECT_EQ(config.model, fs::path("/x/model.gguf"));
    EXPECT_EQ(config.mmproj, m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
    EXPECT_NE(m.log.find(" model /x/model.gguf\n"), std::string::npos);
  }
}

TEST(Discovery, GpuLayersFromSettingsAndShippedBackEnds) {
  struct Case {
    std::optional<std::string> settings;
    bool backend;
    std::int32_t want;
  };
  // Only an object whose gpu is exactly the string "off" gives 0 when a back end is shipped. With
  // no back end, gpu_layers is 0 whatever the settings say.
  const Case cases[] = {
      {R"({"gpu":"off"})", true, 0},
      {R"({"gpu":"off","analytics":"not a bool"})", true, 0},  // other keys are not judged
      {" {\"gpu\":\"off\"}\n", true, 0},
      {R"({"gpu":"auto"})", true, -1},
      {R"({"gpu":"OFF"})", true, -1},
      {R"({"gpu":false})", true, -1},
      {R"({})", true, -1},
      {R"(["off"])", true, -1},
      {R"({"gpu":"off"} x)", true, -1},  // not one JSON value
      {"{\"gpu\":\"off\",\"n\":\"\xFF\"}", true, -1},  // not UTF-8
      {std::nullopt, true, -1},
      {R"({"gpu":"auto"})", false, 0},
      {std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("(no file)") + (c.backend ? " with back end" : ""));
    Machine m;
    if (c.settings) m.settings(*c.settings);
    // The engine override points at an empty folder, so only the Frameworks file decides whether a
    // back end is shipped.
    m.environment["VARNEL_ENGINE_DIR"] = (m.root.path() / "engine").string();
    // The back end may also sit in the macOS-style library folder beside the engine folder.
    if (c.backend) touch(m.root.path() / "Frameworks/libggml-vulkan.so");
    fs::create_directories(m.root.path() / "engine");
    EXPECT_EQ(m.discover().gpu_layers, c.want);
  }
}

// A settings.json that cannot be read (here a folder, which opens as a stream and then fails
// on the first read) reads as no settings, instead of ending the server.
TEST(Discovery, UnreadableSettingsReadAsNone) {
  Machine m;
  fs::create_directories(m.roaming / "com.corvalent.varnel/settings.json");
  m.environment["VARNEL_ENGINE_DIR"] = (m.root.path() / "engine").string();
  // Here the back end sits in the engine folder itself, so -1 shows that the unreadable settings
  // fell back to Auto.
  touch(m.root.path() / "engine/libggml-vulkan.so");
  EXPECT_FALSE(read_desktop_settings(m.places()));
  EXPECT_EQ(m.discover().gpu_layers, -1);
}

TEST(Discovery, PdfiumAndPpOcrOverrides) {
  Machine m;
  m.environment["VARNEL_PDFIUM_DIR"] = "";  // set, even empty: used verbatim
  m.environment["VARNEL_PPOCR_DIR"] = "/p";
  touch(m.models / "PP-OCRv6_det_small.onnx");
  touch(m.models / "PP-OCRv6_rec_small.onnx");
  const auto config = m.discover();
  EXPECT_EQ(config.pdfium_dirs.front(), fs::path(""));
  // With the override first, the list has six entries where the bare checkout had five.
  EXPECT_EQ(config.pdfium_dirs.size(), 6u);
  // The PP-OCR override wins over the detection and recognition models present in the desktop
  // folder.
  EXPECT_EQ(config.ppocr_dir, fs::path("/p"));
}

TEST(Discovery, UnknownDataFoldersAndSettingsAreSkipped) {
  Machine m;
  touch(m.models / "PaddleOCR-VL-1.6-GGUF.gguf");
  touch(m.models / "PaddleOCR-VL-1.6-GGUF-mmproj.gguf");
  auto places = m.places();
  // With no known folders, the desktop models go unused even though they exist. The Frameworks and
  // executable entries also drop out of the library list.
  places.local_data_dir.reset();
  places.roaming_data_dir.reset();
  places.exe_dir.reset();
  EXPECT_FALSE(desktop_models_dir(places));
  EXPECT_FALSE(read_desktop_settings(places));
  std::ostringstream log;
  const auto config = discover_engine_config(places, log);
  EXPECT_EQ(config.model, m.dev / "tests/models/PaddleOCR-VL-1.6-GGUF.gguf");
  EXPECT_EQ(config.pdfium_dirs,
            (std::vector<fs::path>{m.dev / "resources/engine", m.dev / "resources/engine",
                                   m.dev / "resources"}));
}

TEST(Discovery, ExeDirIsThisProgramsFolder) {
  auto dir = exe_dir();
  ASSERT_TRUE(dir);
  // Runs against the real test binary, so this only passes when the test executable keeps the name
  // varnel_mcp_discovery_test.
  EXPECT_TRUE(fs::exists(*dir / "varnel_mcp_discovery_test"));
  EXPECT_EQ(exe_relative_path("varnel_mcp_discovery_test"), *dir / "varnel_mcp_discovery_test");
  EXPECT_FALSE(exe_relative_path("no such entry"));
}

}  // namespace
}  // namespace varnel::mcp
