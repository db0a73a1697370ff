// The model_server program as other tests start it: a folder served with ranges, the update
// manifest whatever the query, and an orderly end on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "extract/http_client.h"
#include "tests/support/listening_program.h"
#include "tests/support/temp_folder.h"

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

  // Starts model_server on port 0 so it picks a free port, serving the temporary folder; the
  // helper gives its pid and the port it named.
  const testing::ListeningProgram server = testing::start_listening_program(
      VARNEL_BINARY_DIR "/tests/model_server/model_server", {"--root", root.path().string()});
  ASSERT_GT(server.pid, 0);
  ASSERT_GT(server.port, 0) << "the server named no port";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  {  // the client's kept-alive connection is closed before the server is told to end
    auto client = extract::HttpClient::create(10s);
    ASSERT_TRUE(client) << client.error();

    // Begins as an error so that the retry loop below runs at least once.
    std::expected<extract::HttpReply, extract::HttpError> manifest =
        std::unexpected(extract::HttpError{});
    // Retries up to 300 times, 50 ms apart, while the server may not answer yet; the query string
    // must not change which file is served.
    for (int i = 0; i < 300 && !manifest; ++i) {
      manifest = client->get(base + "/api/updates/varnel?platform=linux", {.timeout = 5s});
      if (!manifest) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->body, R"({"latest":"1.0.0"})");

    // Collects the streamed body; returning true from on_data keeps the transfer going.
    std::string tail;
    extract::StreamHandlers handlers;
    handlers.on_data = [&](std::string_view data) {
      tail.append(data);
      return true;
    };
    // range_from = 4 asks for the bytes from offset 4 on, so of "0123456789" only "456789" should
    // arrive, with status 206.
    auto head = client->get_stream(base + "/models/a.gguf", {.range_from = 4}, handlers);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(tail, "456789");
  }

  ::kill(server.pid, SIGTERM);
  int status = -1;
  // Reaping the server and checking for exit status 0 shows that SIGTERM reached its sigwait
  // instead of killing it.
  ASSERT_EQ(waitpid(server.pid, &status, 0), server.pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace varnel
