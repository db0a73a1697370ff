#include "desktop/export.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "platform/files.h"
#include "telemetry/telemetry.h"
#include "varnel-core/csv.h"
#include "varnel-core/dates.h"
#include "varnel-core/ofx.h"
#include "varnel-core/text.h"
#include "varnel-core/try.h"
#include "varnel-core/xlsx.h"

namespace varnel::desktop {
namespace {

bool is_export_format(std::string_view format) {
  return format == "csv" || format == "xlsx" || format == "ofx" || format == "qbo";
}

// The statement comes from the UI, which only lets a real date through an edit, but the command
// takes any text: a date that is not one would make an OFX file that importers refuse, and a
// line feed in it would start a new CSV row. The empty date of an invoice that printed none is
// written as it is.
std::expected<void, std::string> check_dates(const Statement& statement) {
  for (std::size_t index = 0; index < statement.transactions.size(); ++index) {
    const std::string& date = statement.transactions[index].date;
    if (date.empty() || is_calendar_date(date)) continue;
    // Quoted as JSON, so that a line break or a control character in it shows as such.
    const std::string shown =
        nlohmann::json(date).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::unexpected("row " + std::to_string(index + 1) + ": the date " + shown +
                           " is not a calendar date written YYYY-MM-DD");
  }
  return {};
}

}  // namespace

std::expected<ExportContents, std::string> export_contents(std::string_view format,
                                                          const Statement& statement,
                                                          std::string_view server_time) {
  if (!is_export_format(format))
    return std::unexpected("unknown export format: " + std::string(format));
  TRY_VOID(check_dates(statement));
  if (format == "csv") return ExportContents{write_csv(statement.transactions), "export_csv"};
  if (format == "xlsx") {
    const std::vector<std::uint8_t> workbook = TRY(write_xlsx(statement));
    return ExportContents{std::string(workbook.begin(), workbook.end()), "export_xlsx"};
  }
  if (format == "ofx")
    return ExportContents{write_ofx_xml(statement, server_time), "export_ofx"};
  return ExportContents{write_qbo_sgml(statement, server_time), "export_qbo"};
}

std::string export_server_time() {
  std::string time;
  for (char c : today_iso_date())
    if (c != '-') time += c;
  return time + "120000";
}

std::expected<void, std::string> export_statement(const telemetry::Telemetry& telemetry,
                                                  const std::string& path,
                                                  std::string_view format,
                                                  const Statement& statement) {
  const ExportContents contents = TRY(export_contents(format, statement, export_server_time()));
  // Counted before the write: the user asked for the export and the file was made, even when
  // the disk then refuses it.
  telemetry::track(telemetry, contents.event);
  return platform::write_file_replacing(path, contents.bytes);
}

std::expected<void, std::string> save_text_file(const telemetry::Telemetry& telemetry,
                                                const std::string& path,
                                                std::string_view contents) {
  telemetry::track(telemetry, "export_csv");
  return platform::write_file_replacing(path, contents);
}

std::expected<std::string, std::string> sample_path(
    const std::optional<std::filesystem::path>& resource_dir) {
  if (!resource_dir) return std::unexpected("sample document not found");
  const std::filesystem::path path = *resource_dir / "resources" / "sample-statement.pdf";
  std::error_code error;
  // A folder of that name counts too: only whether anything is there is asked.
  if (!std::filesystem::exists(path, error)) return std::unexpected("sample document not found");
  return valid_utf8(path.string());
}

std::string save_dialog_path(const std::string& suggested,
                             const std::function<bool(const std::filesystem::path&)>& writable,
                             const std::optional<std::filesystem::path>& documents) {
  // Neither the name nor a folder on the way offers the dialog a character that hides what it
  // holds. A folder that loses one is no folder on disk: the documents folder is offered then.
  const std::string shown = shown_text(suggested);
  const std::filesystem::path path(shown);
  if (!documents || !path.is_absolute() || !path.has_filename() || writable(path.parent_path()))
    return shown;
  return (*documents / path.filename()).string();
}

}  // namespace varnel::desktop
