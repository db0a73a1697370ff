#include "varnel-core/document_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "varnel-core/dates.h"
#include "varnel-core/row_text.h"
#include "varnel-core/statement_parser.h"

namespace varnel {
namespace {

// Row fixtures in tests/rows/ stand for real statement layouts. Each file holds
//   == rows [parse_statement_lines]   one row per line, cells separated by '|'
//   == expect                         the accounts, rendered as below
// Lines starting with '#' are comments; blank lines are ignored. Cells are trimmed of spaces,
// so an empty cell is written as nothing between two bars. The rows go through
// analyze_document_text, or through parse_statement_lines alone when the rows line says so.

std::string money(std::int64_t cents) {
  const bool negative = cents < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  const std::uint64_t rest = magnitude % 100;
  // Appended rather than `(negative ? "-" : "") + std::to_string(...)`: GCC 12 at -O3 reports a
  // false -Wrestrict overlap for a literal added in front of a temporary string.
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude / 100);
  text += rest < 10 ? ".0" : ".";
  text += std::to_string(rest);
  return text;
}

std::string money(const std::optional<std::int64_t>& cents) {
  return cents ? money(*cents) : "-";
}

std::string render(const std::vector<Account>& accounts) {
  std::ostringstream out;
  for (const auto& account : accounts) {
    const Statement& statement = account.statement;
    const Reconciliation& recon = statement.recon;
    out << "account " << account.label.value_or("-") << " " << statement.doc_type << "\n";
    out << "recon opening " << money(recon.opening_cents) << " closing "
        << money(recon.closing_cents) << " sum " << money(recon.sum_cents) << " ties "
        << (recon.ties_out ? (*recon.ties_out ? "true" : "false") : "-") << " checked "
        << recon.balance_rows_checked << " ok " << recon.balance_rows_ok << "\n";
    for (const auto& transaction : statement.transactions)
      out << "tx " << transaction.date << " | " << transaction.description << " | "
          << money(transaction.amount_cents) << " | " << money(transaction.balance_cents) << " | "
          << (transaction.sign_certain ? "certain" : "uncertain") << "\n";
    for (const auto& warning : statement.warnings) out << "warning " << warning << "\n";
  }
  return out.str();
}

std::string trim_spaces(std::string_view text) {
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

struct Fixture {
  std::vector<Row> rows;
  bool parser_only = false;
  std::string expected;
};

Fixture read_fixture(const std::filesystem::path& path) {
  std::ifstream file(path);
  Fixture fixture;
  enum class Section { None, Rows, Expect } section = Section::None;
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with("#") || trim_spaces(line).empty()) continue;
    if (line.starts_with("== rows")) {
      section = Section::Rows;
      fixture.parser_only = line.find("parse_statement_lines") != std::string::npos;
    } else if (line.starts_with("== expect")) {
      section = Section::Expect;
    } else if (section == Section::Rows) {
      Row row;
      std::size_t start = 0;
      for (;;) {
        const std::size_t bar = line.find('|', start);
        row.cells.push_back(trim_spaces(std::string_view(line).substr(
            start, bar == std::string::npos ? std::string::npos : bar - start)));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      fixture.rows.push_back(std::move(row));
    } else if (section == Section::Expect) {
      fixture.expected += line + "\n";
    }
  }
  return fixture;
}

TEST(RowFixtures, GiveTheExpectedAccounts) {
  const std::filesystem::path folder = std::filesystem::path(VARNEL_SOURCE_DIR) / "tests/rows";
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".txt") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  ASSERT_GE(paths.size(), 15u);
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const Fixture fixture = read_fixture(path);
    ASSERT_FALSE(fixture.rows.empty());
    ASSERT_FALSE(fixture.expected.empty());
    const std::vector<Account> accounts =
        fixture.parser_only
            ? std::vector<Account>{Account{std::nullopt, parse_statement_lines(fixture.rows, {})}}
            : analyze_document_text(fixture.rows);
    EXPECT_EQ(render(accounts), fixture.expected);
  }
}

std::vector<Row> rows_of(std::initializer_list<std::vector<std::string>> cells) {
  std::vector<Row> rows;
  for (const auto& row : cells) rows.push_back(Row{row});
  return rows;
}

TEST(AnalyzeDocumentText, AccountNumberLabels) {
  struct Case {
    std::string line;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Account Number 9876-", "9876"},
      {"Account # 12", std::nullopt},  // too short: the rows stay unlabelled
      {"Account number ending in 5678", "5678"},
      {"Account Number (last 4) 12345", std::nullopt},  // the run after the phrase is "4"
      {"ACCOUNT # 0012-3456-78", "0012-3456-78"},
      {"Your account number is 1-2-3", "1-2-3"},
      {"Savings account 12345678", std::nullopt},  // no account-number phrase
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto accounts = analyze_document_text(rows_of({
        {c.line},
        {"Statement period 01/01/2024 to 01/31/2024"},
        {"01/05", "Store", "10.00"},
    }));
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].label, c.want);
  }
}

