// The command interface: the one way the web UI asks the program to do something. The shell
// hands every call (a command name, its arguments, a reply) to dispatch_command, which finds the
// command in the table, decodes its arguments and answers the reply exactly once.
//
// Adding a command: write its body in its owner's file (a SyncCommand, or an AsyncCommand when
// it answers later from another thread) and add ONE line to the table in command_table.cpp.
// Argument decoding goes through the helpers below, so every command words its argument errors
// alike: "invalid args `{key}` for command `{command}`: {reason}".
//
// Threads: dispatch_command runs on the shell's main thread, one call at a time. An
// AsyncCommand's reply may be called from any thread; the shell marshals it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "varnel-core/strict_json.h"

namespace varnel::desktop {

class AppHandle;

// The arguments of one call as the shell received them: a JSON object of named arguments (any
// other JSON value holds no keys, so every required argument is missing), or a raw byte payload,
// which holds no arguments at all. Cheap to copy; copies share one document.
class CommandArgs {
 public:
  // No arguments: an empty object.
  CommandArgs() : CommandArgs(nlohmann::json::object()) {}
  // An already parsed arguments value (shells that parse themselves, tests); it holds no key
  // given twice.
  explicit CommandArgs(nlohmann::json value);
  // Parses the JSON text of the arguments, noting keys given twice anywhere so that record
  // decoders can refuse them (at the top, a key given twice keeps its last value).
  // Error: the JSON reader's description of the fault.
  static std::expected<CommandArgs, std::string> parse(std::string_view json_text);
  // A call whose arguments came as raw bytes rather than JSON.
  static CommandArgs bytes();

  bool is_bytes() const { return is_bytes_; }
  const nlohmann::json& value() const { return document_->value(); }
  // The argument `key`, or null when the arguments hold no such key (or are bytes).
  const nlohmann::json* find(std::string_view key) const;
  // The same with its place in the document, for decoders that refuse a field given twice.
  std::optional<StrictJsonRef> find_ref(std::string_view key) const;

 private:
  std::shared_ptr<const StrictJson> document_;
  bool is_bytes_ = false;
};

// What a command answers: a JSON value (null when it has nothing to return) or an error text
// that the UI shows unchanged.
using CommandResult = std::expected<nlohmann::json, std::string>;
// Called exactly once per handled call, with the answer.
using Reply = std::function<void(CommandResult)>;

// A command that answers before it returns (runs on the main thread).
using SyncCommand = CommandResult (*)(AppHandle& app, const CommandArgs& args);
// A command that hands its work to a task and calls `reply` once, possibly from another thread.
using AsyncCommand = void (*)(AppHandle& app, const CommandArgs& args, Reply reply);

struct CommandEntry {
  std::string_view name;
  SyncCommand sync = nullptr;    // exactly one of these two is set
  AsyncCommand async = nullptr;
};

// Every command the program answers, in one table (command_table.cpp).
std::span<const CommandEntry> command_table();

// Runs the command `name` (exact, case-sensitive match) with `args` and answers `reply` once.
// Returns false, touching nothing and leaving `reply` uncalled, when no command has that name:
// the shell then answers with command_not_found_text(name). Returns true otherwise; only
// "restart_app" never returns (the process ends).
bool dispatch_command(AppHandle& app, std::string_view name, CommandArgs args, Reply reply);

// "Command {name} not found": the shell's answer to a name dispatch_command did not handle.
std::string command_not_found_text(std::string_view name);

// --- Argument decoding. Every failure text is the whole answer of the call. ---

// "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// The JSON reader's words for a value of the wrong type: "invalid type: {what value is},
// expected {expected}", e.g. "invalid type: integer `5`, expected a boolean".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);
// How a value is named in that text: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map".
std::string json_value_description(const nlohmann::json& value);

// The value of a required argument. Errors: the invalid-args text with "command {command}
// missing required key {key}" when absent, or with "command {command} expected a value for key
// {key} but the IPC call used a bytes payload" for a byte payload. A present null is returned
// as null (the typed readers below refuse it as a wrong type).
std::expected<nlohmann::json, std::string> required_arg(const CommandArgs& args,
                                                        std::string_view command,
                                                        std::string_view key);

// The value of an optional argument: nothing when absent or null. Error: the bytes-payload text.
std::expected<std::optional<nlohmann::json>, std::string> optional_arg(
    const CommandArgs& args, std::string_view command, std::string_view key);

// Typed required arguments; a wrong JSON type fails with the invalid-args text carrying
// invalid_type_text (expected "a boolean", "a string", "a sequence").
std::expected<bool, std::string> bool_arg(const CommandArgs& args, std::string_view command,
                                          std::string_view key);
std::expected<std::string, std::string> string_arg(const CommandArgs& args,
                                                   std::string_view command,
                                                   std::string_view key);
std::expected<std::vector<std::string>, std::string> string_list_arg(const CommandArgs& args,
                                                                     std::string_view command,
                                                                     std::string_view key);

// File paths: as string_arg and string_list_arg, but a text holding a NUL character is refused
// with the invalid-args text carrying kNulInPathText. The system ends a file name at the first
// NUL, so such a path would name another file than the one the checks saw.
inline constexpr std::string_view kNulInPathText = "a path cannot contain a NUL character";
std::expected<std::string, std::string> path_arg(const CommandArgs& args,
                                                 std::string_view command, std::string_view key);
std::expected<std::vector<std::string>, std::string> path_list_arg(const CommandArgs& args,
                                                                   std::string_view command,
                                                                   std::string_view key);

// The same as required_arg and optional_arg, with the value's place in the document.
std::expected<StrictJsonRef, std::string> required_ref_arg(const CommandArgs& args,
                                                           std::string_view command,
                                                           std::string_view key);
std::expected<std::optional<StrictJsonRef>, std::string> optional_ref_arg(
    const CommandArgs& args, std::string_view command, std::string_view key);

// Decodes the required argument `key` with `decode`, which gets the value (a const
// nlohmann::json&, or a StrictJsonRef for decoders that refuse a field given twice) and returns
// a record or the JSON reader's description of the fault; that description is wrapped in the
// invalid-args text.
template <typename T, typename Decode>
std::expected<T, std::string> decode_arg(const CommandArgs& args, std::string_view command,
                                         std::string_view key, Decode&& decode) {
  auto ref = required_ref_arg(args, command, key);
  if (!ref) return std::unexpected(std::move(ref).error());
  std::expected<T, std::string> decoded = [&] {
    if constexpr (std::is_invocable_v<Decode, const StrictJsonRef&>)
      return decode(*ref);
    else
      return decode(ref->value());
  }();
  if (!decoded) return std::unexpected(invalid_args_text(key, command, decoded.error()));
  return decoded;
}

}  // namespace varnel::desktop
