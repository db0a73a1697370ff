/*
 * Checks that a default-built Statement has no transactions, no opening or closing balance, no
 * tie-out verdict, zero sum and checked rows, and empty doc type.
 */
#include "varnel-core/records.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(Records, DefaultsAreEmpty) {
  const Statement statement;
  EXPECT_TRUE(statement.transactions.empty());
  EXPECT_FALSE(statement.recon.opening_cents);
  EXPECT_FALSE(statement.recon.closing_cents);
  EXPECT_FALSE(statement.recon.ties_out);
  EXPECT_EQ(statement.recon.sum_cents, 0);
  EXPECT_EQ(statement.recon.balance_rows_checked, 0u);
  EXPECT_TRUE(statement.doc_type.empty());
}

}  // namespace
}  // namespace varnel
