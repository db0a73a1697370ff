#include "varnel-mcp/extract_statement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>
#include <random>

#include "varnel-core/csv.h"
#include "varnel-core/statement_json.h"
#include "tests/support/temp_folder.h"

namespace varnel::mcp {
namespace {

namespace fs = std::filesystem;

using varnel::testing::TempFolder;

// Reads the file's bytes with no newline translation; a path that cannot be opened yields an empty
// string rather than an error.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed at the end of this statement and the file
// is complete before the next line runs; empty `bytes` leaves a file of size 0.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sorting makes comparisons independent of directory order; entries in subfolders show up as
// "sub/name", and links are listed by their own name even when dangling.
std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Derives a statement that ties out: sum of amounts, opening 100000, closing = opening + sum. For
// kCheque: 25000 - 1250 - 80000 = -56250, so closing is 43750, matching the last row's balance.
Statement statement_of(std::vector<Transaction> transactions) {
  Statement statement;
  statement.transactions = std::move(transactions);
  for (const auto& t : statement.transactions) statement.recon.sum_cents += t.amount_cents;
  statement.recon.opening_cents = 100000;
  statement.recon.closing_cents = 100000 + statement.recon.sum_cents;
  statement.recon.ties_out = true;
  statement.doc_type = "statement";
  return statement;
}

// Three rows with balances and a description holding double quotes; used wherever a multi-row
// account is needed.
const Statement kCheque = statement_of({
    {"2024-03-01", "Opening deposit, branch", 25000, 125000, true},
    {"2024-03-04", "Card \"Corner Shop\"", -1250, 123750, true},
    {"2024-03-09", "Rent", -80000, 43750, false},
});
// A single row with no balance, so its CSV has an empty last field.
const Statement kSavings = statement_of({{"2024-03-31", "Interest", 312, std::nullopt, true}});

// An ExtractResult as the extraction builds it.
nlohmann::json extract_result(const std::vector<Account>& accounts, const std::string& source,
                              const fs::path& document) {
  // Goes through accounts_to_json so each account carries whatever fields the real serializer
  // gives it, including the "csv" text that later tests edit or remove.
  nlohmann::json list = nlohmann::json::array();
  for (auto& account : accounts_to_json(accounts)) list.push_back(std::move(account));
  return {{"id", 1}, {"source", source}, {"path", document.string()}, {"accounts", list},
          {"pages", nlohmann::json::array()}};
}

struct Log {
  int discoveries = 0;
  std::vector<fs::path> extracted;
  // Two entries per extraction call, engine slot first, then the PP-OCR slot.
  std::vector<const void*> slots;  // addresses of the engine and PP-OCR slots, per call
};

// Member order matters: `document` is initialised from `folder`, which is declared first.
struct Fixture {
  TempFolder folder;
  fs::path document = folder.path() / "march.pdf";
  Log log;
  std::expected<nlohmann::json, std::string> result = nlohmann::json();
  ToolServices services;
  ToolContext context;

