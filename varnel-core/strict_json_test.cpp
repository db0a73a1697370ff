#include "varnel-core/strict_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "tests/support/peak_memory.h"
#include "varnel-core/statement_json.h"

namespace varnel {
namespace {

using nlohmann::json;

// A key repeated in one object, with the JSON pointer of that object.
struct RepeatedKey {
  json::json_pointer object;
  std::string key;
  bool operator<(const RepeatedKey& other) const {
    return std::tie(object, key) < std::tie(other.object, other.key);
  }
  bool operator==(const RepeatedKey&) const = default;
};

// Every repetition the document noted, found by visiting each of its objects, in sorted order.
std::vector<RepeatedKey> all_repeats(const StrictJson& document) {
  std::vector<RepeatedKey> found;
  const auto visit = [&](const auto& self, const json& value,
                         const json::json_pointer& at) -> void {
    for (const std::string* key : document.repeated_in(value)) found.push_back({at, *key});
    if (value.is_object())
      for (const auto& [key, member] : value.items()) self(self, member, at / key);
    if (value.is_array())
      for (std::size_t i = 0; i < value.size(); ++i) self(self, value[i], at / i);
  };
  visit(visit, document.value(), json::json_pointer());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(StrictJson, NotesEveryRepeatedKeyAtItsObject) {
  struct Case {
    std::string_view text;
    std::vector<RepeatedKey> want;  // sorted
  };
  const Case cases[] = {
      {R"({"a": 1, "b": 2})", {}},
      {R"({"a": 1, "a": 2})", {{json::json_pointer(""), "a"}}},
      {R"({"a": 1, "b": {"a": 2}})", {}},  // the same key in two objects is no repeat
      {R"({"x": {"k": 1, "k": 2, "k": 3}})",
       {{json::json_pointer("/x"), "k"}, {json::json_pointer("/x"), "k"}}},
      {R"([{"p": 1}, 5, [], {"q": 1, "q": 2}])", {{json::json_pointer("/3"), "q"}}},
      {R"({"m": [0, {"x": 1, "x": 2}], "n": {"y": 1, "y": 2}})",
       {{json::json_pointer("/m/1"), "x"}, {json::json_pointer("/n"), "y"}}},
      {R"({"a/b~c": {"d": 1, "d": 2}})", {{json::json_pointer("/a~1b~0c"), "d"}}},
      // Two siblings that are objects: the index counts the first one.
      {R"([{}, {"z": 1, "z": [1]}])", {{json::json_pointer("/1"), "z"}}},
      // The first value of "a" is gone with its repeats; the object that replaced it, and one
      // built after it, hold none.
      {R"({"a": {"x": 1, "x": 2}, "a": {"x": 1}, "b": [{"x": 1}, {"x": 2}]})",
       {{json::json_pointer(""), "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = StrictJson::parse(c.text);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(all_repeats(*document), c.want);
  }
}

TEST(StrictJson, LastValueOfARepeatedKeyCounts) {
  auto document = StrictJson::parse(R"({"a": 1, "a": {"b": true}})");
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->value(), json::parse(R"({"a": {"b": true}})"));
}

TEST(StrictJson, RefusesWhatIsNotExactlyOneJsonValue) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
      {"\xEF\xBB\xBF", "unexpected byte-order mark at line 1 column 1"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
           "of input; expected '[', '{', or a literal"},
      {"{} {}", "parse error at line 1, column 4: syntax error while parsing value - unexpected "
                "'{'; expected end of input"},
      {"{\"a\": \"\xFF\"}", "parse error at line 1, column 8: syntax error while parsing value - "
                            "invalid string: ill-formed UTF-8 byte; last read: '\"\xFF'"},
      {"{\"a\": 1,}", "parse error at line 1, column 9: syntax error while parsing object key - "
                      "unexpected '}'; expected string literal"},
      {"// note\n{}", "parse error at line 1, column 1: syntax error while parsing value - "
                      "invalid literal; last read: '/'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = StrictJson::parse(c.text);
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error(), c.want);
  }
}

TEST(StrictJson, RefusesNestingDeeperThanItsLimit) {
  const auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "[]" + std::string(128, '}');
  // Brackets inside a string are text, not levels.
  const std::string quoted = std::string(128, '[') + R"("]\"]",[])" + std::string(128, ']');
  struct Case {
    std::string text;
    std::string_view want;  // empty: accepted
  };
  const Case cases[] = {
      {nested(128), ""},
      {nested(129), "parse error at line 1, column 129: more than 128 nested arrays and objects"},
      {objects, "parse error at line 1, column 641: more than 128 nested arrays and objects"},
      {"[\n" + nested(128) + "]", "parse error at line 2, column 128: more than 128 nested "
                                   "arrays and objects"},
      {quoted, "parse error at line 1, column 136: more than 128 nested arrays and objects"},
      {"[\"" + std::string(1000, '[') + "\"]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto document = StrictJson::parse(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(document) << document.error();
    } else {
      ASSERT_FALSE(document);
      EXPECT_EQ(document.error(), c.want);
    }
  }
}

// `depth` objects each holding the next under "a", the innermost holding "k" `repeats` + 1
// times: the shape of an update answer built to exhaust memory.
std::string deep_repeats(int depth, int repeats) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"a\":";
  text += "{";
  for (int i = 0; i < repeats; ++i) text += "\"k\":0,";
  text += "\"k\":0}" + std::string(depth, '}');
  return text;
}

// How many repetitions the document noted, over all its objects.
std::size_t count_repeats(const StrictJson& document, const json& value) {
  std::size_t count = document.repeated_in(value).size();
  if (value.is_structured())
    for (const json& child : value) count += count_repeats(document, child);
  return count;
}

