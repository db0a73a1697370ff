// The commands of export, file saving, the sample statement and MCP client registration: each
// decodes the UI's arguments in order (commands.h wording for argument errors) and calls the
// function that does the work (export.h, mcp_registration.h).
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "desktop/commands.h"

namespace varnel::desktop {

// "export_statement": "path" (text), "format" (text), "statement" (a statement record; a record
// field given twice in the call's text is refused with "duplicate field `{}`"). Answers null.
CommandResult export_statement_command(AppHandle& app, const CommandArgs& args);
// "save_text_file": "path" (text), "contents" (text). Answers null.
CommandResult save_text_file_command(AppHandle& app, const CommandArgs& args);
// "sample_path": no arguments. Answers the sample statement's path.
CommandResult sample_path_command(AppHandle& app, const CommandArgs& args);

// "mcp_info", "mcp_add_claude", "mcp_remove_claude": no arguments; the places of the running
// program (McpPlaces::current). mcp_info answers the status object, the others null.
// mcp_info, which the settings dialog asks on every opening, reads Claude Desktop's
// configuration on a detached task thread and answers from there (from the calling thread when
// no thread can start); the other two run on the calling thread.
void mcp_info_command(AppHandle& app, const CommandArgs& args, Reply reply);
// What mcp_info_command answers with `read_status` (mcp_info there): its status object, or, for
// what it throws (no memory left for a large file, an unforeseen fault), "could not read the MCP
// status: {what}". Nothing may leave a task thread's body: the program would end.
CommandResult mcp_status_answer(const std::function<nlohmann::json()>& read_status);
CommandResult mcp_add_claude_command(AppHandle& app, const CommandArgs& args);
CommandResult mcp_remove_claude_command(AppHandle& app, const CommandArgs& args);

}  // namespace varnel::desktop
