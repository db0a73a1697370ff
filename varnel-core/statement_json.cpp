#include "varnel-core/statement_json.h"

namespace varnel {

std::expected<Statement, std::string> deserialize_statement(const nlohmann::json&) {
  return std::unexpected("not implemented");
}
std::expected<std::vector<Transaction>, std::string> deserialize_transactions(
    const nlohmann::json&) {
  return std::unexpected("not implemented");
}
std::expected<Reconciliation, std::string> deserialize_reconciliation(const nlohmann::json&) {
  return std::unexpected("not implemented");
}
nlohmann::json statement_to_json(const Statement&) { return nlohmann::json::object(); }
std::vector<nlohmann::json> accounts_to_json(std::span<const Account>) { return {}; }

}  // namespace varnel
