#include "varnel-core/dates.h"

namespace varnel {

std::optional<std::uint32_t> month_from_name(std::string_view) { return std::nullopt; }
std::vector<DateParts> parse_date_parts(std::string_view) { return {}; }
void record_years(YearTable&, std::string_view) {}
std::optional<std::pair<std::uint32_t, std::uint32_t>> resolve_month_day(std::string_view,
                                                                         std::string_view,
                                                                         DateOrder,
                                                                         const YearTable&) {
  return std::nullopt;
}
std::optional<std::string> normalize_date_token(std::string_view, const YearTable&) {
  return std::nullopt;
}
std::optional<std::pair<std::string, std::string>> split_leading_date(std::string_view,
                                                                      const YearTable&) {
  return std::nullopt;
}
std::string date_text(std::int32_t, std::uint32_t, std::uint32_t) { return "0000-00-00"; }

}  // namespace varnel
