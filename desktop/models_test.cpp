// Model downloads against a real HTTP server on 127.0.0.1 that misbehaves on request, with the
// real AppState, the real engine reconfiguration and a recording application handle.
#include "desktop/models.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "desktop/app.h"
#include "desktop/engine_config.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "tests/support/awaited_reply.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/guarded_run.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_http_server.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Behaviour;
using testing::Ranges;
using testing::TestHttpServer;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTotal = 1739ull * 1024 * 1024;
constexpr const char* kModel = "PaddleOCR-VL-1.6-GGUF.gguf";
constexpr const char* kProjector = "PaddleOCR-VL-1.6-GGUF-mmproj.gguf";
constexpr const char* kModelUrlPath = "/models/PaddleOCR-VL-1.6-GGUF.gguf";

struct Emitted {
  std::string name;
  nlohmann::json payload;
  Clock::time_point at;
};

// The shell stand-in: records events, owns a real AppState whose worker channel and telemetry
// channel the test reads.
class RecordingApp : public AppHandle {
 public:
  RecordingApp() {
    auto [sender, receiver] = platform::make_channel<WorkerMessage>();
    worker_rx_.emplace(std::move(receiver));
    auto telemetry = telemetry::make_telemetry_channel("0123456789abcdef");
    telemetry_rx_.emplace(std::move(telemetry.receiver));
    state_ = std::make_unique<AppState>(std::move(sender), telemetry.telemetry, Settings{},
                                        EngineStatus{});
  }

  void emit(std::string_view event, const nlohmann::json& payload) override {
    Emitted emitted{std::string(event), payload, Clock::now()};
    {
      std::lock_guard lock(mutex_);
      events_.push_back(emitted);
      changed_.notify_all();
    }
    if (on_event) on_event(emitted);
  }
  AppState& state() override { return *state_; }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
  [[noreturn]] void restart() override { std::abort(); }

  std::vector<Emitted> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The "model:done" or "model:error" event after the first `skip` such events.
  Emitted wait_for_end(std::size_t skip = 0) {
    std::unique_lock lock(mutex_);
    std::optional<Emitted> end;
    changed_.wait_for(lock, 120s, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_)
        if ((e.name == "model:done" || e.name == "model:error") && seen++ == skip) {
          end = e;
          return true;
        }
      return false;
    });
    if (!end) ADD_FAILURE() << "the download never ended";
    return end.value_or(Emitted{});
  }
  WorkerReceiver& worker_rx() { return *worker_rx_; }
  // Called on the emitting thread after each event is recorded; set before a download starts.
  std::function<void(const Emitted&)> on_event;
  telemetry::TelemetryReceiver& telemetry_rx() { return *telemetry_rx_; }

 private:
  std::unique_ptr<AppState> state_;
  std::optional<WorkerReceiver> worker_rx_;
  std::optional<telemetry::TelemetryReceiver> telemetry_rx_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Emitted> events_;
};

std::string bytes_of(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string sha256_of(std::string_view bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  return platform::sha256_hex(hash.finish());
}

std::optional<std::string> part_file(const fs::path& part) {
  if (!fs::exists(part)) return std::nullopt;
  return read_all(part);
}

class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    for (const char* name : {"VARNEL_MODEL", "VARNEL_MMPROJ", "VARNEL_PPOCR_DIR"})
      ::unsetenv(name);
    files_ = {{kModel, bytes_of(300000, 1)},
              {kProjector, bytes_of(90000, 2)},
              {"PP-OCRv6_det_small.onnx", bytes_of(40000, 3)},
              {"PP-OCRv6_rec_small.onnx", bytes_of(50000, 4)}};
    for (const auto& [name, bytes] : files_) server_.put(url_path(name), bytes);
  }

  static std::string url_path(const std::string& name) {
    return name.ends_with(".onnx") ? "/models/quorvex/" + name : "/models/" + name;
  }
  fs::path models() const { return data_.path() / "com.corvalent.varnel" / "models"; }
  // "list_models" before anything is installed: the entry names the folder and the files to put
  // there by hand, and can be downloaded only when the build has a real model server (the test
  // builds keep the reserved default, which is none).
  nlohmann::json models_listed() const {
    auto listed = nlohmann::json::parse(R"([{
        "variant": "f16", "sizeMb": 1739, "installed": false,
        "folder": ")" + models().string() + R"(",
        "files": ["PaddleOCR-VL-1.6-GGUF.gguf", "PaddleOCR-VL-1.6-GGUF-mmproj.gguf",
                  "PP-OCRv6_det_small.onnx", "PP-OCRv6_rec_small.onnx"]}])");
    listed[0]["downloadable"] = is_model_server(model_server_url());
    return listed;
  }
  // An empty models folder, with the model's part file holding `part` unless that is empty.
  void start_models_with_part(std::string_view part) const {
    fs::remove_all(models());
    fs::create_directories(models());
    if (!part.empty()) write_all(models() / "PaddleOCR-VL-1.6-GGUF.part", part);
  }
  // The test server's files at their own sizes and checksums.
  DownloadSource source(std::chrono::milliseconds stall_limit = kDownloadStallLimit) const {
    KnownFiles known;
    for (const auto& [name, bytes] : files_) known[name] = {bytes.size(), sha256_of(bytes)};
    return {.server = server_.base_url(), .stall_limit = stall_limit, .files = known};
  }

  // Starts a download and waits for its end event.
  Emitted download(DownloadSource from, std::size_t ended_before = 0) {
    auto started = start_model_download(app_, "f16", std::move(from));
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    const CancelFlag flag = app_.state().download_cancel.copy();
    Emitted end = app_.wait_for_end(ended_before);
    wait_until_task_gone(flag);
    return end;
  }
  // The task holds the other share of its flag until its thread is done with the app.
  static void wait_until_task_gone(const CancelFlag& flag) {
    for (int i = 0; flag && flag.use_count() > 1 && i < 6000; ++i) std::this_thread::sleep_for(10ms);
  }

  void expect_all_installed() {
    for (const auto& [name, bytes] : files_) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(read_all(models() / name) == bytes);
      EXPECT_FALSE(fs::exists(part_path(models() / name)));
    }
  }
  std::vector<std::string> ranges_asked_for(const std::string& path) const {
    std::vector<std::string> ranges;
    for (const auto& request : server_.requests())
      if (request.path == path) ranges.push_back(request.range);
    return ranges;
  }
  // The range of the last request for `path`: "no request" when none came, so that a failed
  // expectation reports instead of ending the test program.
  std::string last_range_asked_for(const std::string& path) const {
    const std::vector<std::string> ranges = ranges_asked_for(path);
    return ranges.empty() ? "no request" : ranges.back();
  }

  testing::TempFolder data_;
  TestHttpServer server_;
  RecordingApp app_;
  std::map<std::string, std::string> files_;
};

