/*
 * Tests the export functions end to end on files in a temporary folder. Each format is written
 * from one reviewed statement and read back by an outside reader: the CSV byte for byte, the
 * workbook through openpyxl run by python3, the OFX file through xmllint with its DTD, the QBO
 * file through onsgmls, and both OFX files through ofxdump. Recorder drains the telemetry channel
 * after each step, so every test checks which usage events were counted, including those of failed
 * writes. The other tests cover refused formats and dates, failed writes, links, FIFOs and device
 * nodes, sample_path and save_dialog_path.
 */
#include "desktop/export.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <vector>

#include "telemetry/telemetry.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/ofx_readers.h"
#include "tests/support/run_command.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"
#include "varnel-core/ofx.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using varnel::testing::CommandResult;
using varnel::testing::entry_kind;
using varnel::testing::FileSizeLimit;
using varnel::testing::run_command;
using varnel::testing::read_file_bytes;
using varnel::testing::write_file_bytes;
using varnel::testing::TempFolder;

Transaction tx(std::string date, std::string description, std::int64_t cents,
               std::optional<std::int64_t> balance) {
  // Amounts and balances are in cents; e.g. 250000 is written as 2500.00 in the CSV.
  return Transaction{std::move(date), std::move(description), cents, balance, true};
}

// A reviewed statement as the UI sends it back: edited descriptions with characters that every
// format must escape, one row without a printed balance.
Statement reviewed_statement() {
  Statement statement;
  statement.doc_type = "statement";
  // The rows tie out: 100000 + 250000 - 4599 - 120000 = 225401, the closing balance, and the three
  // amounts sum to 125401; the middle row's unprinted balance would have been 345401.
  statement.transactions = {tx("2024-03-01", "PAYROLL \"ACME\", INC", 250000, 350000),
                            tx("2024-03-04", "AT&T <AUTOPAY>", -4599, std::nullopt),
                            tx("2024-03-05", "RENT MARCH", -120000, 225401)};
  statement.recon.opening_cents = 100000;
  statement.recon.closing_cents = 225401;
  statement.recon.sum_cents = 125401;
  statement.recon.ties_out = true;
  // Matches the two rows that print a balance; the middle row has none.
  statement.recon.balance_rows_checked = 2;
  statement.recon.balance_rows_ok = 2;
  return statement;
}

struct Recorder {
  telemetry::TelemetryChannel channel = telemetry::make_telemetry_channel("0123456789abcdef");

  // The names of the events tracked since the last call.
  std::vector<std::string> names() {
    std::vector<std::string> names;
    // try_receive takes only what is already queued, so each call returns the events since the
    // previous call and leaves the channel empty.
    while (auto message = channel.receiver.try_receive())
      names.push_back(std::get<telemetry::Event>(*message).e);
    return names;
  }
};

// Every cell value of the first sheet, row by row, as openpyxl reads it.
constexpr std::string_view kXlsxReader = R"(
import json, sys
import openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([[cell.value for cell in row] for row in sheet.iter_rows()]))
)";

