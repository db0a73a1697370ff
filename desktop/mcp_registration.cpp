#include "desktop/mcp_registration.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "extract/development_tree.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/read_file.h"
#include "varnel-core/json_edit.h"
#include "varnel-core/strict_json.h"
#include "varnel-core/text.h"
#include "varnel-core/try.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kServerProgram = "varnel-mcp";
constexpr const char* kNotAnObject =
    "claude_desktop_config.json is not a JSON object; not touching it";

// The user's configuration folder is $XDG_CONFIG_HOME, else ~/.config; neither was known.
constexpr const char* kNoConfigHome = "cannot resolve $XDG_CONFIG_HOME or ~/.config";

// A folder as the user knows it: the home folder written ~.
std::string shown_folder(const fs::path& folder) {
  const std::string text = valid_utf8(folder.string());
  const auto home = platform::environment_variable("HOME");
  if (!home || home->empty() || *home == "/") return text;
  const std::string prefix = home->ends_with('/') ? *home : *home + "/";
  return text.starts_with(prefix) ? "~/" + text.substr(prefix.size()) : text;
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The server entry, and the snippet that holds only it.
json server_entry(const std::string& exe_text) { return json{{"command", exe_text}}; }

// The snippet's form, also that of a new configuration file: two-space indentation, UTF-8
// unescaped, no line break at the end. Our paths are made valid UTF-8, so dump cannot meet a bad
// byte.
std::string written_form(const json& document) { return document.dump(2, ' ', false); }

// Claude Desktop's configuration is read only up to this size, each time the settings dialog
// opens: a configuration of a few servers takes a few kilobytes.
constexpr std::uint64_t kMaxConfigBytes = 4 << 20;

// The configuration file's text; nothing when nothing is there (also a dangling link). Error:
// "could not read {path}: {reason}" for a file that cannot be read, a folder, a FIFO or device
// ("not a regular file"), or one over the bound ("the file is larger than 4 MiB").
std::expected<std::optional<std::string>, std::string> read_config_text(const fs::path& path) {
  auto text = platform::read_bounded_file(path, kMaxConfigBytes);
  if (text) return std::move(*text);
  // Nothing there, or no folder where one would have to be: no file at all.
  if (text.error().code == ENOENT || text.error().code == ENOTDIR) return std::nullopt;
  return std::unexpected("could not read " + path.string() + ": " + text.error().message);
}

// The configuration as Claude Desktop would read it, or nothing when it is not JSON.
std::optional<json> parse_config(std::string_view text) {
  auto document = StrictJson::parse(text);
  if (!document) return std::nullopt;
  return document->value();
}

// Answers one question of the configuration's text, as the whole document would answer it:
// does its top-level object's "mcpServers" (of several, the last) hold our entry? It follows
// nlohmann's SAX events and keeps nothing of the document, so the settings dialog's status costs
// the file's text and its longest string, whatever the file's shape; the document itself takes
// 20 to 60 times the text (bench/json_bench). Texts the document reader refuses (not JSON, a
// byte-order mark, more than kMaxJsonDepth levels) hold no entry.
class ServerEntryFinder {
 public:
  // Values carry nothing we need; only where they stand matters.
  bool null() { return true; }
  bool boolean(bool /*value*/) { return true; }
  bool number_integer(json::number_integer_t /*value*/) { return true; }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return true; }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return true;
  }
  bool string(json::string_t& /*value*/) { return true; }
  bool binary(json::binary_t& /*value*/) { return true; }

  bool start_object(std::size_t /*size*/) {
    if (depth_ == 0) top_is_object_ = true;
    // The object opened right after the top-level key "mcpServers" is the servers object.
    if (depth_ == 1) in_servers_ = servers_next_;
    return open();
  }
  bool key(json::string_t& key) {
    if (depth_ == 1) {
      servers_next_ = key == "mcpServers";
      // A later "mcpServers" replaces an earlier one, entry and all.
      if (servers_next_) found_ = false;
    } else if (depth_ == 2 && in_servers_ && key == kMcpServerName) {
      found_ = true;
    }
    return true;
  }
  bool end_object() {
    if (depth_ == 2) in_servers_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t /*size*/) { return open(); }
  bool end_array() {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

  bool found() const { return top_is_object_ && found_; }

 private:
  bool open() { return ++depth_ <= kMaxJsonDepth; }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool servers_next_ = false;  // the last key of the top-level object was "mcpServers"
  bool in_servers_ = false;    // inside that key's object, at its own level (depth 2)
  bool found_ = false;
};

// Whether `text` parses as JSON whose top-level object's "mcpServers" is an object that holds
// our entry.
bool holds_server_entry(std::string_view text) {
  // The document reader refuses a byte-order mark, which nlohmann would skip.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  ServerEntryFinder finder;
  try {
    if (!json::sax_parse(text, &finder, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false))
      return false;
  } catch (const json::exception&) {
    return false;
  }
  return finder.found();
}

// The configuration's text with our entry set, every other byte as the user has it: numbers
// as written (nlohmann::json would turn an integer beyond 64 bits into a float), the order of
// the keys, a key given twice, and the file's own layout (a compact file written out indented
// can grow past what the status reads back). Of several "mcpServers" the entry goes into the
// last, the one Claude Desktop reads; the others stay as they are. Errors as mcp_add_claude's.
std::expected<std::string, std::string> with_server_entry(std::string_view text,
                                                          const json& entry) {
  // Anything Claude Desktop could not read either is left exactly as the user has it.
  if (auto document = StrictJson::parse(text); !document)
    return std::unexpected("claude_desktop_config.json cannot be read as JSON: " +
                           valid_utf8(document.error()) + "; not touching it");
  else if (!document->value().is_object())
    return std::unexpected(kNotAnObject);
  const std::size_t top = json_value_begin(text);
  const auto members = json_object_members(text, top);
  const auto servers = std::find_if(members.rbegin(), members.rend(), [](const JsonMember& m) {
    return m.key == "mcpServers";
  });
  if (servers == members.rend())
    return json_set_member(text, top, "mcpServers", {{kMcpServerName, entry}});
  if (text[servers->value_begin] != '{')
    return std::unexpected("the mcpServers entry in claude_desktop_config.json is not an object");
  return json_set_member(text, servers->value_begin, kMcpServerName, entry);
}

