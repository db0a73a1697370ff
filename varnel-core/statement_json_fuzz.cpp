// Fuzzes the statement JSON decoders: the MCP tool and the export command take statements that
// came back from the web UI or a client, so any JSON can arrive in their place.
//
// Only the transactions are decoded here. The fuzzers are built against libc++ 16, whose
// std::expected keeps its has-value flag in the tail padding of the value and loses it when a
// Reconciliation (which has such padding) is constructed into it: every decoded
// reconciliation then reads as an error whose text is the record's bytes. Our own builds use
// libstdc++, where this does not happen; the statement and reconciliation decoders are covered
// by their tests there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "varnel-core/csv.h"
#include "varnel-core/statement_json.h"
#include "varnel-core/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The strict reader the commands and the settings use must agree with the plain parser on
  // what is JSON, and must say why it refuses a text.
  auto strict = varnel::StrictJson::parse(text);
  if (!strict && strict.error().empty()) std::abort();
  (void)varnel::StrictJson::parse_without_repeats(text);
  // The repeated-field check the decoder makes at every transaction: one look-up per record,
  // however many keys the text repeats elsewhere.
  if (strict && strict->value().is_object() && strict->value().contains("transactions")) {
    static constexpr std::string_view kFields[] = {"date", "description", "amountCents",
                                                   "balanceCents", "signCertain"};
    const varnel::StrictJsonRef rows = strict->root().member("transactions");
    if (rows.value().is_array())
      for (std::size_t i = 0; i < rows.value().size(); ++i) {
        const varnel::StrictJsonRef row = rows.element(i);
        if (!row.value().is_object()) continue;
        const std::string* repeated = row.repeated_field(kFields);
        if (repeated && !row.value().contains(*repeated)) std::abort();
      }
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  // The transactions alone, and as the "transactions" of a statement object.
  for (const nlohmann::json* candidate : {&value, value.is_object() && value.contains("transactions")
                                                      ? &value["transactions"]
                                                      : nullptr}) {
    if (!candidate) continue;
    auto transactions = varnel::deserialize_transactions(*candidate);
    if (!transactions) {
      if (transactions.error().empty()) std::abort();  // a fault always says what it is
      continue;
    }
    if (transactions->size() != candidate->size()) std::abort();
    (void)varnel::write_csv(*transactions);  // what the tool writes from them
  }
  return 0;
}
