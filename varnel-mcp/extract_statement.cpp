#include "varnel-mcp/extract_statement.h"

#include <span>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/read_file.h"
#include "platform/unicode.h"
#include "varnel-core/csv.h"
#include "varnel-core/ofx.h"
#include "varnel-core/statement_json.h"
#include "varnel-core/text.h"
#include "varnel-core/xlsx.h"

namespace varnel::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReplyCsvLimit = 20000;
constexpr std::string_view kTruncationNote =
    "\n\u2026 (truncated; the full table is in the written file)";

ToolOutput failure(std::string text) { return {true, std::move(text)}; }

// Stem and extension of a file name. The extension is what follows the last dot, except that a
// name whose only dot is its first character (".statement") and the name ".." have none.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};

NameParts split_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Keeps letters and digits of any script, the blank, "-" and "_"; everything else, path
// separators and dots included, becomes "_". So a label can never name another folder.
std::string filter_label(std::string_view label) {
  std::string out;
  for (std::size_t at = 0; at < label.size();) {
    const CodePoint code_point = decode_utf8_at(label, at);
    const char32_t c = code_point.value;
    const bool valid = !(c == 0xFFFD && code_point.length == 1 &&
                         static_cast<unsigned char>(label[at]) >= 0x80);
    if (valid && (c == ' ' || c == '-' || c == '_' || platform::is_alphanumeric(c)))
      out.append(label.substr(at, code_point.length));
    else
      out += '_';
    at += code_point.length;
  }
  return out;
}

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ++lines;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// `path` with " ({number})" added to its stem: "march (1234).csv" -> "march (1234) (2).csv".
fs::path numbered_path(const fs::path& path, unsigned number) {
  const NameParts parts = split_name(path.filename().string());
  std::string name = parts.stem + " (" + std::to_string(number) + ")";
  if (parts.extension) name += "." + *parts.extension;
  return path.parent_path() / name;
}

// True when `path` names a file that this call has already written: the same name, or another
// name for the same file (a file system that ignores letter case, a link to it).
bool already_written(const fs::path& path, const std::vector<fs::path>& written) {
  for (const fs::path& earlier : written) {
    std::error_code error;
    if (path == earlier || fs::equivalent(path, earlier, error)) return true;
  }
  return false;
}

std::string server_time(std::string_view iso_date) {
  std::string digits;
  for (char c : iso_date)
    if (c != '-') digits += c;
  return digits + "120000";
}

// The file content for one account in the chosen format.
std::expected<std::string, std::string> file_content(std::string_view format,
                                                     const Statement& statement,
                                                     const std::string& csv,
                                                     const std::string& time) {
  if (format == "ofx") return write_ofx_xml(statement, time);
  if (format == "qbo") return write_qbo_sgml(statement, time);
  if (format == "xlsx") {
    auto workbook = write_xlsx(statement);
    if (!workbook) return std::unexpected(workbook.error());
    return std::string(reinterpret_cast<const char*>(workbook->data()), workbook->size());
  }
  return csv;
}

}  // namespace

std::string truncate_csv_for_reply(std::string_view csv) {
  if (csv.size() <= kReplyCsvLimit) return std::string(csv);
  std::size_t cut = kReplyCsvLimit;
  // Step back over continuation bytes so a character is kept whole or left out whole.
  while (cut > 0 && (static_cast<unsigned char>(csv[cut]) & 0xC0) == 0x80) --cut;
  return std::string(csv.substr(0, cut)) + std::string(kTruncationNote);
}

fs::path later_account_path(const fs::path& base, std::string_view label) {
  const NameParts parts = split_name(base.filename().string());
  std::string name = parts.stem + " (" + filter_label(label) + ")";
  if (parts.extension) name += "." + *parts.extension;
  return base.parent_path() / name;
}

fs::path default_output_path(const fs::path& document, std::string_view format) {
  const NameParts parts = split_name(document.filename().string());
  return document.parent_path() / (parts.stem + "." + std::string(format));
}

void drop_tool_context(ToolContext& context) {
  context.config.reset();
  extract::drop_ocr_engine(context.engine);  // stops the engine and waits for it to end
  context.ppocr.reset();
}

