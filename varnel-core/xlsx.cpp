#include "varnel-core/xlsx.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "varnel-core/try.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSheetName = "Transactions";
constexpr const char* kMoneyFormat = "#,##0.00;[Red]-#,##0.00";

std::expected<void, std::string> check(lxw_error error) {
  if (error != LXW_NO_ERROR) return std::unexpected(std::string(lxw_strerror(error)));
  return {};
}

// Until a workbook is saved it holds only memory; freeing it without saving writes no file.
struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

// What every summary row shares: where the labels go and how labels and amounts look.
struct SummaryContext {
  lxw_col_t label_column;
  lxw_format* bold;
  lxw_format* money;
};

double money_value(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// One labelled amount of the summary block. An absent amount takes no row, so the items that
// are present stay together under the header row.
std::expected<void, std::string> write_summary_row(const SummaryContext& context,
                                                   lxw_worksheet* sheet, lxw_row_t& row,
                                                   const char* label,
                                                   std::optional<std::int64_t> cents) {
  if (!cents) return {};
  TRY_VOID(check(worksheet_write_string(sheet, row, context.label_column, label, context.bold)));
  TRY_VOID(check(worksheet_write_number(sheet, row, context.label_column + 1, money_value(*cents),
                                        context.money)));
  ++row;
  return {};
}

// A folder only this process knows and only this user can enter, removed with its contents
// when the object goes.
class PrivateTempFolder {
 public:
  static std::expected<PrivateTempFolder, std::string> create() {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return std::unexpected("no temporary folder for the workbook: " + error.message());
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      const fs::path path =
          base / ("varnel-xlsx-" + std::to_string(random()) + std::to_string(random()));
      // create_directory reports false when the name exists, so a folder planted by someone
      // else under our name is never used.
      if (fs::create_directory(path, error)) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
        PrivateTempFolder folder(path);
        if (error) {
          return std::unexpected("cannot restrict the temporary folder " + path.string() + ": " +
                                 error.message());
        }
        return folder;
      }
      if (error) {
        return std::unexpected("cannot create a temporary folder in " + base.string() + ": " +
                               error.message());
      }
    }
    return std::unexpected("cannot create a temporary folder in " + base.string());
  }

  PrivateTempFolder(PrivateTempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;  // nothing useful to do about a folder that will not go
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }

 private:
  explicit PrivateTempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected("cannot read the saved workbook " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
  if (file.bad()) return std::unexpected("cannot read the saved workbook " + path.string());
  return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> write_xlsx(const Statement& statement) {
  const PrivateTempFolder folder = TRY(PrivateTempFolder::create());
  const fs::path file = folder.path() / "statement.xlsx";

  // The writer keeps its scratch data in the same private folder.
  std::string scratch = folder.path().string();
  lxw_workbook_options options{};
  options.tmpdir = scratch.data();
  WorkbookPtr workbook(workbook_new_opt(file.c_str(), &options));
  if (!workbook) return std::unexpected(std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));

  TRY_VOID(check(workbook_validate_sheet_name(workbook.get(), kSheetName)));
  lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), kSheetName);
  if (!sheet) return std::unexpected(std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));

  lxw_format* bold = workbook_add_format(workbook.get());
  lxw_format* money = workbook_add_format(workbook.get());
  if (!bold || !money) {
    return std::unexpected(std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  }
  format_set_bold(bold);
  format_set_align(bold, LXW_ALIGN_LEFT);
  format_set_num_format(money, kMoneyFormat);

  const auto& transactions = statement.transactions;
  const bool with_balance = std::any_of(transactions.begin(), transactions.end(),
                                        [](const Transaction& t) { return t.balance_cents; });
  const lxw_col_t columns = with_balance ? 4 : 3;

  const char* const headers[] = {"Date", "Description", "Amount", "Balance"};
  for (lxw_col_t column = 0; column < columns; ++column) {
    TRY_VOID(check(worksheet_write_string(sheet, 0, column, headers[column], bold)));
  }

  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const Transaction& t = transactions[i];
    // Past the sheet's last row the writer refuses the cell; clamping keeps a count beyond
    // 32 bits from wrapping round to a row that exists.
    const auto row = static_cast<lxw_row_t>(std::min<std::size_t>(i + 1, LXW_ROW_MAX));
    TRY_VOID(check(worksheet_write_string(sheet, row, 0, t.date.c_str(), nullptr)));
    TRY_VOID(check(worksheet_write_string(sheet, row, 1, t.description.c_str(), nullptr)));
    TRY_VOID(check(worksheet_write_number(sheet, row, 2, money_value(t.amount_cents), money)));
    if (t.balance_cents) {
      TRY_VOID(check(worksheet_write_number(sheet, row, 3, money_value(*t.balance_cents), money)));
    }
  }

  // One empty column between the table and the summary.
  const SummaryContext summary{static_cast<lxw_col_t>(columns + 1), bold, money};
  const Reconciliation& recon = statement.recon;
  lxw_row_t summary_row = 0;
  TRY_VOID(write_summary_row(summary, sheet, summary_row, "Opening balance", recon.opening_cents));
  TRY_VOID(write_summary_row(summary, sheet, summary_row, "Transactions total", recon.sum_cents));
  TRY_VOID(write_summary_row(summary, sheet, summary_row, "Closing balance", recon.closing_cents));
  if (recon.ties_out) {
    const char* verdict = *recon.ties_out ? "Balances reconcile" : "DOES NOT RECONCILE";
    TRY_VOID(check(worksheet_write_string(sheet, summary_row, summary.label_column, verdict, bold)));
  }

  // Column D keeps its width without balances, so the layout does not jump between exports.
  const double widths[] = {12, 44, 12, 12};
  for (lxw_col_t column = 0; column < 4; ++column) {
    TRY_VOID(check(worksheet_set_column(sheet, column, column, widths[column], nullptr)));
  }
  worksheet_freeze_panes(sheet, 1, 0);

  // workbook_close saves and frees in one step, whatever the outcome.
  TRY_VOID(check(workbook_close(workbook.release())));
  return read_bytes(file);
}

}  // namespace varnel
