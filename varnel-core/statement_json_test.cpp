/*
 * Tests for the statement JSON codec. They pin the exact text written by statement_to_json and
 * accounts_to_json, and check that deserialize_statement accepts the wider form (defaults, any key
 * order, arrays, integer bounds). They check that it reports the first fault with its exact
 * message, that the member decoders work on their own, and that encoding then decoding gives back
 * an equal statement, both directly and through the dumped text. sample_statement supplies the
 * shared record.
 */
#include "varnel-core/statement_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnel {
namespace {

using nlohmann::json;

// The i64 bounds: the JSON integers -9223372036854775808 and 9223372036854775807 in the cases
// below must decode to exactly these, while one past either end is refused.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Two rows chosen for their edge cases: the first description holds a comma and double quotes, so
// the CSV must quote it and double the quotes; the second has an empty description, a zero amount
// and no balance, which JSON writes as null and CSV as an empty cell.
Statement sample_statement() {
  Statement statement;
  statement.transactions = {
      {"2024-01-15", "Coffee, \"large\"", -450, 99550, true},
      {"2024-01-16", "", 0, std::nullopt, false},
  };
  // Braces follow Reconciliation's declared order: opening 100000, closing 99550, sum -450,
  // tiesOut true, balanceRowsChecked 1, balanceRowsOk 1; 100000 + (-450) = 99550 agrees with the
  // closing balance.
  statement.recon = {100000, 99550, -450, true, 1, 1};
  statement.warnings = {"closing balance differs by 1.00"};
  statement.doc_type = "statement";
  return statement;
}

// Keys are sorted by bytes at every level, so inside a transaction amountCents comes before
// balanceCents, date, description and signCertain.
TEST(StatementToJson, WritesEveryKeySorted) {
  EXPECT_EQ(statement_to_json(sample_statement()).dump(),
            R"({"docType":"statement","recon":{"balanceRowsChecked":1,"balanceRowsOk":1,)"
            R"("closingCents":99550,"openingCents":100000,"sumCents":-450,"tiesOut":true},)"
            R"("transactions":[{"amountCents":-450,"balanceCents":99550,"date":"2024-01-15",)"
            R"("description":"Coffee, \"large\"","signCertain":true},{"amountCents":0,)"
            R"("balanceCents":null,"date":"2024-01-16","description":"","signCertain":false}],)"
            R"("warnings":["closing balance differs by 1.00"]})");
  // In a default Statement the absent optionals closingCents, openingCents and tiesOut are written
  // as null, while sumCents and both row counts are 0 and the collections are empty arrays.
  EXPECT_EQ(statement_to_json(Statement{}).dump(),
            R"({"docType":"","recon":{"balanceRowsChecked":0,"balanceRowsOk":0,)"
            R"("closingCents":null,"openingCents":null,"sumCents":0,"tiesOut":null},)"
            R"("transactions":[],"warnings":[]})");
}

// The second account has no label and an empty statement, covering the null label and the
// header-only CSV.
TEST(AccountsToJson, AddsLabelAndCsv) {
  const std::vector<Account> accounts = {{"12-3456", sample_statement()}, {std::nullopt, {}}};
  const std::vector<json> objects = accounts_to_json(accounts);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["label"], "12-3456");
  EXPECT_EQ(objects[0]["statement"], statement_to_json(sample_statement()));
  // Cents become two-decimal amounts: -450 gives -4.50 and 99550 gives 995.50. The missing balance
  // of the second row leaves its last cell empty after the trailing comma.
  EXPECT_EQ(objects[0]["csv"],
            "Date,Description,Amount,Balance\n"
            "2024-01-15,\"Coffee, \"\"large\"\"\",-4.50,995.50\n"
            "2024-01-16,,0.00,\n");
  // With no transactions the CSV is the header alone, without a Balance column, and label is
  // written as null rather than left out.
  EXPECT_EQ(objects[1].dump(),
            R"({"csv":"Date,Description,Amount\n","label":null,"statement":)" +
                statement_to_json(Statement{}).dump() + "}");
  // An empty span yields no objects.
  EXPECT_TRUE(accounts_to_json({}).empty());
}

