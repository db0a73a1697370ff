// Figures for the analysis core: the tie-out's sign-flip search on its worst cases, the
// document analysis of a long statement, and hostile input that once took quadratic time (a
// model-output cell of unclosed formula openers, a document of thousands of account numbers).
// Run the release build:
//   build/release/bench/analysis_bench [reconcile|analyze|hostile]
// Times are processor time of this one thread: the median and the fastest of several runs.
// Goals: any statement of up to 10,000 rows reconciled in under 100 ms on one core, with
// memory bounded by the search's cap; a 5,000-row statement analysed in under 20 ms; time
// linear in the input for the hostile cases (ten times the input, about ten times the time).
#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "varnel-core/document_analysis.h"
#include "varnel-core/otsl.h"
#include "varnel-core/records.h"
#include "varnel-core/tie_out.h"

namespace {

using varnel::Row;
using varnel::Statement;
using varnel::Transaction;

// Processor time (of this single-threaded process) of `runs` calls of `work`, in milliseconds:
// the median, and the fastest run, which other load on the machine disturbs least. `prepare`
// runs untimed before each call.
struct Timing {
  double median;
  double fastest;
};

Timing time_ms(int runs, const std::function<void()>& prepare, const std::function<void()>& work) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    prepare();
    const std::clock_t start = std::clock();
    work();
    const std::clock_t stop = std::clock();
    times.push_back(1000.0 * static_cast<double>(stop - start) / CLOCKS_PER_SEC);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front()};
}

// Peak resident memory of this process so far (Linux), in MiB; 0 when unknown.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

Statement uncertain_statement(const std::vector<std::int64_t>& amounts, std::int64_t closing) {
  Statement statement;
  statement.recon.opening_cents = 0;
  statement.recon.closing_cents = closing;
  for (const auto amount : amounts) {
    Transaction transaction;
    transaction.date = "2024-01-05";
    transaction.amount_cents = amount;
    statement.transactions.push_back(transaction);
  }
  return statement;
}

// A closing balance whose target lies mid-way in the range of reachable sign flips, so that
// the search cannot stop early because the target is out of reach or odd.
std::int64_t middle_closing(const std::vector<std::int64_t>& amounts) {
  std::int64_t sum = 0;
  std::int64_t size = 0;
  for (const auto amount : amounts) {
    sum += amount;
    size += amount < 0 ? -amount : amount;
  }
  return sum + 2 * (size / 2);
}

void bench_reconcile(const char* name, const std::vector<std::int64_t>& amounts,
                     std::int64_t closing) {
  const Statement original = uncertain_statement(amounts, closing);
  Statement statement;
  const Timing ms = time_ms(
      11, [&] { statement = original; }, [&] { varnel::reconcile_statement(statement); });
  std::printf("reconcile %-52s rows %6zu  median %7.2f ms  fastest %7.2f ms  ties %-5s  "
              "peak rss %.1f MiB\n",
              name, amounts.size(), ms.median, ms.fastest,
              statement.recon.ties_out ? (*statement.recon.ties_out ? "true" : "false") : "-",
              peak_rss_mib());
}

// A year of transactions; `day_first` prints the dates day first (31/01), which the analysis
// finds out after a first reading month first and then reads again.
std::vector<Row> long_statement(int count, bool day_first = false) {
  std::vector<Row> rows;
  rows.push_back({{"Account Number 1234-5678"}});
  rows.push_back({{day_first ? "Statement period 01/01/2024 to 31/12/2024"
                             : "Statement period 01/01/2024 to 12/31/2024"}});
  rows.push_back({{"Beginning balance", "10,000.00"}});
  rows.push_back({{"Date", "Description", "Withdrawals", "Deposits", "Balance"}});
  std::mt19937 random(7);
  std::int64_t balance = 1'000'000;
  for (int index = 0; index < count; ++index) {
    const int month = 1 + index * 12 / count;
    const int day = 1 + index % 28;
    char date[32];
    std::snprintf(date, sizeof date, "%02d/%02d", day_first ? day : month, day_first ? month : day);
    const std::int64_t amount = 100 + static_cast<std::int64_t>(random() % 50'000);
    const bool deposit = random() % 4 == 0;
    balance += deposit ? amount : -amount;
    const auto text = [](std::int64_t cents) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%lld.%02lld", static_cast<long long>(cents / 100),
                    static_cast<long long>(cents < 0 ? -cents % 100 : cents % 100));
      return std::string(buffer);
    };
    rows.push_back({{date, "POS PURCHASE MERCHANT " + std::to_string(index), deposit ? "" : text(amount),
                     deposit ? text(amount) : "", text(balance)}});
    if (index % 50 == 0) rows.push_back({{"CARD 4455 REF " + std::to_string(index)}});
  }
  char closing[32];
  std::snprintf(closing, sizeof closing, "%lld.%02lld", static_cast<long long>(balance / 100),
                static_cast<long long>(balance < 0 ? -balance % 100 : balance % 100));
  rows.push_back({{"Ending balance", closing}});
  return rows;
}

// One account number and one transaction per account, every number different.
std::vector<Row> many_accounts(int count) {
  std::vector<Row> rows;
  for (int index = 0; index < count; ++index) {
    rows.push_back({{"Account Number " + std::to_string(10'000'000 + index)}});
    rows.push_back({{"01/05/2024", "Store", "10.00"}});
  }
  return rows;
}

