// The extraction worker end to end, with real parts only: set-up as the window runs it, real
// PDFium, ONNX Runtime with the real PP-OCR models, and the stand-in OCR engine started as a real
// child process on 127.0.0.1:14310. The engine and models are found through the VARNEL_*
// overrides, as a developer points the program at them; the user's folders are temporary.
//
// One worker serves the whole program, as in the real one: the tests run in order and each
// starts from what the previous one left.
#include "desktop/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "desktop/engine_config.h"
#include "desktop/pages.h"
#include "desktop/setup.h"
#include "desktop/test_app.h"
#include "extract/engine.h"
#include "ppocr/onnx_runtime.h"
#include "tests/engine_stand_in/private_loopback.h"
#include "tests/support/stand_in_engine.h"
#include "tests/support/swap_after_read.h"
#include "tests/support/temp_folder.h"

// ONNX Runtime keeps a few bytes of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedEvent;
using varnel::testing::kScanWithoutColumns;

const bool kPrivateLoopback = use_private_loopback();  // before any test starts a thread
const fs::path kSource = VARNEL_SOURCE_DIR;
const fs::path kDocuments = kSource / "tests/extract";
const fs::path kSample = kSource / "resources/sample-statement.pdf";
const fs::path kStandIn = VARNEL_BINARY_DIR "/tests/engine_stand_in/engine_stand_in";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The program: temporary user folders, an engine folder whose llama-server is the stand-in,
// the set-up of the real program, and a telemetry channel the tests read.
struct Suite {
  varnel::testing::TempFolder root;
  fs::path records = root.path() / "engine-records";
  testing::TestApp app;
  std::optional<telemetry::TelemetryReceiver> tracked;
  platform::Thread worker;
  std::optional<platform::OwnFolder> other_copy;  // another copy of the program, still running

  Suite() {
    fs::create_directories(records);
    fs::create_directories(root.path() / "engine");
    fs::create_symlink(kStandIn, root.path() / "engine/llama-server");
    write_text(root.path() / "model.gguf", "GGUF");
    write_text(root.path() / "mmproj.gguf", "GGUF");
    setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    setenv("VARNEL_ENGINE_DIR", (root.path() / "engine").c_str(), 1);
    setenv("VARNEL_MODEL", (root.path() / "model.gguf").c_str(), 1);
    setenv("VARNEL_MMPROJ", (root.path() / "mmproj.gguf").c_str(), 1);
    setenv("VARNEL_PDFIUM_DIR", (kSource / "resources/engine").c_str(), 1);
    setenv("VARNEL_PPOCR_DIR", (kSource / "tests/models/ppocr").c_str(), 1);
    setenv("VARNEL_STAND_IN_DIR", records.c_str(), 1);
    unsetenv("VARNEL_AUTOLOAD");
    unsetenv("ORT_DYLIB_PATH");
    varnel::testing::unset_stand_in_behaviour();
    varnel::testing::stop_engine_when_dying();
    leave_previews_of_an_earlier_run();

    app.resource_dir_ = kSource;
    auto channel = telemetry::make_telemetry_channel("0123456789abcdef");
    tracked.emplace(std::move(channel.receiver));
    auto outcome = setup_app(app, {.telemetry = std::move(channel.telemetry)});
    if (!outcome) throw std::runtime_error(outcome.error());
    app.state_ = std::move(outcome->state);
    worker = std::move(outcome->worker);
  }

  fs::path pages() const { return root.path() / "data/com.corvalent.varnel/pages"; }
  fs::path previews() const { return app.state_->previews->path(); }
  fs::path outside() const { return root.path() / "outside"; }

