// The model_server program as other tests start it: a folder served with ranges, the update
// manifest whatever the query, and an orderly end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "extract/http_client.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_http_server.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ModelServer, ServesAFolderWithRangesUntilEnded) {
  testing::TempFolder root;
  fs::create_directories(root.path() / "models");
  fs::create_directories(root.path() / "api" / "updates");
  std::ofstream(root.path() / "models" / "a.gguf", std::ios::binary) << "0123456789";
  std::ofstream(root.path() / "api" / "updates" / "varnel") << R"({"latest":"1.0.0"})";

  int port = 0;
  {
    testing::TestHttpServer probe;  // a port that was free a moment ago
    port = probe.port();
  }
  auto server = platform::ChildProcess::spawn(
      VARNEL_BINARY_DIR "/tests/model_server/model_server",
      {"--root", root.path().string(), "--port", std::to_string(port)});
  ASSERT_TRUE(server) << server.error();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  {  // the client's kept-alive connection is closed before the server is told to end
    auto client = extract::HttpClient::create(10s);
    ASSERT_TRUE(client) << client.error();

    std::expected<extract::HttpReply, extract::HttpError> manifest =
        std::unexpected(extract::HttpError{});
    for (int i = 0; i < 300 && !manifest; ++i) {
      manifest = client->get(base + "/api/updates/varnel?platform=linux", {.timeout = 5s});
      if (!manifest) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->body, R"({"latest":"1.0.0"})");

    std::string tail;
    extract::StreamHandlers handlers;
    handlers.on_data = [&](std::string_view data) {
      tail.append(data);
      return true;
    };
    auto head = client->get_stream(base + "/models/a.gguf", {.range_from = 4}, handlers);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(tail, "456789");
  }

  ::kill(static_cast<pid_t>(server->id()), SIGTERM);
  EXPECT_EQ(server->wait(), 0u);
}

}  // namespace
}  // namespace varnel