// Read in a child under an address-space limit, so a regression fails here instead of taking the
// machine's memory.
TEST(StrictJson, HostileShapesCostMemoryInProportionToTheirText) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // 264 KB: 4,000 levels, 40,000 repeats (5.2 GB when every repeat kept its path).
      {deep_repeats(4000, 40000),
       "parse error at line 1, column 641: more than 128 nested arrays and objects"},
      // 1.2 MB within the depth limit: 200,000 repeats 128 levels down.
      {deep_repeats(127, 200000), "200000 repeats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const auto run = testing::run_measuring_peak_memory([&] {
      auto document = StrictJson::parse(c.text);
      if (!document) return document.error();
      return std::to_string(count_repeats(*document, document->value())) + " repeats";
    });
    EXPECT_TRUE(run.finished) << "the reader died, most likely at the address-space limit";
    EXPECT_EQ(run.text, c.want);
    EXPECT_LT(run.peak_megabytes, 100.0);
  }
}

TEST(StrictJson, WithoutRepeatsRefusesARepeatAnywhere) {
  struct Case {
    std::string_view text;
    std::string_view want;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"gpu": true, "model": null})", ""},
      {R"({"gpu": true, "gpu": false})", "duplicate field `gpu`"},
      {R"({"a": [{"b": 1, "b": 1}], "c": 1, "c": 2})", "duplicate field `b`"},
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = StrictJson::parse_without_repeats(c.text);
    if (c.want.empty()) {
      EXPECT_TRUE(value) << value.error();
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error(), c.want);
    }
  }
}

TEST(StrictJson, RefsFindTheFieldsRepeatedInTheirOwnObject) {
  auto document = StrictJson::parse(R"({"masks": [{"x": 1, "y": 2}, {"x": 1, "w": 0, "x": 2}],
                                        "extra": 1, "extra": 2})");
  ASSERT_TRUE(document) << document.error();
  constexpr std::string_view kFields[] = {"x", "y", "w"};
  const StrictJsonRef root = document->root();
  EXPECT_EQ(root.repeated_field(kFields), nullptr);  // "extra" is not one of its fields
  const StrictJsonRef masks = root.member("masks");
  EXPECT_EQ(masks.element(0).repeated_field(kFields), nullptr);
  const auto second = refuse_repeated_fields(masks.element(1), kFields);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "duplicate field `x`");
  EXPECT_EQ(masks.element(1).value(), json::parse(R"({"x": 2, "w": 0})"));
}

// Statements read from text: the repeated-field rule at each record the decoder reads.
TEST(StrictJson, StatementsRefuseRepeatedRecordFields) {
  const std::string transaction =
      R"({"date": "2024-01-02", "description": "Coffee", "amountCents": -450,
          "balanceCents": null, "signCertain": true})";
  struct Case {
    std::string text;
    std::string_view want;  // empty: decodes
  };
  const Case cases[] = {
      {R"({"transactions": [], "warnings": [], "docType": "statement"})", ""},
      {R"({"transactions": [], "transactions": [], "docType": "statement"})",
       "duplicate field `transactions`"},
      {R"({"docType": "statement", "recon": {}, "docType": "invoice"})",
       "duplicate field `docType`"},
      {R"({"transactions": [], "note": 1, "note": 2})", ""},  // unknown keys are skipped
      {R"({"transactions": [)" + transaction + R"(, {"date": "2024-01-03", "date": "2024-01-04",
          "description": "", "amountCents": 1, "signCertain": true}]})",
       "duplicate field `date`"},
      {R"({"transactions": [{"date": "2024-01-03", "description": "", "amountCents": 1,
          "signCertain": true, "memo": 1, "memo": 2}]})",
       ""},
      {R"({"recon": {"sumCents": 1, "tiesOut": null, "sumCents": 2}})",
       "duplicate field `sumCents`"},
      // The array form: its first element is the transactions, its second the reconciliation.
      {R"([[{"date": "2024-01-03", "description": "", "amountCents": 1, "signCertain": true,
          "signCertain": false}], {}, [], "statement"])",
       "duplicate field `signCertain`"},
      {R"([[], {"openingCents": 1, "openingCents": 1}, [], "statement"])",
       "duplicate field `openingCents`"},
      // Objects that the decoder does not read as records keep last-wins.
      {R"({"warnings": [{"a": 1, "a": 2}]})", "invalid type: map, expected a string"},
      // A repeat is reported before a fault the decoder would find later.
      {R"({"docType": 5, "warnings": [], "warnings": []})", "duplicate field `warnings`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = StrictJson::parse(c.text);
    ASSERT_TRUE(document) << document.error();
    auto statement = deserialize_statement(document->root());
    if (c.want.empty()) {
      EXPECT_TRUE(statement) << statement.error();
    } else {
      ASSERT_FALSE(statement);
      EXPECT_EQ(statement.error(), c.want);
    }
  }
}

TEST(StrictJson, StatementFromStrictTextEqualsTheOrdinaryDecoding) {
  Statement statement;
  statement.doc_type = "statement";
  statement.transactions.push_back(Transaction{.date = "2024-02-29",
                                               .description = "Rent, \"March\"",
                                               .amount_cents = -120000,
                                               .balance_cents = 5000,
                                               .sign_certain = false});
  statement.recon.sum_cents = -120000;
  statement.warnings = {"check the sign"};
  const std::string text = statement_to_json(statement).dump();
  auto document = StrictJson::parse(text);
  ASSERT_TRUE(document) << document.error();
  auto decoded = deserialize_statement(document->root());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, statement);
}

}  // namespace
}  // namespace varnel
