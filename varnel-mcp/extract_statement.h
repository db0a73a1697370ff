// The one tool of varnel-mcp, extract_statement: reads a document with the shared extraction,
// writes one result file per account (CSV, XLSX, OFX or QBO) and answers with a summary and each
// account's transactions as CSV text.
//
// Files are written only where the caller asked: at "output_path", or beside the document with
// the format as extension; later accounts go into the same folder, with the account label
// (reduced to letters, digits, blank, "-" and "_") in the file name. A name that an earlier
// account of the same call already used (a second period of one account) gets " (2)", " (3)",
// ... added to its stem, and its reply line names the file it would have replaced. Each file is
// replaced whole through a temporary file beside it: a link at the name is replaced, not
// followed, and a failed write leaves the earlier file as it was.
//
// The tool keeps its expensive state in a ToolContext for the life of the process: the engine
// configuration (resolved at the first call that passes the argument checks), the running OCR
// engine and the loaded PP-OCR models. Everything runs on
// the caller's thread, one call at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extract/engine.h"
#include "ppocr/ppocr.h"
#include "varnel-mcp/mcp.h"

namespace varnel::mcp {

// The document extraction in the shape of extract_file, less the three arguments the tool
// always passes the same way (no excluded areas, no page-preview folder, a progress callback
// that does nothing): job id, document path, configuration, engine slot, PP-OCR slot. Returns an
// ExtractResult JSON object or the extraction's error text (e.g. "MODEL_REQUIRED").
using ExtractFn = std::function<std::expected<nlohmann::json, std::string>(
    std::uint64_t job_id, const std::filesystem::path& document,
    const extract::EngineConfig& config, extract::EngineSlot& engine, ppocr::PpOcrSlot& ppocr)>;

// What the tool calls on the rest of the system; the program wires in the real operations,
// tests stand-ins.
struct ToolServices {
  std::function<extract::EngineConfig()> discover_engine_config;
  ExtractFn extract_file;
  std::function<std::string()> today_iso_date;  // today's UTC date as YYYY-MM-DD
};

// The tool's state for the life of the process. All slots start empty.
struct ToolContext {
  std::optional<extract::EngineConfig> config;  // filled by the first call past the checks
  extract::EngineSlot engine;                   // filled by the extraction when OCR is needed
  ppocr::PpOcrSlot ppocr;                       // filled by the column double-check
};

// Empties the context: the config slot, then the engine slot (stopping the engine), then the
// PP-OCR slot.
void drop_tool_context(ToolContext& context);

// Runs the tool on `arguments` ({"path", "format"?, "output_path"?}). Failures come back as a
// ToolOutput with is_error set and the message as text, never as a protocol error. The path is
// checked before anything runs, in the desktop program's words: "not a file: {path}" for a path
// that ends in a separator ("", "/", "march.pdf/") or names a folder, pipe or device, "the file
// is empty" for a file of size 0, "file not found: {path}" when nothing is there or its
// metadata cannot be read (a link to nothing, no permission, a NUL in the name).
ToolOutput run_extract_statement(const nlohmann::json& arguments, ToolContext& context,
                                 const ToolServices& services);

// The tool handler that the message loop calls; owns its context and drops it when destroyed.
class ExtractStatementHandler : public ToolHandler {
 public:
  explicit ExtractStatementHandler(ToolServices services) : services_(std::move(services)) {}
  ~ExtractStatementHandler() override { drop_tool_context(context_); }
  ExtractStatementHandler(const ExtractStatementHandler&) = delete;
  ExtractStatementHandler& operator=(const ExtractStatementHandler&) = delete;

  ToolOutput call_tool(std::string_view name, const nlohmann::json& arguments) override;

 private:
  ToolServices services_;
  ToolContext context_;
};

// --- Below: pieces exposed for tests. ---

// The text shown for one account's CSV: whole up to 20000 bytes, else cut at the last character
// boundary at or before that byte and followed by a truncation note.
std::string truncate_csv_for_reply(std::string_view csv);

// The path of the account file after the first: the base path's file name replaced by
// "{stem} ({filtered label}).{extension}" (no ".{extension}" when the base has none), in the
// same folder.
std::filesystem::path later_account_path(const std::filesystem::path& base, std::string_view label);

// The default output path: the document path with its extension replaced by `format`.
std::filesystem::path default_output_path(const std::filesystem::path& document,
                                          std::string_view format);

}  // namespace varnel::mcp
