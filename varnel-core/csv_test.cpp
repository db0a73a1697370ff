#include "varnel-core/csv.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnel {
namespace {

Transaction tx(std::string date, std::string description, std::int64_t amount,
               std::optional<std::int64_t> balance = std::nullopt) {
  return {std::move(date), std::move(description), amount, balance, true};
}

TEST(WriteCsv, WritesHeaderAndRows) {
  struct Case { std::string_view name; std::vector<Transaction> transactions; std::string want; };
  const Case cases[] = {
      {"empty", {}, "Date,Description,Amount\n"},
      {"no balances",
       {tx("2024-01-15", "Coffee", -450), tx("2024-01-16", "Salary", 123456), tx("", "", 0)},
       "Date,Description,Amount\n"
       "2024-01-15,Coffee,-4.50\n"
       "2024-01-16,Salary,1234.56\n"
       ",,0.00\n"},
      {"one balance makes four columns",
       {tx("2024-01-15", "Fee", -5), tx("2024-01-16", "Deposit", 100, 1095)},
       "Date,Description,Amount,Balance\n"
       "2024-01-15,Fee,-0.05,\n"
       "2024-01-16,Deposit,1.00,10.95\n"},
      {"quoting",
       {tx("2024-01-15", "Smith, J", 1), tx("2024-01-15", "5\" pipe", 1),
        tx("2024-01-15", "two\nlines", 1), tx("2024-01-15", "cr\ronly", 1),
        tx("2024-01-15", "  blanks kept  ", 1), tx("2024-01-15", "\"", 1)},
       "Date,Description,Amount\n"
       "2024-01-15,\"Smith, J\",0.01\n"
       "2024-01-15,\"5\"\" pipe\",0.01\n"
       "2024-01-15,\"two\nlines\",0.01\n"
       "2024-01-15,cr\ronly,0.01\n"
       "2024-01-15,  blanks kept  ,0.01\n"
       "2024-01-15,\"\"\"\",0.01\n"},
      {"date never quoted", {tx("1,2 \"3\"", "x", -100, 0)},
       "Date,Description,Amount,Balance\n1,2 \"3\",x,-1.00,0.00\n"},
      {"extreme amounts",
       {tx("d", "min", std::numeric_limits<std::int64_t>::min(),
           std::numeric_limits<std::int64_t>::max())},
       "Date,Description,Amount,Balance\nd,min,-92233720368547758.08,92233720368547758.07\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_csv(c.transactions), c.want);
  }
}

}  // namespace
}  // namespace varnel
