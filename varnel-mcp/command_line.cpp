/*
 * Turns the program's argument list into a launch choice and supplies the two texts a person asks
 * for by hand. read_mcp_launch looks only at the argument after the program path, so later
 * arguments never change the result. The caller then serves, or prints mcp_usage_text or
 * mcp_version_text.
 */
#include "varnel-mcp/command_line.h"

namespace varnel::mcp {

std::expected<McpLaunch, std::string> read_mcp_launch(const std::vector<std::string>& arguments) {
  // A size of 0 or 1 both serve, so an empty list with no program path at all is taken the same as
  // the path alone.
  if (arguments.size() <= 1) return McpLaunch::Serve;
  const std::string& first = arguments[1];
  if (first == "--help") return McpLaunch::Help;
  if (first == "--version") return McpLaunch::Version;
  // This is checked after the two exact options, so any other dash word, even "-h", counts as an
  // unknown option. An empty string has no dash and falls to the next line.
  if (first.starts_with('-')) return std::unexpected("unknown option '" + first + "'");
  return std::unexpected("unexpected argument '" + first + "': the server takes none");
}

// The return value views a string literal, so the text lives for the whole program.
std::string_view mcp_usage_text() {
  return "Usage: varnel-mcp\n"
         "       varnel-mcp --help | --version\n"
         "\n"
         "The Model Context Protocol server of Corvalent Varnel: an MCP client starts it and\n"
         "speaks MCP with it over standard input and output. Its one tool, extract_statement,\n"
         "reads a bank statement, invoice or receipt into checked transactions and saves them\n"
         "as CSV, XLSX, OFX or QBO.\n"
         "\n"
         "  --help     print this text and exit\n"
         "  --version  print the program's name and version and exit\n"
         "\n"
         "More in varnel-mcp(1).\n";
}

// VARNEL_VERSION: the program's version, given by the build.
std::string mcp_version_text() { return "varnel-mcp (Corvalent Varnel) " VARNEL_VERSION "\n"; }

}  // namespace varnel::mcp
