/*
 * Converts statements between the record types and nlohmann JSON. Decoding takes each record
 * either as an object with camelCase keys in any order or as an array in declared field order.
 * Statement and Reconciliation fields that are left out keep their defaults, while a Transaction
 * must give its required fields. Every failure comes back as an error text built from describe,
 * and the first failure stops the read. The StrictJsonRef overload first refuses repeated keys in
 * the statement, its transactions and its recon, then decodes the plain value. Encoding always
 * writes objects, with null for absent optionals, and accounts_to_json adds each account's CSV
 * beside its statement.
 */
#include "varnel-core/statement_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "varnel-core/csv.h"
#include "varnel-core/text.h"
#include "varnel-core/try.h"

namespace varnel {
namespace {

using nlohmann::json;

// The names under which errors mention the integer types, as the JSON reader calls them.
constexpr std::string_view kI64 = "i64";
constexpr std::string_view kU32 = "u32";

// The shortest decimal digits that read back to `value`, written out without an exponent and
// with at least one decimal ("1000.0", "0.0001", "12.5"), so the text reads as a fraction.
std::string float_text(double value) {
  // NaN and infinities are spelled here, before to_chars, so the digit handling below only ever
  // sees finite values.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Scientific format with no precision gives the shortest digits that read back to the same
  // double, so the mantissa holds only the digits that are needed.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific);
  const std::string_view scientific(buffer, result.ptr - buffer);  // e.g. "-1.25e+01"
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  const bool negative = mantissa.starts_with('-');
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars for integers rejects a leading '+', so it is removed first. A negative exponent
  // keeps its '-'.
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The decimal point goes after `point` digits; pad with zeros on whichever side needs them.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  std::string text = negative ? "-" : "";
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    text += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

// A text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint cp = decode_utf8_at(text, pos);
    const char32_t code = cp.value;
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
          out += "\\u{";
          if (code >= 0x10) out += kHex[code >> 4];
          out += kHex[code & 0xF];
          out += '}';
        } else {
          out += text.substr(pos, cp.length);
        }
    }
    pos += cp.length;
  }
  out += '"';
  return out;
}

// How an error names the value it found.
std::string describe(const json& value) {
  // A discarded value is named like null. A float is written through float_text, so 5.0 reads
  // "floating point `5.0`" rather than looking like an integer.
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
  }
  // Each value_t listed above returns earlier; this line only keeps every path returning a value.
  return "null";
}

// The error texts read like "invalid type: string \"x\", expected a boolean". Type errors name a
// wrong JSON kind, value errors an out-of-range number, and length errors a wrong array size.
std::unexpected<std::string> invalid_type(const json& value, std::string_view expected) {
  return std::unexpected("invalid type: " + describe(value) + ", expected " +
                         std::string(expected));
}

std::unexpected<std::string> invalid_value(const json& value, std::string_view expected) {
  return std::unexpected("invalid value: " + describe(value) + ", expected " +
                         std::string(expected));
}

std::unexpected<std::string> invalid_length(std::size_t length, std::string_view expected) {
  return std::unexpected("invalid length " + std::to_string(length) + ", expected " +
                         std::string(expected));
}

// An integer within [lowest, highest]; anything else is an error naming `type_name`.
std::expected<std::int64_t, std::string> read_integer(const json& value, std::int64_t lowest,
                                                      std::int64_t highest,
                                                      std::string_view type_name) {
  // The library reads non-negative integers as unsigned, so this branch is the common one. It
  // compares only against highest, because both callers pass a lowest of 0 or below. For example,
  // 2^63 read as i64 is an invalid value. A float such as 5.0 is neither kind of integer and fails
  // as an invalid type.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(highest)) return invalid_value(value, type_name);
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < lowest || number > highest) return invalid_value(value, type_name);
    return number;
  }
  return invalid_type(value, type_name);
}

