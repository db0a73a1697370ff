// Making the MCP server known to MCP clients. The desktop program never starts varnel-mcp; it
// adds or removes the entry "corvalent-varnel" in Claude Desktop's configuration file
// ($XDG_CONFIG_HOME/Claude/claude_desktop_config.json, ~/.config when that is unset) and shows a
// ready-made snippet for any other client.
//
// The configuration file belongs to Claude Desktop: it is read whole, changed only in the one
// entry, and written back whole through a temporary file beside it (platform/files.h), so a
// crash or a full disk never leaves it torn. A file that cannot be read or parsed is never
// overwritten. Every byte outside the entry stays as the user wrote it (order, layout, numbers,
// keys given twice; varnel-core/json_edit.h); the entry takes the layout of the object it goes
// into, characters beyond ASCII as UTF-8. A new file is the snippet: two-space indentation, no
// line break at the end. The file never grows past the 4 MiB the status reads.
//
// Threads: everything here is safe on any thread and keeps no state or locks; the desktop
// program answers mcp_info on a task thread, the two changes on the shell's main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace varnel::desktop {

// The entry's name under "mcpServers".
inline constexpr const char* kMcpServerName = "corvalent-varnel";

// Where the two programs' files are looked for. `current()` fills it from the running process;
// tests give their own folders.
struct McpPlaces {
  // The folder of the running desktop executable; nothing when the system cannot tell.
  std::optional<std::filesystem::path> exe_dir;
  // The build folder this program was compiled in (may be empty): a program running from inside
  // it finds the server at varnel-mcp/varnel-mcp there, where the build puts it.
  std::filesystem::path build_dir;
  // The user's roaming configuration folder ($XDG_CONFIG_HOME or ~/.config); nothing when
  // neither is known.
  std::optional<std::filesystem::path> config_home;

  static McpPlaces current();
};

// The MCP server executable when it is present as a file: "varnel-mcp" beside the desktop
// executable, else, for a program run from its build folder, varnel-mcp/varnel-mcp there.
std::optional<std::filesystem::path> mcp_executable_path(const McpPlaces& places);

// Claude Desktop's configuration file, config_home/Claude/claude_desktop_config.json; nothing
// when config_home is unknown. Its parent is the Claude Desktop folder.
std::optional<std::filesystem::path> claude_config_paths(const McpPlaces& places);

// The parsed configuration; nothing when there is no path, no file, or it cannot be read or
// parsed as JSON (a byte-order mark included). Of a key given twice the last value counts.
std::optional<nlohmann::json> read_claude_config(const McpPlaces& places);

// {"exe": path text or null, "claudeInstalled": bool, "claudeConfigured": bool,
//  "snippet": text or null}; never fails. It writes nothing but removes a temporary file that a
// write killed part-way left beside the configuration (platform/files.h), as the two changes
// do. "claudeConfigured" is what read_claude_config's document says, but learnt without
// building it: the read costs the file's size and its longest string in memory (the document
// takes 20 to 60 times the file).
nlohmann::json mcp_info(const McpPlaces& places);

// Sets "mcpServers"."corvalent-varnel" to {"command": the server's path}, keeping every other
// member; of several "mcpServers" the last, the one Claude Desktop reads, gets it. Errors, in
// the order checked, each leaving the file untouched:
//   "varnel-mcp was not found next to the app. Reinstalling fixes this."
//   "cannot resolve $XDG_CONFIG_HOME or ~/.config"
//   "Claude Desktop does not seem to be installed (no Claude folder in {config_home}). Install
//    it from https://claude.ai/download, or use the config snippet with another MCP client.",
//    {config_home} written with ~ for the home folder, as "~/.config"
//   "could not read {path}: {system error}"
//   "claude_desktop_config.json cannot be read as JSON: {the reader's description}; not
//    touching it" (a byte-order mark, a number beyond the float range such as 1e400, a lone
//    UTF-16 surrogate such as \ud800, broken JSON; StrictJson::parse's texts)
//   "claude_desktop_config.json is not a JSON object; not touching it"
//   "the mcpServers entry in claude_desktop_config.json is not an object"
//   "claude_desktop_config.json would grow beyond 4 MiB with the entry; not touching it" (the
//    status reads no more)
//   "could not write {path}: {system error}"
std::expected<void, std::string> mcp_add_claude(const McpPlaces& places);

// Removes "mcpServers"."corvalent-varnel" wherever it stands in a top-level "mcpServers" object
// ("mcpServers" stays, even empty). Succeeds without writing when the file is missing, not JSON
// or has no such entry. A file that is there but cannot be read (no permission, a folder, a FIFO
// or device, past the 4 MiB the reader takes) may hold the entry: that is an error.
// Errors: "cannot resolve $XDG_CONFIG_HOME or ~/.config", "could not read {path}: {system
// error}", "could not write {path}: {system error}".
std::expected<void, std::string> mcp_remove_claude(const McpPlaces& places);

}  // namespace varnel::desktop
