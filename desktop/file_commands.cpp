#include "desktop/file_commands.h"

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "desktop/export.h"
#include "desktop/mcp_registration.h"
#include "varnel-core/statement_json.h"
#include "varnel-core/strict_json.h"
#include "varnel-core/try.h"

namespace varnel::desktop {
namespace {

// The statement argument. Read from the call's text when the shell kept it, because a record
// field given twice is visible only there; an arguments value built in memory has none.
std::expected<Statement, std::string> decode_statement(const CommandArgs& args,
                                                      std::string_view command) {
  constexpr std::string_view kKey = "statement";
  if (!args.text()) {
    return decode_arg<Statement>(args, command, kKey, [](const nlohmann::json& value) {
      return deserialize_statement(value);
    });
  }
  TRY_VOID(required_arg(args, command, kKey));
  auto document = StrictJson::parse(*args.text());
  // The shell parsed the same text already, so this fails only if the two readers disagree.
  if (!document) return std::unexpected(invalid_args_text(kKey, command, document.error()));
  auto statement = deserialize_statement(document->root().member(std::string(kKey)));
  if (!statement) return std::unexpected(invalid_args_text(kKey, command, statement.error()));
  return statement;
}

}  // namespace

CommandResult export_statement_command(AppHandle& app, const CommandArgs& args) {
  constexpr std::string_view kCommand = "export_statement";
  const std::string path = TRY(string_arg(args, kCommand, "path"));
  const std::string format = TRY(string_arg(args, kCommand, "format"));
  const Statement statement = TRY(decode_statement(args, kCommand));
  TRY_VOID(export_statement(app.state().telemetry, path, format, statement));
  return nullptr;
}

CommandResult save_text_file_command(AppHandle& app, const CommandArgs& args) {
  constexpr std::string_view kCommand = "save_text_file";
  const std::string path = TRY(string_arg(args, kCommand, "path"));
  const std::string contents = TRY(string_arg(args, kCommand, "contents"));
  TRY_VOID(save_text_file(app.state().telemetry, path, contents));
  return nullptr;
}

CommandResult sample_path_command(AppHandle& app, const CommandArgs& /*args*/) {
  return nlohmann::json(TRY(sample_path(app.resource_dir())));
}

CommandResult mcp_info_command(AppHandle& /*app*/, const CommandArgs& /*args*/) {
  return mcp_info(McpPlaces::current());
}

CommandResult mcp_add_claude_command(AppHandle& /*app*/, const CommandArgs& /*args*/) {
  TRY_VOID(mcp_add_claude(McpPlaces::current()));
  return nullptr;
}

CommandResult mcp_remove_claude_command(AppHandle& /*app*/, const CommandArgs& /*args*/) {
  TRY_VOID(mcp_remove_claude(McpPlaces::current()));
  return nullptr;
}

}  // namespace varnel::desktop