std::expected<std::int64_t, std::string> read_i64(const json& value) {
  return read_integer(value, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max(), kI64);
}

// Null is the only way to say "absent". Any other value must be an i64, and an error from read_i64
// is passed on unchanged.
std::expected<std::optional<std::int64_t>, std::string> read_optional_i64(const json& value) {
  if (value.is_null()) return std::nullopt;
  return TRY(read_i64(value));
}

std::expected<std::uint32_t, std::string> read_u32(const json& value) {
  // The range check has already bounded the number to [0, 2^32 - 1], so the narrowing cast keeps
  // its value.
  return static_cast<std::uint32_t>(
      TRY(read_integer(value, 0, std::numeric_limits<std::uint32_t>::max(), kU32)));
}

std::expected<std::string, std::string> read_string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

std::expected<std::optional<bool>, std::string> read_optional_bool(const json& value) {
  if (value.is_null()) return std::nullopt;
  return TRY(read_bool(value));
}

std::expected<std::vector<std::string>, std::string> read_warnings(const json& value) {
  // The first element that is not a string fails the whole list; nothing is skipped.
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> warnings;
  warnings.reserve(value.size());
  for (const json& element : value) warnings.push_back(TRY(read_string(element)));
  return warnings;
}

// The first text is the expectation for an array that is too short, the second for one that is too
// long.
constexpr std::string_view kTransactionWithFive = "struct Transaction with 5 elements";
constexpr std::string_view kFewerElements = "fewer elements in array";

// The array form needs all five positions, including balanceCents, which may be null. The object
// form may leave balanceCents out entirely. ["x"] fails as "invalid length 1, expected struct
// Transaction with 5 elements". ["x", 5] fails on the description's type before any length check.
// Six elements fail only after all five fields have read correctly.
std::expected<Transaction, std::string> read_transaction(const json& value) {
  Transaction transaction;
  if (value.is_array()) {
    // Elements are read in order, so a wrong element is reported before a short array.
    const std::size_t size = value.size();
    if (size < 1) return invalid_length(size, kTransactionWithFive);
    transaction.date = TRY(read_string(value[0]));
    if (size < 2) return invalid_length(size, kTransactionWithFive);
    transaction.description = TRY(read_string(value[1]));
    if (size < 3) return invalid_length(size, kTransactionWithFive);
    transaction.amount_cents = TRY(read_i64(value[2]));
    if (size < 4) return invalid_length(size, kTransactionWithFive);
    transaction.balance_cents = TRY(read_optional_i64(value[3]));
    if (size < 5) return invalid_length(size, kTransactionWithFive);
    transaction.sign_certain = TRY(read_bool(value[4]));
    if (size > 5) return invalid_length(size, kFewerElements);
    return transaction;
  }
  if (!value.is_object()) return invalid_type(value, "struct Transaction");

  // Keys other than the five are ignored. balanceCents is the only field that may be missing, and
  // it then stays nullopt. Missing fields are reported in this fixed order, so only the first
  // missing one is named.
  bool has_date = false, has_description = false, has_amount = false, has_sign = false;
  for (const auto& [key, field] : value.items()) {
    if (key == "date") {
      transaction.date = TRY(read_string(field));
      has_date = true;
    } else if (key == "description") {
      transaction.description = TRY(read_string(field));
      has_description = true;
    } else if (key == "amountCents") {
      transaction.amount_cents = TRY(read_i64(field));
      has_amount = true;
    } else if (key == "balanceCents") {
      transaction.balance_cents = TRY(read_optional_i64(field));
    } else if (key == "signCertain") {
      transaction.sign_certain = TRY(read_bool(field));
      has_sign = true;
    }
  }
  if (!has_date) return std::unexpected("missing field `date`");
  if (!has_description) return std::unexpected("missing field `description`");
  if (!has_amount) return std::unexpected("missing field `amountCents`");
  if (!has_sign) return std::unexpected("missing field `signCertain`");
  return transaction;
}

