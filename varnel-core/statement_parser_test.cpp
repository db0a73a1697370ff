/*
 * Tests parse_statement_lines and is_header_row by building small tables of rows inline and
 * checking dates, signs, descriptions, balances and warnings of the resulting Statement. rows_of
 * prefixes each helper-built table with a statement period line, and split_cells turns "a | b"
 * strings into the cells of one row. parsed reduces a Statement to Seen triples, so a test can
 * compare a whole table's transactions in one EXPECT_EQ. Most tests loop over a table of cases
 * under SCOPED_TRACE, so a failure names the case that broke.
 */
#include "varnel-core/statement_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varnel-core/text.h"

namespace varnel {
namespace {

// Every table built here starts with the period line below: 01/31/2024 reads only month first, so
// the statement prints its own dates in one provable order before any test row is read.
std::vector<Row> rows_of(std::initializer_list<std::vector<std::string>> cells) {
  std::vector<Row> rows;
  // The period is one cell, so the line is text rather than a row with an amount.
  rows.push_back(Row{{"Statement period 01/01/2024 to 01/31/2024"}});
  for (const auto& row : cells) rows.push_back(Row{row});
  return rows;
}

// The cells of "a | b | c", trimmed of white space.
std::vector<std::string_view> split_cells(std::string_view line) {
  // Views point into `line`, so they are used only while the string they came from lives, as in
  // the loop that copies them into cells.
  std::vector<std::string_view> cells;
  for (std::size_t start = 0;;) {
    const std::size_t bar = line.find('|', start);
    // When no '|' is left, bar is npos and substr takes the rest of the line. So "a | b |" gives a
    // trailing empty cell, and a line with no bar gives one cell. For "02/01/2026 | Coffee" the
    // first bar is at 11, so the first cell is substr(0, 11) trimmed, "02/01/2026".
    cells.push_back(trim(line.substr(start, bar == std::string_view::npos ? bar : bar - start)));
    if (bar == std::string_view::npos) return cells;
    start = bar + 1;
  }
}

// The defaulted == compares description, amount and certainty member by member. `certain` mirrors
// the transaction's sign_certain.
struct Seen {
  std::string description;
  std::int64_t amount;
  bool certain;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print a mismatching Seen as readable fields.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "{" << seen.description << ", " << seen.amount << ", " << seen.certain << "}";
}

// The transactions before the balance walk and the tie-out could touch them: no balances are
// printed in these rows, so only the tie-out could, and it has no opening balance to work with.
std::vector<Seen> parsed(const std::vector<Row>& rows) {
  // No earlier warnings are passed, so the result's warnings are only the parser's own.
  const Statement statement = parse_statement_lines(rows, {});
  std::vector<Seen> seen;
  for (const auto& transaction : statement.transactions)
    seen.push_back({transaction.description, transaction.amount_cents, transaction.sign_certain});
  return seen;
}

// Each case gives the lines of one statement and the ISO dates expected for its transactions in
// order. `warns` is whether the second warning is the one about dates printed both ways round.
TEST(ParseStatementLines, DecidesTheOrderOfDayAndMonthFromItsOwnDates) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;  // one row each, cells separated by '|'
    std::vector<std::string> dates;  // of the transactions, in order
    bool warns = false;              // that the transaction dates contradict each other
  };
  // The cases check that a date inside a description, a wrapped line, running text or a footnote
  // does not decide the order, while a period, a statement date, from and to lines or a balance
  // line does. For example, "closer together month first" reads 01/02 and 01/03 as 2 and 3
  // January, one day apart, rather than 1 February and 1 March. "closer together day first" reads
  // 12/01 and 01/02 as 12 January and 1 February.
  const Case cases[] = {
      {"a day-first statement quoting a month-first reference",
       {"Statement period 01/01/2026 to 31/01/2026", "Opening balance | 500.00",
        "Date | Description | Amount | Balance", "02/01/2026 | Card payment | -20.00 | 480.00",
        "05/01/2026 | Refund REF 01/13/2026 | 15.00 | 495.00",
        "31/01/2026 | Interest | 0.50 | 495.50", "Closing balance | 495.50"},
       {"2026-01-02", "2026-01-05", "2026-01-31"}},
      {"a month-first statement quoting a day-first cheque date",
       {"Statement period 03/02/2026 to 03/11/2026", "03/02/2026 | Grocery store | -45.00",
        "03/04/2026 | CHEQUE 13/03/26 No 104 | -200.00", "03/11/2026 | Electric company | -80.00"},
       {"2026-03-02", "2026-03-04", "2026-03-11"}},
      {"a date quoted after the row's own in its date cell",
       {"02/01/2026 REF 13/01/2026 | -4.50"}, {"2026-02-01"}},
      {"a transaction row naming a period",
       {"02/01/2026 | Grace period REF 13/01/2026 | -5.00"}, {"2026-02-01"}},
      {"a wrapped description line", {"02/01/2026 | Refund | 15.00", "REF 13/01/2026"},
       {"2026-02-01"}},
      {"a wrapped description line that starts with a date",
       {"02/01/2026 | Refund | 15.00", "13/01/2026 INV 4471"}, {"2026-02-01"}},
      {"a wrapped description line naming a billing period",
       {"02/01/2026 | Energy | -15.00", "BILLING PERIOD 13/01/2026 TO 12/02/2026"},
       {"2026-02-01"}},
      {"a date in running text",
       {"Printed on 31/01/2026 at the branch", "02/01/2026 | Coffee | -4.50"}, {"2026-02-01"}},
      {"a dated line without an amount, a footnote",
       {"31/01/2026 Carried over", "02/01/2026 | Coffee | -4.50"}, {"2026-02-01"}},
      {"both orders in transaction dates",
       {"13/01/2026 | Salary | 50.00", "01/14/2026 | Rent | -20.00"},
       {"2026-01-13", "2026-01-14"}, true},
      {"one date, pieces 12 or less, a period reading either way",
       {"Statement period 01/01/2026 to 12/01/2026", "02/01/2026 | Bakery | -12.50"},
       {"2026-02-01"}},
      {"a period printed day first",
       {"Statement period 01/01/2026 to 31/01/2026", "02/01/2026 | Coffee | -4.50"},
       {"2026-01-02"}},
      {"a period in a cell of its own",
       {"Statement period | 01/01/2026 to 31/01/2026", "02/01/2026 | Coffee | -4.50"},
       {"2026-01-02"}},
      {"a period line that starts with its first date",
       {"01/01/2026 - 31/01/2026 Statement period", "02/01/2026 | Coffee | -4.50"},
       {"2026-01-02"}},
      {"a range of dates", {"01/01/2026 to 31/01/2026", "02/01/2026 | Coffee | -4.50"},
       {"2026-01-02"}},
      {"a section title with the period",
       {"Transactions from 01/01/2026 to 31/01/2026", "02/01/2026 | Coffee | -4.50"},
       {"2026-01-02"}},
      {"a footnote that changes a rate to a new one",
       {"02/01/2026 | Coffee | -4.50", "", "31/12/2025 Your overdraft rate changes to 19.9 %"},
       {"2026-02-01"}},
      {"a statement date", {"Statement date: 31/01/2026", "02/01/2026 | Coffee | -4.50"},
       {"2026-01-02"}},
      {"from and to on lines of their own",
       {"From 01/01/2026", "To 31/01/2026", "02/01/2026 | Coffee | -4.50"}, {"2026-01-02"}},
      {"a balance line", {"02/01/2026 | Coffee | -4.50", "Closing balance on 31/01/2026 | 395.50"},
       {"2026-01-02"}},
      {"transaction dates before a period printed the other way",
       {"Statement period 01/01/2026 to 01/31/2026", "02/01/2026 | Coffee | -4.50",
        "15/01/2026 | Tea | -2.00"},
       {"2026-01-02", "2026-01-15"}},
      {"ten months apart one way round, ten days the other",
       {"02/01/2026 | A | -1.00", "05/01/2026 | B | -1.00", "09/01/2026 | C | -1.00",
        "12/01/2026 | D | -1.00"},
       {"2026-01-02", "2026-01-05", "2026-01-09", "2026-01-12"}},
      {"month first across the year end",
       {"12/05/2025 | A | -1.00", "12/10/2025 | B | -1.00", "01/02/2026 | C | -1.00",
        "01/05/2026 | D | -1.00"},
       {"2025-12-05", "2025-12-10", "2026-01-02", "2026-01-05"}},
      {"closer together month first", {"01/02/2026 | A | -1.00", "01/03/2026 | B | -1.00"},
       {"2026-01-02", "2026-01-03"}},
      {"closer together day first", {"12/01/2026 | A | -1.00", "01/02/2026 | B | -1.00"},
       {"2026-01-12", "2026-02-01"}},
      {"a transaction date with a two-digit year",
       {"13/01/26 | Coffee | -4.50", "02/01/26 | Tea | -1.00"}, {"2026-01-13", "2026-01-02"}},
      {"the date column of a check table",
       {"Check # | Date | Amount", "1041 | 13/01/2026 | 75.00", "1042 | 02/01/2026 | 10.00"},
       {"2026-01-13", "2026-01-02"}},
      {"the date of the second of two tables side by side",
       {"Date | Description | Amount | Date | Description | Amount",
        "02/01/2026 | Bakery | 4.50 | 13/01/2026 | Tea | 3.00"},
       {"2026-01-02", "2026-01-13"}},
      {"hyphens with the year last",
       {"01-08-2024 | Cash | 5.00", "13-08-2024 | Shop | -1.00"}, {"2024-08-01", "2024-08-13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    for (const std::string& line : c.lines) {
      // The row is added first and then filled cell by cell from the split line.
      Row& row = rows.emplace_back();
      for (const auto cell : split_cells(line)) row.cells.emplace_back(cell);
    }
    // "given" stands for a warning gathered before parsing; the test checks that it stays first.
    const Statement statement = parse_statement_lines(rows, {"given"});
    std::vector<std::string> dates;
    for (const auto& transaction : statement.transactions) dates.push_back(transaction.date);
    EXPECT_EQ(dates, c.dates);
    // An ASSERT failure returns from the whole test, so the remaining cases do not run; it guards
    // the read of warnings[0].
    ASSERT_GE(statement.warnings.size(), 1u);
    EXPECT_EQ(statement.warnings[0], "given");
    // Only the slot right after the given warning is checked, where the date warning is placed
    // ahead of the parser's other warnings.
    const bool warns = statement.warnings.size() >= 2 &&
                       statement.warnings[1].starts_with("transaction dates are printed both");
    EXPECT_EQ(warns, c.warns);
  }
}

// 13/01/2026 reads only day first and 01/14/2026 only month first, so the transaction dates
// contradict each other. The exact warning list fixes the order: the earlier warning, then the
// date warning, then the tie-out warning. No row prints an opening or closing balance, so the
// tie-out cannot be checked.
TEST(ParseStatementLines, WarnsOfDatesPrintedBothWaysRound) {
  const Statement statement = parse_statement_lines(
      rows_of({{"02/01/2026", "Bakery", "-1.00"},
               {"13/01/2026", "Salary", "50.00"},
               {"01/14/2026", "Rent", "-20.00"},
               {"01/20/2026", "Rent", "-20.00"}}),
      {"earlier warning"});
  EXPECT_EQ(statement.warnings,
            (std::vector<std::string>{
                "earlier warning",
                "transaction dates are printed both ways round: 13/01/2026 can only be day first, "
                "01/14/2026 only month first; check the dates",
                "opening or closing balance not found; tie-out not checked"}));
}

// Each case reads one amount cell under an optional section title and expects the signed amount
// and whether its sign was certain. Per the cases, a printed sign beats the section, and '+' alone
// counts as no sign. A title such as "Transactions" clears the section sign. "Payments and
// Credits" is not taken as a title, so the Deposits sign still holds.
TEST(ParseStatementLines, SignsOfPlainAmounts) {
  struct Case {
    std::string cell;
    std::optional<std::string> section;
    std::int64_t amount;
    bool certain;
  };
  const Case cases[] = {
      {"(45.00)", std::nullopt, -4500, true},
      {"45.00-", std::nullopt, -4500, true},
      {"45.00 DR", std::nullopt, -4500, true},
      {"45.00 cr", std::nullopt, 4500, true},
      {"-45.00", "Deposits", -4500, true},  // a printed sign beats the section
      {"+45.00", std::nullopt, -4500, false},  // '+' is no sign: a guess
      {"+45.00", "Deposits and Additions", 4500, true},
      {"45.00", "Checks Paid", -4500, true},
      {"45.00", "Electronic Withdrawals", -4500, true},
      {"45.00", "Other Subtractions", -4500, true},
      {"45.00", "Card Purchases", -4500, true},
      {"45.00", "Transactions", -4500, false},  // clears the section sign
      {"45.00", "Account Activity", -4500, false},
      {"45.00", "Payments and Credits", 4500, true},  // both ways: no title, Deposits holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell + " / " + c.section.value_or("-"));
    // rows_of appends "Deposits" last, so pop_back removes just that title and keeps the period
    // line.
    std::vector<Row> rows = rows_of({{"Deposits"}});  // a credit section to start with
    if (!c.section) rows.pop_back();
    if (c.section) rows.push_back(Row{{*c.section}});
    // A closed continuation, so "Payments and Credits" cannot join anything.
    rows.push_back(Row{{"01/05", "Store", c.cell}});
    EXPECT_EQ(parsed(rows), (std::vector<Seen>{{"Store", c.amount, c.certain}}));
  }
}

// "Deposits " is 9 bytes, plus 56 makes 65. At that length the title is read as prose, the amount
// gets no credit sign, and the guess is -1.00. Cut to 64 bytes, it is a title and the amount is
// +1.00 with a certain sign.
TEST(ParseStatementLines, SectionTitleLongerThan64BytesIsProse) {
  const std::string title = "Deposits " + std::string(56, 'x');  // 65 bytes
  EXPECT_EQ(parsed(rows_of({{title}, {"01/05", "Store", "1.00"}})),
            (std::vector<Seen>{{"Store", -100, false}}));
  EXPECT_EQ(parsed(rows_of({{title.substr(0, 64)}, {"01/05", "Store", "1.00"}})),
            (std::vector<Seen>{{"Store", 100, true}}));
}

// Each case puts one line below a transaction and expects it to be appended to the description
// with a single space, or left out. Joined lines run from 3 to 89 bytes. Page markers, notices,
// amounts and section titles are never joined.
TEST(ParseStatementLines, ContinuationLines) {
  struct Case {
    std::string line;
    bool joined;
  };
  const Case cases[] = {
      {"PAYROLL CORP ID 12345", true},
      {"abc", true},                      // 3 bytes
      {"ab", false},                      // too short
      {std::string(89, 'x'), true},
      {std::string(90, 'x'), false},      // too long
      {"Continued on next page", false},
      {"continued from page 1", false},
      {"Questions? Call 1-800-555-0100", false},
      {"Page 2 of 4", false},
      {"page    3", false},
      {"Pages to follow", true},           // "page" not followed by a number
      {"* notice", false},
      {"REF 12.50", false},                // holds an amount
      {"12345", false},                    // reads as an amount
      {"Deposit", false},                  // a section title, taken before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh table per case, so no earlier continuation can affect the description.
    const auto seen = parsed(rows_of({{"01/05", "ACH DEBIT", "45.00"}, {c.line}}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].description, c.joined ? "ACH DEBIT " + c.line : "ACH DEBIT");
  }
  // Two cells, one of them empty, still count as one non-empty cell.
  EXPECT_EQ(parsed(rows_of({{"01/05", "ACH DEBIT", "45.00"}, {"", "WEB PAYMENT"}}))[0].description,
            "ACH DEBIT WEB PAYMENT");
}

// The five-cell row matches the header: 20.00 under Deposits is a certain credit with balance
// 120.00. The four-cell row does not match the layout, so its first amount, 3.00, is the amount
// and its last cell, 117.00, the balance. 120.00 - 3.00 = 117.00 makes the walk sign it -300. That
// one step between two printed balances is the single balance row checked.
TEST(ParseStatementLines, LayoutAppliesOnlyToRowsOfItsWidth) {
  const auto rows = rows_of({
      {"Date", "Description", "Withdrawals", "Deposits", "Balance"},
      {"01/05", "Store", "", "20.00", "120.00"},
      {"01/06", "Cafe", "3.00", "117.00"},  // four cells: first amount, last balance
  });
  const Statement statement = parse_statement_lines(rows, {"earlier warning"});
  ASSERT_EQ(statement.transactions.size(), 2u);
  EXPECT_EQ(statement.transactions[0].amount_cents, 2000);
  EXPECT_TRUE(statement.transactions[0].sign_certain);
  EXPECT_EQ(statement.transactions[0].balance_cents, 12000);
  EXPECT_EQ(statement.transactions[1].amount_cents, -300);  // confirmed by the balance walk
  EXPECT_EQ(statement.transactions[1].balance_cents, 11700);
  EXPECT_EQ(statement.recon.balance_rows_checked, 1u);
  EXPECT_EQ(statement.warnings,
            (std::vector<std::string>{"earlier warning",
                                      "opening or closing balance not found; tie-out not checked"}));
  EXPECT_EQ(statement.doc_type, "statement");
}

// "Paid out"/"Paid in" and "Money out"/"Money in" headers, currency marks included, are headers,
// and their columns give certain signs. The empty Balance cells leave nothing for the walk.
TEST(ParseStatementLines, PaidAndMoneyColumnsAreDebitAndCredit) {
  struct Case {
    std::vector<std::string> header;
    std::vector<std::string> row;
    std::int64_t amount;
  };
  const Case cases[] = {
      {{"Date", "Description", "Paid out", "Paid in", "Balance"},
       {"01/05", "Salary", "", "2,100.00", ""}, 210000},
      {{"Date", "Description", "Paid out", "Paid in", "Balance"},
       {"01/05", "Store", "45.20", "", ""}, -4520},
      {{"Date", "Details", "Money out (£)", "Money in (£)", "Balance (£)"},
       {"01/05", "Salary", "", "2,100.00", ""}, 210000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header[2] + " " + c.row[1]);
    EXPECT_TRUE(is_header_row(Row{c.header}));
    EXPECT_EQ(parsed(rows_of({c.header, c.row})),
              (std::vector<Seen>{{c.row[1], c.amount, true}}));
  }
}

// The expected transaction counts show that none of the balance lines is read as a transaction.
TEST(ParseStatementLines, BalancesBroughtAndCarriedForward) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> rows;
    std::optional<std::int64_t> opening;
    std::optional<std::int64_t> closing;
    std::size_t transactions;
  };
  const Case cases[] = {
      {"a dated balance brought forward in one cell opens",
       {{"01/02/2024 BALANCE BROUGHT FORWARD 1,000.00"}, {"01/05", "Store", "-1.00"}},
       100000, std::nullopt, 1},
      {"brought forward without the word balance opens",
       {{"BROUGHT FORWARD", "1,000.00"}, {"01/05", "Store", "-1.00"}}, 100000, std::nullopt, 1},
      {"a page's balance brought forward below a transaction changes nothing",
       {{"Opening balance", "1,000.00"}, {"01/05", "Store", "-1.00"},
        {"Balance brought forward", "999.00"}},
       100000, std::nullopt, 1},
      {"with no opening yet, the one at a table's foot opens",
       {{"01/05", "Store", "-1.00"}, {"Balance brought forward", "1,000.00"}}, 100000,
       std::nullopt, 1},
      {"the last balance carried forward closes",
       {{"01/05", "Store", "-1.00"}, {"Balance carried forward", "999.00"},
        {"01/06", "Cafe", "-2.00"}, {"31/01/2024 BALANCE CARRIED FORWARD 997.00"}},
       std::nullopt, 99700, 2},
      {"a named closing balance outranks one carried forward",
       {{"Closing balance", "997.00"}, {"01/05", "Store", "-1.00"},
        {"Balance carried forward", "999.00"}, {"01/06", "Cafe", "-2.00"}},
       std::nullopt, 99700, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    for (const auto& cells : c.rows) rows.push_back(Row{cells});
    const Statement statement = parse_statement_lines(rows, {});
    EXPECT_EQ(statement.recon.opening_cents, c.opening);
    EXPECT_EQ(statement.recon.closing_cents, c.closing);
    EXPECT_EQ(statement.transactions.size(), c.transactions);
  }
}