TEST(IsModelServer, RefusesTheReservedExampleDomain) {
  struct Case {
    std::string_view server;
    bool want;
  };
  const Case cases[] = {
      {"https://models.corvalent.example", false},  // the built-in default
      {"https://models.corvalent.example/", false},
      {"https://MODELS.Corvalent.EXAMPLE", false},
      {"https://models.corvalent.example.:443/files", false},
      {"https://example", false},
      {"https://models.corvalent.com", true},
      {"https://example.com", true},
      {"https://models.example.com/models", true},
      {"http://127.0.0.1:8080", true},  // the tests' own server
      {"https://notexample", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(is_model_server(c.server), c.want);
  }
}

TEST(PartPath, ReplacesTheExtension) {
  struct Case {
    const char* destination;
    const char* part;
  };
  const Case cases[] = {
      {"/m/PaddleOCR-VL-1.6-GGUF.gguf", "/m/PaddleOCR-VL-1.6-GGUF.part"},
      {"/m/PaddleOCR-VL-1.6-GGUF-mmproj.gguf", "/m/PaddleOCR-VL-1.6-GGUF-mmproj.part"},
      {"/m/PP-OCRv6_det_small.onnx", "/m/PP-OCRv6_det_small.part"},
      {"/m/no_extension", "/m/no_extension.part"},
      {"/m/.hidden", "/m/.hidden.part"},  // a leading dot is no extension
      {"/m/a.b.c", "/m/a.b.part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(part_path(c.destination), fs::path(c.part));
  }
}

TEST_F(ModelDownload, FetchesEveryFileThenReconfiguresTheEngine) {
  EXPECT_EQ(list_models_command(app_, {}).value(), models_listed());

  const Emitted end = download(source());
  EXPECT_EQ(end.name, "model:done");
  EXPECT_EQ(end.payload, nlohmann::json({{"variant", "f16"}}));
  expect_all_installed();
  for (const auto& [name, bytes] : files_) EXPECT_EQ(ranges_asked_for(url_path(name)).size(), 1u);

  // The last progress event has received equal to total, and comes before the end.
  const auto events = app_.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].name, "model:progress");
  EXPECT_EQ(events[events.size() - 2].payload,
            nlohmann::json({{"variant", "f16"}, {"received", kTotal}, {"total", kTotal}}));
  EXPECT_EQ(app_.state().download_cancel.copy(), nullptr);

  const auto engine = get_engine_command(app_, {});
  ASSERT_TRUE(engine);
  EXPECT_EQ((*engine)["modelInstalled"], true);
  EXPECT_EQ((*engine)["model"], (models() / kModel).string());
  auto configure = app_.worker_rx().try_receive();
  ASSERT_TRUE(configure && std::holds_alternative<Configure>(*configure));
  EXPECT_EQ(std::get<Configure>(*configure).config.model, models() / kModel);

  auto tracked = app_.telemetry_rx().try_receive();
  ASSERT_TRUE(tracked && std::holds_alternative<telemetry::Event>(*tracked));
  EXPECT_EQ(std::get<telemetry::Event>(*tracked).e, "model_download");

  EXPECT_EQ(list_models_command(app_, {}).value()[0]["installed"], true);
  // The local data folder, which also holds the page previews, is its owner's alone.
  for (const fs::path& folder : {models(), models().parent_path()}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  }

  // Everything in place: no request at all, straight to the end.
  const auto requests_before = server_.requests().size();
  EXPECT_EQ(download(source(), 1).name, "model:done");
  EXPECT_EQ(server_.requests().size(), requests_before);
}