// Each expected Statement below starts from the default record and changes only the fields its
// texts set, so a case passes only if every other field kept its default.
TEST(DeserializeStatement, AcceptsTheWiderForm) {
  Statement with_transaction;
  with_transaction.transactions = {{"2024-01-15", "Fee", -5, std::nullopt, true}};
  Statement partial_recon;
  partial_recon.recon.closing_cents = 5;
  partial_recon.recon.ties_out = false;
  Statement array_form;
  array_form.recon.opening_cents = 1;
  array_form.recon.closing_cents = 2;
  array_form.recon.sum_cents = 1;
  array_form.warnings = {"w"};
  array_form.doc_type = "invoice";
  Statement big;
  big.transactions = {{"d", "x", kMin, kMax, false}};
  // 4294967295 is the largest u32 and must be accepted; 4294967296 is refused in the next test.
  big.recon.balance_rows_checked = 4294967295u;

  struct Case { std::string_view text; Statement want; };
  // "[]" takes every field from the default, and "[[]]" gives only an empty transactions array.
  // The six-element recon array with null, 0, 0 decodes to the same record as the three-element
  // one, so an explicit null or 0 equals the default value. Unknown keys, nested or not, are
  // skipped.
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {"[[]]", {}},
      {R"({"extra": [1, {"x": null}], "docType": "", "recon": {"more": "x"}})", {}},
      {R"({"transactions": [{"date": "2024-01-15", "description": "Fee", "amountCents": -5,
          "signCertain": true, "note": {}}]})", with_transaction},
      {R"({"transactions": [{"balanceCents": null, "signCertain": true, "amountCents": -5,
          "description": "Fee", "date": "2024-01-15"}]})", with_transaction},
      {R"({"transactions": [["2024-01-15", "Fee", -5, null, true]]})", with_transaction},
      {R"({"recon": {"closingCents": 5, "tiesOut": false, "openingCents": null}})",
       partial_recon},
      {R"([[], [1, 2, 1], ["w"], "invoice"])", array_form},
      {R"([[], [1, 2, 1, null, 0, 0], ["w"], "invoice"])", array_form},
      {R"({"transactions": [["d", "x", -9223372036854775808, 9223372036854775807, false]],
          "recon": {"balanceRowsChecked": 4294967295}})", big},
  };
  for (const auto& c : cases) {
    // The text is printed with any failure so a broken case can be found among the many.
    SCOPED_TRACE(c.text);
    // json::parse cannot see repeated keys, so the duplicate-field check is not exercised here.
    const auto statement = deserialize_statement(json::parse(c.text));
    ASSERT_TRUE(statement) << statement.error();
    EXPECT_EQ(*statement, c.want);
  }
}