// An amount under a column naming both debits and credits carries no sign, so it is guessed
// negative and uncertain. The 7 under Ref is not taken as the amount.
TEST(ParseStatementLines, HeaderKinds) {
  // Debit-and-credit, check number and other columns: an amount under "Debit/Credit Amount"
  // is plain, one under "Ref" is plain too; the description comes from its column.
  const auto seen = parsed(rows_of({
      {"Posting Date", "Details", "Debits Credits", "Ref"},
      {"01/05", "Transfer", "12.00", "7"},
  }));
  EXPECT_EQ(seen, (std::vector<Seen>{{"Transfer", -1200, false}}));

  // A header needs a date column and a money column.
  const auto no_header = parsed(rows_of({
      {"Description", "Withdrawals", "Balance"},
      {"01/05", "Store", "12.00"},
  }));
  EXPECT_EQ(no_header, (std::vector<Seen>{{"Store", -1200, false}}));
}

// Eight cells under a six-cell layout split into groups of three: two full tables and a leftover
// pair with no description. The trailing '-' on 3.00- gives that last group a certain negative
// amount.
TEST(ParseStatementLines, SideBySideTablesWithLeftoverCells) {
  const auto seen = parsed(rows_of({
      {"Date", "Description", "Amount", "Date", "Description", "Amount"},
      {"01/05", "Left", "1.00", "01/06", "Right", "2.00", "01/07", "3.00-"},
  }));
  // The last two cells are a group of their own, too narrow for the layout.
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {"Left", -100, false}, {"Right", -200, false}, {"", -300, true}}));
}