TEST(ExportStatement, WritesEachFormatSoThatItsReaderLoadsIt) {
  const fs::path dtd = varnel::testing::libofx_dtd_dir();
  ASSERT_FALSE(dtd.empty()) << "libofx grammars not found: install libofx-dev";
  TempFolder folder;
  Recorder recorder;
  const Statement statement = reviewed_statement();
  // Read before and after the exports: if the UTC day turns meanwhile, each file holds one of the
  // two.
  const std::string before = export_server_time();

  for (std::string_view format : {"csv", "xlsx", "ofx", "qbo"}) {
    SCOPED_TRACE(format);
    const fs::path path = folder.path() / ("March statement." + std::string(format));
    auto exported = export_statement(recorder.channel.telemetry, path.string(), format, statement);
    ASSERT_TRUE(exported) << exported.error();
    // Exactly one event per successful export, named after its format.
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"export_" + std::string(format)});
  }

  // The description holding quotes and a comma is quoted with its quotes doubled, the missing
  // balance is an empty last field, and cents get two decimals, e.g. -4599 as -45.99.
  EXPECT_EQ(read_file_bytes(folder.path() / "March statement.csv"),
            "Date,Description,Amount,Balance\n"
            "2024-03-01,\"PAYROLL \"\"ACME\"\", INC\",2500.00,3500.00\n"
            "2024-03-04,AT&T <AUTOPAY>,-45.99,\n"
            "2024-03-05,RENT MARCH,-1200.00,2254.01\n");

  const fs::path script = folder.path() / "read_xlsx.py";
  write_file_bytes(script, kXlsxReader);
  // Debian's interpreter, where python3-openpyxl is installed; another python3 may come first.
  const CommandResult sheet = run_command("/usr/bin/python3 '" + script.string() + "' '" +
                                          (folder.path() / "March statement.xlsx").string() + "'");
  ASSERT_EQ(sheet.exit_code, 0) << sheet.output;
  const nlohmann::json rows = nlohmann::json::parse(sheet.output);
  ASSERT_GE(rows.size(), 4u) << sheet.output;
  EXPECT_EQ(rows[0][0], "Date");
  EXPECT_EQ(rows[1][1], "PAYROLL \"ACME\", INC");
  // openpyxl reads numeric cells back as numbers, 2500 as an integer, and the empty balance cell
  // as None, which json.dumps writes as null.
  EXPECT_EQ(rows[1][2], 2500);
  EXPECT_EQ(rows[2][1], "AT&T <AUTOPAY>");
  EXPECT_EQ(rows[2][2], -45.99);
  EXPECT_EQ(rows[2][3], nullptr);
  EXPECT_EQ(rows[3][3], 2254.01);

  const fs::path ofx = folder.path() / "March statement.ofx";
  const CommandResult lint = run_command("xmllint --noout --dtdvalid '" +
                                         (dtd / "ofx201.dtd").string() + "' '" + ofx.string() +
                                         "'");
  // The OFX file must validate against ofx201.dtd from libofx's grammars.
  EXPECT_EQ(lint.exit_code, 0) << lint.output;
  const fs::path qbo = folder.path() / "March statement.qbo";
  const fs::path qbo_body = folder.path() / "body.sgml";
  // onsgmls gets the SGML declaration, the ofx160 grammar and the part of the QBO file that
  // qbo_body returns; grammar_errors must find nothing in its output.
  write_file_bytes(qbo_body, varnel::testing::qbo_body(read_file_bytes(qbo)));
  const CommandResult grammar =
      run_command("onsgmls -s '" + (dtd / "opensp.dcl").string() + "' '" +
                  (dtd / "ofx160.dtd").string() + "' '" + qbo_body.string() + "'");
  EXPECT_EQ(varnel::testing::grammar_errors(grammar.output), "");

  const std::string after = export_server_time();
  for (const fs::path& path : {ofx, qbo}) {
    SCOPED_TRACE(path.filename().string());
    const CommandResult dump = run_command("ofxdump '" + path.string() + "'");
    EXPECT_EQ(dump.exit_code, 0) << dump.output;
    // Besides the exit code, the output is searched for error lines.
    EXPECT_EQ(dump.output.find("LibOFX ERROR"), std::string::npos) << dump.output;
    for (std::string_view line : {"Total money amount: 2500.00", "Total money amount: -45.99",
                                  "Name of payee or transaction description: AT&T <AUTOPAY>",
                                  "Ledger balance: 2254.01"}) {
      EXPECT_NE(dump.output.find(line), std::string::npos) << line << "\n" << dump.output;
    }
    // The server time is today's UTC date at noon, whatever the local time.
    const std::string text = read_file_bytes(path);
    EXPECT_TRUE(text.find("<DTSERVER>" + before) != std::string::npos ||
                text.find("<DTSERVER>" + after) != std::string::npos)
        << text;
  }
}

TEST(ExportStatement, ServerTimeIsTodayAtNoonInUtc) {
  const std::string today = today_iso_date();
  const std::string time = export_server_time();
  // Fourteen characters: eight date digits and "120000".
  ASSERT_EQ(time.size(), 14u) << time;
  // The day may turn between the two reads; then read again.
  if (time.substr(0, 8) != today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2)) {
    const std::string again = today_iso_date();
    EXPECT_EQ(time.substr(0, 8), again.substr(0, 4) + again.substr(5, 2) + again.substr(8, 2));
  }
  EXPECT_TRUE(time.ends_with("120000")) << time;
}

