/*
 * Tests two start-up pieces: the choice of ONNX Runtime library written into ORT_DYLIB_PATH, and
 * the description make_server gives as seen through "initialize" and "tools/list". The path tests
 * build a fake executable folder inside a temporary folder, plant files and folders there, and
 * read the variable back with getenv, changing the process's own environment.
 */
#include "varnel-mcp/server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include "tests/support/temp_folder.h"

namespace varnel::mcp {
namespace {

namespace fs = std::filesystem;

using varnel::testing::TempFolder;

// Returns nullopt only when the variable is unset, so an unset variable and an empty one compare
// differently.
std::optional<std::string> ort_path() {
  const char* value = getenv("ORT_DYLIB_PATH");
  if (!value) return std::nullopt;
  return std::string(value);
}

TEST(Server, OnnxRuntimeLibraryCandidates) {
  struct Case {
    std::string name;
    std::vector<std::string> files;    // relative to the executable's folder
    std::vector<std::string> folders;  // the same
    std::optional<std::string> want;   // relative to the executable's folder
  };
  // A folder named resources/engine without the library still adds its candidate, which is_file
  // then rejects; a folder named libonnxruntime.so.1 fails the regular-file test, so the
  // ../Frameworks file is chosen.
  const Case cases[] = {
      {"shipped engine folder first",
       {"resources/engine/libonnxruntime.so.1", "libonnxruntime.so.1"}, {}, "resources/engine/libonnxruntime.so.1"},
      {"engine folder without the library",
       {"libonnxruntime.so.1"}, {"resources/engine"}, "libonnxruntime.so.1"},
      {"a folder of that name is skipped",
       {"../Frameworks/libonnxruntime.so.1"}, {"libonnxruntime.so.1"}, "../Frameworks/libonnxruntime.so.1"},
      {"nothing found", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path exe = root.path() / "bin";
    fs::create_directories(exe);
    for (const auto& folder : c.folders) fs::create_directories(exe / folder);
    for (const auto& file : c.files) {
      fs::create_directories((exe / file).parent_path());
      std::ofstream(exe / file) << "x";
    }
    // Needed before each case because set_onnxruntime_path returns at once when the variable
    // exists, so a value left by the previous case would hide the result.
    unsetenv("ORT_DYLIB_PATH");
    // A development root that does not exist, so only candidates in the executable's folder can
    // match.
    set_onnxruntime_path(exe, root.path() / "no-checkout");
    EXPECT_EQ(ort_path(), c.want ? std::optional<std::string>((exe / *c.want).string()) : std::nullopt);
  }
  // Already set, even to a missing file: left alone.
  TempFolder root;
  std::ofstream(root.path() / "libonnxruntime.so.1") << "x";
  // Only the variable's presence is checked, so even a path to a missing file keeps a real library
  // from being chosen.
  setenv("ORT_DYLIB_PATH", "/missing/lib.so", 1);
  set_onnxruntime_path(root.path(), {});
  EXPECT_EQ(ort_path(), std::optional<std::string>("/missing/lib.so"));
  unsetenv("ORT_DYLIB_PATH");
  // With no executable folder and a missing development root, no candidate is a file and the
  // variable stays unset.
  set_onnxruntime_path(std::nullopt, root.path().parent_path() / "none");
  EXPECT_EQ(ort_path(), std::nullopt);
}

TEST(Server, DescribesItselfAndItsOneTool) {
  // Empty services are enough because neither "initialize" nor "tools/list" reaches the handler.
  ToolServices services;
  std::istringstream in(R"({"id":1,"method":"initialize"})" "\n" R"({"id":2,"method":"tools/list"})" "\n");
  std::ostringstream out;
  mcp_serve(make_server(std::move(services)), in, out);
  std::istringstream lines(out.str());
  std::string initialize, list;
  std::getline(lines, initialize);
  std::getline(lines, list);
  const auto init = nlohmann::json::parse(initialize)["result"];
  EXPECT_EQ(init["serverInfo"], (nlohmann::json{{"name", "corvalent-varnel"}, {"version", "0.1.0"}}));
  // The request has no params, so the default protocol version is answered.
  EXPECT_EQ(init["protocolVersion"], "2025-06-18");
  EXPECT_TRUE(init["instructions"].get<std::string>().starts_with("Corvalent Varnel reads bank"));
  // The schema as written: keys sorted at every level.
  EXPECT_NE(list.find(
                R"("inputSchema":{"properties":{"format":{"description":"File format to write. Default 'csv'.","enum":["csv","xlsx","ofx","qbo"],"type":"string"},"output_path":{"description":"Where to write the file. Default: '<name>.<format>' next to the original. When a document holds several accounts, every account after the first gets ' (<account>)' added to the file name.","type":"string"},"path":{"description":"Absolute path of the document (pdf, png, jpg, webp, bmp).","type":"string"}},"required":["path"],"type":"object"},"name":"extract_statement"}]}})"),
            std::string::npos)
      << list;
}

}  // namespace
}  // namespace varnel::mcp
