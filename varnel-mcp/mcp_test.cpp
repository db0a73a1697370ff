/*
 * Tests the newline-delimited JSON-RPC loop end to end: each test feeds a string through an
 * istringstream into mcp_serve and compares the exact bytes left in an ostringstream. A
 * RecordingHandler logs every tool call into a Calls record the test owns, and marks its own
 * destruction there, so a test can check which calls reached the handler and that mcp_serve
 * released the server before returning. The handler picks its behaviour from keys of an object
 * argument: "fail" gives a tool error, "exhaust" and "throw" raise exceptions, and anything else
 * returns a text full of characters that need escaping.
 */
#include "varnel-mcp/mcp.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>

namespace varnel::mcp {
namespace {

// Lives outside the server and is written through a reference, so the test can still read it after
// mcp_serve has destroyed the handler.
struct Calls {
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  bool destroyed = false;
};

class RecordingHandler : public ToolHandler {
 public:
  explicit RecordingHandler(Calls& calls) : calls_(calls) {}
  ~RecordingHandler() override { calls_.destroyed = true; }
  ToolOutput call_tool(std::string_view name, const nlohmann::json& arguments) override {
    calls_.seen.emplace_back(std::string(name), arguments);
    // The keys are tested in this order, so arguments holding both "fail" and "throw" return a
    // tool error without throwing.
    if (arguments.is_object() && arguments.contains("fail")) return {true, "it failed"};
    // bad_alloc is kept apart from runtime_error because the loop answers the two with different
    // texts.
    if (arguments.is_object() && arguments.contains("exhaust")) throw std::bad_alloc();
    if (arguments.is_object() && arguments.contains("throw")) throw std::runtime_error("boom");
    return {false, "line one\nline two \"quoted\"\t\x01 \xE2\x80\xA6/"};
  }

 private:
  Calls& calls_;
};

McpServer test_server(Calls& calls) {
  McpServer server;
  server.tools.push_back({"echo", "Echoes.", {{"type", "object"}}});
  server.name = "test-server";
  server.version = "9.9.9";
  server.instructions = "Use it.";
  server.handler = std::make_unique<RecordingHandler>(calls);
  return server;
}

// mcp_serve takes the server by value and destroys it before returning, so once this returns,
// calls.destroyed is already true.
std::string serve(const std::string& input, Calls& calls) {
  std::istringstream in(input);
  std::ostringstream out;
  mcp_serve(test_server(calls), in, out);
  return out.str();
}

TEST(McpServe, AnswersEachRequestWithOneExactLine) {
  struct Case {
    std::string line;
    std::string reply;  // empty: no reply at all
  };
  // Replies are compared byte for byte: keys come out sorted at every level, and ids are written
  // back re-serialized, so {"z":1,"a":[1e2]} returns as {"a":[100.0],"z":1}. A line with no method
  // gets "method not found" with an empty name. Nesting 128 deep fails at column 128 while 127
  // deep parses. A line made only of the three multibyte sequences gets no reply, but the first of
  // them placed before a request makes a parse error at column 1.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"Use it.","protocolVersion":"2025-11-25","serverInfo":{"name":"test-server","version":"9.9.9"}}})"},
      {R"({"id":2,"method":"initialize","params":{"protocolVersion":7}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"Use it.","protocolVersion":"2025-06-18","serverInfo":{"name":"test-server","version":"9.9.9"}}})"},
      {R"({"id":3,"method":"tools/list"})",
       R"({"id":3,"jsonrpc":"2.0","result":{"tools":[{"description":"Echoes.","inputSchema":{"type":"object"},"name":"echo"}]}})"},
      {R"({"id":"p","method":"ping"})", R"({"id":"p","jsonrpc":"2.0","result":{}})"},
      {R"({"id":0,"method":"ping"})", R"({"id":0,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":false,"method":"ping"})", R"({"id":false,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"z":1,"a":[1e2]},"method":"ping"})",
       R"({"id":{"a":[100.0],"z":1},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":4,"method":"prompts/list"})", R"({"id":4,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"id":5,"method":"resources/list"})",
       R"({"id":5,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"id":1,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":6,"result":{}})",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"unknown tool: "},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"tools/call","params":{"name":5}})",
       R"({"error":{"code":-32602,"message":"unknown tool: "},"id":8,"jsonrpc":"2.0"})"},
      {R"({"id":9,"method":"tools/call","params":{"name":"Echo"}})",
       R"({"error":{"code":-32602,"message":"unknown tool: Echo"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"id":10,"method":"tools/call","params":{"name":"echo","arguments":{"fail":1}}})",
       R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"it failed","type":"text"}],"isError":true}})"},
      {R"({"id":11,"method":"tools/call","params":{"name":"echo"}})",
       "{\"id\":11,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"line one\\nline two "
       "\\\"quoted\\\"\\t\\u0001 \xE2\x80\xA6/\",\"type\":\"text\"}],\"isError\":false}}"},
      {R"({"a":1} {"b":2})",
       R"({"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 9"},"id":null,"jsonrpc":"2.0"})"},
      {"\xC2\xA0{\"id\":1,\"method\":\"ping\"}\xC2\xA0",
       R"({"error":{"code":-32700,"message":"parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
      {std::string(128, '[') + std::string(128, ']'),
       R"({"error":{"code":-32700,"message":"parse error: recursion limit exceeded at line 1 column 128"},"id":null,"jsonrpc":"2.0"})"},
      {std::string(127, '[') + std::string(127, ']'), ""},  // accepted, and a batch gets no reply
      {R"([{"id":1,"method":"ping"}])", ""},
      {R"({"method":"ping"})", ""},
      {R"({"id":null,"method":"ping"})", ""},
      {R"({"method":"tools/call","params":{"name":"echo"}})", ""},  // a notification runs nothing
      {"42", ""},
      {"", ""},
      {" \t ", ""},
      {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Calls calls;
    // A fresh Calls and server for each case keep the cases apart; an empty expected reply means
    // no output at all, not even a line feed.
    EXPECT_EQ(serve(c.line + "\n", calls), c.reply.empty() ? "" : c.reply + "\n");
  }
}

