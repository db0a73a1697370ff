// varnel-mcp: the Model Context Protocol server of Corvalent Varnel, spoken as newline-delimited
// JSON-RPC 2.0 on standard input and output. It reads no command-line arguments.

#include <string>

#include "varnel-mcp/server.h"

int main() {
  // The document extraction the tool runs on its own engine and PP-OCR slots.
  // FIXME: call extract::extract_file(job_id, document, config, engine, ppocr, {}, std::nullopt,
  // a progress callback that does nothing) here once it is on this branch. Until then every call
  // that gets past the argument checks answers with this error.
  varnel::mcp::mcp_main([](std::uint64_t, const std::filesystem::path&,
                           const varnel::extract::EngineConfig&, varnel::extract::EngineSlot&,
                           varnel::ppocr::PpOcrSlot&) -> std::expected<nlohmann::json, std::string> {
    return std::unexpected(std::string("document extraction is not available in this build"));
  });
  return 0;
}
