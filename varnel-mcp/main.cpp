// varnel-mcp: the Model Context Protocol server of Corvalent Varnel, spoken as newline-delimited
// JSON-RPC 2.0 on standard input and output. It reads no command-line arguments.

#include "extract/extract_file.h"
#include "varnel-mcp/server.h"

#if defined(VARNEL_SANITIZE)
// ONNX Runtime keeps a few allocations for the life of the process on purpose; they are not ours
// to free, and the leak checker must not fail the sanitizer build for them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
// Standard error carries the server's one diagnostic line; the checker's report of the
// suppressions it used must not add to it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

int main() {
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