  // What earlier runs left: job 1's folder with a page the sample statement does not have,
  // another job's folder, and jobs that are links to a folder outside, as earlier versions kept
  // them; the folder of a copy that ended. And the previews of another copy that still runs.
  void leave_previews_of_an_earlier_run() {
    fs::create_directories(pages() / "1");
    fs::create_directories(pages() / "31-0123456789abcdef/1");
    write_text(pages() / "31-0123456789abcdef/1/p0.png", "ended copy");
    other_copy.emplace(make_previews_folder(pages()).value());
    fs::create_directories(other_copy->path() / "1");
    write_text(other_copy->path() / "1/p0.png", "other copy's page 0");
    write_text(other_copy->path() / "1/p1.png", "other copy's page 1");
    fs::create_directories(pages() / "40");
    fs::create_directories(outside());
    write_text(pages() / "1/p7.png", "earlier run");
    write_text(pages() / "40/p0.png", "earlier run");
    write_text(outside() / "p0.png", "not ours");
    fs::create_directory_symlink(outside(), pages() / "41");
    fs::create_symlink(outside() / "p0.png", pages() / "40/p1.png");
    fs::permissions(pages(), fs::perms(0755));
  }

  std::size_t engine_starts() const {
    const std::string starts = read_text(records / "starts.txt");
    return static_cast<std::size_t>(std::count(starts.begin(), starts.end(), '\n'));
  }

  // Names (with "d" when present) of the events tracked since the last call.
  std::vector<std::string> tracked_names() {
    std::vector<std::string> names;
    while (auto message = tracked->try_receive()) {
      if (auto* event = std::get_if<telemetry::Event>(&*message))
        names.push_back(event->e + (event->d && event->e != "extract_run"
                                        ? " " + std::to_string(static_cast<int>(*event->d))
                                        : ""));
    }
    return names;
  }
};

Suite& suite() {
  static Suite instance;
  return instance;
}

class EndWorker : public ::testing::Environment {
 public:
  void TearDown() override {
    suite().app.state().worker_tx.send(Shutdown{});
    suite().worker.join();
  }
};
const auto* const kEndWorker = ::testing::AddGlobalTestEnvironment(new EndWorker);

void engine_answers(std::string_view otsl) {
  varnel::testing::write_engine_answer(suite().records, otsl);
}