TEST(ExportStatement, RefusesWhatItCannotBuildWithoutEventOrFile) {
  TempFolder folder;
  Recorder recorder;
  Statement too_long = reviewed_statement();
  // 32768 characters, one more than a cell may hold, so only the workbook writer refuses it.
  too_long.transactions[0].description = std::string(32768, 'x');
  struct Case {
    std::string_view format;
    Statement statement;
    std::string_view want;
  };
  // The format is compared exactly: upper case, a leading space and an empty format are all
  // unknown.
  const Case cases[] = {
      {"CSV", reviewed_statement(), "unknown export format: CSV"},
      {" csv", reviewed_statement(), "unknown export format:  csv"},
      {"pdf", reviewed_statement(), "unknown export format: pdf"},
      {"", reviewed_statement(), "unknown export format: "},
      {"xlsx", too_long, "String exceeds Excel's limit of 32,767 characters."},
  };
  const fs::path path = folder.path() / "kept.out";
  write_file_bytes(path, "the previous export");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto exported = export_statement(recorder.channel.telemetry, path.string(), c.format,
                                     c.statement);
    ASSERT_FALSE(exported);
    EXPECT_EQ(exported.error(), c.want);
    EXPECT_EQ(recorder.names(), std::vector<std::string>{});
    // Refused before anything is built: no event, and the earlier file keeps its text.
    EXPECT_EQ(read_file_bytes(path), "the previous export");
  }
  // Only kept.out remains, so a refused export leaves no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(ExportStatement, FailedWriteKeepsThePreviousFileAndStillCounts) {
  TempFolder folder;
  Recorder recorder;
  const Statement statement = reviewed_statement();

  const fs::path missing = folder.path() / "no such folder" / "March.csv";
  // The missing parent folder fails the write after the event was already counted.
  auto exported = export_statement(recorder.channel.telemetry, missing.string(), "csv", statement);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(),
            "could not write " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"export_csv"});
  EXPECT_FALSE(fs::exists(missing.parent_path()));  // no folder is created

  const fs::path folder_target = folder.path() / "a folder.ofx";
  fs::create_directory(folder_target);
  exported = export_statement(recorder.channel.telemetry, folder_target.string(), "ofx", statement);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(),
            "could not write " + folder_target.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"export_ofx"});
  EXPECT_TRUE(fs::is_directory(folder_target));

  const fs::path old_file = folder.path() / "March.ofx";
  const std::string old_contents(4096, 'o');
  write_file_bytes(old_file, old_contents);
  {
    // The limit lies below the OFX file's size, so its write fails with "File too large" while the
    // 4096-byte old file keeps its bytes.
    const FileSizeLimit limit(512);  // the OFX file is a few kilobytes
    exported = export_statement(recorder.channel.telemetry, old_file.string(), "ofx", statement);
  }
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(),
            "could not write " + old_file.string() + ": File too large (os error 27)");
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"export_ofx"});
  EXPECT_EQ(read_file_bytes(old_file), old_contents);
  // Nothing is left behind but the old file and the folder target.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST(ExportStatement, ReplacesTheWholeFileAndAPlantedLink) {
  TempFolder folder;
  Recorder recorder;
  Statement statement = reviewed_statement();
  const fs::path path = folder.path() / "March.csv";
  write_file_bytes(path, std::string(10000, 'z'));  // longer than the export: no tail may remain
  ASSERT_TRUE(export_statement(recorder.channel.telemetry, path.string(), "csv", statement));
  // Down to one row: the second export is shorter than the first and must leave nothing of it.
  statement.transactions.resize(1);
  ASSERT_TRUE(export_statement(recorder.channel.telemetry, path.string(), "csv", statement));
  EXPECT_EQ(read_file_bytes(path),
            "Date,Description,Amount,Balance\n"
            "2024-03-01,\"PAYROLL \"\"ACME\"\", INC\",2500.00,3500.00\n");

  // A link planted where the user saves must not lead the export into another file.
  const fs::path elsewhere = folder.path() / "elsewhere.txt";
  write_file_bytes(elsewhere, "not yours");
  const fs::path link = folder.path() / "linked.csv";
  fs::create_symlink(elsewhere, link);
  ASSERT_TRUE(export_statement(recorder.channel.telemetry, link.string(), "csv", statement));
  // The link is replaced by a regular file holding the same export as March.csv, and the file it
  // pointed to keeps its text.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file_bytes(link), read_file_bytes(path));
  EXPECT_EQ(read_file_bytes(elsewhere), "not yours");
  // Three successful exports, three events; the test's own initial writes count nothing.
  EXPECT_EQ(recorder.names(), (std::vector<std::string>{"export_csv", "export_csv", "export_csv"}));
}