TEST(AnalyzeDocumentText, DropsAccountsWithoutTransactionsOnlyWhenAnotherHasSome) {
  const auto accounts = analyze_document_text(rows_of({
      {"Account Number 1111-2222"},
      {"01/05/2024", "Store", "10.00"},
      {"Account Number 3333-4444"},
      {"No activity this period"},
  }));
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].label, "1111-2222");

  const auto empty = analyze_document_text(rows_of({{"Account Number 3333-4444"}}));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].label, std::nullopt);  // the fallback reads all rows as one statement
  EXPECT_TRUE(empty[0].statement.transactions.empty());
  EXPECT_EQ(empty[0].statement.doc_type, "statement");

  const auto nothing = analyze_document_text(std::vector<Row>{});
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_TRUE(nothing[0].statement.transactions.empty());
}

TEST(AnalyzeDocumentText, ThousandsOfAccountNumbersEachKeepTheirRows) {
  // A model's reply can hold any number of account numbers; grouping them must stay fast
  // (bench/analysis_bench has the figures), and each keeps its own rows in order.
  constexpr int kAccounts = 1'000;
  std::vector<Row> rows;
  for (int index = 0; index < kAccounts; ++index) {
    rows.push_back(Row{{"Account Number " + std::to_string(10'000'000 + index)}});
    rows.push_back(Row{{"01/05/2024", "Store " + std::to_string(index), "-1.00"}});
  }
  // The first account printed again at the end takes the row after it back.
  rows.push_back(Row{{"Account Number 10000000"}});
  rows.push_back(Row{{"01/06/2024", "Back to the first", "-2.00"}});
  const auto accounts = analyze_document_text(rows);
  ASSERT_EQ(accounts.size(), static_cast<std::size_t>(kAccounts));
  for (int index = 0; index < kAccounts; ++index) {
    const Account& account = accounts[static_cast<std::size_t>(index)];
    ASSERT_EQ(account.label, std::to_string(10'000'000 + index));
    ASSERT_FALSE(account.statement.transactions.empty());
    // The first one's description also takes the account line printed again after it.
    ASSERT_TRUE(account.statement.transactions[0].description.starts_with(
        "Store " + std::to_string(index)));
  }
  ASSERT_EQ(accounts[0].statement.transactions.size(), 2u);
  EXPECT_EQ(accounts[0].statement.transactions[1].description, "Back to the first");
}

TEST(AnalyzeDocumentText, OpeningLineBeforeAnyTransactionDoesNotSplit) {
  const auto accounts = analyze_document_text(rows_of({
      {"Ending balance", "5.00"},
      {"Beginning balance", "5.00"},
      {"01/05/2024", "Store", "-1.00"},
      {"Ending balance", "4.00"},
  }));
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].statement.recon.ties_out, true);
}

TEST(AnalyzeDocumentText, EachOpeningAfterAClosingWithTransactionsStartsAPeriod) {
  const auto accounts = analyze_document_text(rows_of({
      {"Ending balance", "5.00"},
      {"Beginning balance", "5.00"},  // no transaction row yet: no new period
      {"01/05/2024", "Store", "-1.00"},
      {"Ending balance", "4.00"},
      {"Beginning balance", "4.00"},
      {"01/06/2024", "Cafe", "-1.00"},
      {"Ending balance", "3.00"},
      {"Beginning balance", "3.00"},
      {"Ending balance", "3.00"},  // a period without transactions is dropped
  }));
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].statement.recon.opening_cents, 500);
  EXPECT_EQ(accounts[0].statement.recon.closing_cents, 400);
  EXPECT_EQ(accounts[1].statement.recon.opening_cents, 400);
  EXPECT_EQ(accounts[1].statement.recon.closing_cents, 300);
  EXPECT_EQ(accounts[1].statement.transactions.at(0).description, "Cafe");
  EXPECT_EQ(accounts[1].statement.recon.ties_out, true);
}

TEST(AnalyzeInvoice, SignsOfTaxDiscountAndItems) {
  const Statement invoice = analyze_invoice(rows_of({
      {"Invoice 03/15/2024"},
      {"Returned widget", "-5.00"},
      {"Tax refund", "-5.00"},
      {"5.00", "discount"},
      {"20.00", "Widget"},  // amount first: no description, left out
      {"Total incl. VAT", "120.00"},  // a tax row, not the total
  }));
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& transaction : invoice.transactions) {
    got.emplace_back(transaction.description, transaction.amount_cents);
    EXPECT_EQ(transaction.date, "2024-03-15");
    EXPECT_TRUE(transaction.sign_certain);
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"Returned widget", -500},
                     {"Tax refund", 500},
                     {"Discount", -500},  // the fallback text: no text cell left of the amount
                     {"Total incl. VAT", 12000},
                 }));
  EXPECT_EQ(invoice.recon.closing_cents, std::nullopt);
  EXPECT_EQ(invoice.recon.ties_out, std::nullopt);
  EXPECT_EQ(invoice.warnings, (std::vector<std::string>{
                                  "no total found on this document; the line items were not "
                                  "verified"}));
}

