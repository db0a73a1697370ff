// extract_file end to end, with real parts only: PDFium (resources/engine/libpdfium.so), ONNX
// Runtime with the PP-OCR models (tests/models/ppocr/), and the stand-in OCR engine started as a
// real child process on 127.0.0.1:14310, answering the table markup each test gives it. The
// documents are the sample statement, tests/extract/ (make_documents.py) and tests/documents/.
//
// One engine serves the whole program: it starts at the first page image and is dropped at the
// end, so every later test also checks that a filled engine slot is reused.
#include "extract/extract_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "extract/pdfium.h"
#include "extract/previews.h"
#include "ppocr/image.h"
#include "tests/engine_stand_in/private_loopback.h"
#include "tests/support/guarded_run.h"
#include "tests/support/private_mounts.h"
#include "tests/support/peak_memory.h"
#include "tests/support/stand_in_engine.h"
#include "tests/support/swap_after_read.h"

// ONNX Runtime keeps a few bytes of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

namespace varnel::extract {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSource = VARNEL_SOURCE_DIR;
const fs::path kDocuments = kSource / "tests/extract";
const fs::path kSharedDocuments = kSource / "tests/documents";
const fs::path kSample = kSource / "resources/sample-statement.pdf";
const fs::path kStandIn = VARNEL_BINARY_DIR "/tests/engine_stand_in/engine_stand_in";
// Where it may, the engine gets a loopback of its own: the engine start refuses a port that
// another program on this machine listens on.
const bool kPrivateLoopback = use_private_loopback();  // before any test starts a thread

// The runtime reads its library path once, at the first model load of the process.
const bool kRuntimePathSet =
    setenv("ORT_DYLIB_PATH", (kSource / "resources/engine/libonnxruntime.so.1").c_str(), 1) == 0;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct ProgressCall {
  std::string stage;
  std::uint64_t page = 0;
  std::uint64_t pages = 0;
  bool operator==(const ProgressCall&) const = default;
};

void PrintTo(const ProgressCall& call, std::ostream* out) {
  *out << "(" << call.stage << ", " << call.page << ", " << call.pages << ")";
}

struct Recorder {
  std::vector<ProgressCall> calls;
  ProgressFn fn() {
    return [this](std::string_view stage, std::uint64_t page, std::uint64_t pages) {
      calls.push_back({std::string(stage), page, pages});
    };
  }
};

// Set once a PDF went through PDFium: from then on the process keeps its binding, and a
// configuration without PDFium folders can no longer fail.
bool pdfium_used = false;

// The folder of this program's files, the stand-in engine's records and the one engine slot.
struct Suite {
  fs::path work;
  EngineConfig config;
  EngineSlot engine;

  Suite() : work(fs::path(VARNEL_BINARY_DIR) / "extract_file_test") {
    fs::remove_all(work);
    fs::create_directories(records());
    varnel::testing::unset_stand_in_behaviour();
    // The engine inherits the environment: this is where it records requests and reads replies.
    setenv("VARNEL_STAND_IN_DIR", records().c_str(), 1);
    config = varnel::testing::write_engine_files(work, "model.gguf", kStandIn);
    config.gpu_layers = 0;
    config.pdfium_dirs = {kSource / "resources/engine"};
    config.ppocr_dir = kSource / "tests/models/ppocr";
    varnel::testing::stop_engine_when_dying();
  }

