// The one tool of varnel-mcp, extract_statement: reads a document with the shared extraction,
// writes one result file per account (CSV, XLSX, OFX or QBO) and answers with a summary and each
// account's transactions as CSV text.
//
// Files are written only where the caller asked: at "output_path", or beside the document with
// the format as extension; later accounts go into the same folder, with the account label
// (reduced to letters, digits, blank, "-" and "_") in the file name.
//
// The tool keeps its expensive state in a ToolContext for the life of the process: the engine
// configuration (resolved at the first call that passes the argument checks), and through the
// extraction binding the running OCR engine and the loaded PP-OCR models. Everything runs on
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
#include "varnel-mcp/mcp.h"

namespace varnel::mcp {

// The document extraction as the tool uses it: extract_file bound to the tool's own engine slot
// and PP-OCR slot, with job id 1, no excluded areas, no page-preview folder and a progress
// callback that does nothing. Destroying it releases the engine slot (stopping the engine and
// waiting for it to end) and then the PP-OCR slot.
class DocumentExtraction {
 public:
  virtual ~DocumentExtraction() = default;
  // An ExtractResult JSON object, or the extraction's error text (e.g. "MODEL_REQUIRED").
  virtual std::expected<nlohmann::json, std::string> extract(
      const std::filesystem::path& document, const extract::EngineConfig& config) = 0;
};

struct ToolContext {
  // Resolves the engine configuration; called at most once per context.
  std::function<extract::EngineConfig()> discover_engine_config;
  std::optional<extract::EngineConfig> config;   // the config slot
  std::unique_ptr<DocumentExtraction> extraction;  // holds the engine and PP-OCR slots
  // Today's UTC date as YYYY-MM-DD, for the server time of OFX and QBO files.
  std::function<std::string()> today;
};

// Empties the context: the config slot, then the engine slot (stopping the engine), then the
// PP-OCR slot.
void drop_tool_context(ToolContext& context);

// Runs the tool on `arguments` ({"path", "format"?, "output_path"?}). Failures come back as a
// ToolOutput with is_error set and the message as text, never as a protocol error.
ToolOutput run_extract_statement(const nlohmann::json& arguments, ToolContext& context);

// The tool handler that the message loop calls; owns its context and drops it when destroyed.
class ExtractStatementHandler : public ToolHandler {
 public:
  explicit ExtractStatementHandler(ToolContext context) : context_(std::move(context)) {}
  ~ExtractStatementHandler() override { drop_tool_context(context_); }
  ExtractStatementHandler(const ExtractStatementHandler&) = delete;
  ExtractStatementHandler& operator=(const ExtractStatementHandler&) = delete;

  ToolOutput call_tool(std::string_view name, const nlohmann::json& arguments) override;

 private:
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
