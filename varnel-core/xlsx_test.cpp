#include "varnel-core/xlsx.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kMoney = "#,##0.00;[Red]-#,##0.00";

Transaction tx(std::string date, std::string description, std::int64_t cents,
               std::optional<std::int64_t> balance = std::nullopt) {
  Transaction t;
  t.date = std::move(date);
  t.description = std::move(description);
  t.amount_cents = cents;
  t.balance_cents = balance;
  return t;
}

using varnel::testing::CommandResult;
using varnel::testing::run_command;

fs::path output_dir() {
  const auto dir = fs::path(VARNEL_BINARY_DIR) / "test-output" / "xlsx";
  fs::create_directories(dir);
  return dir;
}

fs::path save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const auto path = output_dir() / (name + ".xlsx");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Reads workbooks back with openpyxl and prints, per workbook, what a spreadsheet user would
// see of it: sheet names, every cell that holds a value or a style, the column widths and the
// frozen pane. One interpreter for all workbooks: starting one takes most of a second.
constexpr std::string_view kReader = R"(
import json, sys
import openpyxl
books = []
for path in sys.argv[1:]:
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    cells = {}
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None and not cell.has_style:
                continue
            cells[cell.coordinate] = {
                "value": cell.value, "type": cell.data_type, "format": cell.number_format,
                "bold": bool(cell.font.b), "align": cell.alignment.horizontal}
    widths = {key: dim.width for key, dim in sheet.column_dimensions.items() if dim.customWidth}
    books.append({"sheets": book.sheetnames, "cells": cells, "widths": widths,
                  "freeze": sheet.freeze_panes})
print(json.dumps(books))
)";

std::expected<json, std::string> read_back(const std::vector<fs::path>& workbooks) {
  const auto script = output_dir() / "read_xlsx.py";
  std::ofstream(script) << kReader;
  // Debian's interpreter, where python3-openpyxl is installed; another python3 may come first.
  std::string command = "/usr/bin/python3 '" + script.string() + "'";
  for (const auto& path : workbooks) command += " '" + path.string() + "'";
  const CommandResult read = run_command(command);
  if (read.exit_code != 0) return std::unexpected(read.output);
  try {
    return json::parse(read.output);
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()) + "\n" + read.output);
  }
}

// One expected cell: a text or a number, and whether it is a bold label or a money amount.
struct Cell {
  std::string coordinate;
  json value;
  enum Look { Plain, Bold, Money } look = Plain;
};

json cell_json(const Cell& cell) {
  return {{"value", cell.value},
          {"type", cell.value.is_string() ? "s" : "n"},
          {"format", cell.look == Cell::Money ? std::string(kMoney) : "General"},
          {"bold", cell.look == Cell::Bold},
          {"align", cell.look == Cell::Bold ? json("left") : json(nullptr)}};
}

std::vector<Cell> header(bool with_balance) {
  std::vector<Cell> cells = {{"A1", "Date", Cell::Bold},
                             {"B1", "Description", Cell::Bold},
                             {"C1", "Amount", Cell::Bold}};
  if (with_balance) cells.push_back({"D1", "Balance", Cell::Bold});
  return cells;
}