TEST_F(ModelDownload, ProgressComesAtMostEvery200Milliseconds) {
  Behaviour slow;
  slow.chunk_size = 8192;
  slow.chunk_delay = 20ms;
  server_.behave(kModelUrlPath, slow);
  ASSERT_EQ(download(source()).name, "model:done");

  std::vector<Emitted> progress;
  for (const auto& e : app_.events())
    if (e.name == "model:progress") progress.push_back(e);
  ASSERT_GE(progress.size(), 3u);  // about 0.75 s of transfer, then the final one
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_GE(progress[i].at - progress[i - 1].at, 200ms);
    EXPECT_GT(progress[i].payload["received"], progress[i - 1].payload["received"]);
    EXPECT_EQ(progress[i].payload["total"], kTotal);
  }
}

TEST_F(ModelDownload, AnInterruptedFileResumesWhereItsPartFileEnds) {
  Behaviour breaks_off;
  breaks_off.stop_after = 100000;
  server_.behave(kModelUrlPath, breaks_off);
  const Emitted first = download(source());
  EXPECT_EQ(first.name, "model:error");
  EXPECT_EQ(first.payload["message"], "download interrupted: error decoding response body");
  EXPECT_EQ(read_all(models() / "PaddleOCR-VL-1.6-GGUF.part"), files_[kModel].substr(0, 100000));
  EXPECT_FALSE(fs::exists(models() / kModel));
  EXPECT_FALSE(model_installed("f16"));

  server_.behave(kModelUrlPath, {});
  EXPECT_EQ(download(source(), 1).name, "model:done");
  expect_all_installed();
  EXPECT_EQ(ranges_asked_for(kModelUrlPath), (std::vector<std::string>{"", "bytes=100000-"}));
}

TEST_F(ModelDownload, APartFileTheServerWillNotContinueStartsAgain) {
  struct Case {
    const char* name;
    Ranges ranges;
    std::string part;  // the part file before the download
    std::vector<std::string> asked;
  };
  const std::string& model = files_[kModel];
  const Case cases[] = {
      // 200 to a range request: the part file is emptied and filled from the start.
      {"ignores ranges", Ranges::Ignore, std::string(1000, 'x'), {"bytes=1000-"}},
      // 206 from another byte than asked: asked again for the whole file.
      {"wrong start", Ranges::WrongStart, std::string(1000, 'x'), {"bytes=1000-", ""}},
      // A part file longer than the file cannot be its start: the whole file is asked for.
      {"part too long", Ranges::Honour, model + "extra", {""}},
      // 416 for a part file that is the whole file: installed, not failed for ever.
      {"part complete", Ranges::Honour, model, {"bytes=300000-"}},
  };
  std::size_t ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    fs::create_directories(models());
    write_all(models() / "PaddleOCR-VL-1.6-GGUF.part", c.part);
    Behaviour behaviour;
    behaviour.ranges = c.ranges;
    server_.behave(kModelUrlPath, behaviour);
    const auto asked_before = ranges_asked_for(kModelUrlPath).size();

    const Emitted end = download(source(), ended++);
    EXPECT_EQ(end.name, "model:done") << end.payload.dump();
    expect_all_installed();
    const auto asked = ranges_asked_for(kModelUrlPath);
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(asked_before), asked.end()),
              c.asked);
  }
}

TEST_F(ModelDownload, FailuresOfTheServerAreReportedAndKeepThePartFile) {
  Behaviour not_found;
  not_found.status = 404;
  Behaviour server_error;
  server_error.status = 500;
  Behaviour no_content;
  no_content.status = 204;
  Behaviour to_http;
  to_http.redirect_to = server_.base_url() + "/elsewhere";
  const std::string url = server_.base_url() + kModelUrlPath;
  struct Case {
    Behaviour behaviour;
    std::string message;
  };
  const Case cases[] = {
      {not_found, "download failed: HTTP status client error (404 Not Found) for url (" + url + ")"},
      {server_error,
       "download failed: HTTP status server error (500 Internal Server Error) for url (" + url +
           ")"},
      // Only 200 and 206 bring the file.
      {no_content, "download failed: unexpected HTTP status (204 No Content) for url (" + url + ")"},
      // Redirects lead only to https.
      {to_http, "download failed: error following redirect for url (" + url + ")"},
  };
  fs::create_directories(models());
  write_all(models() / "PaddleOCR-VL-1.6-GGUF.part", "12345");
  std::size_t ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    server_.behave(kModelUrlPath, c.behaviour);
    const Emitted end = download(source(), ended++);
    EXPECT_EQ(end.name, "model:error");
    EXPECT_EQ(end.payload, nlohmann::json({{"variant", "f16"}, {"message", c.message}}));
    EXPECT_EQ(read_all(models() / "PaddleOCR-VL-1.6-GGUF.part"), "12345");
    EXPECT_FALSE(fs::exists(models() / kModel));
  }
}

