// Fuzzes the reader of MCP input lines: whatever a client (or anything else writing to the
// server's standard input) sends arrives here first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "varnel-mcp/json_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!varnel::mcp::is_valid_utf8(line)) return 0;  // the server ends on such a line
  (void)varnel::mcp::is_blank(line);
  auto value = varnel::mcp::parse_json_line(line);
  if (!value) {
    if (value.error().empty()) std::abort();  // a client is always told why
    return 0;
  }
  // A value that was read is valid JSON again when written, and reads back as itself.
  auto again = varnel::mcp::parse_json_line(value->dump());
  if (!again || *again != *value) std::abort();
  return 0;
}