TEST(WriteXlsx, WritesCellsFormatsAndSheetSettings) {
  struct Case {
    std::string name;
    Statement statement;
    std::vector<Cell> cells;  // every cell of the sheet beyond the header row
    bool with_balance = false;
  };
  std::vector<Case> cases;
  {
    Case c{"empty", {}, {{"E1", "Transactions total", Cell::Bold}, {"F1", 0.0, Cell::Money}}};
    cases.push_back(std::move(c));
  }
  {
    Case c{"one_printed_balance", {}, {}, true};
    c.statement.transactions = {tx("2024-03-01", "A", 100), tx("2024-03-02", "B", -200, 12345),
                                tx("2024-03-03", "C", 300)};
    c.statement.recon.sum_cents = 200;
    c.cells = {{"A2", "2024-03-01"}, {"B2", "A"}, {"C2", 1.0, Cell::Money},
               {"A3", "2024-03-02"}, {"B3", "B"}, {"C3", -2.0, Cell::Money},
               {"D3", 123.45, Cell::Money},
               {"A4", "2024-03-03"}, {"B4", "C"}, {"C4", 3.0, Cell::Money},
               {"F1", "Transactions total", Cell::Bold}, {"G1", 2.0, Cell::Money}};
    cases.push_back(std::move(c));
  }
  {
    Case c{"reconciles", {}, {}};
    c.statement.transactions = {tx("2024-03-01", "RENT", -25000), tx("2024-03-02", "PAY", 10000)};
    c.statement.recon = {100000, 85000, -15000, true, 0, 0};
    c.cells = {{"A2", "2024-03-01"}, {"B2", "RENT"}, {"C2", -250.0, Cell::Money},
               {"A3", "2024-03-02"}, {"B3", "PAY"}, {"C3", 100.0, Cell::Money},
               {"E1", "Opening balance", Cell::Bold}, {"F1", 1000.0, Cell::Money},
               {"E2", "Transactions total", Cell::Bold}, {"F2", -150.0, Cell::Money},
               {"E3", "Closing balance", Cell::Bold}, {"F3", 850.0, Cell::Money},
               {"E4", "Balances reconcile", Cell::Bold}};
    cases.push_back(std::move(c));
  }
  {
    // The total is written as recorded, not recomputed from the rows.
    Case c{"does_not_reconcile", {}, {}};
    c.statement.transactions = {tx("2024-03-01", "X", -1)};
    c.statement.recon = {500, 400, -7, false, 0, 0};
    c.cells = {{"A2", "2024-03-01"}, {"B2", "X"}, {"C2", -0.01, Cell::Money},
               {"E1", "Opening balance", Cell::Bold}, {"F1", 5.0, Cell::Money},
               {"E2", "Transactions total", Cell::Bold}, {"F2", -0.07, Cell::Money},
               {"E3", "Closing balance", Cell::Bold}, {"F3", 4.0, Cell::Money},
               {"E4", "DOES NOT RECONCILE", Cell::Bold}};
    cases.push_back(std::move(c));
  }
  {
    Case c{"closing_only", {}, {}};
    c.statement.recon = {std::nullopt, 123456789, 0, std::nullopt, 0, 0};
    c.cells = {{"E1", "Transactions total", Cell::Bold}, {"F1", 0.0, Cell::Money},
               {"E2", "Closing balance", Cell::Bold}, {"F2", 1234567.89, Cell::Money}};
    cases.push_back(std::move(c));
  }
  {
    // Texts stay texts: a date is not turned into a date serial, markup and non-ASCII survive.
    Case c{"texts", {}, {}};
    c.statement.transactions = {
        tx("2024-03-01", R"(Café <b>&amp; "Größe" 'x' 東京 €)", -12345),
        tx("01/02", "=SUM(A1:A2)", 0), tx("", "", 5)};
    c.statement.recon.sum_cents = -12340;
    c.cells = {{"A2", "2024-03-01"}, {"B2", R"(Café <b>&amp; "Größe" 'x' 東京 €)"},
               {"C2", -123.45, Cell::Money},
               {"A3", "01/02"}, {"B3", "=SUM(A1:A2)"}, {"C3", 0.0, Cell::Money},
               {"A4", ""}, {"B4", ""}, {"C4", 0.05, Cell::Money},
               {"E1", "Transactions total", Cell::Bold}, {"F1", -123.4, Cell::Money}};
    cases.push_back(std::move(c));
  }

  std::vector<fs::path> paths;
  for (const auto& c : cases) {
    const auto bytes = write_xlsx(c.statement);
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
    ASSERT_TRUE(bytes->size() > 2 && (*bytes)[0] == 'P' && (*bytes)[1] == 'K');  // a zip file
    paths.push_back(save(c.name, *bytes));
  }
  const auto sheets = read_back(paths);
  ASSERT_TRUE(sheets) << sheets.error();
  ASSERT_EQ(sheets->size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const json& sheet = (*sheets)[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sheet["sheets"], json::array({"Transactions"}));
    json want_cells = json::object();
    for (const auto& cell : header(c.with_balance)) want_cells[cell.coordinate] = cell_json(cell);
    for (const auto& cell : c.cells) {
      // An empty unformatted text leaves the cell blank, which is how any reader shows it.
      if (cell.value != "") want_cells[cell.coordinate] = cell_json(cell);
    }
    EXPECT_EQ(sheet["cells"], want_cells) << sheet["cells"].dump(1);
    EXPECT_EQ(sheet["freeze"], "A2");  // the header row stays in view, no column is frozen

    // Stored widths carry the writer's padding for the cell margins on top of the characters.
    const json& widths = sheet["widths"];
    EXPECT_EQ(widths.size(), 4u) << widths.dump();
    const std::map<std::string, int> want_widths = {{"A", 12}, {"B", 44}, {"C", 12}, {"D", 12}};
    for (const auto& [column, characters] : want_widths) {
      SCOPED_TRACE(column);
      ASSERT_TRUE(widths.contains(column));
      EXPECT_GE(widths[column].get<double>(), characters);
      EXPECT_LT(widths[column].get<double>(), characters + 1);
    }
  }
}

