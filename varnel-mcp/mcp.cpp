#include "varnel-mcp/mcp.h"

#include <exception>
#include <iostream>
#include <iterator>
#include <new>
#include <istream>
#include <ostream>

#include "varnel-mcp/json_line.h"

namespace varnel::mcp {
namespace {

constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;

void write_line(std::ostream& out, const nlohmann::json& reply) {
  // Texts go out unescaped UTF-8; a byte that is not UTF-8 (which no input line can carry)
  // becomes U+FFFD rather than ending the server.
  std::string line = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
  out.clear();  // a client that stopped reading does not stop the loop
}

nlohmann::json tool_list(const McpServer& server) {
  nlohmann::json tools = nlohmann::json::array();
  for (const Tool& tool : server.tools)
    tools.push_back({{"description", tool.description},
                     {"inputSchema", tool.input_schema},
                     {"name", tool.name}});
  return {{"tools", std::move(tools)}};
}

void call_tool(McpServer& server, const nlohmann::json& id, const nlohmann::json& params,
               std::ostream& out) {
  std::string name;
  if (params.is_object()) {
    auto found = params.find("name");
    if (found != params.end() && found->is_string()) name = found->get<std::string>();
  }
  bool listed = false;
  for (const Tool& tool : server.tools) listed = listed || tool.name == name;
  if (!listed) return send_error(out, id, kInvalidParams, "unknown tool: " + name);

  nlohmann::json arguments = nlohmann::json::object();
  if (params.is_object()) {
    if (auto found = params.find("arguments"); found != params.end()) arguments = *found;
  }
  // No call may end the server: a tool that runs out of memory or throws answers with an error,
  // and the client's next call is served as usual.
  ToolOutput output;
  try {
    output = server.handler->call_tool(name, arguments);
  } catch (const std::bad_alloc&) {
    output = {true, "not enough memory to read this document"};
  } catch (const std::exception& error) {
    output = {true, std::string("internal error: ") + error.what()};
  }
  nlohmann::json content = nlohmann::json::array();
  content.push_back({{"text", std::move(output.text)}, {"type", "text"}});
  send_result(out, id, {{"content", std::move(content)}, {"isError", output.is_error}});
}

// Nothing in this server differs between the revisions it knows, so a known one is echoed.
std::string_view negotiated_version(std::string_view requested) {
  for (std::string_view known : kSupportedProtocolVersions)
    if (known == requested) return known;
  return std::end(kSupportedProtocolVersions)[-1];
}

}  // namespace

void send_result(std::ostream& out, const nlohmann::json& id, const nlohmann::json& result) {
  write_line(out, {{"id", id}, {"jsonrpc", "2.0"}, {"result", result}});
}

void send_error(std::ostream& out, const nlohmann::json& id, std::int64_t code,
                std::string_view message) {
  write_line(out, {{"error", {{"code", code}, {"message", message}}},
                   {"id", id},
                   {"jsonrpc", "2.0"}});
}

bool handle_line(McpServer& server, std::string_view line, std::ostream& out) {
  if (!is_valid_utf8(line)) return false;
  if (is_blank(line)) return true;

  auto message = parse_json_line(line);
  if (!message) {
    send_error(out, nullptr, kParseError, "parse error: " + message.error());
    return true;
  }
  // Batches and other non-objects are not served; neither are notifications.
  if (!message->is_object()) return true;
  const auto id = message->find("id");
  if (id == message->end() || id->is_null()) return true;

  std::string method;
  if (auto found = message->find("method"); found != message->end() && found->is_string())
    method = found->get<std::string>();
  nlohmann::json params;
  if (auto found = message->find("params"); found != message->end()) params = *found;

  if (method == "initialize") {
    std::string_view version = kDefaultProtocolVersion;
    if (params.is_object()) {
      if (auto found = params.find("protocolVersion"); found != params.end() && found->is_string())
        version = negotiated_version(found->get_ref<const std::string&>());
    }
    send_result(out, *id,
                {{"capabilities", {{"tools", {{"listChanged", false}}}}},
                 {"instructions", server.instructions},
                 {"protocolVersion", version},
                 {"serverInfo", {{"name", server.name}, {"version", server.version}}}});
  } else if (method == "tools/list") {
    send_result(out, *id, tool_list(server));
  } else if (method == "tools/call") {
    call_tool(server, *id, params, out);
  } else if (method == "prompts/list") {
    send_result(out, *id, {{"prompts", nlohmann::json::array()}});
  } else if (method == "resources/list") {
    send_result(out, *id, {{"resources", nlohmann::json::array()}});
  } else if (method == "ping") {
    send_result(out, *id, nlohmann::json::object());
  } else {
    send_error(out, *id, kMethodNotFound, "method not found: " + method);
  }
  return true;
}

void mcp_serve(McpServer server, std::istream& in, std::ostream& out) {
  std::string line;
  // std::getline reads up to the next line feed, or to the end for a last line without one,
  // and grows the buffer as needed; it fails only when nothing at all was read.
  while (std::getline(in, line)) {
    // A "\r" goes only together with the line feed it stands before.
    const bool had_line_feed = !in.eof();
    if (had_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
    if (!handle_line(server, line, out)) break;
  }
  // The tool list goes before the handler, whose release stops the tool's engine.
  server.tools.clear();
  server.handler.reset();
}

void mcp_serve(McpServer server) {
  std::ios::sync_with_stdio(false);
  mcp_serve(std::move(server), std::cin, std::cout);
}

}  // namespace varnel::mcp
