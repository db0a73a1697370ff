/*
 * Implements the command interface: argument parsing into a shared document, table-driven
 * dispatch, and the argument readers every command body uses so that all argument errors are
 * worded alike. dispatch_command walks command_table() and calls the entry's sync or async
 * function. Every answer passes through one wrapper that strips address secrets from error texts
 * before the shell's reply sees it. The readers build on each other: the typed readers go through
 * decode_arg, which takes the value from required_ref_arg, and the path readers add a NUL check on
 * top of the string readers. Every reader tests for a bytes payload before looking up any key, so
 * such a call always fails with the bytes text and not the missing-key text.
 */
#include "desktop/commands.h"

#include <exception>

#include "desktop/app.h"
#include "extract/http_client.h"

namespace varnel::desktop {
namespace {

using nlohmann::json;

// Builds the full missing-key answer, e.g. command "set_onboarded" and key "on" give "invalid args
// `on` for command `set_onboarded`: command set_onboarded missing required key on".
std::string missing_key_text(std::string_view command, std::string_view key) {
  return invalid_args_text(key, command,
                           "command " + std::string(command) + " missing required key " +
                               std::string(key));
}

// The answer for a raw byte payload names whichever key the command asked for first, so a command
// that reads several keys reports only that first one.
std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return invalid_args_text(key, command,
                           "command " + std::string(command) + " expected a value for key " +
                               std::string(key) + " but the IPC call used a bytes payload");
}

}  // namespace

// The document is held through a shared pointer to const, so copies of CommandArgs share it and
// none of them can change what another reads.
CommandArgs::CommandArgs(json value)
    : document_(std::make_shared<const StrictJson>(std::move(value))) {}

// On a parse failure the reader's text passes through unchanged as the error. Otherwise the
// default-built empty object is replaced by the parsed document, which keeps the note of keys
// given twice for the ref readers.
std::expected<CommandArgs, std::string> CommandArgs::parse(std::string_view json_text) {
  auto document = StrictJson::parse(json_text);
  if (!document) return std::unexpected(std::move(document).error());
  CommandArgs args;
  args.document_ = std::make_shared<const StrictJson>(std::move(*document));
  return args;
}

// A null document with is_bytes_ set: find answers null for every key, and the readers test
// is_bytes() before calling find so that they can give the bytes text rather than "missing".
CommandArgs CommandArgs::bytes() {
  CommandArgs args(json(nullptr));
  args.is_bytes_ = true;
  return args;
}