TEST(DeserializeStatement, ReportsTheFirstFault) {
  struct Case { std::string_view text; std::string_view error; };
  // Numbers that are not integers are reported as a double: 1e2 as 100.0, and
  // 18446744073709551616, which exceeds u64 and so is parsed as floating point, as
  // 18446744073709552000.0. 9223372036854775808 still fits u64, so it stays an integer and fails
  // as an out-of-range value instead. A wrong value is reported before later missing fields. With
  // both docType and recon wrong, docType's fault is the one returned.
  const Case cases[] = {
      // Records of the wrong JSON type.
      {R"("statement")", R"(invalid type: string "statement", expected struct Statement)"},
      {"null", "invalid type: null, expected struct Statement"},
      {"true", "invalid type: boolean `true`, expected struct Statement"},
      {"7", "invalid type: integer `7`, expected struct Statement"},
      {R"({"recon": null})", "invalid type: null, expected struct Reconciliation"},
      {R"({"recon": 5})", "invalid type: integer `5`, expected struct Reconciliation"},
      {R"({"transactions": [null]})", "invalid type: null, expected struct Transaction"},
      {R"({"transactions": ["x"]})", R"(invalid type: string "x", expected struct Transaction)"},
      // Lengths.
      {"[[], {}, [], \"\", 1]", "invalid length 5, expected fewer elements in array"},
      {R"({"recon": [null, null, 0, null, 0, 0, 0]})",
       "invalid length 7, expected fewer elements in array"},
      {R"({"transactions": [["d", "x", 1, null]]})",
       "invalid length 4, expected struct Transaction with 5 elements"},
      {R"({"transactions": [[]]})",
       "invalid length 0, expected struct Transaction with 5 elements"},
      {R"({"transactions": [["d", "x", 1, null, true, 6]]})",
       "invalid length 6, expected fewer elements in array"},
      // A wrong element is found before the array turns out too short or too long.
      {R"({"transactions": [["d", 2]]})", "invalid type: integer `2`, expected a string"},
      {R"([5, {}, [], "", 1])", "invalid type: integer `5`, expected a sequence"},
      // Missing transaction fields, first in declared order.
      {R"({"transactions": [{"date": "d", "description": "x", "signCertain": true}]})",
       "missing field `amountCents`"},
      {R"({"transactions": [{}]})", "missing field `date`"},
      {R"({"transactions": [{"date": "d"}]})", "missing field `description`"},
      {R"({"transactions": [{"date": "d", "description": "x", "amountCents": 1}]})",
       "missing field `signCertain`"},
      // Field values of the wrong type.
      {R"({"transactions": [{"date": "d", "description": "x", "amountCents": 12.5,
           "signCertain": true}]})", "invalid type: floating point `12.5`, expected i64"},
      {R"({"transactions": [{"date": "d", "description": "x", "amountCents": 9223372036854775808,
           "signCertain": true}]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"transactions": [{"date": "d", "description": "x", "amountCents": 1,
           "signCertain": 1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"transactions": [{"date": 20240115, "description": "x"}]})",
       "invalid type: integer `20240115`, expected a string"},
      {R"({"transactions": [{"date": "d", "description": null}]})",
       "invalid type: null, expected a string"},
      {R"({"transactions": [{"date": "d", "description": "x", "amountCents": "12.50"}]})",
       R"(invalid type: string "12.50", expected i64)"},
      {R"({"transactions": [{"date": "d", "description": "x", "amountCents": null}]})",
       "invalid type: null, expected i64"},
      {R"({"transactions": [{"balanceCents": 1e2}]})",
       "invalid type: floating point `100.0`, expected i64"},
      {R"({"transactions": [{"balanceCents": -0.0}]})",
       "invalid type: floating point `-0.0`, expected i64"},
      {R"({"transactions": [{"balanceCents": 1e-7}]})",
       "invalid type: floating point `0.0000001`, expected i64"},
      {R"({"transactions": [{"balanceCents": 18446744073709551616}]})",
       "invalid type: floating point `18446744073709552000.0`, expected i64"},
      {R"({"transactions": [{"balanceCents": 0.1}]})",
       "invalid type: floating point `0.1`, expected i64"},
      {R"({"transactions": [{"balanceCents": 123456.789}]})",
       "invalid type: floating point `123456.789`, expected i64"},
      {R"({"transactions": {}})", "invalid type: map, expected a sequence"},
      {R"({"warnings": "w"})", R"(invalid type: string "w", expected a sequence)"},
      {R"({"warnings": ["ok", ["no"]]})", "invalid type: sequence, expected a string"},
      {R"({"docType": false})", "invalid type: boolean `false`, expected a string"},
      {R"({"recon": {"sumCents": 1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"recon": {"sumCents": -9223372036854775809}})",
       "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {R"({"recon": {"openingCents": true}})", "invalid type: boolean `true`, expected i64"},
      {R"({"recon": {"tiesOut": "yes"}})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"recon": {"tiesOut": 0}})", "invalid type: integer `0`, expected a boolean"},
      {R"({"recon": {"balanceRowsOk": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"recon": {"balanceRowsChecked": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"recon": {"balanceRowsChecked": 2.0}})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"recon": {"balanceRowsOk": {}}})", "invalid type: map, expected u32"},
      {R"({"recon": [null, null, 0, null, -1]})", "invalid value: integer `-1`, expected u32"},
      // Strings are shown with backslash escapes.
      {R"({"docType": 1, "recon": "a\"b\\c\n\t\u001b\u0000é"})",
       R"(invalid type: integer `1`, expected a string)"},
      {R"({"recon": "a\"b\\c\n\t\r\u001b\u0000\u0085é€"})",
       "invalid type: string \"a\\\"b\\\\c\\n\\t\\r\\u{1b}\\0\\u{85}\u00e9\u20ac\", "
       "expected struct Reconciliation"},
  };
  // Every text must fail, and the message must match word for word, since callers show it as the
  // reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto statement = deserialize_statement(json::parse(c.text));
    ASSERT_FALSE(statement);
    EXPECT_EQ(statement.error(), c.error);
  }
}

