// The desktop program's own command line, read by the launch itself before the single-instance
// hand-over and before the toolkit opens a display: "--help" and "--version" are answered
// without a window or a running copy, and an argument that starts with "-" is never taken for a
// document (nor handed to the running window as one).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::desktop::shell {

enum class LaunchAction { Run, Help, Version };

struct Launch {
  LaunchAction action = LaunchAction::Run;
  // The documents named, as given and in order; empty arguments are left out.
  std::vector<std::string> documents;
};

// Reads a launch's arguments (the program's path first) once the toolkit has taken its own
// options (--display and the like). Read in order: "--help" or "--version" asks for that answer
// and ends the reading (the launch then names no document); "--" ends the options, and every later argument names a document; any
// other argument that starts with "-" ("-" alone too) is an error that names it.
std::expected<Launch, std::string> read_launch(const std::vector<std::string>& arguments);

// The text "--help" prints, ending in a line break.
std::string_view usage_text();

// The text "--version" prints: the program's name and version, ending in a line break.
std::string version_text();

}  // namespace varnel::desktop::shell