TEST_F(ModelDownload, AnUnreachableServerIsASendFailure) {
  int port = 0;
  {
    TestHttpServer gone;
    port = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  DownloadSource from = source();
  from.server = base;
  const Emitted end = download(from);
  EXPECT_EQ(end.payload["message"],
            "download failed: error sending request for url (" + base + kModelUrlPath + ")");
}

TEST_F(ModelDownload, AProxyThatWantsAPasswordIsNamed) {
  testing::ConnectProxy proxy("ana:s3cret");
  testing::ProxyEnvironment environment({{"http_proxy", proxy.url()}});
  const Emitted end = download(source());
  EXPECT_EQ(end.payload["message"],
            "download failed: error sending request for url (" + server_.base_url() +
                kModelUrlPath + "): the proxy asks for a user name and password (407)");
}

TEST_F(ModelDownload, ASilentServerFailsTheDownloadAfterTheStallLimit) {
  Behaviour stalls;
  stalls.stall_after = 65536;
  server_.behave(kModelUrlPath, stalls);
  const Emitted end = download(source(1s));
  EXPECT_EQ(end.name, "model:error");
  EXPECT_EQ(end.payload["message"], "download interrupted: no data received for 1 second");
  EXPECT_EQ(read_all(models() / "PaddleOCR-VL-1.6-GGUF.part"), files_[kModel].substr(0, 65536));
  // The slot is free again: the next download is accepted and resumes.
  server_.behave(kModelUrlPath, {});
  EXPECT_EQ(download(source(), 1).name, "model:done");
  expect_all_installed();
}

TEST_F(ModelDownload, CancelEndsARunningDownloadSoonAndASecondOneIsRefusedMeanwhile) {
  Behaviour stalls;
  stalls.stall_after = 65536;
  server_.behave(kModelUrlPath, stalls);
  ASSERT_TRUE(start_model_download(app_, "f16", source()));
  const CancelFlag flag = app_.state().download_cancel.copy();
  ASSERT_TRUE(server_.wait_for_requests(1));
  // Wait for the first bytes to reach the part file.
  for (int i = 0; i < 3000 && read_all(models() / "PaddleOCR-VL-1.6-GGUF.part").size() < 65536;
       ++i)
    std::this_thread::sleep_for(10ms);

  auto second = start_model_download(app_, "f16", source());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a download is already in progress");
  auto unknown = start_model_download(app_, "f32", source());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown model variant: f32");  // checked before the slot

  const auto cancelled_at = Clock::now();
  ASSERT_TRUE(cancel_download_command(app_, {}));
  const Emitted end = app_.wait_for_end();
  wait_until_task_gone(flag);
  EXPECT_LT(end.at - cancelled_at, 5s);  // about a second; room for a loaded machine
  EXPECT_EQ(end.payload, nlohmann::json({{"variant", "f16"}, {"message", "download cancelled"}}));
  EXPECT_EQ(read_all(models() / "PaddleOCR-VL-1.6-GGUF.part"), files_[kModel].substr(0, 65536));
  EXPECT_FALSE(fs::exists(models() / kModel));
  EXPECT_EQ(app_.state().download_cancel.copy(), nullptr);

  // Cancelling with nothing running changes nothing.
  EXPECT_EQ(cancel_download_command(app_, {}).value(), nullptr);
}

TEST_F(ModelDownload, AModelsFolderThatCannotTakeTheFilesIsAClearError) {
  // Failures that hold for root too: the models folder is a file; a part file is a folder.
  fs::create_directories(models().parent_path());
  write_all(models(), "not a folder");
  Emitted end = download(source());
  EXPECT_EQ(end.name, "model:error");
  EXPECT_EQ(end.payload["message"],
            "download failed: cannot make " + models().string() +
                ": Not a directory; a file stands where a folder belongs; move it away and try "
                "again");
  EXPECT_TRUE(server_.requests().empty());

  fs::remove(models());
  fs::create_directories(models() / "PaddleOCR-VL-1.6-GGUF.part");
  end = download(source(), 1);
  EXPECT_EQ(end.payload["message"],
            "download failed: cannot write " + (models() / "PaddleOCR-VL-1.6-GGUF.part").string() +
                ": Is a directory; move the folder of that name away and try again");
  EXPECT_FALSE(fs::exists(models() / kModel));
  EXPECT_FALSE(model_installed("f16"));
}

// In a private mount namespace, with the models folder a tmpfs of `mount_options` (`flags`
// MS_RDONLY: read-only), a download from a server of this process's own: "<event>: <message>;
// part: <what the model's part file holds, or none>", or "no mount namespace".
std::string download_onto(const fs::path& models, const std::map<std::string, std::string>& files,
                          DownloadSource source, const char* mount_options, unsigned long flags) {
  if (!varnel::testing::enter_private_mounts() ||
      ::mount("varnel-test", models.c_str(), "tmpfs", flags, mount_options) != 0)
    return "no mount namespace";
  TestHttpServer server;  // the parent's serves nothing here: its threads stayed there
  for (const auto& [name, bytes] : files)
    server.put(name.ends_with(".onnx") ? "/models/quorvex/" + name : "/models/" + name, bytes);
  source.server = server.base_url();
  RecordingApp app;
  auto started = start_model_download(app, "f16", std::move(source));
  if (!started) return "not started: " + started.error();
  const Emitted end = app.wait_for_end();
  const CancelFlag flag = app.state().download_cancel.copy();
  for (int i = 0; flag && flag.use_count() > 1 && i < 6000; ++i) std::this_thread::sleep_for(10ms);
  const auto part = part_file(models / "PaddleOCR-VL-1.6-GGUF.part");
  const std::string text = end.name + ": " + end.payload.value("message", "") +
                           "; part: " + (part ? std::to_string(part->size()) + " bytes" : "none");
  ::umount2(models.c_str(), MNT_DETACH);
  return text;
}

// A full disk and a read-only one: each failure names the file and what to do, and bytes that
// found no room are not kept to fail the next attempt at the same place.
TEST_F(ModelDownload, AFileThatCannotBeWrittenIsNamedWithWhatToDo) {
  fs::create_directories(models());
  const std::string part = (models() / "PaddleOCR-VL-1.6-GGUF.part").string();
  struct Case {
    const char* options;
    unsigned long flags;
    std::string want;
  };
  const Case cases[] = {
      {"size=128k,mode=0700", 0,
       "model:error: download failed: cannot write " + part +
           ": No space left on device; free some space and try again; part: none"},
      {"size=128k,mode=0700", MS_RDONLY,
       "model:error: download failed: cannot write " + part +
           ": Read-only file system; the file system is read-only; make it writable and try "
           "again; part: none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags ? "read-only" : "full");
    const auto run = varnel::testing::run_guarded(
        [&] { return download_onto(models(), files_, source(), c.options, c.flags); },
        std::chrono::seconds(60), 256);
    ASSERT_TRUE(run.finished) << run.failure;
    if (run.text == "no mount namespace") GTEST_SKIP() << "needs a private mount namespace";
    EXPECT_EQ(run.text, c.want);
  }
}

TEST_F(ModelDownload, OnlyAFileOfTheKnownSizeIsInstalled) {
  const std::string& model = files_[kModel];  // 300,000 bytes
  const std::string url = server_.base_url() + kModelUrlPath;
  const Behaviour plain;
  Behaviour unannounced;
  unannounced.announce_length = false;
  Behaviour endless = unannounced;
  endless.extra_bytes = SIZE_MAX;
  Behaviour announced_8_gib;  // the file, then bytes up to the 8 GiB it announces
  announced_8_gib.extra_bytes = (8ull << 30) - model.size();
  struct Case {
    const char* name;
    std::string served;
    Behaviour behaviour;
    std::string part_before;
    std::string message;
    std::optional<std::string> part_after;  // what the part file holds afterwards, if any
  };
  // A refused transfer leaves no part file: resuming it would build on another file.
  const Case cases[] = {
      {"smaller, announced", model.substr(0, 100000), plain, "",
       "download failed: wrong size (100000 bytes, not 300000) for url (" + url + ")",
       std::nullopt},
      {"larger, announced", model + "extra", plain, "",
       "download failed: wrong size (300005 bytes, not 300000) for url (" + url + ")",
       std::nullopt},
      {"another size on resuming", model + "extra", plain, model.substr(0, 1000),
       "download failed: wrong size (300005 bytes, not 300000) for url (" + url + ")",
       std::nullopt},
      {"8 GiB, announced", model, announced_8_gib, "",
       "download failed: wrong size (8589934592 bytes, not 300000) for url (" + url + ")",
       std::nullopt},
      {"endless, unannounced", model, endless, "",
       "download failed: wrong size (more than 300000 bytes) for url (" + url + ")",
       std::nullopt},
      // A body that ends short is cut off, not refused: the next download resumes it.
      {"smaller, unannounced", model.substr(0, 100000), unannounced, "",
       "download interrupted: the server sent 100000 of 300000 bytes", model.substr(0, 100000)},
  };
  std::size_t ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_models_with_part(c.part_before);
    server_.put(kModelUrlPath, c.served);
    server_.behave(kModelUrlPath, c.behaviour);

    const Emitted end = download(source(), ended++);
    EXPECT_EQ(end.payload, nlohmann::json({{"variant", "f16"}, {"message", c.message}}));
    EXPECT_FALSE(fs::exists(models() / kModel));
    const auto part_after = part_file(models() / "PaddleOCR-VL-1.6-GGUF.part");
    EXPECT_TRUE(part_after == c.part_after)  // compared whole: a mismatch prints only sizes
        << (part_after ? std::to_string(part_after->size()) + " bytes" : "no part file");
    EXPECT_EQ(list_models_command(app_, {}).value()[0]["installed"], false);
  }

  // A part file that is the whole file (a run that ended between the last byte and the move) is
  // checked and put in place without fetching it again.
  server_.put(kModelUrlPath, model);
  server_.behave(kModelUrlPath, {});
  write_all(models() / "PaddleOCR-VL-1.6-GGUF.part", model);
  EXPECT_EQ(download(source(), ended++).name, "model:done");
  expect_all_installed();
  EXPECT_EQ(last_range_asked_for(kModelUrlPath), "bytes=300000-");

  // A file whose size or checksum this program does not know is not asked for.
  struct Unknown {
    const char* name;
    KnownFile known;
    std::string message;
  };
  const std::string projector_url = server_.base_url() + "/models/" + kProjector;
  const Unknown unknowns[] = {
      {"size", {0, sha256_of(files_[kProjector])},
       "download failed: no known size for url (" + projector_url + ")"},
      {"checksum", {files_[kProjector].size(), ""},
       "download failed: no known checksum for url (" + projector_url + ")"},
  };
  for (const auto& c : unknowns) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    DownloadSource unknown = source();
    unknown.files[kProjector] = c.known;
    const auto requests_before = server_.requests().size();
    EXPECT_EQ(download(unknown, ended++).payload["message"], c.message);
    EXPECT_EQ(server_.requests().size(), requests_before + 1);  // the model's only
    EXPECT_FALSE(fs::exists(models() / kProjector));
  }
}

