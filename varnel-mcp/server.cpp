#include "varnel-mcp/server.h"

#include <system_error>

#include "extract/development_tree.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/streams.h"
#include "varnel-core/ofx.h"
#include "varnel-mcp/discovery.h"

namespace varnel::mcp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOnnxRuntimeLibrary = "libonnxruntime.so.1";

constexpr const char* kToolDescription =
    "Read a bank statement, invoice, or receipt into a table of transactions (date, "
    "description, amount, balance) and write it as a spreadsheet file. Returns the transactions "
    "as CSV text plus the path of the written file. The original document is never modified.";

constexpr const char* kInstructions =
    "Corvalent Varnel reads bank statements, invoices, and receipts (pdf, png, jpg, webp, bmp) "
    "into transaction tables locally on this machine and writes them as CSV, Excel, OFX, or QBO "
    "files. Nothing is uploaded. Pass absolute file paths. Text PDFs take under a second; "
    "scanned pages take a few seconds each, and the first one loads the recognition model (tens "
    "of seconds).";

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

Tool extract_statement_tool() {
  nlohmann::json properties = {
      {"path",
       {{"type", "string"},
        {"description", "Absolute path of the document (pdf, png, jpg, webp, bmp)."}}},
      {"format",
       {{"type", "string"},
        {"enum", {"csv", "xlsx", "ofx", "qbo"}},
        {"description", "File format to write. Default 'csv'."}}},
      {"output_path",
       {{"type", "string"},
        {"description",
         "Where to write the file. Default: '<name>.<format>' next to the original. When a "
         "document holds several accounts, every account after the first gets ' (<account>)' "
         "added to the file name."}}},
  };
  return {"extract_statement", kToolDescription,
          {{"type", "object"}, {"properties", std::move(properties)}, {"required", {"path"}}}};
}

McpServer make_server(ToolServices services) {
  McpServer server;
  server.tools.push_back(extract_statement_tool());
  server.name = "corvalent-varnel";
  server.version = "0.1.0";
  server.instructions = kInstructions;
  server.handler = std::make_unique<ExtractStatementHandler>(std::move(services));
  return server;
}

void set_onnxruntime_path(const std::optional<fs::path>& exe_dir, const fs::path& development_root) {
  if (platform::environment_variable("ORT_DYLIB_PATH")) return;
  std::vector<fs::path> candidates;
  if (exe_dir) {
    std::error_code error;
    if (fs::exists(*exe_dir / "resources/engine", error))
      candidates.push_back(*exe_dir / "resources/engine" / kOnnxRuntimeLibrary);
    candidates.push_back(*exe_dir / kOnnxRuntimeLibrary);
    candidates.push_back(*exe_dir / "../Frameworks" / kOnnxRuntimeLibrary);
  }
  if (!development_root.empty())
    candidates.push_back(development_root / "resources/engine" / kOnnxRuntimeLibrary);
  for (const fs::path& candidate : candidates) {
    if (is_file(candidate)) {
      platform::set_environment_variable("ORT_DYLIB_PATH", candidate.string());
      return;
    }
  }
}

void mcp_main(ExtractFn extract_file) {
  set_onnxruntime_path(exe_dir(), extract::development_tree().source_dir);
  // A client that closes its end must not kill the server before it has stopped its engine.
  platform::ignore_broken_pipe();
  // A result file past the file-size limit must come back as the tool's error, not end the
  // server with its client's call unanswered.
  platform::ignore_file_size_signal();
  // Clients end a server that does not exit by itself with a signal; the engine goes first.
  // (A crash or SIGKILL ends the engine too: the system ends it with the thread that started
  // it, this one.)
  platform::end_child_on_termination_signals(extract::engine_pid);

  ToolServices services;
  services.discover_engine_config = [] { return discover_engine_config(); };
  services.extract_file = std::move(extract_file);
  services.today_iso_date = [] { return today_iso_date(); };
  mcp_serve(make_server(std::move(services)));
}

}  // namespace varnel::mcp