// Applies one named field of a reconciliation; unknown names are ignored.
std::expected<void, std::string> read_recon_field(Reconciliation& recon, std::string_view key,
                                                  const json& field) {
  // Each key sets only its own field. Keys the record does not have fall through and succeed,
  // which is why an array element beyond the known names cannot reach this function.
  if (key == "openingCents") {
    recon.opening_cents = TRY(read_optional_i64(field));
  } else if (key == "closingCents") {
    recon.closing_cents = TRY(read_optional_i64(field));
  } else if (key == "sumCents") {
    recon.sum_cents = TRY(read_i64(field));
  } else if (key == "tiesOut") {
    recon.ties_out = TRY(read_optional_bool(field));
  } else if (key == "balanceRowsChecked") {
    recon.balance_rows_checked = TRY(read_u32(field));
  } else if (key == "balanceRowsOk") {
    recon.balance_rows_ok = TRY(read_u32(field));
  }
  return {};
}

std::expected<void, std::string> read_statement_field(Statement& statement,
                                                      std::string_view key, const json& field) {
  // Errors from nested records are passed up unchanged, so the message does not say which
  // transaction or field of the recon failed.
  if (key == "transactions") {
    statement.transactions = TRY(deserialize_transactions(field));
  } else if (key == "recon") {
    statement.recon = TRY(deserialize_reconciliation(field));
  } else if (key == "warnings") {
    statement.warnings = TRY(read_warnings(field));
  } else if (key == "docType") {
    statement.doc_type = TRY(read_string(field));
  }
  return {};
}

// Reads a record given as an object (any key order, unknown keys skipped) or as an array in
// declared field order; fields not given keep the default record's values.
template <typename Record, std::size_t N>
std::expected<Record, std::string> read_defaulted(
    const json& value, const std::string_view (&fields)[N], std::string_view struct_name,
    std::expected<void, std::string> (*read_field)(Record&, std::string_view, const json&)) {
  Record record;
  if (value.is_object()) {
    for (const auto& [key, field] : value.items()) TRY_VOID(read_field(record, key, field));
    return record;
  }
  if (value.is_array()) {
    // A shorter array leaves the later fields at their defaults: [[]] is a Statement with no
    // transactions and a default recon. A longer array is refused only after its first N elements
    // have read correctly, so an error inside them is the one reported.
    for (std::size_t i = 0; i < N && i < value.size(); ++i)
      TRY_VOID(read_field(record, fields[i], value[i]));
    if (value.size() > N) return invalid_length(value.size(), kFewerElements);
    return record;
  }
  return invalid_type(value, struct_name);
}

// The order of each list is the meaning of array positions in the array form, for read_defaulted
// and for the repeated-key check below. For example, a statement array's element 0 is its
// transactions and element 1 its recon.
constexpr std::string_view kStatementFields[] = {"transactions", "recon", "warnings", "docType"};
constexpr std::string_view kReconFields[] = {"openingCents",       "closingCents",
                                             "sumCents",           "tiesOut",
                                             "balanceRowsChecked", "balanceRowsOk"};

constexpr std::string_view kTransactionFields[] = {"date", "description", "amountCents",
                                                   "balanceCents", "signCertain"};

// A record field given twice, at the places where the decoders above will look for records.
std::expected<void, std::string> refuse_repeated_statement_fields(const StrictJsonRef& statement) {
  // Only the places the decoders read are checked: the statement's own keys and its transactions
  // and recon, found by key or by array position. Transactions and recons given as arrays have no
  // keys to repeat. Values of the wrong kind are skipped here and refused by the decoders
  // afterwards.
  const json& value = statement.value();
  std::optional<StrictJsonRef> transactions, recon;
  if (value.is_object()) {
    TRY_VOID(refuse_repeated_fields(statement, kStatementFields));
    if (value.contains("transactions")) transactions = statement.member("transactions");
    if (value.contains("recon")) recon = statement.member("recon");
  } else if (value.is_array()) {
    if (value.size() > 0) transactions = statement.element(0);
    if (value.size() > 1) recon = statement.element(1);
  }
  if (transactions && transactions->value().is_array()) {
    for (std::size_t i = 0; i < transactions->value().size(); ++i) {
      const StrictJsonRef transaction = transactions->element(i);
      if (transaction.value().is_object())
        TRY_VOID(refuse_repeated_fields(transaction, kTransactionFields));
    }
  }
  if (recon && recon->value().is_object()) TRY_VOID(refuse_repeated_fields(*recon, kReconFields));
  return {};
}

