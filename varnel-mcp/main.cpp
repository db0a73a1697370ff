// varnel-mcp: the Model Context Protocol server of Corvalent Varnel, spoken as newline-delimited
// JSON-RPC 2.0 on standard input and output. Clients start it without arguments; "--help" and
// "--version" are answered for a person who runs it by hand.

#include <cstdio>
#include <string>
#include <vector>

#include "extract/extract_file.h"
#include "platform/streams.h"
#include "varnel-mcp/command_line.h"
#include "varnel-mcp/server.h"

#if defined(VARNEL_SANITIZE)
// ONNX Runtime keeps a few allocations for the life of the process on purpose; they are not ours
// to free, and the leak checker must not fail the sanitizer build for them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
// Standard error carries the server's one diagnostic line; the checker's report of the
// suppressions it used must not add to it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main(int argc, char** argv) {
  const auto launch = varnel::mcp::read_mcp_launch(std::vector<std::string>(argv, argv + argc));
  if (!launch) {
    std::fprintf(stderr, "varnel-mcp: %s\nTry 'varnel-mcp --help'.\n", launch.error().c_str());
    return 2;
  }
  if (*launch != varnel::mcp::McpLaunch::Serve) {
    const std::string text = *launch == varnel::mcp::McpLaunch::Help
                                 ? std::string(varnel::mcp::mcp_usage_text())
                                 : varnel::mcp::mcp_version_text();
    // An answer that did not arrive (a full device, a closed pipe) is a failure, not a success.
    if (auto written = varnel::platform::write_standard_output(text); !written) {
      std::fprintf(stderr, "varnel-mcp: cannot write to standard output: %s\n",
                   written.error().c_str());
      return 1;
    }
    return 0;
  }
  // The tool runs the shared document extraction on its own engine and PP-OCR slots, without
  // excluded areas or page previews; nobody watches its progress.
  varnel::mcp::mcp_main([](std::uint64_t job_id, const std::filesystem::path& document,
                           const varnel::extract::EngineConfig& config,
                           varnel::extract::EngineSlot& engine, varnel::ppocr::PpOcrSlot& ppocr) {
    return varnel::extract::extract_file(job_id, document, config, engine, ppocr, {},
                                         std::nullopt,
                                         [](std::string_view, std::uint64_t, std::uint64_t) {});
  });
  return 0;
}
