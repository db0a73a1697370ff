// Start-up of varnel-mcp: the ONNX Runtime library path, the description of the server and of
// its one tool, and the program body. Start-up is light on purpose: it reads no arguments and no
// configuration, loads nothing and starts nothing, so "initialize" is answered at once; the
// engine paths are resolved and the engine started only by the first tool call.
#pragma once

#include <filesystem>
#include <optional>

#include "varnel-mcp/extract_statement.h"
#include "varnel-mcp/mcp.h"

namespace varnel::mcp {

// The extract_statement tool as "tools/list" shows it.
Tool extract_statement_tool();

// The server "corvalent-varnel" 0.1.0 with its instructions, the one tool, and a handler with a
// fresh ToolContext that calls `services`.
McpServer make_server(ToolServices services);

// Points ONNX Runtime at the library shipped with the program: when ORT_DYLIB_PATH is not set
// (whatever its value when it is), sets it to the first file among
// {exe}/resources/engine/libonnxruntime.so.1, {exe}/libonnxruntime.so.1,
// {exe}/../Frameworks/libonnxruntime.so.1 and the development checkout's resources/engine.
// Leaves it unset when none exists.
void set_onnxruntime_path(const std::optional<std::filesystem::path>& exe_dir,
                          const std::filesystem::path& development_root);

// The program body: start-up, then the message loop on standard input and output until the
// input ends; the tool context (and with it the engine) is released before it returns.
// `extract_file` is the document extraction the tool runs.
void mcp_main(ExtractFn extract_file);

}  // namespace varnel::mcp