// An absent value becomes JSON null, which the read_optional_* functions read back as nullopt.
json optional_json(const auto& value) { return value ? json(*value) : json(nullptr); }

// The keys are the ones read_transaction looks for and every field is written, so the output reads
// back through the object form unchanged.
json transaction_to_json(const Transaction& transaction) {
  json object = json::object();
  object["date"] = transaction.date;
  object["description"] = transaction.description;
  object["amountCents"] = transaction.amount_cents;
  object["balanceCents"] = optional_json(transaction.balance_cents);
  object["signCertain"] = transaction.sign_certain;
  return object;
}

json recon_to_json(const Reconciliation& recon) {
  json object = json::object();
  object["openingCents"] = optional_json(recon.opening_cents);
  object["closingCents"] = optional_json(recon.closing_cents);
  object["sumCents"] = recon.sum_cents;
  object["tiesOut"] = optional_json(recon.ties_out);
  object["balanceRowsChecked"] = recon.balance_rows_checked;
  object["balanceRowsOk"] = recon.balance_rows_ok;
  return object;
}

}  // namespace

// This overload does not look for repeated keys; it decodes whatever single value the json holds
// under each key.
std::expected<Statement, std::string> deserialize_statement(const json& value) {
  return read_defaulted<Statement>(value, kStatementFields, "struct Statement",
                                   read_statement_field);
}

std::expected<Statement, std::string> deserialize_statement(const StrictJsonRef& value) {
  // The repeated-key check runs first, so a document with both a repeated key and a type error
  // reports the repeated key.
  TRY_VOID(refuse_repeated_statement_fields(value));
  return deserialize_statement(value.value());
}

std::expected<std::vector<Transaction>, std::string> deserialize_transactions(const json& value) {
  // The first bad element stops the read, and its error does not carry the element's index.
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<Transaction> transactions;
  transactions.reserve(value.size());
  for (const json& element : value) transactions.push_back(TRY(read_transaction(element)));
  return transactions;
}

std::expected<Reconciliation, std::string> deserialize_reconciliation(const json& value) {
  return read_defaulted<Reconciliation>(value, kReconFields, "struct Reconciliation",
                                        read_recon_field);
}

json statement_to_json(const Statement& statement) {
  json transactions = json::array();
  // The array is reserved up front so that a long statement is appended without repeated growth.
  transactions.get_ref<json::array_t&>().reserve(statement.transactions.size());
  for (const Transaction& transaction : statement.transactions)
    transactions.push_back(transaction_to_json(transaction));
  json object = json::object();
  object["transactions"] = std::move(transactions);
  object["recon"] = recon_to_json(statement.recon);
  object["warnings"] = statement.warnings;
  object["docType"] = statement.doc_type;
  return object;
}

// Each account gives one object: its label as printed or null, its statement as statement_to_json
// writes it, and the CSV text that write_csv makes from the same transactions.
std::vector<json> accounts_to_json(std::span<const Account> accounts) {
  std::vector<json> objects;
  objects.reserve(accounts.size());
  for (const Account& account : accounts) {
    json object = json::object();
    object["label"] = optional_json(account.label);
    object["statement"] = statement_to_json(account.statement);
    object["csv"] = write_csv(account.statement.transactions);
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace varnel