  fs::path records() const { return work / "engine"; }
  std::size_t engine_starts() const {
    const std::string starts = read_text(records() / "starts.txt");
    return static_cast<std::size_t>(std::count(starts.begin(), starts.end(), '\n'));
  }
};

Suite& suite() {
  static Suite instance;
  return instance;
}

class StopEngine : public ::testing::Environment {
 public:
  void TearDown() override { drop_ocr_engine(suite().engine); }
};
const auto* const kStopEngine = ::testing::AddGlobalTestEnvironment(new StopEngine);

// Makes the engine answer every following page with `otsl`, in llama-server's reply shape.
void engine_answers(std::string_view otsl) {
  varnel::testing::write_engine_answer(suite().records(), otsl);
}

// Inputs of one call; every test changes what it needs.
struct Call {
  fs::path path = {};
  std::vector<Mask> masks = {};
  std::optional<fs::path> preview_dir = std::nullopt;
  EngineConfig config = suite().config;
  EngineSlot* engine = &suite().engine;
  ppocr::PpOcrSlot* ppocr = nullptr;  // a fresh, empty slot when not given
  std::uint64_t id = 7;
};

struct Outcome {
  std::expected<json, std::string> result;
  std::vector<ProgressCall> progress;
};

// The folder that holds the previews at `preview_dir`, made and opened as the desktop program
// holds its own; the previews then go into `preview_dir` itself.
std::optional<platform::Folder> preview_parent(const fs::path& preview_dir) {
  auto made = platform::Folder::create(preview_dir.parent_path());
  EXPECT_TRUE(made.has_value()) << made.error();
  if (!made) return std::nullopt;
  return std::move(*made);
}

Outcome run(const Call& call) {
  Recorder recorder;
  ppocr::PpOcrSlot fresh;
  if (call.path.extension() == ".pdf" && !call.config.pdfium_dirs.empty()) pdfium_used = true;
  std::optional<platform::Folder> parent;
  std::optional<PreviewPlace> place;
  if (call.preview_dir && (parent = preview_parent(*call.preview_dir)))
    place = PreviewPlace{&*parent, call.preview_dir->filename().string(), {}};
  auto result = extract_file(call.id, call.path, call.config, *call.engine,
                             call.ppocr ? *call.ppocr : fresh, call.masks, place, recorder.fn());
  // The port is fixed, so an engine that another program left running there would answer in
  // place of ours; say so rather than fail on its answers.
  if (call.engine == &suite().engine && suite().engine.has_value()) {
    // Our stand-in records every readiness probe it answers.
    EXPECT_FALSE(read_text(suite().records() / "health.txt").empty())
        << "another program answers on 127.0.0.1:" << kEnginePort << ", not our stand-in";
  }
  return {std::move(result), std::move(recorder.calls)};
}

// The error text, or a note that the call succeeded.
std::string error_of(const Outcome& outcome) {
  return outcome.result.has_value() ? std::string("(a result)") : outcome.result.error();
}

// The result when there is one; the test fails (and gets an empty object) otherwise. Results
// are read through non-const JSON values only: a missing key then reads as null and fails an
// expectation, where the const operator[] would assert and take the engine's owner down with it.
json ok(const Outcome& outcome) {
  EXPECT_TRUE(outcome.result.has_value()) << outcome.result.error();
  return outcome.result.value_or(json::object());
}

std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

std::vector<std::int64_t> amounts_of(json account) {
  std::vector<std::int64_t> amounts;
  for (json& t : account["statement"]["transactions"]) amounts.push_back(t["amountCents"]);
  return amounts;
}

std::vector<bool> certainty_of(json account) {
  std::vector<bool> certain;
  for (json& t : account["statement"]["transactions"]) certain.push_back(t["signCertain"]);
  return certain;
}

std::vector<std::string> descriptions_of(json account) {
  std::vector<std::string> texts;
  for (json& t : account["statement"]["transactions"]) texts.push_back(t["description"]);
  return texts;
}

std::vector<std::string> warnings_of(json account) {
  return account["statement"]["warnings"].get<std::vector<std::string>>();
}

// The page image of the engine's latest request, decoded.
ppocr::RgbImage last_sent_image() {
  int latest = 0;
  for (const auto& entry : fs::directory_iterator(suite().records())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("request-") && name.ends_with(".json"))
      latest = std::max(latest, std::stoi(name.substr(8)));
  }
  json body = json::parse(read_text(suite().records() /
                                          ("request-" + std::to_string(latest) + ".json")));
  const std::string url = body["messages"][0]["content"][0]["image_url"]["url"];
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  std::vector<std::uint8_t> png;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : url.substr(prefix.size())) {
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto value = alphabet.find(c);
    if (value == std::string_view::npos) continue;  // padding
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if ((count += 6) >= 8) {
      count -= 8;
      png.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  auto image = ppocr::decode_image_as(png, ppocr::ImageFormat::Png);
  EXPECT_TRUE(image.has_value()) << image.error();
  return image.value_or(ppocr::RgbImage{});
}

// Every file below `folder`, with its size, to show that a call wrote nothing.
std::map<std::string, std::uintmax_t> files_below(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return files;
}

// A fresh folder below the work folder.
fs::path folder(const std::string& name) {
  const fs::path path = suite().work / name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// What the engine reads from the scanned statement when it keeps the empty cells: the Debit and
// Credit columns and the running balance settle every sign.
constexpr std::string_view kScanWithColumns =
    "<fcel>Account number 99990000<nl>"
    "<fcel>Opening balance<fcel>1,000.00<nl>"
    "<fcel>Date<fcel>Description<fcel>Debit<fcel>Credit<fcel>Balance<nl>"
    "<fcel>03/04/2024<fcel>GROCERY STORE<fcel>100.00<ecel><fcel>900.00<nl>"
    "<fcel>03/09/2024<fcel>SALARY PAYMENT<ecel><fcel>100.00<fcel>1,000.00<nl>"
    "<fcel>03/15/2024<fcel>ELECTRIC UTILITY<fcel>50.00<ecel><fcel>950.00<nl>"
    "<fcel>Closing balance<fcel>950.00<nl>";

// The same page read without its empty cells and balances.
using varnel::testing::kScanWithoutColumns;

constexpr std::string_view kNotReconciled =
    "balances do not reconcile: opening 1000.00 + transactions -250.00 != closing 950.00";

// --- PDFium must load for every PDF. Runs first: once bound, PDFium stays for the process. ---

TEST(ExtractFile, PdfNeedsPdfiumEvenWithATextLayer) {
  if (pdfium_used) GTEST_SKIP() << "PDFium is already bound in this process";
  Call call{.path = kDocuments / "two_periods.pdf"};
  call.config.pdfium_dirs = {};
  Outcome outcome = run(call);
  EXPECT_EQ(error_of(outcome), "loading the pdfium library: no pdfium library found");

  call.config.pdfium_dirs = {folder("no_pdfium")};
  outcome = run(call);
  EXPECT_TRUE(error_of(outcome).starts_with("loading the pdfium library: binding " +
                                                      (suite().work / "no_pdfium").string()))
      << error_of(outcome);
  EXPECT_EQ(outcome.progress, (std::vector<ProgressCall>{{"classifying", 0, 0}}));
}

// --- Text PDFs: read from the text layer, no engine. ---

TEST(ExtractFile, SampleStatementTiesOutFromItsTextLayer) {
  EngineSlot engine;
  const Outcome outcome = run({.path = kSample, .engine = &engine, .id = 42});
  json result = ok(outcome);
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"accounts", "id", "pages", "path", "source"}));
  EXPECT_EQ(result["id"], 42);
  EXPECT_EQ(result["path"], kSample.string());
  EXPECT_EQ(result["source"], "text");
  EXPECT_EQ(result["pages"], json::array());
  EXPECT_EQ(outcome.progress, (std::vector<ProgressCall>{{"classifying", 0, 0}}));
  EXPECT_FALSE(engine.has_value()) << "a text PDF must not start the engine";

  ASSERT_EQ(result["accounts"].size(), 1u);
  json& account = result["accounts"][0];
  EXPECT_EQ(keys_of(account), (std::vector<std::string>{"csv", "label", "statement"}));
  EXPECT_EQ(account["label"], "31845290");
  json& statement = account["statement"];
  EXPECT_EQ(statement["docType"], "statement");
  EXPECT_EQ(statement["warnings"], json::array());
  EXPECT_EQ(statement["recon"], (json{{"balanceRowsChecked", 81}, {"balanceRowsOk", 81},
                                      {"closingCents", 545253}, {"openingCents", 241836},
                                      {"sumCents", 303417}, {"tiesOut", true}}));
  json& transactions = statement["transactions"];
  ASSERT_EQ(transactions.size(), 81u);
  for (const bool certain : certainty_of(account)) EXPECT_TRUE(certain);
  EXPECT_EQ(transactions[0], (json{{"amountCents", -6412}, {"balanceCents", 235424},
                                   {"date", "2026-01-02"},
                                   {"description", "CARD PAYMENT QUAYSIDE GROCERS"},
                                   {"signCertain", true}}));
  // A description wrapped onto a second line is joined; credits are positive.
  EXPECT_EQ(transactions[1]["description"],
            "DIRECT DEBIT HARBOUR ENERGY REF HE-0094417 GAS AND ELECTRICITY");
  EXPECT_EQ(transactions[80], (json{{"amountCents", 98}, {"balanceCents", 545253},
                                    {"date", "2026-03-31"}, {"description", "INTEREST PAID"},
                                    {"signCertain", true}}));
  const std::string csv = account["csv"];
  EXPECT_TRUE(csv.starts_with("Date,Description,Amount,Balance\n"
                              "2026-01-02,CARD PAYMENT QUAYSIDE GROCERS,-64.12,2354.24\n"))
      << csv.substr(0, 200);
}