TEST(ExportStatement, ASaveAimedAtAFifoOrADeviceLeavesItAsItWas) {
  // Run as root with the system's /dev/null as the target, the old writer replaced the
  // machine's null device with a file and answered success. The FIFO and the device node here
  // are the test's own, in its scratch folder; the node has the null device's numbers.
  TempFolder folder;
  Recorder recorder;
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((folder.path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
      << "mknod needs root (tests run as root)";
  fs::create_directory(folder.path() / "folder");
  struct Case {
    std::string name;
    std::string kind;
    std::string error;  // after "could not write {path}: "
  };
  const Case cases[] = {
      {"fifo", "fifo", "not a regular file"},
      {"null", "device 1:3", "not a regular file"},
      {"folder", "folder", "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (folder.path() / c.name).string();
    const std::string want = "could not write " + path + ": " + c.error;
    // The FIFO and the device node give "not a regular file" and the folder the system's text, for
    // save_text_file and every format alike.
    auto saved = save_text_file(recorder.channel.telemetry, path, "Date,Description,Amount\n");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), want);
    for (std::string_view format : {"csv", "xlsx", "ofx", "qbo"}) {
      auto exported =
          export_statement(recorder.channel.telemetry, path, format, reviewed_statement());
      ASSERT_FALSE(exported) << format;
      EXPECT_EQ(exported.error(), want) << format;
    }
    // Counted all the same, as every failed write is.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"export_csv", "export_csv", "export_xlsx",
                                                          "export_ofx", "export_qbo"}));
    // entry_kind shows each target is still what it was: the FIFO, the device with its numbers,
    // the folder.
    EXPECT_EQ(entry_kind(folder.path() / c.name), c.kind);
  }
  // Only the three test entries remain: no temporary file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3);
}