const json* CommandArgs::find(std::string_view key) const {
  const json& value = document_->value();
  // Byte payloads and non-object documents such as "[1]" hold no keys, so every lookup misses;
  // this is why commands that read no argument accept any payload.
  if (is_bytes_ || !value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<StrictJsonRef> CommandArgs::find_ref(std::string_view key) const {
  // find acts as the gate, so byte payloads and non-objects answer nothing before member() is
  // asked for the reference with its place in the document.
  if (!find(key)) return std::nullopt;
  return document_->root().member(std::string(key));
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// A linear scan with an exact comparison, so "Onboarded" or "onboarded " do not match. When
// nothing matches, the function returns false and never calls reply.
bool dispatch_command(AppHandle& app, std::string_view name, CommandArgs args, Reply reply) {
  // Every error the page shows passes here: an address in it (a model server's, the maker's API
  // with a token in its query) is shown without user name, password or query.
  Reply shown = [reply = std::move(reply)](CommandResult result) {
    // Only error texts are rewritten; a successful JSON answer reaches the reply as it is.
    if (!result) result = std::unexpected(extract::text_without_url_secrets(std::move(result).error()));
    reply(std::move(result));
  };
  // The scan stops at the first line whose name matches, so a name written twice in the table
  // would only ever run its first line.
  for (const CommandEntry& entry : command_table()) {
    if (entry.name != name) continue;
    // Async entries such as check_updates set only the async member; they get the wrapper moved in
    // and must call it once themselves.
    if (entry.async) {
      entry.async(app, args, std::move(shown));
    } else {
      CommandResult result = entry.sync(app, args);
      shown(std::move(result));
    }
    return true;
  }
  return false;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// Strings are written with dump(), so they appear quoted as in JSON, e.g. string "yes". Signed and
// unsigned numbers are both called "integer", and arrays and objects are named without their
// contents.
std::string json_value_description(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type_text(const json& value, std::string_view expected) {
  return "invalid type: " + json_value_description(value) + ", expected " + std::string(expected);
}

// A present null passes here as null, and the typed readers then refuse it as a wrong type
// ("invalid type: null").
std::expected<json, std::string> required_arg(const CommandArgs& args, std::string_view command,
                                              std::string_view key) {
  if (args.is_bytes()) return std::unexpected(bytes_payload_text(command, key));
  const json* value = args.find(key);
  if (!value) return std::unexpected(missing_key_text(command, key));
  return *value;
}

std::expected<std::optional<json>, std::string> optional_arg(const CommandArgs& args,
                                                             std::string_view command,
                                                             std::string_view key) {
  if (args.is_bytes()) return std::unexpected(bytes_payload_text(command, key));
  const json* value = args.find(key);
  // Absent and null give the same empty optional, so a caller cannot tell them apart; for example,
  // "masks": null acts like no masks.
  if (!value || value->is_null()) return std::optional<json>();
  return std::optional<json>(*value);
}

std::expected<StrictJsonRef, std::string> required_ref_arg(const CommandArgs& args,
                                                           std::string_view command,
                                                           std::string_view key) {
  // The checks come in the same order as in required_arg: bytes first, then presence.
  if (args.is_bytes()) return std::unexpected(bytes_payload_text(command, key));
  auto ref = args.find_ref(key);
  if (!ref) return std::unexpected(missing_key_text(command, key));
  return *ref;
}

std::expected<std::optional<StrictJsonRef>, std::string> optional_ref_arg(
    const CommandArgs& args, std::string_view command, std::string_view key) {
  if (args.is_bytes()) return std::unexpected(bytes_payload_text(command, key));
  auto ref = args.find_ref(key);
  // The reference is returned only when its value is not null, which matches optional_arg.
  if (!ref || ref->value().is_null()) return std::optional<StrictJsonRef>();
  return ref;
}

std::expected<bool, std::string> bool_arg(const CommandArgs& args, std::string_view command,
                                          std::string_view key) {
  return decode_arg<bool>(args, command, key, [](const json& value) -> std::expected<bool, std::string> {
    // The check is strict: 1 or "yes" is refused, giving e.g. "invalid type: integer `1`, expected
    // a boolean".
    if (!value.is_boolean()) return std::unexpected(invalid_type_text(value, "a boolean"));
    return value.get<bool>();
  });
}

std::expected<std::string, std::string> string_arg(const CommandArgs& args,
                                                   std::string_view command,
                                                   std::string_view key) {
  return decode_arg<std::string>(
      args, command, key, [](const json& value) -> std::expected<std::string, std::string> {
        if (!value.is_string()) return std::unexpected(invalid_type_text(value, "a string"));
        return value.get<std::string>();
      });
}

std::expected<std::vector<std::string>, std::string> string_list_arg(const CommandArgs& args,
                                                                     std::string_view command,
                                                                     std::string_view key) {
  return decode_arg<std::vector<std::string>>(
      args, command, key,
      [](const json& value) -> std::expected<std::vector<std::string>, std::string> {
        if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
        std::vector<std::string> texts;
        texts.reserve(value.size());
        for (const json& item : value) {
          // The first item that is not a string fails the whole list. The text names that item's
          // value but not its place, e.g. ["a.pdf", 7] gives "invalid type: integer `7`, expected
          // a string".
          if (!item.is_string()) return std::unexpected(invalid_type_text(item, "a string"));
          texts.push_back(item.get<std::string>());
        }
        return texts;
      });
}

std::expected<std::string, std::string> path_arg(const CommandArgs& args,
                                                 std::string_view command,
                                                 std::string_view key) {
  auto path = string_arg(args, command, key);
  // Type and missing-key errors from string_arg pass through already wrapped; the NUL test runs
  // only on a string that decoded, and it is wrapped here.
  if (path && path->find('\0') != std::string::npos)
    return std::unexpected(invalid_args_text(key, command, kNulInPathText));
  return path;
}

std::expected<std::vector<std::string>, std::string> path_list_arg(const CommandArgs& args,
                                                                   std::string_view command,
                                                                   std::string_view key) {
  auto paths = string_list_arg(args, command, key);
  if (!paths) return paths;
  // One path holding a NUL refuses the whole list, so no path of the call is used.
  for (const std::string& path : *paths)
    if (path.find('\0') != std::string::npos)
      return std::unexpected(invalid_args_text(key, command, kNulInPathText));
  return paths;
}

}  // namespace varnel::desktop
