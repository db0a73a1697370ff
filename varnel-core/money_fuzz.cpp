// Fuzzes the amount readers, which see every token of every document. Besides not crashing,
// every amount that is read must survive being written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "varnel-core/money.h"
#include "varnel-core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool decimal_comma : {false, true}) {
    if (const auto cents = varnel::parse_amount_cents(text, decimal_comma)) {
      if (varnel::parse_amount_cents(varnel::format_cents(*cents), false) != cents) std::abort();
    }
    for (const std::int64_t cents : varnel::find_amounts_in_line(text, decimal_comma))
      if (varnel::parse_amount_cents(varnel::format_cents(cents), false) != cents) std::abort();
  }
  const std::vector<std::string_view> tokens = varnel::split_white_space(text);
  (void)varnel::decimal_comma_vote(std::span<const std::string_view>(tokens));
  return 0;
}
