// Saving what the user reviewed: a statement exported as CSV, XLSX, OFX 2.2 or QBO, a plain text
// file, and where the sample statement shipped with the program lies.
//
// Exports count as usage events as soon as their contents exist, before the file is written, so
// an export whose write then fails still counts. Files are written whole through a temporary file
// beside the target (platform/files.h): a failed write leaves the previous file as it was, and a
// symbolic link at the target is replaced by the file rather than written through. No folder is
// ever created.
//
// The commands that decode the UI's arguments and call these are in file_commands.h.
//
// Threads: everything runs on the caller's thread (the shell's main thread for the commands) and
// finishes before it returns; recording an event only queues it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "varnel-core/records.h"

namespace varnel::telemetry {
struct Telemetry;
}

namespace varnel::desktop {

// The contents of one export and the usage event that counts it.
struct ExportContents {
  std::string bytes;        // UTF-8 text without a byte-order mark, or the workbook's bytes
  std::string_view event;   // "export_csv", "export_xlsx", "export_ofx" or "export_qbo"
};

// Builds the file for `format` ("csv", "xlsx", "ofx" or "qbo", compared exactly): CSV of the
// transactions, the XLSX workbook, OFX 2.2 XML or QBO (OFX 1.02 SGML) with `server_time` (14
// digits, YYYYMMDD120000) in the sign-on block. Every transaction's date must be a calendar date
// written YYYY-MM-DD, or empty (an invoice that printed no date). Errors: "unknown export format:
// {format}"; "row {n}: the date {date as a JSON string} is not a calendar date written
// YYYY-MM-DD" for the first transaction (n from 1) whose date is not one; the workbook writer's
// text unchanged.
std::expected<ExportContents, std::string> export_contents(std::string_view format,
                                                          const Statement& statement,
                                                          std::string_view server_time);

// Today's UTC date as the OFX server time: YYYYMMDD followed by "120000" (noon, no zone).
std::string export_server_time();

// Exports `statement` to `path` in `format`: builds the contents (server time of today), records
// the format's event through `telemetry`, then replaces the file (a regular file or nothing;
// a link there is replaced, not followed). Errors, each with nothing recorded unless said: those
// of export_contents; "could not write {path}: not a regular file" for a FIFO, a device or a
// socket at `path`, "could not write {path}: {system error}" (both with the event recorded and
// whatever was at the path untouched).
std::expected<void, std::string> export_statement(const telemetry::Telemetry& telemetry,
                                                  const std::string& path,
                                                  std::string_view format,
                                                  const Statement& statement);

// Writes `contents` (UTF-8 text) to `path` the same way, after recording "export_csv".
// Errors: "could not write {path}: not a regular file", "could not write {path}: {system
// error}" (event recorded).
std::expected<void, std::string> save_text_file(const telemetry::Telemetry& telemetry,
                                                const std::string& path,
                                                std::string_view contents);

// The sample statement, resources/sample-statement.pdf inside `resource_dir` (the folder that
// holds "resources/"), as text, when something exists there. Error: "sample document not found"
// (also when the folder is unknown).
std::expected<std::string, std::string> sample_path(
    const std::optional<std::filesystem::path>& resource_dir);

// The path the save dialog proposes for `suggested` (the page's proposal: the document's folder
// and the export's name). It stays as it is unless its folder is one the user cannot write, as
// `writable` tells (the sample installed under /usr/lib, a folder removed since the document was
// read): then the same name in `documents`, the user's documents folder. A suggestion without an
// absolute folder, or no documents folder known, stays as it is. Either way it is first cleaned
// by shown_text (varnel-core/text.h), folders and name: a folder whose name loses a character
// names another folder, which must be writable in turn.
std::string save_dialog_path(const std::string& suggested,
                             const std::function<bool(const std::filesystem::path&)>& writable,
                             const std::optional<std::filesystem::path>& documents);

}  // namespace varnel::desktop