TEST_F(ModelDownload, OnlyBytesMatchingTheChecksumAreInstalled) {
  const std::string& model = files_[kModel];
  std::string changed_early = model;
  changed_early[10] ^= 1;
  std::string changed_late = model;
  changed_late[200000] ^= 0x40;
  struct Case {
    const char* name;
    std::string served;
    std::string part_before;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"a byte changed in a full-size body", changed_late, "", {""}},
      // The bytes resumed from are part of the checksum too.
      {"a byte changed in the part file", model, changed_early.substr(0, 1000), {"bytes=1000-"}},
      {"a byte changed in the resumed rest", changed_late, model.substr(0, 1000), {"bytes=1000-"}},
      // A part file of the full size that is another file: the server has nothing more to
      // send, and the checksum alone tells.
      {"another file of the same size in the part file", model, bytes_of(model.size(), 9),
       {"bytes=300000-"}},
  };
  std::size_t ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_models_with_part(c.part_before);
    server_.put(kModelUrlPath, c.served);
    const auto asked_before = ranges_asked_for(kModelUrlPath).size();

    const Emitted end = download(source(), ended++);
    EXPECT_EQ(end.payload, nlohmann::json({{"variant", "f16"},
                                           {"message",
                                            "download failed: the file's checksum does not match"}}));
    EXPECT_FALSE(fs::exists(models() / kModel));
    EXPECT_FALSE(fs::exists(models() / "PaddleOCR-VL-1.6-GGUF.part"));
    EXPECT_FALSE(model_installed("f16"));
    const auto asked = ranges_asked_for(kModelUrlPath);
    EXPECT_EQ(std::vector<std::string>(asked.begin() + static_cast<long>(asked_before), asked.end()),
              c.asked);
  }

  // With nothing left to resume, the next download fetches the whole file and installs it.
  server_.put(kModelUrlPath, model);
  EXPECT_EQ(download(source(), ended++).name, "model:done");
  expect_all_installed();
  EXPECT_EQ(last_range_asked_for(kModelUrlPath), "");
}