TEST(ExportStatement, RefusesADateThatIsNotOneAndNamesItsRow) {
  TempFolder folder;
  Recorder recorder;
  const fs::path path = folder.path() / "March.csv";
  write_file_bytes(path, "the previous export");
  struct Case {
    std::string date;
    std::string shown;  // as the error quotes it
  };
  // Cases: days past the month's end (2024-02-30, and 2023-02-29 in a year that is not leap),
  // month 13, another order, unpadded fields, a leading space, a formula, and a date followed by a
  // line feed and a whole CSV row.
  const Case cases[] = {
      {"2024-03-02\n2024-03-03,=HYPERLINK(\"http://x.example/\"),1.00",
       R"("2024-03-02\n2024-03-03,=HYPERLINK(\"http://x.example/\"),1.00")"},
      {"2024-02-30", R"("2024-02-30")"},
      {"2023-02-29", R"("2023-02-29")"},
      {"2024-13-01", R"("2024-13-01")"},
      {"03/02/2024", R"("03/02/2024")"},
      {"2024-3-2", R"("2024-3-2")"},
      {" 2024-03-02", R"(" 2024-03-02")"},
      {"=1+1", R"("=1+1")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    Statement statement = reviewed_statement();
    // Index 1 is the second transaction, so the error names row 2, counting from 1.
    statement.transactions[1].date = c.date;
    for (std::string_view format : {"csv", "xlsx", "ofx", "qbo"}) {
      auto exported =
          export_statement(recorder.channel.telemetry, path.string(), format, statement);
      ASSERT_FALSE(exported) << format;
      EXPECT_EQ(exported.error(),
                "row 2: the date " + c.shown + " is not a calendar date written YYYY-MM-DD")
          << format;
    }
    EXPECT_EQ(recorder.names(), std::vector<std::string>{});  // nothing built, nothing counted
    EXPECT_EQ(read_file_bytes(path), "the previous export");
  }
  // An unknown format is still named first.
  Statement statement = reviewed_statement();
  statement.transactions[0].date = "soon";
  // The format is checked before any date, so "soon" in the first row is never reported.
  EXPECT_EQ(export_statement(recorder.channel.telemetry, path.string(), "pdf", statement).error(),
            "unknown export format: pdf");

  // Real days, the empty date of an invoice that printed none, and a year the document did not
  // print (0000) are written.
  statement.transactions[0].date = "2024-02-29";
  statement.transactions[1].date = "";
  statement.transactions[2].date = "0000-03-05";
  ASSERT_TRUE(export_statement(recorder.channel.telemetry, path.string(), "csv", statement));
  // 2024 is a leap year, so 02-29 passes, and the empty date leaves the row's first field empty.
  EXPECT_EQ(read_file_bytes(path),
            "Date,Description,Amount,Balance\n"
            "2024-02-29,\"PAYROLL \"\"ACME\"\", INC\",2500.00,3500.00\n"
            ",AT&T <AUTOPAY>,-45.99,\n"
            "0000-03-05,RENT MARCH,-1200.00,2254.01\n");
}

TEST(ExportStatement, DescriptionsASpreadsheetWouldEvaluateStayText) {
  TempFolder folder;
  Recorder recorder;
  Statement statement = reviewed_statement();
  statement.transactions[0].description = "=HYPERLINK(\"http://x.example/\",\"CLICK\")";
  statement.transactions[1].description = "+SUM(1+1)*cmd|' /C calc'!A0";
  const fs::path csv = folder.path() / "March.csv";
  ASSERT_TRUE(export_statement(recorder.channel.telemetry, csv.string(), "csv", statement));
  // The CSV writer puts an apostrophe before a description beginning with = or +, then quotes the
  // field as usual when it holds quotes or commas; the second description has neither and stays
  // unquoted.
  EXPECT_EQ(read_file_bytes(csv),
            "Date,Description,Amount,Balance\n"
            "2024-03-01,\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"CLICK\"\")\",2500.00,3500.00\n"
            "2024-03-04,'+SUM(1+1)*cmd|' /C calc'!A0,-45.99,\n"
            "2024-03-05,RENT MARCH,-1200.00,2254.01\n");

  // The workbook writer types its cells itself: a description is a text cell whatever it
  // starts with, never a formula, so it is written unchanged.
  const fs::path xlsx = folder.path() / "March.xlsx";
  ASSERT_TRUE(export_statement(recorder.channel.telemetry, xlsx.string(), "xlsx", statement));
  const fs::path script = folder.path() / "read_types.py";
  write_file_bytes(script, R"(
import json, sys
import openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([[sheet.cell(row, 2).value, sheet.cell(row, 2).data_type] for row in (2, 3)]))
)");
  const CommandResult types =
      run_command("/usr/bin/python3 '" + script.string() + "' '" + xlsx.string() + "'");
  ASSERT_EQ(types.exit_code, 0) << types.output;
  // data_type "s" is openpyxl's string type: both descriptions are stored as text cells, not
  // formulas.
  EXPECT_EQ(nlohmann::json::parse(types.output),
            nlohmann::json::parse(R"json([["=HYPERLINK(\"http://x.example/\",\"CLICK\")", "s"],
                                          ["+SUM(1+1)*cmd|' /C calc'!A0", "s"]])json"));
}

TEST(SaveTextFile, WritesTheTextAndCountsItAsCsvExport) {
  TempFolder folder;
  Recorder recorder;
  struct Case {
    std::string name;
    std::string contents;
  };
  // An empty text still creates an empty file, and CR LF line ends and non-ASCII letters are kept
  // byte for byte.
  const Case cases[] = {{"empty.txt", ""}, {"notes.txt", "Überweisung\r\nline two\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder.path() / c.name;
    auto saved = save_text_file(recorder.channel.telemetry, path.string(), c.contents);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(read_file_bytes(path), c.contents);
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"export_csv"});
  }
  const fs::path missing = folder.path() / "gone" / "notes.txt";
  auto saved = save_text_file(recorder.channel.telemetry, missing.string(), "text");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "could not write " + missing.string() + ": No such file or directory (os error 2)");
  // The failed write is counted like a successful one.
  EXPECT_EQ(recorder.names(), std::vector<std::string>{"export_csv"});
}