TEST(McpServe, InitializeAnswersAVersionTheServerSpeaks) {
  struct Case {
    std::string params;
    std::string answered;
  };
  // Matching is exact text, so an empty string or a trailing space counts as unknown and gets the
  // newest, 2025-11-25; a non-text or missing protocolVersion, or params null, gets
  // kDefaultProtocolVersion, 2025-06-18.
  const Case cases[] = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
      // Unknown to the server, newer or older: its newest, which the client may accept or not.
      {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
      {R"({"protocolVersion":"2024-10-07"})", "2025-11-25"},
      {R"({"protocolVersion":""})", "2025-11-25"},
      {R"({"protocolVersion":"2025-11-25 "})", "2025-11-25"},
      // Not named as a text: the default.
      {R"({"protocolVersion":20251125})", "2025-06-18"},
      {R"({})", "2025-06-18"},
      {R"(null)", "2025-06-18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Calls calls;
    const std::string reply =
        serve(R"({"id":1,"method":"initialize","params":)" + c.params + "}\n", calls);
    EXPECT_EQ(nlohmann::json::parse(reply)["result"]["protocolVersion"], c.answered) << reply;
  }
}

TEST(McpServe, PassesToolArgumentsAsGiven) {
  Calls calls;
  serve(R"({"id":1,"method":"tools/call","params":{"name":"echo"}})" "\n"
        R"({"id":2,"method":"tools/call","params":{"name":"echo","arguments":null}})" "\n"
        R"({"id":3,"method":"tools/call","params":{"name":"echo","arguments":[1]}})" "\n",
        calls);
  // Missing arguments reach the handler as an empty object, while an explicit null stays null and
  // an array passes unchanged.
  ASSERT_EQ(calls.seen.size(), 3u);
  EXPECT_EQ(calls.seen[0].first, "echo");
  EXPECT_EQ(calls.seen[0].second, nlohmann::json::object());
  EXPECT_TRUE(calls.seen[1].second.is_null());
  EXPECT_EQ(calls.seen[2].second, nlohmann::json::array({1}));
}

TEST(McpServe, AToolThatThrowsAnswersWithAnErrorAndTheServerGoesOn) {
  Calls calls;
  const std::string output =
      serve(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"exhaust":1}}})" "\n"
            R"({"id":2,"method":"tools/call","params":{"name":"echo","arguments":{"throw":1}}})" "\n"
            R"({"id":3,"method":"ping"})" "\n",
            calls);
  // bad_alloc becomes the fixed memory text and any other exception becomes "internal error: "
  // plus its what(); both come back as tool results with isError true, and the following ping is
  // still answered.
  EXPECT_EQ(output,
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"not enough memory to read this document","type":"text"}],"isError":true}})" "\n"
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"internal error: boom","type":"text"}],"isError":true}})" "\n"
            R"({"id":3,"jsonrpc":"2.0","result":{}})" "\n");
}

TEST(McpServe, LineEndingsAndTheEndOfInput) {
  Calls calls;
  // "\r\n" loses both characters; a last line without a line feed is still answered.
  const std::string output = serve("{\"id\":1,\"method\":\"ping\"}\r\n{\"id\":2,\"method\":\"ping\"}",
                                   calls);
  // The carriage return before the line feed is dropped, and the final line with no line feed is
  // still answered once the input ends.
  EXPECT_EQ(output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                    "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_TRUE(calls.destroyed);
}

TEST(McpServe, ALineThatIsNotUtf8EndsTheLoopWithoutReply) {
  Calls calls;
  const std::string output = serve("{\"id\":1,\"method\":\"ping\"}\n"
                                   "{\"id\":2,\"method\":\"p\xFFng\"}\n"
                                   "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n",
                                   calls);
  // The 0xFF byte in the second line stops the loop: the first line is answered, the second gets
  // nothing and the third is never read, so the handler is never called, yet the server is still
  // destroyed.
  EXPECT_EQ(output, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_TRUE(calls.seen.empty());
  EXPECT_TRUE(calls.destroyed);
}

TEST(McpServe, WriteFailuresDoNotStopTheLoop) {
  Calls calls;
  std::istringstream in("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n"
                        "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n");
  std::ostringstream out;
  // With badbit set before serving, every write fails, and both tool calls must still reach the
  // handler.
  out.setstate(std::ios::badbit);
  mcp_serve(test_server(calls), in, out);
  EXPECT_EQ(calls.seen.size(), 2u);
}

TEST(McpServe, ReadsVeryLongLines) {
  Calls calls;
  // 3 << 20 is 3,145,728 bytes, so the request line is over 3 MiB long.
  const std::string big(3 << 20, 'x');
  const std::string output = serve(
      R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"blob":")" + big +
          "\"}}}\n",
      calls);
  ASSERT_EQ(calls.seen.size(), 1u);
  // The full length arrives, so the line was not cut short anywhere on its way to the handler.
  EXPECT_EQ(calls.seen[0].second["blob"].get<std::string>().size(), big.size());
  EXPECT_NE(output.find("\"isError\":false"), std::string::npos);
}

}  // namespace
}  // namespace varnel::mcp