TEST_F(ModelDownload, AFileRefusedAsTooLongIsNotInstalledFromItsPartFileLater) {
  // A server that sends another file of the right length and then more; then the right server,
  // which answers a request for the bytes after the known size with 416.
  const std::string& model = files_[kModel];
  Behaviour endless;
  endless.announce_length = false;
  endless.extra_bytes = SIZE_MAX;
  server_.put(kModelUrlPath, bytes_of(model.size(), 9));
  server_.behave(kModelUrlPath, endless);
  const Emitted refused = download(source());
  EXPECT_EQ(refused.payload["message"], "download failed: wrong size (more than 300000 bytes) "
                                        "for url (" + server_.base_url() + kModelUrlPath + ")");
  EXPECT_FALSE(fs::exists(models() / "PaddleOCR-VL-1.6-GGUF.part"));

  server_.put(kModelUrlPath, model);
  server_.behave(kModelUrlPath, {});
  EXPECT_EQ(download(source(), 1).name, "model:done");
  expect_all_installed();
  EXPECT_EQ(ranges_asked_for(kModelUrlPath), (std::vector<std::string>{"", ""}));
}

TEST_F(ModelDownload, AFolderAtAModelPathIsNoModel) {
  fs::create_directories(models() / kModel);
  fs::create_directories(models() / kProjector);
  EXPECT_FALSE(model_installed("f16"));
  EXPECT_EQ(list_models_command(app_, {}).value()[0]["installed"], false);
  ASSERT_TRUE(reconfigure_engine(app_));
  EXPECT_EQ(get_engine_command(app_, {}).value()["modelInstalled"], false);
  auto configure = app_.worker_rx().try_receive();
  ASSERT_TRUE(configure && std::holds_alternative<Configure>(*configure));
  EXPECT_NE(std::get<Configure>(*configure).config.model, models() / kModel);

  // The download says so at once rather than fetching a file it could not put in place.
  const Emitted end = download(source());
  EXPECT_EQ(end.payload["message"],
            "could not install " + (models() / kModel).string() + ": not a regular file");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownload, AModelFileOfAnotherSizeIsNotInstalledAndTheNextDownloadReplacesIt) {
  // Every file in place, but the model cut short: the OCR engine would fail on it at every scan.
  fs::create_directories(models());
  for (const auto& [name, bytes] : files_) write_all(models() / name, bytes);
  const KnownFiles known = source().files;
  EXPECT_TRUE(model_installed("f16", known));
  struct Case {
    const char* name;
    std::string model;
  };
  const Case cases[] = {
      {"cut short", files_[kModel].substr(0, 1000)},
      {"one byte more", files_[kModel] + "x"},
      {"empty", ""},
  };
  std::size_t ended = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(models() / kModel, c.model);
    EXPECT_FALSE(model_installed("f16", known));
    const nlohmann::json listed =
        serialize_model_entry(list_model_entries(model_server_url(), known).at(0));
    EXPECT_EQ(listed["variant"], "f16");
    EXPECT_EQ(listed["installed"], false);
    // The status the UI shows, so that it offers the download again.
    extract::EngineConfig config;
    config.model = models() / kModel;
    config.mmproj = models() / kProjector;
    EXPECT_FALSE(build_engine_status(config, known).model_installed);

    const auto requests_before = server_.requests().size();
    EXPECT_EQ(download(source(), ended++).name, "model:done");
    expect_all_installed();
    EXPECT_EQ(server_.requests().size(), requests_before + 1);  // the model alone, whole
    EXPECT_EQ(last_range_asked_for(kModelUrlPath), "");
    EXPECT_TRUE(model_installed("f16", known));
    EXPECT_TRUE(list_model_entries(model_server_url(), known).at(0).installed);
    EXPECT_TRUE(build_engine_status(config, known).model_installed);
  }
  // A build told no sizes takes any regular file, as it cannot download one to replace it.
  write_all(models() / kModel, "short");
  EXPECT_TRUE(model_installed("f16", KnownFiles{}));
}

