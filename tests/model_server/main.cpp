// model_server: a stand-in for the model download server and the maker's update endpoint, for
// tests that drive the real program or its UI.
//
//   model_server --root <folder> [--port <n>] [--chunk-size <bytes>] [--chunk-delay-ms <ms>]
//
// Serves every file below <folder> at its relative path on 127.0.0.1 (so <folder>/models/x.gguf
// is GET /models/x.gguf, and <folder>/api/updates/varnel is the update manifest, whatever the
// query), with byte ranges, one piece of --chunk-size bytes (64 KiB) every --chunk-delay-ms
// (0) so that a download takes long enough to watch or cancel. Port 0 (the default) picks a free
// port. Prints "port <n>" on standard output once it listens, then serves until it is ended.
// The files are read once, at the start.
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/test_http_server.h"

namespace {

namespace fs = std::filesystem;

int usage(const std::string& problem) {
  std::cerr << "model_server: " << problem
            << "\nusage: model_server --root <folder> [--port <n>] [--chunk-size <bytes>]"
               " [--chunk-delay-ms <ms>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  int port = 0;
  varnel::testing::Behaviour behaviour;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) return usage("missing value for " + std::string(option));
    const std::string value = argv[++i];
    if (option == "--root") {
      root = value;
    } else if (option == "--port") {
      port = std::atoi(value.c_str());
    } else if (option == "--chunk-size") {
      behaviour.chunk_size = static_cast<std::size_t>(std::max(1L, std::atol(value.c_str())));
    } else if (option == "--chunk-delay-ms") {
      behaviour.chunk_delay = std::chrono::milliseconds(std::atol(value.c_str()));
    } else {
      return usage("unknown option " + std::string(option));
    }
  }
  if (root.empty() || !fs::is_directory(root)) return usage("--root must name a folder");

  // Blocked before the server's threads start, so that they inherit the mask and the signal
  // reaches sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  varnel::testing::TestHttpServer server(port);
  if (server.port() < 0) return usage("cannot listen on 127.0.0.1:" + std::to_string(port));
  server.behave_by_default(behaviour);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    server.put("/" + fs::relative(entry.path(), root).generic_string(), bytes.str());
  }
  std::cout << "port " << server.port() << std::endl;

  int received = 0;
  sigwait(&stop, &received);
  return 0;  // the server stops and its thread ends on the way out
}