TEST(ExtractFile, TextDocumentsBecomeTheirAccounts) {
  struct Want {
    std::optional<std::string> label;
    std::string doc_type;
    std::vector<std::int64_t> amounts;
    std::vector<bool> certain;
    bool ties_out;
    std::vector<std::string> warnings;
  };
  struct Case {
    std::string file;
    std::vector<Want> accounts;
  };
  const Case cases[] = {
      {"two_accounts.pdf",
       {{"11112222", "statement", {-4000, 25000, -6000}, {true, true, true}, true, {}},
        {"33334444", "statement", {-2000, -6000}, {true, true}, true, {}}}},
      {"two_periods.pdf",
       {{"55556666", "statement", {8000, -2000}, {true, true}, true, {}},
        {"55556666", "statement", {-3000}, {true}, true, {}}}},
      {"invoice.pdf", {{std::nullopt, "invoice", {2000, 1550, 284}, {true, true, true}, true, {}}}},
      // Only the tie-out settles a sign here: it flips the one row whose flip balances the
      // statement and leaves the others uncertain. The document had no page image, so no
      // column double-check runs although signs stay uncertain.
      {"tie_out_signs.pdf",
       {{"77778888", "statement", {20000, -5000, -3000}, {true, false, false}, true,
         {"signs of 1 transactions inferred from the balance tie-out"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EngineSlot engine;
    ppocr::PpOcrSlot ppocr;
    const Outcome outcome = run({.path = kDocuments / c.file, .engine = &engine, .ppocr = &ppocr});
    json result = ok(outcome);
    EXPECT_EQ(result["source"], "text");
    EXPECT_EQ(outcome.progress, (std::vector<ProgressCall>{{"classifying", 0, 0}}));
    EXPECT_FALSE(engine.has_value());
    EXPECT_FALSE(ppocr.has_value());
    ASSERT_EQ(result["accounts"].size(), c.accounts.size());
    for (std::size_t i = 0; i < c.accounts.size(); ++i) {
      const Want& want = c.accounts[i];
      json& account = result["accounts"][i];
      SCOPED_TRACE("account " + std::to_string(i));
      EXPECT_EQ(account["label"], want.label ? json(*want.label) : json(nullptr));
      EXPECT_EQ(account["statement"]["docType"], want.doc_type);
      EXPECT_EQ(amounts_of(account), want.amounts);
      EXPECT_EQ(certainty_of(account), want.certain);
      EXPECT_EQ(account["statement"]["recon"]["tiesOut"], want.ties_out);
      EXPECT_EQ(warnings_of(account), want.warnings);
    }
  }
}

TEST(ExtractFile, OnlyTheLastExtensionDecidesInAnyCase) {
  const fs::path names = folder("names");
  for (const char* name : {"STATEMENT.PDF", "statement.tar.pdf", "Statement.Pdf"}) {
    SCOPED_TRACE(name);
    fs::copy_file(kDocuments / "two_periods.pdf", names / name);
    EngineSlot engine;
    json result = ok(run({.path = names / name, .engine = &engine}));
    EXPECT_EQ(result["source"], "text");
    EXPECT_EQ(result["accounts"].size(), 2u);
  }
}

TEST(ExtractFile, PathIsWrittenAsUnicodeText) {
  const fs::path names = folder("unicode");
  const fs::path path = names / "stat\xff\xfe ment.pdf";
  fs::copy_file(kDocuments / "two_periods.pdf", path);
  EngineSlot engine;
  json result = ok(run({.path = path, .engine = &engine}));
  EXPECT_EQ(result["path"], (names / "stat\xEF\xBF\xBD\xEF\xBF\xBD ment.pdf").string());
  EXPECT_NO_THROW((void)result.dump());
}

// PDFium is bound once per process: later calls do not look at the folders again.
TEST(ExtractFile, PdfiumStaysBoundWhateverTheNextConfig) {
  EngineSlot engine;
  ASSERT_TRUE(run({.path = kDocuments / "invoice.pdf", .engine = &engine}).result.has_value());
  Call call{.path = kDocuments / "two_periods.pdf", .engine = &engine};
  call.config.pdfium_dirs = {};
  json result = ok(run(call));
  EXPECT_EQ(result["accounts"].size(), 2u);
}

// The MCP server's call: id 1, no masks, no preview folder, a callback that does nothing.
TEST(ExtractFile, CallWithoutPreviewsOrProgressListener) {
  EngineSlot engine;
  ppocr::PpOcrSlot ppocr;
  auto result = extract_file(1, kDocuments / "invoice.pdf", suite().config, engine, ppocr, {},
                             std::nullopt, ProgressFn{});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["id"], 1);
  EXPECT_EQ((*result)["pages"], json::array());
  EXPECT_EQ((*result)["accounts"][0]["statement"]["docType"], "invoice");
}

// --- Previews. ---

TEST(ExtractFile, PdfPreviewsAreWrittenAndListedInPageOrder) {
  const fs::path root = folder("previews_pdf");
  const fs::path previews = root / "job 3" / "pages";  // parents made too
  EngineSlot engine;
  json result =
      ok(run({.path = kDocuments / "two_accounts.pdf", .preview_dir = previews, .engine = &engine}));
  const json want = json::array(
      {{{"file", (previews / "p0.png").string()}, {"h", 1188}, {"index", 0}, {"w", 918}},
       {{"file", (previews / "p1.png").string()}, {"h", 1188}, {"index", 1}, {"w", 918}}});
  EXPECT_EQ(result["pages"], want);
  for (const char* name : {"p0.png", "p1.png"}) {
    auto image = ppocr::decode_image_as(read_bytes(previews / name), ppocr::ImageFormat::Png);
    ASSERT_TRUE(image.has_value()) << name << ": " << image.error();
    EXPECT_EQ(image->width, 918u);
    EXPECT_EQ(image->height, 1188u);
  }
  EXPECT_EQ(result["accounts"].size(), 2u);
  // Nothing but the previews is written.
  const std::map<std::string, std::uintmax_t> written = files_below(root);
  std::vector<std::string> names;
  for (const auto& [name, size] : written) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{(root / "job 3").string(), previews.string(),
                                             (previews / "p0.png").string(),
                                             (previews / "p1.png").string()}));
}

// What a job in a private mount namespace gives for the 50-page statement when its previews go
// to a 1 MiB file system of their own (`mount_options` "size=1m" for a full disk, "ro" for a
// read-only one): "<transactions> transactions, <pages> pages, <last warning>; left: <files>",
// or "no mount namespace" where the system does not allow one.
std::string statement_on_small_disk(const fs::path& mount_point, const char* mount_options,
                                    unsigned long flags) {
  if (!testing::enter_private_mounts()) return "no mount namespace";
  if (mount("varnel-test", mount_point.c_str(), "tmpfs", flags, mount_options) != 0)
    return "no mount namespace";
  auto parent = platform::Folder::create(mount_point);
  if (!parent) return "cannot open: " + parent.error();
  EngineSlot engine;
  ppocr::PpOcrSlot ppocr;
  auto result = extract_file(1, kSharedDocuments / "statement_50_pages.pdf", suite().config,
                             engine, ppocr, {}, PreviewPlace{&*parent, "7", {}}, {});
  if (!result) return "error: " + result.error();
  std::size_t transactions = 0;
  std::string warning;
  for (const json& account : (*result)["accounts"]) {
    transactions += account["statement"]["transactions"].size();
    if (!account["statement"]["warnings"].empty())
      warning = account["statement"]["warnings"].back().get<std::string>();
  }
  std::string left;
  for (const auto& entry : fs::recursive_directory_iterator(mount_point))
    left += " " + fs::relative(entry.path(), mount_point).string();
  return std::to_string(transactions) + " transactions, " +
         std::to_string((*result)["pages"].size()) + " pages, " + warning + "; left:" + left;
}

// Page images that cannot be saved cost the user the pages, never the rows: the job gives what
// it read with a warning, and no cut-off image stays behind.
TEST(ExtractFile, PagesThatCannotBeSavedLeaveTheRowsWithAWarning) {
  const fs::path base = folder("previews_blocked");
  write_text(base / "7", "not a folder");
  EngineSlot engine;
  json result = ok(run({.path = kDocuments / "two_accounts.pdf", .preview_dir = base / "7",
                        .engine = &engine}));
  EXPECT_EQ(result["pages"], json::array());
  ASSERT_EQ(result["accounts"].size(), 2u);
  for (const json& account : result["accounts"])
    EXPECT_EQ(account["statement"]["warnings"].back(),
              "page images could not be saved: Not a directory");
  EXPECT_EQ(read_text(base / "7"), "not a folder");

  struct Case {
    const char* options;
    unsigned long flags;
    std::string want;
  };
  const Case cases[] = {
      {"size=1m,mode=0700", 0,
       "2000 transactions, 0 pages, page images could not be saved: No space left on device; "
       "left:"},
      {"size=1m,mode=0700", MS_RDONLY,
       "2000 transactions, 0 pages, page images could not be saved: Read-only file system; "
       "left:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + std::string(c.flags ? " ro" : ""));
    const fs::path mount_point = folder(c.flags ? "previews_read_only" : "previews_full");
    const auto outcome = testing::run_guarded(
        [&] { return statement_on_small_disk(mount_point, c.options, c.flags); },
        std::chrono::seconds(120), 1024);
    ASSERT_TRUE(outcome.finished) << outcome.failure;
    if (outcome.text == "no mount namespace") GTEST_SKIP() << "needs a private mount namespace";
    EXPECT_EQ(outcome.text, c.want);
  }
}

// --- A document renamed over while it is worked on. ---

constexpr float kOcrScale = 200.0f / 72.0f;

// Page `page` of the PDF at `path` as rendered from its own bytes, decoded.
ppocr::RgbImage rendered_page(const fs::path& path, std::uint32_t page, float scale) {
  auto png = render_pdf_page(suite().config.pdfium_dirs, read_bytes(path), page, scale);
  EXPECT_TRUE(png.has_value()) << png.error();
  auto image = ppocr::decode_image(png.value_or(std::vector<std::uint8_t>{}));
  EXPECT_TRUE(image.has_value()) << image.error();
  return image.value_or(ppocr::RgbImage{});
}

TEST(ExtractFile, EveryPassReadsTheDocumentThatWasRead) {
  // A sync client renames another statement over the path right after the document was read:
  // the rows, the previews and the pages sent to the engine all stay those of the document read.
  engine_answers(kScanWithColumns);
  struct Case {
    const char* document;  // in tests/extract
    bool previews;
  };
  const Case cases[] = {{"two_accounts.pdf", true}, {"scanned_two_pages.pdf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const fs::path original = kDocuments / c.document;
    json want = ok(run({.path = original}));
    const fs::path work = folder("swapped");
    const fs::path path = work / "statement.pdf";
    fs::copy_file(original, path);
    fs::copy_file(kSample, work / "other.pdf");
    const std::optional<fs::path> previews =
        c.previews ? std::optional<fs::path>(work / "pages") : std::nullopt;
    ASSERT_TRUE(testing::swap_after_first_read(path, work / "other.pdf"));
    json result = ok(run({.path = path, .preview_dir = previews}));
    ASSERT_EQ(testing::swap_outcome(), "swapped");
    EXPECT_EQ(result["source"], want["source"]);
    EXPECT_EQ(result["accounts"], want["accounts"]);
    if (c.previews) {
      ASSERT_EQ(result["pages"].size(), 2u);
      for (std::uint32_t page = 0; page < 2; ++page) {
        const std::string file = result["pages"][page]["file"];
        auto written = ppocr::decode_image(read_bytes(file));
        ASSERT_TRUE(written.has_value()) << file << ": " << written.error();
        EXPECT_TRUE(*written == rendered_page(original, page, kPreviewScale)) << "page " << page;
      }
    } else {
      EXPECT_TRUE(last_sent_image() == rendered_page(original, 1, kOcrScale))
          << "the engine read another document's page";
    }
  }
}

TEST(ExtractFile, APipeRenamedOverTheDocumentIsNeverOpened) {
  // Opening a pipe nobody writes to waits for ever: the extraction would hold up every later
  // document. Run apart, so that such a wait fails the test instead of hanging it.
  const fs::path work = folder("piped");
  const fs::path path = work / "statement.pdf";
  fs::copy_file(kSample, path);
  ASSERT_EQ(mkfifo((work / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(testing::swap_after_first_read(path, work / "pipe"));
  const EngineConfig config = suite().config;
  const auto run = testing::run_guarded(
      [&] {
        EngineSlot engine;
        ppocr::PpOcrSlot ppocr;
        const platform::Folder parent = preview_parent(work / "pages").value();
        auto result = extract_file(1, path, config, engine, ppocr, {},
                                   PreviewPlace{&parent, "pages", {}}, {});
        if (!result) return result.error();
        return testing::swap_outcome() + ", " + std::to_string((*result)["pages"].size()) +
               " previews, " + std::to_string((*result)["accounts"].size()) + " account";
      },
      std::chrono::seconds(60));
  testing::swap_outcome();  // this process's swap stays unarmed
  EXPECT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.text, "swapped, 3 previews, 1 account");
  EXPECT_TRUE(fs::is_fifo(path));
}

// --- Masks on text pages. ---

TEST(ExtractFile, MaskedRowsAreNotRead) {
  // Page 2 of two_accounts.pdf prints the second account's table 152 to 322 points below its
  // top edge; in preview pixels (1.5 per point) this mask covers all of it.
  const std::vector<Mask> masks = {{.page = 1, .x = 0, .y = 210, .w = 918, .h = 300}};
  EngineSlot engine;
  json result =
      ok(run({.path = kDocuments / "two_accounts.pdf", .masks = masks, .engine = &engine}));
  ASSERT_EQ(result["accounts"].size(), 1u) << result["accounts"].dump();
  EXPECT_EQ(result["accounts"][0]["label"], "11112222");
  EXPECT_EQ(amounts_of(result["accounts"][0]), (std::vector<std::int64_t>{-4000, 25000, -6000}));

  // The same mask on page 1 leaves the first account's table alone.
  const std::vector<Mask> elsewhere = {{.page = 0, .x = 0, .y = 1000, .w = 918, .h = 100}};
  EXPECT_EQ(ok(run({.path = kDocuments / "two_accounts.pdf", .masks = elsewhere,
                    .engine = &engine}))["accounts"]
                .size(),
            2u);
}

TEST(ExtractFile, EverythingMaskedLeavesNothingReadable) {
  const std::vector<Mask> masks = {{.page = 0, .x = -10, .y = -10, .w = 1000, .h = 1300},
                                   {.page = 1, .x = -10, .y = -10, .w = 1000, .h = 1300}};
  EngineSlot engine;
  const Outcome outcome =
      run({.path = kDocuments / "two_accounts.pdf", .masks = masks, .engine = &engine});
  EXPECT_EQ(error_of(outcome), "nothing readable left outside the excluded areas");
}

// --- Scanned pages and images through the engine. ---

TEST(ExtractFile, ScannedPagesGoToTheEngineOneByOne) {
  engine_answers(kScanWithColumns);
  ppocr::PpOcrSlot ppocr;
  const Outcome outcome = run({.path = kDocuments / "scanned_two_pages.pdf", .ppocr = &ppocr});
  json result = ok(outcome);
  EXPECT_EQ(outcome.progress, (std::vector<ProgressCall>{
                                  {"classifying", 0, 0}, {"recognizing", 1, 2}, {"recognizing", 2, 2}}));
  EXPECT_EQ(result["source"], "scan");
  EXPECT_TRUE(suite().engine.has_value());
  // Each page is read as a statement of its own period; both tie out, so no double-check.
  ASSERT_EQ(result["accounts"].size(), 2u);
  for (json& account : result["accounts"]) {
    EXPECT_EQ(account["label"], "99990000");
    EXPECT_EQ(amounts_of(account), (std::vector<std::int64_t>{-10000, 10000, -5000}));
    EXPECT_EQ(account["statement"]["recon"]["tiesOut"], true);
    EXPECT_EQ(warnings_of(account), std::vector<std::string>{});
  }
  EXPECT_FALSE(ppocr.has_value());
  // Pages go to the engine at 200 pixels per inch: a US Letter page is 1700 x 2200.
  const ppocr::RgbImage sent = last_sent_image();
  EXPECT_EQ(sent.width, 1700u);
  EXPECT_EQ(sent.height, 2200u);
}

TEST(ExtractFile, MixedDocumentKeepsPageOrder) {
  // The scanned page's own footer ends its rows, as on the text pages.
  engine_answers("<fcel>03/15/2024<fcel>SCANNED PAGE TWO<fcel>20.00<fcel>970.00<nl>"
                 "<fcel>Page 2 of 3<nl>");
  const Outcome outcome = run({.path = kDocuments / "mixed_statement.pdf"});
  json result = ok(outcome);
  EXPECT_EQ(outcome.progress,
            (std::vector<ProgressCall>{{"classifying", 0, 0}, {"recognizing", 1, 1}}));
  EXPECT_EQ(result["source"], "mixed");
  ASSERT_EQ(result["accounts"].size(), 1u);
  json& account = result["accounts"][0];
  EXPECT_EQ(account["label"], "12121212");
  EXPECT_EQ(descriptions_of(account),
            (std::vector<std::string>{"TEXT PAGE ONE", "SCANNED PAGE TWO", "TEXT PAGE THREE"}));
  EXPECT_EQ(amounts_of(account), (std::vector<std::int64_t>{-1000, -2000, 500}));
  EXPECT_EQ(account["statement"]["recon"]["tiesOut"], true);
}

TEST(ExtractFile, ImageFilesOfEveryFormatAreRecognised) {
  engine_answers(kScanWithColumns);
  const fs::path names = folder("images");
  fs::copy_file(kDocuments / "statement_scan.jpg", names / "statement scan.JPEG");
  const fs::path files[] = {kDocuments / "statement_scan.png", kDocuments / "statement_scan.jpg",
                            names / "statement scan.JPEG", kDocuments / "statement_scan.bmp",
                            kDocuments / "statement_scan.webp"};
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Outcome outcome = run({.path = file});
    json result = ok(outcome);
    EXPECT_EQ(outcome.progress, (std::vector<ProgressCall>{{"recognizing", 1, 1}}));
    EXPECT_EQ(result["source"], "scan");
    ASSERT_EQ(result["accounts"].size(), 1u);
    EXPECT_EQ(amounts_of(result["accounts"][0]), (std::vector<std::int64_t>{-10000, 10000, -5000}));
    // The engine gets the decoded image, re-encoded as PNG, at its own size.
    const ppocr::RgbImage sent = last_sent_image();
    EXPECT_EQ(sent.width, 1700u);
    EXPECT_EQ(sent.height, 1100u);
  }
}

TEST(ExtractFile, ImagePreviewIsTheImageItself) {
  engine_answers(kScanWithColumns);
  const fs::path previews = folder("previews_image") / "job";
  json result = ok(run({.path = kDocuments / "statement_scan.webp", .preview_dir = previews}));
  EXPECT_EQ(result["pages"],
            json::array({{{"file", (previews / "p0.png").string()}, {"h", 1100}, {"index", 0},
                          {"w", 1700}}}));
  auto preview = ppocr::decode_image_as(read_bytes(previews / "p0.png"), ppocr::ImageFormat::Png);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(preview->width, 1700u);

  // A preview that cannot be written is left out, and said so; the image is still read.
  write_text(previews.parent_path() / "file", "x");
  json without =
      ok(run({.path = kDocuments / "statement_scan.webp", .preview_dir = previews.parent_path() / "file"}));
  EXPECT_EQ(without["pages"], json::array());
  ASSERT_EQ(without["accounts"].size(), 1u);
  EXPECT_EQ(without["accounts"][0]["statement"]["warnings"].back(),
            "page images could not be saved: Not a directory");
  EXPECT_EQ(read_text(previews.parent_path() / "file"), "x");
}

TEST(ExtractFile, MasksArePaintedBlackBeforeRecognition) {
  engine_answers(kScanWithColumns);
  // Preview pixels are 1.5 per point; the engine's page is 200/72 pixels per point. This mask
  // lies over the bank's name: points (60, 66.7)-(260, 106.7), engine pixels (166, 185)-(722, 296).
  const std::vector<Mask> masks = {{.page = 0, .x = 90, .y = 100, .w = 300, .h = 60},
                                   {.page = 3, .x = 0, .y = 0, .w = 2000, .h = 2000}};
  ok(run({.path = kDocuments / "scanned_statement.pdf", .masks = masks}));
  ppocr::RgbImage sent = last_sent_image();
  ASSERT_EQ(sent.width, 1700u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = sent.row(y) + std::size_t{x} * 3;
    return p[0] + p[1] + p[2];
  };
  for (std::uint32_t y = 186; y < 295; y += 3)
    for (std::uint32_t x = 167; x < 721; x += 3) ASSERT_EQ(pixel(x, y), 0) << x << "," << y;
  EXPECT_EQ(pixel(1600, 100), 3 * 255);  // the margin outside stays white
  EXPECT_EQ(pixel(800, 1600), 3 * 255);  // the mask of page 4 does not touch page 1

  // On an image file masks are in the image's own pixels, and only those of page 0 count.
  const std::vector<Mask> image_masks = {{.page = 0, .x = 10, .y = 20, .w = 30, .h = 40},
                                         {.page = 1, .x = 0, .y = 0, .w = 1700, .h = 1100}};
  ok(run({.path = kDocuments / "statement_scan.png", .masks = image_masks}));
  sent = last_sent_image();
  ASSERT_EQ(sent.width, 1700u);
  EXPECT_EQ(pixel(10, 20), 0);
  EXPECT_EQ(pixel(39, 59), 0);
  EXPECT_EQ(pixel(40, 60), 3 * 255);
  EXPECT_EQ(pixel(9, 19), 3 * 255);
}

TEST(ExtractFile, EngineSlotIsReusedAcrossCalls) {
  engine_answers(kScanWithColumns);
  ok(run({.path = kDocuments / "statement_scan.png"}));
  ASSERT_TRUE(suite().engine.has_value());
  const auto pid = engine_pid.load();
  const std::size_t starts = suite().engine_starts();
  ok(run({.path = kDocuments / "scanned_statement.pdf"}));
  ok(run({.path = kDocuments / "statement_scan.bmp"}));
  EXPECT_EQ(suite().engine_starts(), starts);
  EXPECT_EQ(starts, 1u) << "one engine for the whole program";
  EXPECT_EQ(engine_pid.load(), pid);
}

TEST(ExtractFile, NothingRecognisedIsAnError) {
  engine_answers("<ecel><nl><nl>");
  const fs::path scan = kDocuments / "scanned_statement.pdf";
  EXPECT_EQ(error_of(run({.path = scan})), "no readable content found in this file");
  // Masks on a page the document does not have still count as masks given.
  const std::vector<Mask> masks = {{.page = 2, .x = 0, .y = 0, .w = 10, .h = 10}};
  EXPECT_EQ(error_of(run({.path = scan, .masks = masks})),
            "nothing readable left outside the excluded areas");
  EXPECT_EQ(error_of(run({.path = kDocuments / "statement_scan.png"})),
            "no readable content found in this file");
}

TEST(ExtractFile, EngineErrorsEndTheCallUnchanged) {
  // An empty slot and no model file: nothing is started.
  EngineSlot engine;
  Call call{.path = kDocuments / "scanned_statement.pdf", .engine = &engine};
  call.config.model = suite().work / "missing.gguf";
  EXPECT_EQ(error_of(run(call)), "MODEL_REQUIRED");
  call.path = kDocuments / "statement_scan.jpg";
  EXPECT_EQ(error_of(run(call)), "MODEL_REQUIRED");
  EXPECT_FALSE(engine.has_value());

  // The running engine refuses a page.
  engine_answers(kScanWithColumns);
  write_text(suite().records() / "reply-status", "500");
  const Outcome outcome = run({.path = kDocuments / "scanned_statement.pdf"});
  fs::remove(suite().records() / "reply-status");
  EXPECT_EQ(error_of(outcome), "OCR engine error (500 Internal Server Error)");
  EXPECT_TRUE(suite().engine.has_value()) << "the engine stays for the next call";
}

// --- The column double-check with the real PP-OCR models. ---

TEST(ExtractFile, ColumnDoubleCheckTakesSignsFromThePrintedColumns) {
  // Two scanned pages, each read as a statement period of its own: both page images are
  // re-read, and every account is finished with the hints of all pages.
  engine_answers(kScanWithoutColumns);
  ppocr::PpOcrSlot ppocr;
  const Outcome outcome = run({.path = kDocuments / "scanned_two_pages.pdf", .ppocr = &ppocr});
  json result = ok(outcome);
  EXPECT_EQ(outcome.progress,
            (std::vector<ProgressCall>{{"classifying", 0, 0},
                                       {"recognizing", 1, 2},
                                       {"recognizing", 2, 2},
                                       {"checking columns", 1, 2},
                                       {"checking columns", 2, 2}}));
  EXPECT_TRUE(ppocr.has_value()) << "the models stay loaded in the caller's slot";
  ASSERT_EQ(result["accounts"].size(), 2u);
  for (json& account : result["accounts"]) {
    // The tie-out alone could not choose which 100.00 was money in; the Credit column shows it.
    EXPECT_EQ(amounts_of(account), (std::vector<std::int64_t>{-10000, 10000, -5000}));
    EXPECT_EQ(certainty_of(account), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(account["statement"]["recon"]["tiesOut"], true);
    EXPECT_EQ(warnings_of(account),
              std::vector<std::string>{"signs of 1 transactions taken from the document's "
                                       "printed column layout"});
  }
}

TEST(ExtractFile, FailedDoubleCheckWarnsEveryAccount) {
  // The first account ties out; the second does not and holds uncertain rows.
  engine_answers(std::string("<fcel>Account number 11112222<nl>"
                             "<fcel>Opening balance<fcel>100.00<nl>"
                             "<fcel>Date<fcel>Description<fcel>Amount<fcel>Balance<nl>"
                             "<fcel>03/02/2024<fcel>COFFEE<fcel>-5.00<fcel>95.00<nl>"
                             "<fcel>Closing balance<fcel>95.00<nl>") +
                 std::string(kScanWithoutColumns));
  const fs::path broken = folder("broken_models");
  write_text(broken / ppocr::kDetectionModelFile, "not a model");
  write_text(broken / ppocr::kRecognitionModelFile, "not a model");
  Call call{.path = kDocuments / "statement_scan.png"};
  call.config.ppocr_dir = broken;
  const Outcome outcome = run(call);
  json result = ok(outcome);
  EXPECT_EQ(outcome.progress, (std::vector<ProgressCall>{{"recognizing", 1, 1}}));
  ASSERT_EQ(result["accounts"].size(), 2u);
  const std::vector<std::string> first = warnings_of(result["accounts"][0]);
  const std::vector<std::string> second = warnings_of(result["accounts"][1]);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].starts_with("column-layout double-check failed: loading geometry OCR: "))
      << first[0];
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], kNotReconciled);
  EXPECT_EQ(second[1], first[0]);
  EXPECT_EQ(result["accounts"][0]["statement"]["recon"]["tiesOut"], true);
  EXPECT_EQ(amounts_of(result["accounts"][1]), (std::vector<std::int64_t>{-10000, -10000, -5000}));
}

TEST(ExtractFile, DoubleCheckIsSkippedWithoutModels) {
  engine_answers(kScanWithoutColumns);
  Call call{.path = kDocuments / "statement_scan.png"};
  call.config.ppocr_dir = folder("no_models");
  ppocr::PpOcrSlot ppocr;
  call.ppocr = &ppocr;
  const Outcome outcome = run(call);
  json result = ok(outcome);
  EXPECT_EQ(outcome.progress, (std::vector<ProgressCall>{{"recognizing", 1, 1}}));
  EXPECT_FALSE(ppocr.has_value());
  ASSERT_EQ(result["accounts"].size(), 1u);
  EXPECT_EQ(warnings_of(result["accounts"][0]), std::vector<std::string>{std::string(kNotReconciled)});
  EXPECT_EQ(amounts_of(result["accounts"][0]), (std::vector<std::int64_t>{-10000, -10000, -5000}));
}

TEST(ExtractFile, NoDoubleCheckWhenTheStatementTiesOut) {
  // Only the tie-out settles a sign; two rows stay uncertain, but the statement ties out.
  engine_answers("<fcel>Account number 77778888<nl>"
                 "<fcel>Opening balance<fcel>1,000.00<nl>"
                 "<fcel>Date<fcel>Description<fcel>Amount<nl>"
                 "<fcel>03/02/2024<fcel>PAYROLL DEPOSIT<fcel>200.00<nl>"
                 "<fcel>03/08/2024<fcel>GROCERY MARKET<fcel>50.00<nl>"
                 "<fcel>03/12/2024<fcel>BUS PASS<fcel>30.00<nl>"
                 "<fcel>Closing balance<fcel>1,120.00<nl>");
  ppocr::PpOcrSlot ppocr;
  const Outcome outcome = run({.path = kDocuments / "scanned_statement.pdf", .ppocr = &ppocr});
  json result = ok(outcome);
  EXPECT_EQ(outcome.progress,
            (std::vector<ProgressCall>{{"classifying", 0, 0}, {"recognizing", 1, 1}}));
  EXPECT_FALSE(ppocr.has_value());
  ASSERT_EQ(result["accounts"].size(), 1u);
  EXPECT_EQ(certainty_of(result["accounts"][0]), (std::vector<bool>{true, false, false}));
  // The dates read either way round and only their span chose month first: the statement says
  // so, ahead of the tie-out's word.
  EXPECT_EQ(warnings_of(result["accounts"][0]),
            (std::vector<std::string>{"03/02/2024 and dates like it can be read either way round; "
                                      "read as 2024-03-02 (month first); check the dates",
                                      "signs of 1 transactions inferred from the balance tie-out"}));
}

// --- Bad input: one error text each, no crash, nothing written. ---

TEST(ExtractFile, ImagesCutShortAreRefusedNotFilledWithGrey) {
  // The scans of ImageFilesOfEveryFormatAreRecognised, each cut to two thirds of its bytes: what
  // is left decodes to the top of the page, and its missing rows would drop transactions.
  const fs::path cut = folder("cut");
  struct Case {
    const char* file;
    std::string error;
  };
  const Case cases[] = {
      {"statement_scan.png", "could not read the image: PNG: file is truncated"},
      {"statement_scan.jpg", "could not read the image: JPEG: Premature end of JPEG file"},
      {"statement_scan.webp", "could not read the image: WebP: not enough data (file is truncated)"},
      {"statement_scan.bmp", "could not read the image: BMP: file is truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = read_bytes(kDocuments / c.file);
    ASSERT_GT(bytes.size(), 1000u);
    write_text(cut / c.file, std::string(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3));
    EngineSlot engine;
    const Outcome outcome = run({.path = cut / c.file, .engine = &engine});
    ASSERT_FALSE(outcome.result.has_value()) << outcome.result->dump();
    EXPECT_EQ(outcome.result.error(), c.error);
    EXPECT_FALSE(engine.has_value()) << "nothing of a cut image goes to the engine";
  }
}

TEST(ExtractFile, RunningOutOfMemoryIsAnErrorNotTheEndOfTheProgram) {
#ifdef VARNEL_SANITIZE
  GTEST_SKIP() << "needs an address-space limit, which sanitizers cannot run under";
#else
  // A 400 MB document, within the size limit, read by a process that may take only 256 MB
  // more: the allocation fails, and the call says so instead of aborting the program.
  const fs::path big = folder("big") / "big.pdf";
  std::ofstream(big).close();
  ASSERT_EQ(truncate(big.c_str(), 400'000'000), 0);
  const EngineConfig config = suite().config;
  const auto run = testing::run_measuring_peak_memory(
      [&] {
        EngineSlot engine;
        ppocr::PpOcrSlot ppocr;
        auto result = extract_file(1, big, config, engine, ppocr, {}, std::nullopt, {});
        return result ? std::string("read") : result.error();
      },
      256ull << 20);
  ASSERT_TRUE(run.finished) << "the program ended";
  EXPECT_EQ(run.text, "not enough memory to read this document");
#endif
}

// A page image that cannot be read without a model costs about its decoded size: the file's
// bytes go as they are decoded, and nothing is encoded for an engine that cannot start. (Noise,
// so that the file is as large as its pixels; bench/image_memory_bench measures a 286 MiB one.)
TEST(ExtractFile, AnImageWithoutAModelCostsAboutItsDecodedSize) {
  constexpr std::uint32_t kSide = 3000;  // 27 MB of pixels
  const double decoded_megabytes = 3.0 * kSide * kSide / (1 << 20);
  const fs::path png = folder("noise") / "noise.png";
  {
    ppocr::RgbImage noise = ppocr::RgbImage::unfilled(kSide, kSide);
    std::uint64_t state = 7;
    for (std::uint8_t& byte : noise.pixels) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<std::uint8_t>(state >> 56);
    }
    const auto bytes = ppocr::encode_png(noise).value();
    ASSERT_GT(bytes.size(), 3u * kSide * kSide);
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  EngineConfig config = suite().config;
  config.model = folder("no_model") / "model.gguf";
  const auto run = testing::run_measuring_peak_memory([&] {
    EngineSlot engine;
    ppocr::PpOcrSlot ppocr;
    auto result = extract_file(1, png, config, engine, ppocr, {}, std::nullopt, {});
    return result ? std::string("read") : result.error();
  });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.text, "MODEL_REQUIRED");
#ifdef VARNEL_SANITIZE
  // The sanitizers' shadow memory adds an eighth of every byte touched, twice over here.
  constexpr double kAllowed = 1.6;
#else
  constexpr double kAllowed = 1.3;
#endif
  EXPECT_LT(run.peak_megabytes, kAllowed * decoded_megabytes)
      << "peak " << run.peak_megabytes << " MB, decoded " << decoded_megabytes << " MB";
}

TEST(ExtractFile, BadInputGivesItsErrorAndWritesNothing) {
  const fs::path bad = folder("bad");
  write_text(bad / "notes.txt", "hello");
  write_text(bad / "Notes.TXT", "hello");
  write_text(bad / "README", "hello");
  write_text(bad / ".pdf", "%PDF-1.4");
  write_text(bad / "scan.", "x");
  write_text(bad / "scan.p\xff", "x");
  fs::create_directories(bad / "folder.pdf");
  fs::create_directories(bad / "folder.png");
  // A pipe nobody writes to: opening it to read would wait for a writer for ever.
  ASSERT_EQ(mkfifo((bad / "pipe.pdf").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((bad / "pipe.jpg").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", bad / "endless.pdf");  // a device that never ends
  // A file of /proc tells size 0 like an empty one; some of them block a reader for good.
  fs::create_symlink("/proc/self/status", bad / "status.pdf");
  // 3 GB that take no disk: read whole, they would take 3 GB of memory.
  for (const char* name : {"huge.pdf", "huge.png"}) {
    std::ofstream(bad / name).close();
    ASSERT_EQ(truncate((bad / name).c_str(), 3'000'000'000), 0);
  }
  struct Case {
    fs::path path;
    std::string error;  // the whole text, or its start when `prefix`
    bool prefix;
    std::vector<ProgressCall> progress;
  };
  const std::vector<ProgressCall> none;
  const std::vector<ProgressCall> pdf = {{"classifying", 0, 0}};
  const std::vector<ProgressCall> image = {{"recognizing", 1, 1}};
  const Case cases[] = {
      {bad / "notes.txt", "unsupported file type: .txt", false, none},
      {bad / "Notes.TXT", "unsupported file type: .txt", false, none},
      {bad / "README", "unsupported file type: .", false, none},
      {bad / ".pdf", "unsupported file type: .", false, none},
      {bad / "scan.", "unsupported file type: .", false, none},
      {bad / "scan.p\xff", "unsupported file type: .", false, none},  // not UTF-8: no extension
      {bad / "missing.pdf", "could not read the file: No such file or directory", false, pdf},
      {bad / "folder.pdf", "could not read the file: Is a directory", false, pdf},
      {bad / "missing.png", "could not read the image: No such file or directory", false, image},
      {bad / "folder.png", "could not read the image: Is a directory", false, image},
      {bad / "pipe.pdf", "could not read the file: not a regular file", false, pdf},
      {bad / "pipe.jpg", "could not read the image: not a regular file", false, image},
      {bad / "endless.pdf", "could not read the file: not a regular file", false, pdf},
      {bad / "huge.pdf", "could not read the file: the file is larger than 512 MiB", false, pdf},
      {bad / "huge.png", "could not read the image: the file is larger than 512 MiB", false, image},
      {"", "not a file: ", false, none},
      {bad / "folder.pdf/", "not a file: " + (bad / "folder.pdf/").string(), false, none},
      {kDocuments / "empty.pdf", "the file is empty", false, pdf},
      {kDocuments / "empty.png", "the file is empty", false, image},
      {bad / "status.pdf", "the file is empty", false, pdf},
      {kDocuments / "not_a_pdf.pdf", "could not open the PDF: not a PDF file", false, pdf},
      {kSharedDocuments / "corrupt.pdf", "could not open the PDF: ", true, pdf},
      {kSharedDocuments / "truncated.pdf", "could not open the PDF: ", true, pdf},
      {kSharedDocuments / "encrypted.pdf", "could not open the PDF: ", true, pdf},
      {kDocuments / "really_jpeg.png", "could not read the image: ", true, image},
      {kDocuments / "really_png.jpg", "could not read the image: ", true, image},
  };
  const auto documents_before = files_below(kDocuments);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const fs::path previews = folder("bad_previews") / "job";
    const auto before = files_below(bad);
    EngineSlot engine;
    const Outcome outcome = run({.path = c.path, .preview_dir = previews, .engine = &engine});
    ASSERT_FALSE(outcome.result.has_value()) << outcome.result->dump();
    const std::string& error = outcome.result.error();
    if (c.prefix) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
      EXPECT_GT(error.size(), c.error.size()) << "the library's reason is missing";
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(outcome.progress, c.progress);
    EXPECT_FALSE(engine.has_value());
    EXPECT_EQ(files_below(bad), before);
    EXPECT_FALSE(fs::exists(previews)) << "no preview of a document that cannot be read";
  }
  EXPECT_EQ(files_below(kDocuments), documents_before);
}

}  // namespace
}  // namespace varnel::extract