TEST_F(ModelDownload, APartFileThatIsNoRegularFileFailsAtOnce) {
  // A FIFO would take the first 64 KiB and then hold the download thread for good, with Pause
  // unheard and every later download refused as already in progress.
  start_models_with_part("");
  const fs::path part = models() / "PaddleOCR-VL-1.6-GGUF.part";
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  const Emitted end = download(source());
  EXPECT_EQ(end.payload, nlohmann::json({{"variant", "f16"},
                                         {"message", "download failed: " + part.string() +
                                                         " is not a regular file; move it away "
                                                         "and try again"}}));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(app_.state().download_cancel.copy(), nullptr);

  // Gone, the next download goes through.
  fs::remove(part);
  EXPECT_EQ(download(source(), 1).name, "model:done");
  expect_all_installed();
}

TEST_F(ModelDownload, ASecondRunningCopyDownloadingTheSameFileIsRefused) {
  // What another running copy of the program holds while it downloads the model.
  const std::string& model = files_[kModel];
  start_models_with_part(model.substr(0, 1000));
  const fs::path part = models() / "PaddleOCR-VL-1.6-GGUF.part";
  auto other = platform::PartFile::open(part);
  ASSERT_TRUE(other) << other.error().text;

  const Emitted end = download(source());
  EXPECT_EQ(end.payload,
            nlohmann::json({{"variant", "f16"},
                            {"message", "a download is already running in another window"}}));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(read_all(part) == model.substr(0, 1000));  // not written to
  EXPECT_FALSE(fs::exists(models() / kModel));

  // The other copy finishes the file; this one then finds it in place.
  ASSERT_TRUE(other->write(std::string_view(model).substr(1000)));
  ASSERT_TRUE(other->finish_as(models() / kModel));
  EXPECT_EQ(download(source(), 1).name, "model:done");
  expect_all_installed();
  EXPECT_TRUE(ranges_asked_for(kModelUrlPath).empty());
}