// One sequence may mix 5-element array rows and object rows; the null balanceCents in the object
// decodes to nullopt.
TEST(DeserializeParts, DecodeTheirMembers) {
  const auto transactions = deserialize_transactions(json::parse(
      R"([["2024-01-15", "a", 1, 2, true], {"date": "d", "description": "b", "amountCents": -3,
          "balanceCents": null, "signCertain": false}])"));
  ASSERT_TRUE(transactions) << transactions.error();
  EXPECT_EQ(*transactions, (std::vector<Transaction>{{"2024-01-15", "a", 1, 2, true},
                                                     {"d", "b", -3, std::nullopt, false}}));
  EXPECT_EQ(deserialize_transactions(json::parse("null")).error(),
            "invalid type: null, expected a sequence");
  // A floating-point element is refused as a Transaction before any field is read.
  EXPECT_EQ(deserialize_transactions(json::parse("[1.5]")).error(),
            "invalid type: floating point `1.5`, expected struct Transaction");

  EXPECT_EQ(deserialize_reconciliation(json::parse("{}")), Reconciliation{});
  EXPECT_EQ(deserialize_reconciliation(json::parse("[]")), Reconciliation{});
  // The second array position is closingCents, so [null, 7] sets only that and leaves openingCents
  // absent.
  EXPECT_EQ(deserialize_reconciliation(json::parse("[null, 7]"))->closing_cents, 7);
  EXPECT_EQ(deserialize_reconciliation(json::parse("null")).error(),
            "invalid type: null, expected struct Reconciliation");
  // The fourth position is tiesOut, so the integer 4 there is refused as not a boolean.
  EXPECT_EQ(deserialize_reconciliation(json::parse("[1, 2, 3, 4]")).error(),
            "invalid type: integer `4`, expected a boolean");
}

// The round trip covers the default record, the sample, the value extremes and a statement with
// only a closing balance.
TEST(StatementJson, RoundTripsVariedStatements) {
  std::vector<Statement> statements = {Statement{}, sample_statement()};
  Statement extremes;
  // Bounds in both directions in amount and balance, an impossible date, and a description with
  // tab, newline, backslash, quotes and non-ASCII text, all of which must come back unchanged.
  extremes.transactions = {{"", "", kMin, kMax, false},
                           {"0000-01-15", "tab\there \u00e9\u20ac \"q\" \\ \n", kMax, kMin, true},
                           {"2024-02-31", "no balance", 0, std::nullopt, true}};
  // recon holds opening kMin, closing kMax, the largest u32 row count and tiesOut false, so the
  // optionals are present but at their extremes.
  extremes.recon = {kMin, kMax, 0, false, 4294967295u, 0};
  extremes.warnings = {"", "opening balance plus transactions differs by -0.05"};
  extremes.doc_type = "invoice";
  statements.push_back(extremes);
  Statement only_closing;
  only_closing.recon.closing_cents = 1234;
  only_closing.warnings = {"a", "b", "c"};
  statements.push_back(only_closing);

  // Each statement is decoded twice: from the json value directly, and from its dumped text parsed
  // again.
  for (const Statement& statement : statements) {
    const json encoded = statement_to_json(statement);
    const auto decoded = deserialize_statement(encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, statement);
    // Through the written text as well, as the web UI sends it back.
    const auto reread = deserialize_statement(json::parse(encoded.dump()));
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(*reread, statement);
  }
}

}  // namespace
}  // namespace varnel