// The answer as one text: the path, or "error: " and the error.
std::string answer(const std::expected<std::string, std::string>& result) {
  return result ? *result : "error: " + result.error();
}

TEST(SamplePath, AnswersThePathOnlyWhenSomethingIsThere) {
  TempFolder folder;
  const fs::path resources = folder.path() / "resources";
  const fs::path sample = resources / "sample-statement.pdf";
  fs::create_directories(resources);

  // A resources folder without the file and no resource folder at all give the same error.
  EXPECT_EQ(answer(sample_path(folder.path())), "error: sample document not found");
  EXPECT_EQ(answer(sample_path(std::nullopt)), "error: sample document not found");
  write_file_bytes(sample, "%PDF-1.4");
  EXPECT_EQ(answer(sample_path(folder.path())), sample.string());
  fs::remove(sample);
  fs::create_directory(sample);  // anything whose metadata reads counts
  EXPECT_EQ(answer(sample_path(folder.path())), sample.string());
  fs::remove(sample);
  fs::create_symlink(folder.path() / "nowhere.pdf", sample);  // a dangling link does not
  // exists follows links, so a link to nothing counts as nothing there.
  EXPECT_EQ(answer(sample_path(folder.path())), "error: sample document not found");
}

TEST(SaveDialogPath, ProposesTheDocumentsFolderForAFolderTheUserCannotWrite) {
  // only(folder) answers writable for exactly that folder, so every other parent counts as one the
  // user cannot write.
  const auto only = [](std::string folder) {
    return [folder](const fs::path& path) { return path == folder; };
  };
  const std::optional<fs::path> documents = fs::path("/home/u/Documents");
  struct Case {
    std::string suggested;
    std::string writable;
    std::optional<fs::path> documents;
    std::string want;
  };
  // The first case keeps its writable folder; system and vanished folders move the name into
  // documents unless no documents folder is known; a relative name or an empty text has no
  // absolute folder and stays as it is.
  const Case cases[] = {
      {"/home/u/in/march.csv", "/home/u/in", documents, "/home/u/in/march.csv"},
      // The sample installed with the program: its folder belongs to the system.
      {"/usr/lib/varnel/resources/sample-statement.csv", "/home/u/in", documents,
       "/home/u/Documents/sample-statement.csv"},
      {"/gone/twice-account-1 (2).xlsx", "/home/u/in", documents,
       "/home/u/Documents/twice-account-1 (2).xlsx"},
      {"/usr/lib/varnel/sample.csv", "/home/u/in", std::nullopt, "/usr/lib/varnel/sample.csv"},
      {"march.csv", "/home/u/in", documents, "march.csv"},  // no folder: the dialog's own
      {"", "/home/u/in", documents, ""},
      // No control, direction or zero-width character reaches the dialog, in the name or in a
      // folder; a folder that loses one is not the document's folder any more.
      {"/home/u/in/Mar\nch\x1b\xE2\x80\x8B.csv", "/home/u/in", documents, "/home/u/in/Mar ch.csv"},
      {"/home/u/in\x1b\xE2\x80\xAE/march.csv", "/home/u/in", documents, "/home/u/in/march.csv"},
      {"/home/u/x\xC2\x85/march\x07.csv", "/home/u/x\xC2\x85", documents,
       "/home/u/Documents/march.csv"},
      {"/home/u/x\xE2\x80\x8B/\xE2\x80\xAE.csv", "/home/u/in", std::nullopt, "/home/u/x/.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    // The suggestion is cleaned before writable sees its folder, so the predicate compares the
    // cleaned parent, not the one passed in.
    EXPECT_EQ(save_dialog_path(c.suggested, only(c.writable), c.documents), c.want);
  }
}

}  // namespace
}  // namespace varnel::desktop
