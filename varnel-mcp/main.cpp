// varnel-mcp: the Model Context Protocol server of Corvalent Varnel, spoken as newline-delimited
// JSON-RPC 2.0 on standard input and output. It reads no command-line arguments.

#include <memory>

#include "varnel-mcp/server.h"

namespace {

// The document extraction bound to the server's own engine and PP-OCR slots.
// FIXME: wire in extract::extract_file here (job id 1, the slots below, no masks, no preview
// folder, a progress callback that does nothing) and release the engine slot with
// drop_ocr_engine, then the PP-OCR slot, in the destructor. Until then every call that gets
// past the argument checks answers with the error below.
class ExtractFileBinding : public varnel::mcp::DocumentExtraction {
 public:
  std::expected<nlohmann::json, std::string> extract(
      const std::filesystem::path&, const varnel::extract::EngineConfig&) override {
    return std::unexpected(std::string("document extraction is not available in this build"));
  }
};

}  // namespace

int main() {
  varnel::mcp::mcp_main(std::make_unique<ExtractFileBinding>());
  return 0;
}
