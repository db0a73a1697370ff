// How long the export command keeps the window waiting: decoding the statement from the call's
// text (strict reader), building each format and replacing the file (with its flush to disk),
// for a short and a very long statement. Usage: export_bench [folder for the files]
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "desktop/export.h"
#include "telemetry/telemetry.h"
#include "varnel-core/statement_json.h"
#include "varnel-core/strict_json.h"

namespace {

using varnel::bench::Clock;
using varnel::bench::seconds_since;

// Every seventh row (i % 7 == 0) is a deposit of 250,000 cents and the rest are withdrawals of
// 1,000 to 90,999 cents. Each row carries the running balance from 1,000,000 and a description
// holding a comma and double quotes.
varnel::Statement statement_of(int rows) {
  varnel::Statement statement;
  statement.doc_type = "statement";
  std::int64_t balance = 1'000'000;
  for (int i = 0; i < rows; ++i) {
    const std::int64_t cents = (i % 7 == 0) ? 250'000 : -(1'000 + (i * 37) % 90'000);
    balance += cents;
    // The day is i % 28 + 1, zero-padded below 10: i = 8 gives "2024-03-09" and i = 9 gives
    // "2024-03-10".
    statement.transactions.push_back({"2024-03-" + std::string(i % 28 < 9 ? "0" : "") +
                                          std::to_string(i % 28 + 1),
                                      "CARD PAYMENT " + std::to_string(i) + " GROCER, \"MAIN\"",
                                      cents, balance, true});
    statement.recon.sum_cents += cents;
  }
  return statement;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  auto channel = varnel::telemetry::make_telemetry_channel("0123456789abcdef");
  std::printf("%8s %8s %10s %10s %10s %10s\n", "rows", "decode", "csv", "xlsx", "ofx", "qbo");
  for (int rows : {100, 5'000, 50'000}) {
    const varnel::Statement statement = statement_of(rows);
    // The statement is wrapped under "statement" because the decode below reads it back through
    // member("statement"). Building this text is left outside the timing.
    const std::string text =
        nlohmann::json{{"statement", varnel::statement_to_json(statement)}}.dump();
    // The decode figure covers only the strict parse and the deserialization.
    auto start = Clock::now();
    auto document = varnel::StrictJson::parse(text);
    auto decoded = varnel::deserialize_statement(document->root().member("statement"));
    const double decode = seconds_since(start);
    // The comma operator prints the error and then returns 1.
    if (!decoded) return std::fprintf(stderr, "%s\n", decoded.error().c_str()), 1;
    std::printf("%8d %7.1fms", rows, decode * 1000);
    for (const char* format : {"csv", "xlsx", "ofx", "qbo"}) {
      const std::string path = (folder / (std::string("export_bench.") + format)).string();
      start = Clock::now();
      auto exported = varnel::desktop::export_statement(channel.telemetry, path, format, *decoded);
      const double took = seconds_since(start);
      if (!exported) return std::fprintf(stderr, "%s\n", exported.error().c_str()), 1;
      std::printf(" %8.1fms", took * 1000);
      // The file is removed after each format, so every export starts with no file at that path.
      std::filesystem::remove(path);
    }
    std::printf("\n");
  }
  return 0;
}
