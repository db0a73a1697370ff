#include "desktop/export.h"

#include <system_error>

#include "platform/files.h"
#include "telemetry/telemetry.h"
#include "varnel-core/csv.h"
#include "varnel-core/ofx.h"
#include "varnel-core/text.h"
#include "varnel-core/try.h"
#include "varnel-core/xlsx.h"

namespace varnel::desktop {

std::expected<ExportContents, std::string> export_contents(std::string_view format,
                                                          const Statement& statement,
                                                          std::string_view server_time) {
  if (format == "csv") return ExportContents{write_csv(statement.transactions), "export_csv"};
  if (format == "xlsx") {
    const std::vector<std::uint8_t> workbook = TRY(write_xlsx(statement));
    return ExportContents{std::string(workbook.begin(), workbook.end()), "export_xlsx"};
  }
  if (format == "ofx")
    return ExportContents{write_ofx_xml(statement, server_time), "export_ofx"};
  if (format == "qbo")
    return ExportContents{write_qbo_sgml(statement, server_time), "export_qbo"};
  return std::unexpected("unknown export format: " + std::string(format));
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

}  // namespace varnel::desktop
