#include "desktop/file_commands.h"

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "desktop/app.h"
#include "desktop/app_state.h"
#include "desktop/export.h"
#include "desktop/mcp_registration.h"
#include "platform/thread.h"
#include "varnel-core/statement_json.h"
#include "varnel-core/try.h"

namespace varnel::desktop {

CommandResult export_statement_command(AppHandle& app, const CommandArgs& args) {
  constexpr std::string_view kCommand = "export_statement";
  const std::string path = TRY(path_arg(args, kCommand, "path"));
  const std::string format = TRY(string_arg(args, kCommand, "format"));
  // Through the statement's place in the call's document, so a record field given twice is
  // refused rather than silently taking its last value.
  const Statement statement = TRY(decode_arg<Statement>(
      args, kCommand, "statement",
      [](const StrictJsonRef& value) { return deserialize_statement(value); }));
  TRY_VOID(export_statement(app.state().telemetry, path, format, statement));
  return nullptr;
}

CommandResult save_text_file_command(AppHandle& app, const CommandArgs& args) {
  constexpr std::string_view kCommand = "save_text_file";
  const std::string path = TRY(path_arg(args, kCommand, "path"));
  const std::string contents = TRY(string_arg(args, kCommand, "contents"));
  TRY_VOID(save_text_file(app.state().telemetry, path, contents));
  return nullptr;
}

CommandResult sample_path_command(AppHandle& app, const CommandArgs& /*args*/) {
  return nlohmann::json(TRY(sample_path(app.resource_dir())));
}

CommandResult mcp_status_answer(const std::function<nlohmann::json()>& read_status) {
  try {
    return read_status();
  } catch (const std::exception& error) {
    return std::unexpected(std::string("could not read the MCP status: ") + error.what());
  } catch (...) {
    return std::unexpected(std::string("could not read the MCP status: unknown error"));
  }
}

void mcp_info_command(AppHandle& /*app*/, const CommandArgs& /*args*/, Reply reply) {
  // The places come from the environment, read here, on the thread that may change it.
  McpPlaces places = McpPlaces::current();
  // Claude Desktop's file may be megabytes and on a slow disk; the window stays responsive.
  // The reply is shared with the task, which answers it; if the task cannot start, this
  // thread answers instead.
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  const auto read_status = [places] { return mcp_info(places); };
  auto task = platform::Thread::start("mcp-info", 1024 * 1024, [read_status, shared_reply] {
    (*shared_reply)(mcp_status_answer(read_status));
  });
  if (!task) {
    (*shared_reply)(mcp_status_answer(read_status));
    return;
  }
  task->detach();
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