  // The document must be non-empty, or the argument check would answer "the file is empty" before
  // any extraction.
  Fixture() {
    write_file(document, "%PDF-1.7 not really");
    // The model string is checked again in extract_file, proving the tool forwards the
    // configuration it discovered.
    services.discover_engine_config = [this] {
      ++log.discoveries;
      extract::EngineConfig config;
      config.model = "/models/m.gguf";
      return config;
    };
    // Returns a copy of `result` as it is at call time, so tests may change `result` between runs.
    services.extract_file = [this](std::uint64_t job_id, const fs::path& path,
                                   const extract::EngineConfig& config, extract::EngineSlot& engine,
                                   ppocr::PpOcrSlot& ppocr) {
      EXPECT_EQ(job_id, 1u);
      EXPECT_EQ(config.model, "/models/m.gguf");  // the discovered record is handed on
      log.extracted.push_back(path);
      log.slots.push_back(&engine);
      log.slots.push_back(&ppocr);
      return result;
    };
    // A fixed day lets the OFX/QBO test look for a known timestamp in the written file.
    services.today_iso_date = [] { return std::string("2026-01-02"); };
  }
  // The `source` string is what the reply shows in parentheses after the document path.
  void answer(std::vector<Account> accounts, const std::string& source = "text") {
    result = extract_result(accounts, source, document);
  }
  // Every run uses the same `context`, so configuration and slots carry over between calls within
  // one test.
  ToolOutput run(nlohmann::json arguments) {
    return run_extract_statement(arguments, context, services);
  }
  nlohmann::json path_arguments() const { return {{"path", document.string()}}; }
};

// Every case must fail with exactly its message and leave no trace: no discovery, no extraction,
// no stored configuration, no new file.
TEST(ExtractStatement, ArgumentChecksFailBeforeAnythingRuns) {
  Fixture f;
  const std::string folder = f.folder.path().string();
  const std::string missing = (f.folder.path() / "nope.pdf").string();
  // The link's target is never created, so the link exists but its metadata cannot be read.
  fs::create_symlink(f.folder.path() / "gone.pdf", f.folder.path() / "dangling.pdf");
  const std::string empty = (f.folder.path() / "empty.pdf").string();
  write_file(empty, "");
  const std::string pipe = (f.folder.path() / "pipe.pdf").string();
  // A FIFO is neither a folder nor a regular file and must be refused as "not a file" without
  // being opened.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    nlohmann::json arguments;
    std::string want;
  };
  // A non-object argument value or a non-string "path" gives the same message as a missing path.
  // Format names are case-sensitive, so "CSV" is refused, and an empty format is refused too.
  const Case cases[] = {
      {nullptr, "missing required argument: path"},
      {nlohmann::json::array({f.document.string()}), "missing required argument: path"},
      {f.document.string(), "missing required argument: path"},
      {nlohmann::json::object(), "missing required argument: path"},
      {{{"path", 5}}, "missing required argument: path"},
      {{{"path", folder}}, "not a file: " + folder},
      {{{"path", folder + "/"}}, "not a file: " + folder + "/"},
      {{{"path", f.document.string() + "/"}}, "not a file: " + f.document.string() + "/"},
      {{{"path", "/"}}, "not a file: /"},
      {{{"path", ""}}, "not a file: "},
      {{{"path", pipe}}, "not a file: " + pipe},
      {{{"path", empty}}, "the file is empty"},
      {{{"path", missing}}, "file not found: " + missing},
      {{{"path", (f.folder.path() / "dangling.pdf").string()}},
       "file not found: " + (f.folder.path() / "dangling.pdf").string()},
      {{{"path", f.document.string() + std::string(1, '\0') + "x"}},
       "file not found: " + f.document.string() + std::string(1, '\0') + "x"},
      {{{"path", f.document.string()}, {"format", "CSV"}},
       "unknown format: CSV (use csv, xlsx, ofx, or qbo)"},
      {{{"path", f.document.string()}, {"format", ""}},
       "unknown format:  (use csv, xlsx, ofx, or qbo)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    const ToolOutput output = f.run(c.arguments);
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(output.text, c.want);
  }
  // Checked after all cases, so none of them reached discovery or extraction.
  EXPECT_EQ(f.log.discoveries, 0);
  EXPECT_TRUE(f.log.extracted.empty());
  EXPECT_FALSE(f.context.config);
  EXPECT_EQ(folder_listing(f.folder.path()),
            (std::vector<std::string>{"dangling.pdf", "empty.pdf", "march.pdf", "pipe.pdf"}));
}

// One account: the label does not change the file name, which is the document's with ".csv".
TEST(ExtractStatement, OneAccountWritesCsvBesideTheDocument) {
  Fixture f;
  // -450 cents with balance 99550 becomes "-4.50" and "995.50" in the CSV.
  f.answer({{std::string("1234-5678"), statement_of({{"2024-03-02", "Coffee", -450, 99550, true}})}});
  // A non-string "format" (7) is ignored and the default csv is used, unlike an unknown string,
  // which is refused.
  const ToolOutput output = f.run({{"path", f.document.string()}, {"format", 7}});
  ASSERT_FALSE(output.is_error) << output.text;
  const fs::path written = f.folder.path() / "march.csv";
  const std::string csv = "Date,Description,Amount,Balance\n2024-03-02,Coffee,-4.50,995.50\n";
  // Reply shape: a heading line, a blank line, then per account its summary line followed directly
  // by its CSV.
  EXPECT_EQ(output.text, "Read 1 account from " + f.document.string() + " (text).\n\n"
                         "Account 1234-5678: 1 transaction, written to " + written.string() + "\n" +
                         csv);
  EXPECT_EQ(read_file(written), csv);
  EXPECT_EQ(f.log.extracted, std::vector<fs::path>{f.document});
}

// Only accounts after the first take the label in their file name; the first always takes the base
// name.
TEST(ExtractStatement, LaterAccountsGetTheFilteredLabelInTheSameFolder) {
  Fixture f;
  // A missing label gives "()" in the name and a bare "Account:" line. "../../etc/passwd" loses
  // its separators and stays in the folder. The backslash in "\\x" becomes "_", which collides
  // with "_x".
  f.answer({{std::string("12/34"), kCheque},
            {std::nullopt, kSavings},
            {std::string("../../etc/passwd"), kSavings},
            {std::string("Konto \xC3\x84 7"), kSavings},
            {std::string("\\x"), kCheque},
            {std::string("_x"), kSavings}},  // filters to the same name as "\x": numbered
           "mixed");
  const ToolOutput output = f.run(f.path_arguments());
  ASSERT_FALSE(output.is_error) << output.text;
  // Sorted listing: "march (_x) (2).csv" comes before "march (_x).csv" because a blank sorts
  // before a dot.
  EXPECT_EQ(folder_listing(f.folder.path()),
            (std::vector<std::string>{"march ().csv",
                                      "march (Konto \xC3\x84 7).csv", "march (______etc_passwd).csv",
                                      "march (_x) (2).csv", "march (_x).csv", "march.csv",
                                      "march.pdf"}));
  // The reply joins folder and name with "/", so the expected prefix ends with one.
  const std::string dir = f.folder.path().string() + "/";
  EXPECT_NE(output.text.find("Read 6 accounts from " + f.document.string() + " (mixed).\n\n"
                             "Account 12/34: 3 transactions, written to " + dir + "march.csv\n"),
            std::string::npos);
  EXPECT_NE(output.text.find("\n\nAccount: 1 transaction, written to " + dir + "march ().csv\n"),
            std::string::npos);
  EXPECT_NE(output.text.find("\n\nAccount ../../etc/passwd: 1 transaction, written to " + dir +
                             "march (______etc_passwd).csv\n"),
            std::string::npos);
  EXPECT_NE(output.text.find("\n\nAccount \\x: 3 transactions, written to " + dir + "march (_x).csv\n"),
            std::string::npos);
  EXPECT_NE(output.text.find("\n\nAccount _x: 1 transaction, written to " + dir +
                             "march (_x) (2).csv (march (_x).csv was already written for an "
                             "earlier account)\n"),
            std::string::npos);
  // The unnumbered "_x" file holds the cheque rows of the "\\x" account, which came first; the
  // later "_x" account got the " (2)" name.
  EXPECT_EQ(read_file(f.folder.path() / "march (_x).csv"), write_csv(kCheque.transactions));
  EXPECT_EQ(read_file(f.folder.path() / "march (_x) (2).csv"), write_csv(kSavings.transactions));
  EXPECT_EQ(read_file(f.folder.path() / "march.csv"), write_csv(kCheque.transactions));
}

TEST(ExtractStatement, EveryPeriodOfOneAccountKeepsItsOwnFile) {
  // Three statement periods of one account: the same label three times.
  const Statement january = statement_of({{"2024-01-15", "January", -100, std::nullopt, true}});
  const Statement february = statement_of({{"2024-02-15", "February", -200, std::nullopt, true}});
  const Statement march = statement_of({{"2024-03-15", "March", -300, std::nullopt, true}});
  Fixture f;
  f.answer({{std::string("55556666"), january},
            {std::string("55556666"), february},
            {std::string("55556666"), march}});
  // A file left by an earlier call under the next free number is not in the way: only names of
  // this call count.
  write_file(f.folder.path() / "march (55556666) (2).csv", "from yesterday");
  // The stale "(2)" file is replaced by the third period, not skipped.
  const ToolOutput output = f.run(f.path_arguments());
  ASSERT_FALSE(output.is_error) << output.text;
  const fs::path dir = f.folder.path();
  // First period takes the base name, the second the labelled name, and the third the labelled
  // name plus " (2)".
  EXPECT_EQ(read_file(dir / "march.csv"), write_csv(january.transactions));
  EXPECT_EQ(read_file(dir / "march (55556666).csv"), write_csv(february.transactions));
  EXPECT_EQ(read_file(dir / "march (55556666) (2).csv"), write_csv(march.transactions));
  // Only the renamed third file's line carries the note naming the file it would have replaced.
  EXPECT_EQ(output.text,
            "Read 3 accounts from " + f.document.string() + " (text).\n\n"
            "Account 55556666: 1 transaction, written to " + (dir / "march.csv").string() + "\n" +
            write_csv(january.transactions) + "\n\n"
            "Account 55556666: 1 transaction, written to " +
            (dir / "march (55556666).csv").string() + "\n" + write_csv(february.transactions) +
            "\n\nAccount 55556666: 1 transaction, written to " +
            (dir / "march (55556666) (2).csv").string() +
            " (march (55556666).csv was already written for an earlier account)\n" +
            write_csv(march.transactions));
  // An output path that already carries a number is counted on from its own name.
  const ToolOutput numbered =
      f.run({{"path", f.document.string()}, {"output_path", (dir / "x (2).csv").string()}});
  // The second call reuses the context, yet numbering restarts, because only names of the current
  // call are remembered.
  ASSERT_FALSE(numbered.is_error) << numbered.text;
  EXPECT_EQ(read_file(dir / "x (2).csv"), write_csv(january.transactions));
  EXPECT_EQ(read_file(dir / "x (2) (55556666).csv"), write_csv(february.transactions));
  EXPECT_EQ(read_file(dir / "x (2) (55556666) (2).csv"), write_csv(march.transactions));
}

// Both names the tool will write are links to the same victim file; writing through either would
// change it.
TEST(ExtractStatement, APlantedLinkIsReplacedNotWrittenThrough) {
  Fixture f;
  f.answer({{std::string("1"), kCheque}, {std::string("2"), kSavings}});
  const fs::path dir = f.folder.path();
  write_file(dir / "bashrc", "export PATH=/usr/bin\n");
  fs::create_symlink(dir / "bashrc", dir / "march.csv");
  fs::create_symlink(dir / "bashrc", dir / "march (2).csv");
  const ToolOutput output = f.run(f.path_arguments());
  ASSERT_FALSE(output.is_error) << output.text;
  // The link target keeps its original bytes, so both links were replaced by new files rather than
  // followed.
  EXPECT_EQ(read_file(dir / "bashrc"), "export PATH=/usr/bin\n");
  for (const char* name : {"march.csv", "march (2).csv"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(dir / name));
    EXPECT_TRUE(fs::is_regular_file(dir / name));
  }
  EXPECT_EQ(read_file(dir / "march.csv"), write_csv(kCheque.transactions));
  EXPECT_EQ(read_file(dir / "march (2).csv"), write_csv(kSavings.transactions));
}

// kCheque's CSV is longer than 64 bytes, while the old file (51 bytes) was written before the
// limit was set.
TEST(ExtractStatement, AnOverwriteThatFailsLeavesTheOldFile) {
  // A full disk, as the process's file-size limit: writes past 64 bytes fail with EFBIG.
  Fixture f;
  f.answer({{std::string("1"), kCheque}});
  const fs::path out = f.folder.path() / "march.csv";
  write_file(out, "Date,Description,Amount\n2024-02-01,Last month,1.00\n");
  // The saved limit is restored immediately after the run, so the checks and the rest of the test
  // run without the limit.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it makes
  // the write fail with EFBIG instead.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ToolOutput output = f.run(f.path_arguments());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(output.is_error);
  // The error text is the system message followed by the errno value in parentheses.
  EXPECT_EQ(output.text, "could not write " + out.string() + ": File too large (os error 27)");
  EXPECT_EQ(read_file(out), "Date,Description,Amount\n2024-02-01,Last month,1.00\n");
  // No temporary file is left beside the old one after the failed replace.
  EXPECT_EQ(folder_listing(f.folder.path()), (std::vector<std::string>{"march.csv", "march.pdf"}));
}

TEST(ExtractStatement, AnOutputPathNamingAFifoOrADeviceIsAnErrorAndStaysAsItWas) {
  // The FIFO and the device node (the null device's numbers) are the test's own: never aim a
  // write at the system's /dev, which a replacing write turned into a file.
  Fixture f;
  f.answer({{std::string("1"), kCheque}});
  const fs::path fifo = f.folder.path() / "fifo.csv";
  const fs::path device = f.folder.path() / "null.csv";
  // Both nodes live in the test's temporary folder, so nothing outside it is touched.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
      << "mknod needs root (tests run as root)";
  // Each special file is refused with "not a regular file" before any write, so it keeps its kind.
  for (const fs::path& target : {fifo, device}) {
    SCOPED_TRACE(target.filename().string());
    const ToolOutput output =
        f.run({{"path", f.document.string()}, {"output_path", target.string()}});
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(output.text, "could not write " + target.string() + ": not a regular file");
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_EQ(folder_listing(f.folder.path()),
            (std::vector<std::string>{"fifo.csv", "march.pdf", "null.csv"}));
}

// The caller's output path is taken as given, and the later account's name splits it by stem and
// extension: the last dot splits, a name without a dot or with only a leading dot has no
// extension.
TEST(ExtractStatement, OutputPathIsUsedVerbatimAndLaterNamesFollowIt) {
  Fixture f;
  f.answer({{std::string("A"), kCheque}, {std::string("B"), kSavings}});
  const fs::path out = f.folder.path() / "out";
  fs::create_directory(out);
  struct Case {
    nlohmann::json output_path;
    std::vector<std::string> files;  // in the folder "out", or beside the document
  };
  const Case cases[] = {
      {(out / "result.txt").string(), {"result (B).txt", "result.txt"}},
      {(out / "result").string(), {"result", "result (B)"}},
      {(out / ".hidden").string(), {".hidden", ".hidden (B)"}},
      {(out / "archive.tar.gz").string(), {"archive.tar (B).gz", "archive.tar.gz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output_path.dump());
    // The folder is recreated per case so each listing holds only that case's two files.
    fs::remove_all(out);
    fs::create_directory(out);
    const ToolOutput output = f.run({{"path", f.document.string()}, {"output_path", c.output_path}});
    ASSERT_FALSE(output.is_error) << output.text;
    EXPECT_EQ(folder_listing(out), c.files);
  }
  // Not a text: ignored, the default beside the document is used.
  const ToolOutput output = f.run({{"path", f.document.string()}, {"output_path", 12}});
  ASSERT_FALSE(output.is_error) << output.text;
  // With the ignored output path the default rules apply: base name beside the document, then the
  // labelled name.
  EXPECT_TRUE(fs::exists(f.folder.path() / "march.csv"));
  EXPECT_TRUE(fs::exists(f.folder.path() / "march (B).csv"));
}

// default_output_path replaces only the last extension, appends one when there is none
// (".statement" counts as having none), treats a trailing dot as an empty extension to replace,
// and keeps a relative path relative.
TEST(ExtractStatement, DefaultAndLaterPathRules) {
  struct Case {
    fs::path document;
    std::string format;
    fs::path want;
  };
  const Case cases[] = {
      {"/d/march.pdf", "xlsx", "/d/march.xlsx"},
      {"/d/archive.tar.pdf", "csv", "/d/archive.tar.csv"},
      {"/d/.statement", "xlsx", "/d/.statement.xlsx"},
      {"/d/scan", "ofx", "/d/scan.ofx"},
      {"/d/scan.", "qbo", "/d/scan.qbo"},
      {"relative.png", "csv", "relative.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(default_output_path(c.document, c.format), c.want);
  }
  // The label filter keeps letters, digits and "-", and turns each other character into "_".
  EXPECT_EQ(later_account_path("/d/march.csv", "1234-5678"), "/d/march (1234-5678).csv");
  EXPECT_EQ(later_account_path("/d/march.csv", "12/34"), "/d/march (12_34).csv");
  EXPECT_EQ(later_account_path("/d/march.csv", ""), "/d/march ().csv");
  // ".", ":" and the lone 0xFF byte each become one "_".
  EXPECT_EQ(later_account_path("/d/march.csv", "a.b:c\xFF"), "/d/march (a_b_c_).csv");
  // Five bytes become three underscores: the three-byte sequence counts as one character, and tab
  // and line feed as one each.
  EXPECT_EQ(later_account_path("/d/march.csv", "\xE2\x80\xA8\t\n"), "/d/march (___).csv");
  // A base with an empty file name gets " (x)" appended after the trailing separator.
  EXPECT_EQ(later_account_path("/d/out/", "x"), "/d/out/ (x)");
}

// Each format gets a fresh fixture, so the files of one run do not affect the other.
TEST(ExtractStatement, OfxAndQboCarryTodaysServerTime) {
  for (const std::string format : {"ofx", "qbo"}) {
    SCOPED_TRACE(format);
    Fixture f;
    f.answer({{std::string("1"), kCheque}});
    const ToolOutput output = f.run({{"path", f.document.string()}, {"format", format}});
    ASSERT_FALSE(output.is_error) << output.text;
    const std::string file = read_file(f.folder.path() / ("march." + format));
    // The stub's day as digits followed by 120000 must appear, so the file's time comes from
    // today_iso_date, not the clock.
    EXPECT_NE(file.find("20260102120000"), std::string::npos);
    EXPECT_NE(file.find("<STMTTRN>"), std::string::npos);
    // The reply shows CSV whatever the format.
    EXPECT_NE(output.text.find(write_csv(kCheque.transactions)), std::string::npos);
  }
}

// Only the two-byte zip signature that XLSX files start with is checked, not the workbook's
// content.
TEST(ExtractStatement, XlsxIsAWorkbook) {
  Fixture f;
  f.answer({{std::string("1"), kCheque}});
  const ToolOutput output = f.run({{"path", f.document.string()}, {"format", "xlsx"}});
  ASSERT_FALSE(output.is_error) << output.text;
  // substr(0, 2) on a missing file gives an empty string, so the check also fails when no file was
  // written.
  EXPECT_EQ(read_file(f.folder.path() / "march.xlsx").substr(0, 2), "PK");
}

// Each case names what must remain on disk, showing that accounts are written one by one and a
// failure stops the call without removing files already written.
TEST(ExtractStatement, FailuresAfterTheChecksAndWhatTheyLeaveOnDisk) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> arrange;
    std::function<std::string(Fixture&)> want;
    std::vector<std::string> files;
  };
  // An integer where the transaction list belongs, so decoding fails with a type error.
  const auto bad_statement = nlohmann::json{{"transactions", 5}};
  // An extraction error string is passed through unchanged. A non-object result, no accounts, or a
  // non-array "accounts" all give the same no-transactions message. Decode failures keep the
  // decoder's text after "unexpected statement shape: ".
  const std::vector<Case> cases = {
      {"extraction error unchanged", [](Fixture& f) { f.result = std::unexpected("MODEL_REQUIRED"); },
       [](Fixture&) { return "MODEL_REQUIRED"; }, {"march.pdf"}},
      {"result not an object", [](Fixture& f) { f.result = nlohmann::json::array(); },
       [](Fixture&) { return "no transactions were found in this document"; }, {"march.pdf"}},
      {"empty accounts", [](Fixture& f) { f.answer({}); },
       [](Fixture&) { return "no transactions were found in this document"; }, {"march.pdf"}},
      {"accounts not an array",
       [](Fixture& f) { f.result = nlohmann::json{{"accounts", {{"a", 1}}}}; },
       [](Fixture&) { return "no transactions were found in this document"; }, {"march.pdf"}},
      {"first statement does not decode",
       [&](Fixture& f) {
         // Editing after answer() keeps the other fields of the account (label, csv) as the real
         // serializer wrote them.
         f.answer({{std::string("1"), kCheque}});
         (*f.result)["accounts"][0]["statement"] = bad_statement;
       },
       [](Fixture&) { return "unexpected statement shape: invalid type: integer `5`, expected a sequence"; },
       {"march.pdf"}},
      {"second statement missing",
       [&](Fixture& f) {
         // Two accounts labelled "1" and "2": the first is written as "march.csv" before the
         // second fails to decode, so that file stays.
         f.answer({{std::string("1"), kCheque}, {std::string("2"), kCheque}});
         (*f.result)["accounts"][1].erase("statement");
       },
       [](Fixture&) { return "unexpected statement shape: invalid type: null, expected struct Statement"; },
       {"march.csv", "march.pdf"}},
      {"second file cannot be written",
       [](Fixture& f) {
         // The second account's name is "march (2).csv"; a folder there makes its write fail with
         // EISDIR.
         f.answer({{std::string("1"), kCheque}, {std::string("2"), kCheque}});
         fs::create_directory(f.folder.path() / "march (2).csv");
       },
       [](Fixture& f) {
         return "could not write " + (f.folder.path() / "march (2).csv").string() +
                ": Is a directory (os error 21)";
       },
       {"march (2).csv", "march.csv", "march.pdf"}},
  };
  // A fresh fixture per case, so files from one case cannot appear in another's listing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    const ToolOutput output = f.run(f.path_arguments());
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(output.text, c.want(f));
    EXPECT_EQ(folder_listing(f.folder.path()), c.files);
  }
}

TEST(ExtractStatement, TheDocumentItselfIsNeverOverwritten) {
  {  // named as the output path
    Fixture f;
    f.answer({{std::string("1"), kCheque}});
    const ToolOutput output =
        f.run({{"path", f.document.string()}, {"output_path", f.document.string()}});
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(output.text, "could not write " + f.document.string() + ": it is the document being read");
    EXPECT_EQ(read_file(f.document), "%PDF-1.7 not really");
  }
  {  // reached by a later account's name
    Fixture f;
    // With output path "x.pdf", the second account (label "2") gets "x (2).pdf", which is the
    // renamed document; the check applies to later names too.
    const fs::path document = f.folder.path() / "x (2).pdf";
    fs::rename(f.document, document);
    // f.document is updated before answer(), so the result's "path" names the renamed document.
    f.document = document;
    f.answer({{std::string("1"), kCheque}, {std::string("2"), kSavings}});
    const ToolOutput output = f.run(
        {{"path", document.string()}, {"output_path", (f.folder.path() / "x.pdf").string()}});
    EXPECT_TRUE(output.is_error);
    EXPECT_EQ(output.text, "could not write " + document.string() + ": it is the document being read");
    EXPECT_EQ(read_file(document), "%PDF-1.7 not really");
  }
}

// A NUL inside the output name is refused by the system with EINVAL, and no temporary file is left
// behind.
TEST(ExtractStatement, AnOutputNameWithANulByteIsRefused) {
  Fixture f;
  f.answer({{std::string("1"), kCheque}});
  const std::string out = (f.folder.path() / "out.csv").string() + std::string(1, '\0') + "x";
  const ToolOutput output = f.run({{"path", f.document.string()}, {"output_path", out}});
  EXPECT_TRUE(output.is_error);
  EXPECT_EQ(output.text, "could not write " + out + ": Invalid argument (os error 22)");
  EXPECT_EQ(folder_listing(f.folder.path()), std::vector<std::string>{"march.pdf"});
}

// The parent folder is not created on demand; the write fails with ENOENT and the folder stays
// missing.
TEST(ExtractStatement, OutputFolderIsNeverCreated) {
  Fixture f;
  f.answer({{std::string("1"), kCheque}});
  const fs::path out = f.folder.path() / "missing" / "out.csv";
  const ToolOutput output = f.run({{"path", f.document.string()}, {"output_path", out.string()}});
  EXPECT_TRUE(output.is_error);
  EXPECT_EQ(output.text, "could not write " + out.string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(f.folder.path() / "missing"));
}

// A non-string "source" (3) is shown as "document". An account without "csv" gets the writer's
// output, while a given "csv" text is used as is, even when empty.
TEST(ExtractStatement, CsvFallsBackToTheWriterAndCountsLines) {
  Fixture f;
  f.answer({{std::string("1"), kCheque}, {std::string("2"), kCheque}, {std::string("3"), kCheque}},
           "scan");
  auto& accounts = (*f.result)["accounts"];
  accounts[0].erase("csv");                   // rebuilt from the statement
  accounts[1]["csv"] = "Date,Description,Amount";  // a header without a line feed: 0 rows
  accounts[2]["csv"] = "";                    // nothing at all: still 0 rows
  (*f.result)["source"] = 3;
  const ToolOutput output = f.run(f.path_arguments());
  ASSERT_FALSE(output.is_error) << output.text;
  const std::string dir = f.folder.path().string() + "/";
  // The count follows the line feeds after the header: kCheque's CSV has three rows, so "3
  // transactions"; a header with no line feed, or no text at all, counts 0. An empty CSV leaves
  // nothing after the account line.
  EXPECT_EQ(output.text,
            "Read 3 accounts from " + f.document.string() + " (document).\n\n"
            "Account 1: 3 transactions, written to " + dir + "march.csv\n" +
            write_csv(kCheque.transactions) + "\n\n"
            "Account 2: 0 transactions, written to " + dir + "march (2).csv\n"
            "Date,Description,Amount\n\n"
            "Account 3: 0 transactions, written to " + dir + "march (3).csv\n");
}

// The limit is counted in bytes; a multi-byte character that would cross it is dropped whole, so
// the cut text stays valid UTF-8.
TEST(ExtractStatement, LongCsvIsCutInTheReplyButWrittenWhole) {
  const std::string note = "\n\u2026 (truncated; the full table is in the written file)";
  // Exactly 20000 bytes is returned as is, with no note.
  EXPECT_EQ(truncate_csv_for_reply(std::string(20000, 'a')), std::string(20000, 'a'));
  EXPECT_EQ(truncate_csv_for_reply(std::string(20001, 'a')), std::string(20000, 'a') + note);
  // A three-byte character over bytes 19999..20001 is left out whole.
  const std::string straddling = std::string(19999, 'a') + "\xE2\x82\xAC" + "tail";
  // Bytes 19999..20001 hold one character, so the cut falls at 19999.
  EXPECT_EQ(truncate_csv_for_reply(straddling), std::string(19999, 'a') + note);
  // One ending exactly at byte 20000 stays.
  const std::string ending = std::string(19997, 'a') + "\xE2\x82\xAC" + "tail";
  // Here the character occupies bytes 19997..19999 and ends at the limit, so it is kept.
  EXPECT_EQ(truncate_csv_for_reply(ending), std::string(19997, 'a') + "\xE2\x82\xAC" + note);

  Fixture f;
  f.answer({{std::string("1"), kCheque}});
  // Over 30000 bytes: the file receives it all and only the reply is cut.
  const std::string csv = "Date,Description,Amount\n" + std::string(30000, 'x') + "\n";
  (*f.result)["accounts"][0]["csv"] = csv;
  const ToolOutput output = f.run(f.path_arguments());
  ASSERT_FALSE(output.is_error);
  EXPECT_EQ(read_file(f.folder.path() / "march.csv"), csv);
  EXPECT_TRUE(output.text.ends_with(note));
  EXPECT_NE(output.text.find("Account 1: 1 transaction,"), std::string::npos);
}

TEST(ExtractStatement, ConfigurationIsResolvedOnceAndSlotsAreKeptBetweenCalls) {
  Fixture f;
  f.answer({{std::string("1"), kCheque}});
  // Two successful calls on one context: discovery runs once and the stored configuration serves
  // the second call.
  EXPECT_FALSE(f.run(f.path_arguments()).is_error);
  EXPECT_FALSE(f.run(f.path_arguments()).is_error);
  EXPECT_EQ(f.log.discoveries, 1);
  // Two entries per call; the second call's engine slot is the same object in the fixture's
  // context.
  ASSERT_EQ(f.log.slots.size(), 4u);
  EXPECT_EQ(f.log.slots[0], &f.context.engine);
  EXPECT_EQ(f.log.slots[1], &f.context.ppocr);
  EXPECT_EQ(f.log.slots[2], &f.context.engine);
  // A failed extraction leaves the stored configuration in place.
  f.result = std::unexpected(std::string("could not open the PDF: broken"));
  // The extraction's error text is the reply as is, and the stored configuration survives the
  // failure.
  EXPECT_EQ(f.run(f.path_arguments()).text, "could not open the PDF: broken");
  EXPECT_TRUE(f.context.config);
  // Clearing all three slots, so a later call would discover the configuration again.
  drop_tool_context(f.context);
  EXPECT_FALSE(f.context.config);
  EXPECT_FALSE(f.context.engine);
  EXPECT_FALSE(f.context.ppocr);
}

TEST(ExtractStatement, HandlerRunsTheToolWithItsOwnContext) {
  Fixture f;
  f.answer({{std::string("1"), kCheque}});
  // The handler copies the services and keeps its own context; the copied lambdas still point to
  // this fixture's Log.
  ExtractStatementHandler handler(f.services);
  EXPECT_FALSE(handler.call_tool("extract_statement", f.path_arguments()).is_error);
  EXPECT_FALSE(handler.call_tool("extract_statement", f.path_arguments()).is_error);
  // Two calls through the handler share its context, so discovery still runs only once.
  EXPECT_EQ(f.log.discoveries, 1);
  ASSERT_EQ(f.log.slots.size(), 4u);
  EXPECT_EQ(f.log.slots[0], f.log.slots[2]);  // the same engine slot for every call
  // The slot passed belongs to the handler's context, not the fixture's unused one.
  EXPECT_NE(f.log.slots[0], &f.context.engine);
}

}  // namespace
}  // namespace varnel::mcp