// Under a "Check No. | Date | Amount" header, a numeric first cell with trailing asterisks becomes
// "Check #n", always a certain debit, even when printed in parentheses. A totals row, a
// non-numeric number, a date cell with extra text, an unreadable amount or a missing amount cell
// yields no transaction.
TEST(ParseStatementLines, CheckRows) {
  struct Case {
    std::vector<std::string> row;
    std::vector<Seen> want;
  };
  const Case cases[] = {
      {{"1042*", "01/12", "150.00"}, {{"Check #1042", -15000, true}}},
      {{"1043 ** ", "01/12", "(150.00)"}, {{"Check #1043", -15000, true}}},
      {{"Total", "01/12", "150.00"}, {}},
      {{"10a2", "01/12", "150.00"}, {}},
      {{"1044", "01/12 paid", "150.00"}, {}},  // the whole date cell must be a date
      {{"1045", "01/12", "n/a"}, {}},
      {{"1046", "01/12"}, {}},  // no amount column in the row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.front());
    auto rows = rows_of({{"Check No.", "Date", "Amount"}});
    rows.push_back(Row{c.row});
    EXPECT_EQ(parsed(rows), c.want);
  }
}

TEST(ParseStatementLines, ColumnDoubtForOneSidedColumns) {
  // Builds `count` rows that all put 1.00 in the same column: Withdrawals when `credit` is empty,
  // else Deposits.
  const auto one_sided = [](int count, const std::string& credit) {
    std::vector<Row> rows =
        rows_of({{"Date", "Description", "Withdrawals", "Deposits"}});
    for (int index = 0; index < count; ++index)
      rows.push_back(Row{{"01/05", "Card", credit.empty() ? "1.00" : "", credit}});
    return rows;
  };
  // With five rows all in one column the tests expect the column's sign to be doubted, with four
  // it is not, and one row in the other column removes the doubt. Doubt keeps the column's sign
  // but marks it uncertain.
  for (const auto& seen : parsed(one_sided(5, ""))) EXPECT_FALSE(seen.certain);
  for (const auto& seen : parsed(one_sided(4, ""))) EXPECT_TRUE(seen.certain);
  for (const auto& seen : parsed(one_sided(5, "1.00"))) {
    EXPECT_FALSE(seen.certain);
    EXPECT_EQ(seen.amount, 100);
  }
  auto mixed = one_sided(5, "");
  mixed.push_back(Row{{"01/06", "Refund", "", "1.00"}});
  for (const auto& seen : parsed(mixed)) EXPECT_TRUE(seen.certain);
}

// The separator is chosen by a vote over the amounts. In the first table both "1.234,56" and
// "12,50" use a decimal comma, giving 123456 and -1250 cents.
TEST(ParseStatementLines, DecimalSeparatorVote) {
  const auto comma = parse_statement_lines(
      rows_of({{"Opening balance", "1.234,56"}, {"01/05", "Shop", "12,50"}}), {});
  ASSERT_EQ(comma.transactions.size(), 1u);
  EXPECT_EQ(comma.transactions[0].amount_cents, -1250);
  EXPECT_EQ(comma.recon.opening_cents, 123456);

  // A tie (one 12.50, one 12,50) reads with a decimal point: 12,50 is then no amount, never
  // 1250.00, and neither is 0,5.
  const auto tie = parsed(rows_of(
      {{"01/05", "Shop", "12.50"}, {"01/06", "Cafe", "12,50"}, {"01/07", "Tip", "0,5"}}));
  EXPECT_EQ(tie, (std::vector<Seen>{{"Shop", -1250, false}}));
}

}  // namespace
}  // namespace varnel
