#include "varnel-core/money.h"

namespace varnel {

std::optional<std::int64_t> parse_amount_cents(std::string_view, bool) { return std::nullopt; }
std::vector<std::int64_t> find_amounts_in_line(std::string_view, bool) { return {}; }
bool decimal_comma_vote(std::span<const std::string_view>) { return false; }
bool decimal_comma_vote(std::span<const std::string>) { return false; }
std::string format_cents(std::int64_t) { return "0.00"; }

}  // namespace varnel