void bench_hostile() {
  for (const int count : {20'000, 200'000}) {
    std::string cell;
    for (int index = 0; index < count; ++index) cell += "\\(";
    std::size_t size = 0;
    const Timing ms = time_ms(5, [] {}, [&] { size = varnel::clean_cell_text(cell).size(); });
    std::printf("clean_cell_text %7d unclosed openers: median %9.2f ms  fastest %9.2f ms  "
                "(%zu bytes out)\n",
                count, ms.median, ms.fastest, size);
  }
  for (const int count : {4'000, 40'000}) {
    const std::vector<Row> rows = many_accounts(count);
    std::size_t accounts = 0;
    const Timing ms =
        time_ms(3, [] {}, [&] { accounts = varnel::analyze_document_text(rows).size(); });
    std::printf("analyze_document_text %6d account numbers: median %9.2f ms  fastest %9.2f ms  "
                "(%zu accounts)\n",
                count, ms.median, ms.fastest, accounts);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // An optional argument picks one part: "reconcile", "analyze" or "hostile".
  const std::string only = argc > 1 ? argv[1] : "";
  if (only == "hostile") {
    bench_hostile();
    return 0;
  }
  constexpr int kRows = 10'000;
  if (only != "analyze") {

  // Distinct amounts: the reachable deltas double with each row, so the cap is reached after
  // about 18 rows; the closing balance is out of reach.
  {
    std::vector<std::int64_t> amounts;
    std::mt19937_64 random(1);
    for (int index = 0; index < kRows; ++index)
      amounts.push_back(-static_cast<std::int64_t>(1000 + (random() % 10'000'000) * 2 + index % 2));
    std::sort(amounts.begin(), amounts.end());
    amounts.erase(std::unique(amounts.begin(), amounts.end()), amounts.end());
    bench_reconcile("distinct amounts (cap reached)", amounts, middle_closing(amounts));
  }
  // Equal amounts: every delta is reached many ways.
  bench_reconcile("equal amounts, target reached many ways", std::vector<std::int64_t>(kRows, -1234),
                  -1234 * (kRows - 10) + 1234 * 10);
  bench_reconcile("equal amounts, target no multiple of the amount", std::vector<std::int64_t>(kRows, -1234), 2);
  // Two amounts, half each: the grouping keeps this linear.
  {
    std::vector<std::int64_t> amounts;
    for (int index = 0; index < kRows; ++index) amounts.push_back(index % 2 ? -100 : -200);
    bench_reconcile("two amounts, 5,000 rows each", amounts, middle_closing(amounts));
  }
  // Small distinct amounts (1 to 200 cents): the deltas fill a dense range and grow slowly.
  {
    std::vector<std::int64_t> amounts;
    for (int index = 0; index < kRows; ++index) amounts.push_back(-(1 + index % 200));
    bench_reconcile("small amounts 0.01..2.00 repeating (dense deltas)", amounts, middle_closing(amounts));
  }
  {
    std::vector<std::int64_t> amounts;
    for (int index = 0; index < kRows; ++index) amounts.push_back(-(1 + index));
    bench_reconcile("amounts 0.01, 0.02 ... 100.00 (dense deltas)", amounts, middle_closing(amounts));
  }
  // Everyday amounts: random cents in two ranges, as many statements print them.
  for (const std::int64_t top : {std::int64_t{5'000}, std::int64_t{100'000}}) {
    std::vector<std::int64_t> amounts;
    std::mt19937_64 random(static_cast<std::uint64_t>(top));
    for (int index = 0; index < kRows; ++index)
      amounts.push_back(-(1 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(top))));
    bench_reconcile(top == 5'000 ? "random amounts 0.01..50.00" : "random amounts 0.01..1000.00",
                    amounts, middle_closing(amounts));
  }
  // A unique answer among distinct amounts below the cap: 17 powers of two and noise rows.
  {
    std::vector<std::int64_t> amounts;
    std::int64_t total = 0;
    for (int bit = 0; bit < 17; ++bit) {
      amounts.push_back(std::int64_t{1} << bit);
      total += amounts.back();
    }
    bench_reconcile("unique answer among 17 distinct amounts", amounts, total - 2 * (total - 1));
  }
  }
  if (only == "reconcile") return 0;

  for (const bool day_first : {false, true})
  for (const int count : {1'000, 5'000}) {
    const std::vector<Row> rows = long_statement(count, day_first);
    std::vector<varnel::Account> accounts;
    const Timing ms = time_ms(
        21, [] {}, [&] { accounts = varnel::analyze_document_text(rows); });
    std::size_t transactions = 0;
    for (const auto& account : accounts) transactions += account.statement.transactions.size();
    std::printf("analyze_document_text %5d-row statement%s: median %7.2f ms  fastest %7.2f ms  "
                "(%zu rows in, %zu transactions, ties %s, first date %s)\n",
                count, day_first ? " (day first)" : "", ms.median, ms.fastest, rows.size(),
                transactions,
                accounts.front().statement.recon.ties_out.value_or(false) ? "true" : "false",
                accounts.front().statement.transactions.at(1).date.c_str());
  }
  if (only.empty()) bench_hostile();
  return 0;
}
