// The MCP server's message loop: newline-delimited JSON-RPC 2.0 on a byte stream pair.
//
// Every line is handled by itself (no protocol state): requests with an id get exactly one
// reply line, notifications (no id, or a null id) and batches get none, tool calls go to the
// server's handler. Everything runs on the calling thread, one line at a time; a tool call
// blocks the loop until it returns.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel::mcp {

// What a tool answers: one text, flagged when the tool failed. A failing tool is not a
// protocol error; the client gets a normal result with "isError" true.
struct ToolOutput {
  bool is_error = false;
  std::string text;
};

struct Tool {
  std::string name;  // matched byte for byte by "tools/call"
  std::string description;
  nlohmann::json input_schema;  // written unchanged by "tools/list"
};

// Runs the named tool (always one of the server's listed tools) with the call's arguments,
// which may be any JSON value, null included. Called one call at a time.
class ToolHandler {
 public:
  virtual ~ToolHandler() = default;
  virtual ToolOutput call_tool(std::string_view name, const nlohmann::json& arguments) = 0;
};

struct McpServer {
  std::vector<Tool> tools;  // in the order "tools/list" reports them
  std::string name;
  std::string version;
  std::string instructions;
  std::unique_ptr<ToolHandler> handler;  // owns the tools' state; released with the server
};

// The protocol version answered when the client names none as a text.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

// The MCP revisions this server is written for, oldest first. "initialize" answers the
// client's version when it is one of these, and otherwise the last (the newest): a client
// refuses a version it does not know, so echoing an unknown one would end the connection, while
// a newer client can still decide to speak an older revision.
inline constexpr std::string_view kSupportedProtocolVersions[] = {"2024-11-05", "2025-03-26",
                                                                  "2025-06-18", "2025-11-25"};

// Serves `server` on `in` and `out` until `in` ends, a read fails, or a line is not valid
// UTF-8; then destroys the server (tool list first, then the handler) and returns. Write
// failures on `out` are ignored.
void mcp_serve(McpServer server, std::istream& in, std::ostream& out);

// The same on the process's standard input and output.
void mcp_serve(McpServer server);

// Handles one line (without its line feed) and writes its reply, if any, to `out`. Returns
// false when the line is not valid UTF-8, which ends the loop without a reply.
bool handle_line(McpServer& server, std::string_view line, std::ostream& out);

// One reply line: {"id", "jsonrpc": "2.0", "result"}, compact, with a line feed, flushed.
void send_result(std::ostream& out, const nlohmann::json& id, const nlohmann::json& result);

// One error reply line: {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
void send_error(std::ostream& out, const nlohmann::json& id, std::int64_t code,
                std::string_view message);

}  // namespace varnel::mcp
