#include "varnel-core/csv.h"

namespace varnel {

std::string write_csv(std::span<const Transaction>) { return "Date,Description,Amount\n"; }

}  // namespace varnel