// The events of one job, in the order emitted, as "name stage page/pages" or "name id source".
std::vector<std::string> outline(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& event : events) {
    json payload = event.payload;
    std::string line = event.name + " " + std::to_string(payload["id"].get<std::uint64_t>());
    if (event.name == "job:status")
      line += " " + payload["stage"].get<std::string>() + " " + payload["page"].dump() + "/" +
              payload["pages"].dump();
    else if (event.name == "job:result")
      line += " " + payload["source"].get<std::string>();
    else
      line += " " + payload["message"].get<std::string>();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> queue(const std::vector<std::string>& paths) {
  auto reply = extract_files(suite().app, paths, {});
  EXPECT_TRUE(reply.has_value()) << reply.error();
  std::vector<std::string> ids;
  for (const json& entry : reply.value_or(json::array())) ids.push_back(entry.dump());
  return ids;
}

TEST(Worker, SetUpPointsOnnxRuntimeAtTheResourceFolder) {
  Suite& s = suite();
  EXPECT_EQ(ppocr::onnx_runtime_library(),
            (kSource / "resources/engine/libonnxruntime.so.1").string());
  EXPECT_EQ(getenv("ORT_DYLIB_PATH"), nullptr) << "the environment is not changed";
  const EngineStatus status = s.app.state().engine_status.copy();
  EXPECT_EQ(status.engine_dir, (s.root.path() / "engine").string());
  EXPECT_EQ(status.model, (s.root.path() / "model.gguf").string());
  EXPECT_TRUE(status.model_installed);
  EXPECT_FALSE(status.gpu_capable);
  EXPECT_FALSE(status.gpu_requested);
}

TEST(Worker, ABatchGivesTheEventsOfEachCardInOrder) {
  Suite& s = suite();
  engine_answers(kScanWithoutColumns);
  const fs::path unsupported = s.root.path() / "notes.txt";
  write_text(unsupported, "not a statement");
  const std::vector<std::string> paths = {kSample.string(),
                                          (kDocuments / "scanned_two_pages.pdf").string(),
                                          unsupported.string()};
  EXPECT_EQ(queue(paths),
            (std::vector<std::string>{
                json{{"id", 1}, {"path", paths[0]}}.dump(),
                json{{"id", 2}, {"path", paths[1]}}.dump(),
                json{{"id", 3}, {"path", paths[2]}}.dump()}));

  const auto events = s.app.wait_for_job_ends(3);
  // The port is fixed: an engine another program left there would answer in place of ours.
  ASSERT_FALSE(read_text(s.records / "health.txt").empty())
      << "another program answers on 127.0.0.1:" << extract::kEnginePort << ", not our stand-in";
  EXPECT_EQ(outline(events), (std::vector<std::string>{
                                 "job:status 1 classifying 0/0",
                                 "job:result 1 text",
                                 "job:status 2 classifying 0/0",
                                 "job:status 2 recognizing 1/2",
                                 "job:status 2 recognizing 2/2",
                                 "job:status 2 checking columns 1/2",
                                 "job:status 2 checking columns 2/2",
                                 "job:result 2 scan",
                                 "job:error 3 unsupported file type: .txt",
                             }));
  // Every event names its document, so that a card made from events can name it.
  for (const RecordedEvent& event : events)
    EXPECT_EQ(event.payload["path"], paths[event.payload["id"].get<std::size_t>() - 1])
        << event.name;
  // A result is the extraction's object unchanged; its previews lie in the job's own folder
  // inside this run's.
  json scan = events[7].payload;
  EXPECT_EQ(scan["path"], paths[1]);
  ASSERT_EQ(scan["pages"].size(), 2u);
  const fs::path previews = s.previews() / "2";
  EXPECT_EQ(s.previews().parent_path(), s.pages());
  EXPECT_EQ(scan["pages"][0]["file"], (previews / "p0.png").string());
  EXPECT_EQ(scan["pages"][1]["file"], (previews / "p1.png").string());
  EXPECT_TRUE(fs::is_regular_file(previews / "p1.png"));
  EXPECT_EQ(events[1].payload["pages"].size(), 3u) << "a text PDF has its previews too";
  // Each job's event is recorded before its card hears of it; the batch counts its documents.
  EXPECT_EQ(s.tracked_names(), (std::vector<std::string>{"batch_run 3", "extract_run",
                                                         "extract_run", "extract_error"}));
  EXPECT_EQ(s.engine_starts(), 1u);
}

TEST(Worker, AConfigureBetweenJobsStopsTheEngine) {
  Suite& s = suite();
  const std::uint32_t running = extract::engine_pid.load();
  ASSERT_NE(running, 0u) << "the scan of the batch left its engine running";
  s.app.clear_events();

  ASSERT_TRUE(reconfigure_engine(s.app).has_value());
  // The worker takes the configuration and stops the engine (and reaps it) before anything else.
  const auto gone = [&] { return ::kill(static_cast<pid_t>(running), 0) != 0; };
  for (int i = 0; i < 3000 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone()) << "the engine process is gone";
  EXPECT_EQ(extract::engine_pid.load(), 0u);

  queue({(kDocuments / "statement_scan.png").string()});
  const auto events = s.app.wait_for_job_ends(1);
  EXPECT_EQ(outline(events), (std::vector<std::string>{"job:status 4 recognizing 1/1",
                                                       "job:status 4 checking columns 1/1",
                                                       "job:result 4 scan"}));
  EXPECT_EQ(s.engine_starts(), 2u) << "the next scan starts the engine again";
}

TEST(Worker, AnEngineThatDiesFailsItsJobAndTheNextJobStartsAFreshOne) {
  Suite& s = suite();
  // The running engine is dropped by a Configure; the one started next dies on its first page.
  ASSERT_TRUE(reconfigure_engine(s.app).has_value());
  for (int i = 0; i < 3000 && extract::engine_pid.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  setenv("VARNEL_STAND_IN_EXIT_ON_REQUEST", "1", 1);
  s.app.clear_events();
  queue({(kDocuments / "statement_scan.png").string()});
  auto events = s.app.wait_for_job_ends(1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "job:error");
  EXPECT_EQ(events[1].payload["id"], 5);
  EXPECT_TRUE(events[1].payload["message"].get<std::string>().starts_with("OCR engine request failed"))
      << events[1].payload;
  EXPECT_EQ(s.engine_starts(), 3u);

  unsetenv("VARNEL_STAND_IN_EXIT_ON_REQUEST");  // the worker is idle: nothing reads it now
  s.app.clear_events();
  queue({(kDocuments / "statement_scan.png").string()});
  events = s.app.wait_for_job_ends(1);
  EXPECT_EQ(outline(events).back(), "job:result 6 scan");
  EXPECT_EQ(s.engine_starts(), 4u) << "a dead engine is not reused";
}

TEST(Worker, JobsAreRunOneAtATimeInQueueOrder) {
  Suite& s = suite();
  s.app.clear_events();
  queue({kSample.string()});
  queue({(kDocuments / "statement_scan.png").string()});
  const auto events = s.app.wait_for_job_ends(2);
  EXPECT_EQ(outline(events), (std::vector<std::string>{"job:status 7 classifying 0/0",
                                                       "job:result 7 text",
                                                       "job:status 8 recognizing 1/1",
                                                       "job:status 8 checking columns 1/1",
                                                       "job:result 8 scan"}));
  s.tracked_names();
  EXPECT_EQ(extract_files(s.app, std::vector<std::string>{}, {}).error(), "no files given");
  EXPECT_EQ(s.tracked_names(), std::vector<std::string>{});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Worker, PreviewsOfEarlierRunsAreGoneAndEachJobStartsFromAnEmptyFolder) {
  Suite& s = suite();
  // The worker cleared the earlier runs' previews before its first job; job 1, the sample
  // statement, holds its own three pages only. The copy that still runs keeps its own, byte for
  // byte, though its job 1 shares the id.
  EXPECT_EQ(names_in(s.previews() / "1"), (std::vector<std::string>{"p0.png", "p1.png", "p2.png"}));
  std::vector<std::string> copies = {s.other_copy->path().filename(), s.previews().filename()};
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(names_in(s.pages()), copies) << "the ended copy's folder and old job folders are gone";
  EXPECT_EQ(read_text(s.other_copy->path() / "1/p0.png"), "other copy's page 0");
  EXPECT_EQ(read_text(s.other_copy->path() / "1/p1.png"), "other copy's page 1");
  EXPECT_EQ(read_text(s.outside() / "p0.png"), "not ours");
  EXPECT_EQ(mode_of(s.pages()), 0700u);
  EXPECT_EQ(mode_of(s.previews()), 0700u);
  EXPECT_EQ(mode_of(s.previews() / "1"), 0700u);
  EXPECT_EQ(mode_of(s.previews() / "1/p0.png"), 0600u);
  EXPECT_TRUE(fs::is_directory(s.previews() / "2"))
      << "a card's previews stay while the program runs";

  // A folder already at the next job's name is emptied before its previews are written.
  const std::uint64_t next = s.app.state().next_job_id.load();
  const fs::path job = s.previews() / std::to_string(next);
  fs::create_directories(job);
  write_text(job / "p0.png", "stale");
  write_text(job / "p5.png", "stale");
  s.app.clear_events();
  queue({kSample.string()});
  const auto events = s.app.wait_for_job_ends(1);
  EXPECT_EQ(outline(events).back(), "job:result " + std::to_string(next) + " text");
  EXPECT_EQ(names_in(job), (std::vector<std::string>{"p0.png", "p1.png", "p2.png"}));
  EXPECT_NE(read_text(job / "p0.png"), "stale");
  EXPECT_EQ(mode_of(job), 0700u);
}

// The copy's folder is used through the descriptor it holds: moved away (or taken by another
// copy's clean-up), it is never made again at its path, where it would have no lock.
TEST(Worker, AMovedPreviewsFolderIsNeverMadeAgainAtItsPath) {
  Suite& s = suite();
  const fs::path moved = s.root.path() / "moved-previews";
  fs::rename(s.previews(), moved);
  const std::uint64_t next = s.app.state().next_job_id.load();
  s.app.clear_events();
  queue({kSample.string()});
  const auto events = s.app.wait_for_job_ends(1);
  const bool made_again = fs::exists(s.previews());
  fs::remove_all(s.previews());
  fs::rename(moved, s.previews());  // as the tests after this one expect it
  EXPECT_EQ(outline(events).back(), "job:result " + std::to_string(next) + " text");
  EXPECT_FALSE(made_again);
  EXPECT_EQ(names_in(s.previews() / std::to_string(next)),
            (std::vector<std::string>{"p0.png", "p1.png", "p2.png"}));
}

TEST(Worker, APipeRenamedOverADocumentHoldsUpNoJob) {
  Suite& s = suite();
  // A sync client renames a pipe nobody writes to over the document right after the worker read
  // it. The job goes on from what it read, and the next document runs after it.
  const fs::path folder = s.root.path() / "replaced";
  fs::create_directories(folder);
  const fs::path document = folder / "statement.pdf";
  fs::copy_file(kSample, document);
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  ASSERT_TRUE(varnel::testing::swap_after_first_read(document, folder / "pipe"));
  s.app.clear_events();
  const std::uint64_t first = s.app.state().next_job_id.load();
  queue({document.string(), kSample.string()});
  const auto both_ended = [](const std::vector<RecordedEvent>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const RecordedEvent& event) { return event.name != "job:status"; }) >= 2;
  };
  auto events = s.app.wait_until(both_ended, std::chrono::seconds(60));
  EXPECT_TRUE(both_ended(events)) << "the worker waits on the pipe";
  if (!both_ended(events)) {
    // A writer lets an open of the pipe return, so that the worker, and this run, can end.
    const int writer = ::open(document.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    events = s.app.wait_for_job_ends(2);
  }
  EXPECT_EQ(varnel::testing::swap_outcome(), "swapped");
  std::vector<json> ends;
  for (const auto& event : events)
    if (event.name != "job:status") ends.push_back(event.payload);
  ASSERT_EQ(ends.size(), 2u);
  ASSERT_EQ(ends[0]["id"], first) << ends[0];
  ASSERT_TRUE(ends[0].contains("accounts")) << ends[0];
  EXPECT_EQ(ends[1]["id"], first + 1);
  // Both jobs read the same statement: the same rows, and previews of the same pages.
  EXPECT_EQ(ends[0]["accounts"], ends[1]["accounts"]);
  ASSERT_EQ(ends[0]["pages"].size(), 3u);
  ASSERT_EQ(ends[1]["pages"].size(), 3u);
  for (std::size_t page = 0; page < 3; ++page)
    EXPECT_EQ(read_text(ends[0]["pages"][page]["file"].get<std::string>()),
              read_text(ends[1]["pages"][page]["file"].get<std::string>()))
        << "page " << page;
  EXPECT_TRUE(fs::is_fifo(document));
}

// Last: after Shutdown the worker is gone and nothing can be queued.
TEST(Worker, AfterShutdownNothingIsQueued) {
  Suite& s = suite();
  s.app.state().worker_tx.send(Shutdown{});
  s.worker.join();
  EXPECT_EQ(extract::engine_pid.load(), 0u) << "the worker stops its engine when it ends";
  const std::vector<std::string> paths = {kSample.string(), kSample.string()};
  EXPECT_EQ(extract_files(s.app, paths, {}).error(), "extraction worker is not running");
  EXPECT_EQ(reconfigure_engine(s.app).error(), "extraction worker is not running");
}

}  // namespace
}  // namespace varnel::desktop
