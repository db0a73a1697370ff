/*
 * Checks the launch choice over a table of argument lists, and checks how the version and usage
 * texts begin.
 */
#include "varnel-mcp/command_line.h"

#include <gtest/gtest.h>

namespace varnel::mcp {
namespace {

TEST(ReadMcpLaunch, ServesWithoutArgumentsAndAnswersHelpAndVersion) {
  struct Case {
    std::vector<std::string> arguments;
    std::expected<McpLaunch, std::string> want;
  };
  // The rows cover an empty list and show that the first argument wins ("--version --help" gives
  // Version). They also show that "-h" is no alias, and that an empty argument is reported with
  // empty quotes.
  const Case cases[] = {
      {{"varnel-mcp"}, McpLaunch::Serve},
      {{}, McpLaunch::Serve},
      {{"varnel-mcp", "--help"}, McpLaunch::Help},
      {{"varnel-mcp", "--version"}, McpLaunch::Version},
      {{"varnel-mcp", "--version", "--help"}, McpLaunch::Version},
      {{"varnel-mcp", "--bogus"}, std::unexpected("unknown option '--bogus'")},
      {{"varnel-mcp", "-h"}, std::unexpected("unknown option '-h'")},
      {{"varnel-mcp", "statement.pdf"},
       std::unexpected("unexpected argument 'statement.pdf': the server takes none")},
      {{"varnel-mcp", ""}, std::unexpected("unexpected argument '': the server takes none")},
  };
  for (const auto& c : cases) {
    // Prints the row's argument list with any failure, so a failing row can be found in the table.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(read_mcp_launch(c.arguments), c.want);
  }
}

TEST(McpLaunchTexts, NameTheProgram) {
  // Only the fixed prefix is checked, because the version number comes from the build.
  EXPECT_TRUE(mcp_version_text().starts_with("varnel-mcp (Corvalent Varnel) "));
  EXPECT_TRUE(mcp_version_text().ends_with("\n"));
  EXPECT_TRUE(mcp_usage_text().starts_with("Usage: varnel-mcp\n"));
}

}  // namespace
}  // namespace varnel::mcp