// The configuration's text without our entry in any top-level "mcpServers" object (an entry
// left in an earlier one would count again once the later one goes), every other byte as
// written; the text itself when it holds no entry or is no JSON object.
std::string without_server_entry(std::string_view text) {
  if (auto document = StrictJson::parse(text); !document || !document->value().is_object())
    return std::string(text);
  const auto members = json_object_members(text, json_value_begin(text));
  std::string edited(text);
  // From the last to the first, so that the places of the earlier ones stay valid.
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (member->key == "mcpServers" && text[member->value_begin] == '{')
      edited = json_remove_members(edited, member->value_begin, kMcpServerName);
  }
  return edited;
}

}  // namespace

McpPlaces McpPlaces::current() {
  McpPlaces places;
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path())
    places.exe_dir = exe->parent_path();
  places.build_dir = extract::development_tree().build_dir;
  places.config_home = platform::roaming_data_dir();
  return places;
}

std::optional<fs::path> mcp_executable_path(const McpPlaces& places) {
  if (!places.exe_dir) return std::nullopt;
  if (const fs::path beside = *places.exe_dir / kServerProgram; is_file(beside)) return beside;
  // A developer's build keeps each program in its own folder under the build folder; only a
  // program that runs from inside that folder looks there, never an installed one.
  if (places.build_dir.empty()) return std::nullopt;
  const fs::path inside = places.exe_dir->lexically_normal().lexically_relative(
      places.build_dir.lexically_normal());
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  if (const fs::path built = places.build_dir / kServerProgram / kServerProgram; is_file(built))
    return built;
  return std::nullopt;
}

std::optional<fs::path> claude_config_paths(const McpPlaces& places) {
  if (!places.config_home) return std::nullopt;
  return *places.config_home / "Claude" / "claude_desktop_config.json";
}

std::optional<json> read_claude_config(const McpPlaces& places) {
  const auto path = claude_config_paths(places);
  if (!path) return std::nullopt;
  auto text = read_config_text(*path);
  if (!text || !*text) return std::nullopt;
  return parse_config(**text);
}

json mcp_info(const McpPlaces& places) {
  json status = json::object();
  const auto exe = mcp_executable_path(places);
  const auto config_path = claude_config_paths(places);
  const std::string exe_text = exe ? valid_utf8(exe->string()) : "";
  status["exe"] = exe ? json(exe_text) : json(nullptr);
  status["claudeInstalled"] = config_path && is_folder(config_path->parent_path());
  bool configured = false;
  if (config_path) {
    platform::remove_abandoned_temporaries(*config_path, platform::AtLink::WriteTarget);
    if (const auto text = read_config_text(*config_path); text && *text)
      configured = holds_server_entry(**text);
  }
  status["claudeConfigured"] = configured;
  status["snippet"] =
      exe ? json(written_form({{"mcpServers", {{kMcpServerName, server_entry(exe_text)}}}}))
          : json(nullptr);
  return status;
}

std::expected<void, std::string> mcp_add_claude(const McpPlaces& places) {
  const auto exe = mcp_executable_path(places);
  if (!exe)
    return std::unexpected(std::string(kServerProgram) +
                           " was not found next to the app. Reinstalling fixes this.");
  const auto path = claude_config_paths(places);
  if (!path) return std::unexpected(kNoConfigHome);
  if (!is_folder(path->parent_path())) {
    return std::unexpected("Claude Desktop does not seem to be installed (no Claude folder in " +
                           shown_folder(*places.config_home) +
                           "). Install it from https://claude.ai/download, or use the config "
                           "snippet with another MCP client.");
  }

  platform::remove_abandoned_temporaries(*path, platform::AtLink::WriteTarget);
  const std::optional<std::string> text = TRY(read_config_text(*path));
  const json entry = server_entry(valid_utf8(exe->string()));
  const std::string written =
      text ? TRY(with_server_entry(*text, entry))
           : written_form({{"mcpServers", {{kMcpServerName, entry}}}});
  // The status reads no more than this; a file that grew past it would read as not configured
  // and could no longer be changed.
  if (written.size() > kMaxConfigBytes)
    return std::unexpected(
        "claude_desktop_config.json would grow beyond 4 MiB with the entry; not touching it");
  // The configuration is the user's: when it is a link into a dotfiles folder, the file there
  // is the one Claude Desktop reads, so that file gets the entry and the link stays.
  return platform::write_file_replacing(*path, written, platform::AtLink::WriteTarget);
}

std::expected<void, std::string> mcp_remove_claude(const McpPlaces& places) {
  const auto path = claude_config_paths(places);
  if (!path) return std::unexpected(kNoConfigHome);
  platform::remove_abandoned_temporaries(*path, platform::AtLink::WriteTarget);
  // Only a missing file holds no entry for certain: one that cannot be read may well hold it, and
  // an "ok" would leave Claude Desktop starting the server the user disconnected.
  const auto text = TRY(read_config_text(*path));
  if (!text) return {};
  const std::string written = without_server_entry(*text);
  if (written == *text) return {};
  return platform::write_file_replacing(*path, written, platform::AtLink::WriteTarget);
}

}  // namespace varnel::desktop