TEST(WriteXlsx, FailsWithTheWriterText) {
  Statement statement;
  statement.transactions = {tx("2024-03-01", std::string(32767, 'x'), 1)};
  EXPECT_TRUE(write_xlsx(statement));  // the longest text a cell holds

  statement.transactions.push_back(tx("2024-03-02", std::string(32768, 'x'), 1));
  const auto refused = write_xlsx(statement);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "String exceeds Excel's limit of 32,767 characters.");

  // The limit counts characters, not bytes.
  statement.transactions = {tx("2024-03-01", std::string(32767 / 3 * 2, 'x') + [] {
                              std::string text;
                              for (int i = 0; i < 32767 / 3 + 1; ++i) text += "€";
                              return text;
                            }(), 1)};
  EXPECT_TRUE(write_xlsx(statement));
}

// The writer's scratch files live in a private folder that is gone afterwards, whether the
// workbook was saved or refused.
TEST(WriteXlsx, LeavesNoTemporaryFiles) {
  const auto scratch = output_dir() / "tmp";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", scratch.c_str(), 1);

  Statement statement;
  statement.transactions = {tx("2024-03-01", "A", 1)};
  EXPECT_TRUE(write_xlsx(statement));
  EXPECT_TRUE(fs::is_empty(scratch));
  statement.transactions.push_back(tx("2024-03-01", std::string(40000, 'x'), 1));
  EXPECT_FALSE(write_xlsx(statement));
  EXPECT_TRUE(fs::is_empty(scratch));

  setenv("TMPDIR", (scratch / "missing").c_str(), 1);
  const auto refused = write_xlsx(statement);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("no temporary folder for the workbook: "))
      << refused.error();

  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// LibreOffice opens the workbook and shows what Excel would: money with grouping and two
// decimals, texts unchanged. One conversion only: it takes a few seconds.
TEST(XlsxReaders, LibreOfficeConvertsToCsv) {
  Statement statement;
  statement.transactions = {tx("2024-03-01", R"(Café <&> "q" 東京)", -12345),
                            tx("2024-03-02", "PAY", 10000, 50000)};
  statement.recon = {100000, 85000, -15000, true, 0, 0};
  const auto bytes = write_xlsx(statement);
  ASSERT_TRUE(bytes) << bytes.error();
  const auto workbook = save("libreoffice", *bytes);
  const auto out = output_dir() / "libreoffice-csv";
  fs::remove_all(out);

  // A private profile, so a user's running office or settings play no part. Filter options:
  // comma, double quote, UTF-8, cells as shown.
  const CommandResult convert = run_command(
      "libreoffice --headless -env:UserInstallation=file://" +
      (output_dir() / "libreoffice-profile").string() +
      " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,false,true'"
      " --outdir '" + out.string() + "' '" + workbook.string() + "'");
  EXPECT_EQ(convert.exit_code, 0) << convert.output;
  EXPECT_EQ(convert.output.find("Error"), std::string::npos) << convert.output;

  std::ifstream csv(out / "libreoffice.csv", std::ios::binary);
  ASSERT_TRUE(csv) << convert.output;
  std::stringstream text;
  text << csv.rdbuf();
  EXPECT_EQ(text.str(),
            "Date,Description,Amount,Balance,,Opening balance,\"1,000.00\"\n"
            "2024-03-01,\"Café <&> \"\"q\"\" 東京\",-123.45,,,Transactions total,-150.00\n"
            "2024-03-02,PAY,100.00,500.00,,Closing balance,850.00\n"
            ",,,,,Balances reconcile,\n");
}

}  // namespace
}  // namespace varnel