TEST_F(ModelDownload, HashingAResumedPartFileReportsProgressAndHearsPause) {
  // A part file of several reading pieces, hashed before the request for the rest.
  files_[kModel] = bytes_of(8 * 1024 * 1024 + 3000, 5);
  server_.put(kModelUrlPath, files_[kModel]);
  const std::size_t held = 8 * 1024 * 1024;
  start_models_with_part(std::string_view(files_[kModel]).substr(0, held));
  // Pause as soon as the first progress event comes.
  std::optional<nlohmann::json> first_progress;
  app_.on_event = [&](const Emitted& e) {
    if (e.name != "model:progress" || first_progress) return;
    first_progress = e.payload;
    cancel_download(app_.state());
  };
  const Emitted end = download(source());
  app_.on_event = nullptr;
  ASSERT_TRUE(first_progress);
  EXPECT_GT((*first_progress)["received"], 0u);
  EXPECT_LT((*first_progress)["received"], held);  // while hashing, before any byte arrived
  EXPECT_EQ(end.payload, nlohmann::json({{"variant", "f16"}, {"message", "download cancelled"}}));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(fs::file_size(models() / "PaddleOCR-VL-1.6-GGUF.part"), held);

  // The next download hashes the whole part file and asks for the rest only.
  EXPECT_EQ(download(source(), 1).name, "model:done");
  expect_all_installed();
  EXPECT_EQ(ranges_asked_for(kModelUrlPath), (std::vector<std::string>{"bytes=8388608-"}));
  // Its progress, from the hashing on, only ever grows.
  std::vector<std::uint64_t> received;
  bool second = false;
  for (const auto& e : app_.events()) {
    if (e.name == "model:error") second = true;
    if (second && e.name == "model:progress") received.push_back(e.payload["received"]);
  }
  EXPECT_FALSE(received.empty());
  EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
}

TEST_F(ModelDownload, AServerBelowTheMinimumRateFailsTheDownload) {
  // A byte every 100 ms: never silent for the stall limit. The server breaks off after 4 s, so
  // that a download without a minimum rate ends with another message instead of running on.
  Behaviour trickle;
  trickle.chunk_size = 1;
  trickle.chunk_delay = 100ms;
  trickle.stop_after = 40;
  server_.behave(kModelUrlPath, trickle);
  DownloadSource slow = source(1s);
  slow.minimum_rate = 1000;
  slow.rate_window = 1s;
  const auto started = Clock::now();
  const Emitted end = download(slow);
  EXPECT_LT(end.at - started, 20s);
  EXPECT_EQ(end.payload, nlohmann::json({{"variant", "f16"},
                                         {"message", "download interrupted: the server is too slow"}}));
  // What arrived is kept for the next attempt.
  const std::string part = read_all(models() / "PaddleOCR-VL-1.6-GGUF.part");
  EXPECT_GT(part.size(), 0u);
  EXPECT_EQ(part, files_[kModel].substr(0, part.size()));

  server_.behave(kModelUrlPath, {});
  EXPECT_EQ(download(slow, 1).name, "model:done");
  expect_all_installed();
}

TEST_F(ModelDownload, GoesThroughTheProxyTheEnvironmentNames) {
  testing::ConnectProxy proxy;
  testing::ProxyEnvironment environment({{"http_proxy", proxy.url()}});
  EXPECT_EQ(download(source()).name, "model:done");
  expect_all_installed();
  ASSERT_TRUE(proxy.wait_for_tunnelled(4));
  std::vector<std::string> tunnelled;
  for (const auto& request : proxy.requests()) {
    EXPECT_EQ(request.request_line,
              "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1");
    tunnelled.push_back(request.tunnelled_line);
  }
  EXPECT_EQ(tunnelled, (std::vector<std::string>{
                           "GET /models/PaddleOCR-VL-1.6-GGUF.gguf HTTP/1.1",
                           "GET /models/PaddleOCR-VL-1.6-GGUF-mmproj.gguf HTTP/1.1",
                           "GET /models/quorvex/PP-OCRv6_det_small.onnx HTTP/1.1",
                           "GET /models/quorvex/PP-OCRv6_rec_small.onnx HTTP/1.1"}));
}

TEST_F(ModelDownload, TheCommandChecksItsArgument) {
  auto missing = download_model_command(app_, CommandArgs());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `variant` for command `download_model`: command download_model "
            "missing required key variant");
  auto unknown = download_model_command(app_, CommandArgs(nlohmann::json{{"variant", "f32"}}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown model variant: f32");
  EXPECT_EQ(app_.state().download_cancel.copy(), nullptr);
}

TEST_F(ModelDownload, TheModelAndUpdateCommandsAreDispatched) {
  server_.put("/api/updates/varnel", R"({"latest": "0.0.1"})");
  ::setenv("CORVALENT_API_BASE", server_.base_url().c_str(), 1);
  struct Case {
    const char* name;
    nlohmann::json args;
    CommandResult want;
  };
  const Case cases[] = {
      {"list_models", nlohmann::json::object(), models_listed()},
      {"cancel_download", nlohmann::json::object(), nullptr},
      {"download_model", {{"variant", "f32"}}, std::unexpected("unknown model variant: f32")},
      {"open_update_url", {{"url", "http://corvalent.example"}},
       std::unexpected("refusing to open a non-https url")},
      {"check_updates", nlohmann::json::object(),
       nlohmann::json({{"latest", "0.0.1"},
                       {"url", nullptr},
                       {"notes", nullptr},
                       {"updateAvailable", false},
                       {"updateRequired", false}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AwaitedReply reply;
    ASSERT_TRUE(dispatch_command(app_, c.name, CommandArgs(c.args), reply.reply()));
    const auto result = reply.wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, c.want);
  }
  ::unsetenv("CORVALENT_API_BASE");
}

}  // namespace
}  // namespace varnel::desktop