TEST(AnalyzeInvoice, DecimalCommaInvoice) {
  const Statement invoice = analyze_invoice(rows_of({
      {"Rechnung 02.03.2024"},
      {"Beratung", "1.234,56"},
      {"Subtotal", "1.234,56"},
      {"Total", "1.234,56"},
  }));
  ASSERT_EQ(invoice.transactions.size(), 1u);
  EXPECT_EQ(invoice.transactions[0].amount_cents, 123456);
  EXPECT_EQ(invoice.transactions[0].date, "2024-03-02");
  EXPECT_EQ(invoice.recon.ties_out, true);
  EXPECT_TRUE(invoice.warnings.empty());
}

TEST(LineItemDescription, PicksTheLongestTextCellLeftOfTheAmount) {
  struct Case {
    std::vector<std::string> cells;
    std::size_t amount_index;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"Widget", "2", "10.00", "20.00"}, 3, "Widget"},
      {{"20.00", "Widget"}, 0, std::nullopt},
      {{"ab", "12.00"}, 1, std::nullopt},              // shorter than 3 bytes
      {{"12345", "12.00"}, 1, std::nullopt},           // digits only
      {{"Bolt", "Nuts", "12.00"}, 2, "Nuts"},          // equal lengths: the later one
      {{"Bolts", "Nut", "12.00"}, 2, "Bolts"},         // the longest
      {{"Paint 5.00 x2", "12.00"}, 1, "Paint x2"},     // amount tokens dropped
      {{"  7  ", "Gift", "1.00"}, 2, "Gift"},          // trimmed, "7" is too short
      {{"1.00 2.00", "3.00"}, 1, std::nullopt},        // only amount tokens
      {{"Bolt", "Nuts", "12.00", "Longer text"}, 2, "Nuts"},  // cells right of the amount: no
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells.front());
    EXPECT_EQ(line_item_description(c.cells, c.amount_index), c.want);
  }
}

// The document analysis finds each row's dates once and records them into several year
// tables; that must teach exactly what record_years on the row texts teaches.
TEST(RecordDateParts, TeachesWhatRecordYearsTeaches) {
  const std::string texts[] = {
      "Statement period 12/01/2023 to 01/31/2024",
      "15 March 2022 and Jan 5, 2021",
      "01/15 Coffee 4.50 ref 12345",
      "2019-07-04",
      "no dates here",
      "31.12.1999 +2020",
  };
  YearTable by_text{};
  YearTable by_parts{};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    record_years(by_text, text);
    if (may_hold_complete_date(text)) record_date_parts(by_parts, parse_date_parts(text));
    EXPECT_EQ(by_parts, by_text);
  }
  EXPECT_EQ(by_text.years[13], 2023);
}

// Rows that cannot hold a complete date skip the date finder; that shortcut must never skip a
// text in which the finder would find one. Random texts built from date-like pieces.
TEST(MayHoldCompleteDate, NeverMissesADate) {
  const std::vector<std::string> pieces = {
      "01/15/2024", "1/5/1999", "12/31/+2024", "15.01.2024", "3.4.-2024", "1.2.1990", "2024-01-15",
      "2024-1-5-", "+2024-01-01", "01-15-2024", "Jan", "JANUARY", "sept.", "May", "Dec.", "15",
      "3", "2024", "+2024", "1989", "02024", "12.50", "1,234.56", "Coffee", "ref", "1234",
      "/", ".", "-", ",", " ", "\t", "\xc2\xa0", "x2024", "2024x", "20245", "Mar,", "15,",
      "2024,", "07/2024", "24", "1990",
  };
  std::mt19937 random(2024);
  int with_dates = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int index = 0; index < count; ++index) {
      text += pieces[random() % pieces.size()];
      if (random() % 3 != 0) text += random() % 2 ? " " : ",";
    }
    if (parse_date_parts(text).empty()) continue;
    ++with_dates;
    EXPECT_TRUE(may_hold_complete_date(text)) << text;
  }
  EXPECT_GT(with_dates, 2'000);
  EXPECT_FALSE(may_hold_complete_date("01/05 POS PURCHASE MERCHANT 1234 12.50 10234.56"));
}

TEST(HasWord, MatchesWholeWordsOnly) {
  EXPECT_TRUE(has_word("total debits", "debits"));
  EXPECT_TRUE(has_word("  debit\tcredit ", "credit"));
  EXPECT_FALSE(has_word("debits", "debit"));
  EXPECT_FALSE(has_word("Debit", "debit"));  // byte for byte; callers lower-case first
  EXPECT_FALSE(has_word("", "debit"));
}

}  // namespace
}  // namespace varnel
