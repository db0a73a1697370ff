#include "varnel-core/csv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "tests/support/run_command.h"

namespace varnel {
namespace {

Transaction tx(std::string date, std::string description, std::int64_t amount,
               std::optional<std::int64_t> balance = std::nullopt) {
  return {std::move(date), std::move(description), amount, balance, true};
}

TEST(WriteCsv, WritesHeaderAndRows) {
  struct Case { std::string_view name; std::vector<Transaction> transactions; std::string want; };
  const Case cases[] = {
      {"empty", {}, "Date,Description,Amount\n"},
      {"no balances",
       {tx("2024-01-15", "Coffee", -450), tx("2024-01-16", "Salary", 123456), tx("", "", 0)},
       "Date,Description,Amount\n"
       "2024-01-15,Coffee,-4.50\n"
       "2024-01-16,Salary,1234.56\n"
       ",,0.00\n"},
      {"one balance makes four columns",
       {tx("2024-01-15", "Fee", -5), tx("2024-01-16", "Deposit", 100, 1095)},
       "Date,Description,Amount,Balance\n"
       "2024-01-15,Fee,-0.05,\n"
       "2024-01-16,Deposit,1.00,10.95\n"},
      {"quoting",
       {tx("2024-01-15", "Smith, J", 1), tx("2024-01-15", "5\" pipe", 1),
        tx("2024-01-15", "two\nlines", 1), tx("2024-01-15", "cr\ronly", 1),
        tx("2024-01-15", "  blanks kept  ", 1), tx("2024-01-15", "\"", 1)},
       "Date,Description,Amount\n"
       "2024-01-15,\"Smith, J\",0.01\n"
       "2024-01-15,\"5\"\" pipe\",0.01\n"
       "2024-01-15,\"two\nlines\",0.01\n"
       "2024-01-15,\"cr\ronly\",0.01\n"  // spreadsheets end a row at a carriage return too
       "2024-01-15,  blanks kept  ,0.01\n"
       "2024-01-15,\"\"\"\",0.01\n"},
      {"a date that is not one is quoted like any text", {tx("1,2 \"3\"", "x", -100, 0)},
       "Date,Description,Amount,Balance\n\"1,2 \"\"3\"\"\",x,-1.00,0.00\n"},
      {"extreme amounts",
       {tx("d", "min", std::numeric_limits<std::int64_t>::min(),
           std::numeric_limits<std::int64_t>::max())},
       "Date,Description,Amount,Balance\nd,min,-92233720368547758.08,92233720368547758.07\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_csv(c.transactions), c.want);
  }
}

// What a hostile document can print as a description (or, edited, as a date), and what a
// spreadsheet must then show: text, never a formula it evaluates or a row it starts.
TEST(WriteCsv, WritesTextThatSpreadsheetsWouldEvaluateAsText) {
  struct Case {
    std::string date;
    std::string description;
    std::string want;  // the row written
  };
  const Case cases[] = {
      {"2024-01-15", "=HYPERLINK(\"http://x.example/\",\"CLICK\")",
       "2024-01-15,\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"CLICK\"\")\",-4.50\n"},
      {"2024-01-15", "+SUM(1+1)*cmd|' /C calc'!A0",
       "2024-01-15,'+SUM(1+1)*cmd|' /C calc'!A0,-4.50\n"},
      {"2024-01-15", "-2+3", "2024-01-15,'-2+3,-4.50\n"},
      {"2024-01-15", "@SUM(1+1)", "2024-01-15,'@SUM(1+1),-4.50\n"},
      {"2024-01-15", "\t=1+1", "2024-01-15,'\t=1+1,-4.50\n"},
      {"2024-01-15", "\r=1+1", "2024-01-15,\"'\r=1+1\",-4.50\n"},
      {"2024-01-15", "cr\r=1+1", "2024-01-15,\"cr\r=1+1\",-4.50\n"},  // no row of its own
      {"2024-01-15", "Coffee = 2 + 2", "2024-01-15,Coffee = 2 + 2,-4.50\n"},  // only the start
      {"2024-01-15", " =1+1", "2024-01-15, =1+1,-4.50\n"},
      {"2024-01-15", "'quoted", "2024-01-15,'quoted,-4.50\n"},
      {"2024-01-15", "", "2024-01-15,,-4.50\n"},
      {"2024-01-15\n=1+1", "x", "\"2024-01-15\n=1+1\",x,-4.50\n"},
      {"=1+1", "x", "'=1+1,x,-4.50\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(write_csv(std::vector{tx(c.date, c.description, -450)}),
              "Date,Description,Amount\n" + c.want);
  }
}

// LibreOffice opens the CSV text with formulas evaluated, as a user double-clicking it would,
// and must show every description as written: with the old writer it showed 2, CLICK, and a
// carriage return split a row, its second half evaluated. One conversion: it takes seconds.
TEST(WriteCsv, LibreOfficeReadsHostileDescriptionsAsText) {
  const std::filesystem::path folder =
      std::filesystem::path(VARNEL_BINARY_DIR) / "test-output" / "csv";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::vector<Transaction> transactions = {
      tx("2024-01-15", "=1+1", 100),
      tx("2024-01-16", "=HYPERLINK(\"http://x.example/\",\"CLICK\")", 200),
      tx("2024-01-17", "cr\r=2+3", 300),
      tx("2024-01-18", "-2+3", -400),
      tx("2024-01-19", "@SUM(1+1)", 500),
  };
  { std::ofstream(folder / "hostile.csv", std::ios::binary) << write_csv(transactions); }

  // A private profile, so a user's running office or settings play no part. Import: comma,
  // double quote, UTF-8, from line 1, formulas evaluated (the last field). Export: cells as shown.
  const auto convert = varnel::testing::run_command(
      "cd '" + folder.string() + "' && libreoffice --headless -env:UserInstallation=file://" +
      (folder / "profile").string() +
      " --infilter='CSV:44,34,76,1,,1033,false,false,false,false,false,-1,true'"
      " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,false,true'"
      " --outdir shown hostile.csv");
  EXPECT_EQ(convert.exit_code, 0) << convert.output;
  std::ifstream shown(folder / "shown" / "hostile.csv", std::ios::binary);
  ASSERT_TRUE(shown) << convert.output;
  std::stringstream text;
  text << shown.rdbuf();
  EXPECT_EQ(text.str(),
            "Date,Description,Amount\n"
            "2024-01-15,'=1+1,1\n"
            "2024-01-16,\"'=HYPERLINK(\"\"http://x.example/\"\",\"\"CLICK\"\")\",2\n"
            "2024-01-17,\"cr\n=2+3\",3\n"
            "2024-01-18,'-2+3,-4\n"
            "2024-01-19,'@SUM(1+1),5\n");
}

}  // namespace
}  // namespace varnel