ToolOutput run_extract_statement(const nlohmann::json& arguments, ToolContext& context,
                                 const ToolServices& services) {
  const auto text_argument = [&](const char* key) -> std::optional<std::string> {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };

  const auto path_text = text_argument("path");
  if (!path_text) return failure("missing required argument: path");
  const fs::path document(*path_text);
  // Only a regular file: a folder, a pipe or a device would not be a document (and reading a
  // pipe could block the server for good). A name with a NUL byte is no file name at all; the
  // system would silently read it only up to that byte. What is there but is no file, and a
  // path that ends in a separator, are said in the desktop program's words.
  if (path_text->find('\0') != std::string::npos) return failure("file not found: " + *path_text);
  if (!document.has_filename()) return failure("not a file: " + *path_text);
  std::error_code error;
  const fs::file_status status = fs::status(document, error);
  if (error || !fs::exists(status)) return failure("file not found: " + *path_text);
  if (!fs::is_regular_file(status)) return failure("not a file: " + *path_text);
  if (fs::file_size(document, error) == 0 && !error)
    return failure(std::string(platform::kEmptyFile));

  const std::string format = text_argument("format").value_or("csv");
  if (format != "csv" && format != "xlsx" && format != "ofx" && format != "qbo")
    return failure("unknown format: " + format + " (use csv, xlsx, ofx, or qbo)");

  if (!context.config) context.config = services.discover_engine_config();

  auto result = services.extract_file(1, document, *context.config, context.engine, context.ppocr);
  if (!result) return failure(result.error());

  const nlohmann::json* accounts = nullptr;
  if (result->is_object()) {
    auto found = result->find("accounts");
    if (found != result->end() && found->is_array() && !found->empty()) accounts = &*found;
  }
  if (!accounts) return failure("no transactions were found in this document");

  const std::string time = server_time(services.today_iso_date());
  const fs::path base = text_argument("output_path") ? fs::path(*text_argument("output_path"))
                                                     : default_output_path(document, format);

  std::string source = "document";
  if (auto found = result->find("source"); found != result->end() && found->is_string())
    source = found->get<std::string>();
  std::vector<std::string> lines;
  std::vector<fs::path> written;  // the files of this call so far
  const std::size_t count = accounts->size();
  lines.push_back("Read " + std::to_string(count) + " account" + (count == 1 ? "" : "s") +
                  " from " + *path_text + " (" + source + ").");

  for (std::size_t index = 0; index < count; ++index) {
    const nlohmann::json& element = (*accounts)[index];
    std::string label;
    nlohmann::json statement_json;
    std::optional<std::string> csv_text;
    if (element.is_object()) {
      if (auto found = element.find("label"); found != element.end() && found->is_string())
        label = found->get<std::string>();
      if (auto found = element.find("statement"); found != element.end())
        statement_json = *found;
      if (auto found = element.find("csv"); found != element.end() && found->is_string())
        csv_text = found->get<std::string>();
    }
    auto statement = deserialize_statement(statement_json);
    if (!statement) return failure("unexpected statement shape: " + statement.error());
    const std::string csv = csv_text ? *csv_text : write_csv(statement->transactions);

    auto content = file_content(format, *statement, csv, time);
    if (!content) return failure(content.error());
    fs::path file = index == 0 ? base : later_account_path(base, label);
    // Two accounts can come out under one name (several periods of one account, labels that
    // filter alike); writing the second over the first would lose the first's transactions
    // behind a success reply. The later one gets the lowest free number instead.
    std::optional<fs::path> taken;
    if (already_written(file, written)) {
      taken = file;
      for (unsigned number = 2; already_written(file, written); ++number)
        file = numbered_path(*taken, number);
    }
    // The tool promises never to modify the document, so a file name that comes out as the
    // document itself (an output path naming it, or a later account's name landing on it) is
    // refused instead of destroying the original.
    if (std::error_code same_error; fs::equivalent(file, document, same_error))
      return failure("could not write " + file.string() + ": it is the document being read");
    // Through a temporary file and a rename: a link planted at the name is replaced rather than
    // written through, and a write that fails leaves the file that was there before.
    if (auto saved = platform::write_file_replacing(file, *content); !saved)
      return failure(saved.error());
    written.push_back(file);

    const std::size_t lines_in_csv = count_lines(csv);
    const std::size_t transactions = lines_in_csv > 0 ? lines_in_csv - 1 : 0;
    lines.push_back("");
    lines.push_back("Account" + (label.empty() ? std::string() : " " + label) + ": " +
                    std::to_string(transactions) + " transaction" +
                    (transactions == 1 ? "" : "s") + ", written to " + file.string() +
                    (taken ? " (" + taken->filename().string() +
                                 " was already written for an earlier account)"
                           : std::string()));
    lines.push_back(truncate_csv_for_reply(csv));
  }

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return {false, std::move(text)};
}

ToolOutput ExtractStatementHandler::call_tool(std::string_view, const nlohmann::json& arguments) {
  return run_extract_statement(arguments, context_, services_);
}

}  // namespace varnel::mcp
