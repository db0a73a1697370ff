// varnel-mcp's command line. The server takes no arguments (a client starts it with none), but
// a person who runs it by hand with "--help" or "--version" gets an answer at once instead of a
// server waiting on its input, and anything else is an error that names it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::mcp {

enum class McpLaunch { Serve, Help, Version };

// Reads the program's arguments (its path first): none is Serve; "--help" or "--version" asks
// for that answer (the first argument decides); anything else is an error naming the argument.
std::expected<McpLaunch, std::string> read_mcp_launch(const std::vector<std::string>& arguments);

// The text "--help" prints, ending in a line break.
std::string_view mcp_usage_text();

// The text "--version" prints: the program's name and version, ending in a line break.
std::string mcp_version_text();

}  // namespace varnel::mcp
