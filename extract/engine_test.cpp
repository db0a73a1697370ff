// The engine start, stop and page request against our stand-in engine (a real process and a
// real HTTP server on 127.0.0.1:14310), plus the pure pieces: arguments, exit codes, the body.
#include "extract/engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include <httplib.h>

#include "tests/engine_stand_in/engine_port.h"
#include "tests/engine_stand_in/private_loopback.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/processes.h"
#include "tests/support/serve_in_background.h"
#include "tests/support/stand_in_engine.h"

namespace varnel::extract {
namespace {

namespace fs = std::filesystem;
using varnel::testing::process_gone;
using std::chrono::milliseconds;

// The test engine executable built with the tests; SetUp writes it into each test's config as the
// engine's server.
const char* kStandIn = VARNEL_BINARY_DIR "/tests/engine_stand_in/engine_stand_in";
// Initialised at namespace scope, so the call runs during static initialisation, before main and
// before any test can start a thread.
const bool kPrivateLoopback = use_private_loopback();  // before any test starts a thread

// Returns an empty string when the file cannot be opened, so a missing record file compares
// unequal instead of throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates, so a shorter reply file written by a later case leaves none of an earlier case's
// bytes behind.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Soon, on a loaded machine: a few seconds can pass before a killed process is seen to end.
bool process_gone_soon(long pid) {
  // 3000 checks 10 ms apart give a killed process at least 30 seconds to be seen gone before the
  // test reports it still running.
  for (int i = 0; i < 3000; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Copies every char as one byte; a string_view with an explicit length keeps embedded zero bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

class StandInEngine : public ::testing::Test {
 protected:
  // The engine always listens on the fixed port 14310, so a test waits here until the engine of an
  // earlier test has let the port go.
  void SetUp() override {
    ASSERT_TRUE(wait_for_free_engine_port()) << "another program keeps port 14310";
    varnel::testing::unset_stand_in_behaviour();
    // One folder per test name, removed and recreated, so record files from another test or an
    // earlier run never mix into this one.
    dir_ = fs::path(VARNEL_BINARY_DIR) / "engine_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "records");
    // Overwrites any earlier value; TearDown unsets it again.
    setenv("VARNEL_STAND_IN_DIR", (dir_ / "records").c_str(), 1);
    config_ = varnel::testing::write_engine_files(dir_, "model file.gguf", kStandIn);
    // Non-zero so the recorded command line shows "-ngl -1" and not the default.
    config_.gpu_layers = -1;
    // Clears an id that an earlier failing test may have left, so each test's checks that
    // engine_pid ends at 0 are its own.
    engine_pid.exchange(0);
  }

  // Runs even when a test fails midway, so no engine process outlives its test and engine_pid is
  // left at 0.
  void TearDown() override {
    drop_ocr_engine(slot_);
    unsetenv("VARNEL_STAND_IN_DIR");
  }

  fs::path records() const { return dir_ / "records"; }

  // std::stol throws when the file is missing or empty; only tests that set VARNEL_STAND_IN_CHILD
  // read it.
  long child_pid() const { return std::stol(read_text(records() / "child.pid")); }

  // Starts the stand-in and fails the test when that does not work.
  OcrEngine& start() {
    auto engine = ensure_ocr_engine(config_, slot_);
    EXPECT_TRUE(engine.has_value()) << engine.error();
    return **engine;
  }

  fs::path dir_;
  EngineConfig config_;
  EngineSlot slot_;
};

TEST(EngineArguments, AreTheEngineCommandLine) {
  EngineConfig config;
  config.server = "/opt/engine/llama-server";
  config.chat_template = "/r/chat template.jinja";
  config.model = "/m/model.gguf";
  config.mmproj = "/m/mmproj.gguf";
  // Both values the programs pass are checked; the template path with a space must stay one
  // argument.
  for (const auto& [layers, text] : {std::pair{-1, "-1"}, std::pair{0, "0"}}) {
    config.gpu_layers = layers;
    const std::vector<std::string> want = {
        "-m", "/m/model.gguf", "--mmproj", "/m/mmproj.gguf", "--host", "127.0.0.1", "--port",
        "14310", "--jinja", "--chat-template-file", "/r/chat template.jinja", "-c", "16384",
        "-ngl", text};
    EXPECT_EQ(engine_arguments(config), want);
  }
}

// 0x7fffffff is the largest code still written in decimal and 0x80000000 the smallest written in
// hex; hex is always eight lower-case digits.
TEST(ExitCodeText, DecimalUnlessTheTopBitIsSet) {
  EXPECT_EQ(exit_code_text(1), "exit code: 1");
  EXPECT_EQ(exit_code_text(0), "exit code: 0");
  EXPECT_EQ(exit_code_text(0x7fffffff), "exit code: 2147483647");
  EXPECT_EQ(exit_code_text(0x80000000), "exit code: 0x80000000");
  EXPECT_EQ(exit_code_text(0xC0000005), "exit code: 0xc0000005");
}

// The four bytes 0x89 'P' 'N' 'G' encode to "iVBORw==", and temperature is the integer 0, not 0.0.
TEST(PageRequestBody, IsCompactWithSortedKeys) {
  const auto png = bytes_of("\x89PNG");
  const std::string body = page_request_body(png);
  const nlohmann::json want = {
      {"max_tokens", 8192},
      {"messages",
       {{{"role", "user"},
         {"content",
          {{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBORw=="}}}},
           {{"type", "text"}, {"text", "Table Recognition:"}}}}}}},
      {"temperature", 0}};
  // nlohmann writes keys in ascending order and compactly: the exact text we must send.
  EXPECT_EQ(body, want.dump());
}

// Each remainder of the length modulo 3 is covered: one spare byte ends in "==", two in "=", none
// in no padding. Four zero bytes give "AAAA" for the first three and "AA==" for the last;
// "\xfb\xff\xbf" yields only the two non-alphanumeric base64 characters.
TEST(PageRequestBody, Base64OfEveryLength) {
  struct Case {
    std::string_view bytes;
    std::string_view base64;
  };
  const Case cases[] = {
      {"", ""},  // the data URL then ends at the comma
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string_view("\x00\x00\x00\x00", 4), "AAAAAA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base64);
    const auto body = nlohmann::json::parse(page_request_body(bytes_of(c.bytes)));
    EXPECT_EQ(body["messages"][0]["content"][0]["image_url"]["url"],
              "data:image/png;base64," + std::string(c.base64));
  }
}

TEST_F(StandInEngine, StartsAndWaitsThroughLoadingAnswers) {
  // With the 400 ms pause between probes, a 1000 ms load leaves room for at least two 503 answers
  // before the first 200, as the health record check below expects.
  setenv("VARNEL_STAND_IN_LOADING_MS", "1000", 1);
  auto engine = ensure_ocr_engine(config_, slot_);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  EXPECT_EQ(*engine, &*slot_);
  EXPECT_EQ((*engine)->server_url, "http://127.0.0.1:14310");
  // engine_pid may only be touched with exchange, so it is read by swapping in 0 and then put back
  // for drop_ocr_engine to clear.
  const std::uint32_t recorded = engine_pid.exchange(0);
  EXPECT_EQ(recorded, (*engine)->child.id());
  engine_pid.exchange(recorded);

  std::string want_argv;
  // The record holds one argument per line, in the order engine_arguments gives them.
  for (const auto& argument : engine_arguments(config_)) want_argv += argument + "\n";
  EXPECT_EQ(read_text(records() / "argv.txt"), want_argv);
  const std::string health = read_text(records() / "health.txt");
  EXPECT_TRUE(health.starts_with("503\n503\n")) << health;  // loading answers first
  EXPECT_TRUE(health.ends_with("200\n")) << health;

  const auto answer = request_page_ocr(**engine, bytes_of("png"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "<fcel>Date<fcel>Description<fcel>Amount<nl>"
                     "<fcel>03/01<fcel>Coffee<fcel>-4.50<nl>");
  EXPECT_EQ(read_text(records() / "request-1.json"), page_request_body(bytes_of("png")));
  EXPECT_EQ(read_text(records() / "request-1.type"), "application/json");

  const auto pid = (*engine)->child.id();
  drop_ocr_engine(slot_);
  EXPECT_FALSE(slot_.has_value());
  // drop_ocr_engine waits for the process, so it must already be gone here, without retries.
  EXPECT_EQ(engine_pid.exchange(0), 0u);
  EXPECT_TRUE(process_gone(pid));
  drop_ocr_engine(slot_);  // an empty slot: nothing happens
}

TEST_F(StandInEngine, ModelOrProjectorMissingStartsNothing) {
  const fs::path missing = dir_ / "absent.gguf";
  struct Case {
    const char* name;
    fs::path model;
    fs::path mmproj;
  };
  // Every case fails in can_query before a spawn, so the one slot stays empty across all three.
  const Case cases[] = {
      {"model missing", missing, config_.mmproj},
      {"projector missing", config_.model, missing},
      {"both missing", missing, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineConfig config = config_;
    config.model = c.model;
    config.mmproj = c.mmproj;
    const auto engine = ensure_ocr_engine(config, slot_);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error(), "MODEL_REQUIRED");
    EXPECT_FALSE(slot_.has_value());
    EXPECT_EQ(engine_pid.exchange(0), 0u);
  }
  EXPECT_FALSE(fs::exists(records() / "starts.txt"));  // the stand-in never ran
}

TEST_F(StandInEngine, FoldersAtTheModelPathsPass) {
  // can_query only asks whether something exists, so folders pass where the model files should be
  // and the engine starts.
  config_.model = dir_;
  config_.mmproj = dir_ / "records";
  start();
  EXPECT_TRUE(slot_.has_value());
}

TEST_F(StandInEngine, NeverGoesThroughAProxy) {
  // Page images stay on this machine whatever proxy the environment names.
  varnel::testing::ConnectProxy proxy;
  // Both lower- and upper-case spellings are set, since HTTP clients differ in which they read; an
  // empty request list shows nothing reached the proxy.
  varnel::testing::ProxyEnvironment environment({{"http_proxy", proxy.url()},
                                                 {"all_proxy", proxy.url()},
                                                 {"ALL_PROXY", proxy.url()}});
  OcrEngine& engine = start();
  const auto answer = request_page_ocr(engine, bytes_of("png"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(StandInEngine, OccupiedSlotIsReusedWhateverTheConfig) {
  OcrEngine& first = start();
  EngineConfig other = config_;
  // An occupied slot is returned before can_query runs, so this missing model never matters;
  // starts.txt holding one line shows no second start.
  other.model = dir_ / "absent.gguf";  // would be MODEL_REQUIRED if it were tested
  other.gpu_layers = 0;
  const auto again = ensure_ocr_engine(other, slot_);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, &first);
  EXPECT_EQ(read_text(records() / "starts.txt"), "start\n");
}

TEST_F(StandInEngine, ExitDuringStartupStopsEverything) {
  // The engine exits with code 3 after 300 ms while still loading, so the loop sees
  // exit_code_if_ended before any 200; the code appears in decimal through exit_code_text.
  setenv("VARNEL_STAND_IN_LOADING_MS", "60000", 1);  // answers 503 until it exits
  setenv("VARNEL_STAND_IN_EXIT_CODE", "3", 1);
  setenv("VARNEL_STAND_IN_EXIT_AFTER_MS", "300", 1);
  setenv("VARNEL_STAND_IN_CHILD", "1", 1);
  const auto engine = ensure_ocr_engine(config_, slot_);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), "the OCR engine exited during startup (exit code: 3)");
  EXPECT_FALSE(slot_.has_value());
  EXPECT_EQ(engine_pid.exchange(0), 0u);
  // The engine's own child outlived it; ending the tree ended it too.
  EXPECT_TRUE(process_gone_soon(child_pid()));
}

TEST_F(StandInEngine, UnreadableChatTemplateEndsTheStart) {
  config_.chat_template = dir_ / "no_template.jinja";
  const auto engine = ensure_ocr_engine(config_, slot_);
  ASSERT_FALSE(engine.has_value());
  // The engine itself fails on the missing template, so the start ends through the exit branch
  // with the code the test engine returns.
  EXPECT_EQ(engine.error(), "the OCR engine exited during startup (exit code: 1)");
  EXPECT_EQ(engine_pid.exchange(0), 0u);
}

TEST_F(StandInEngine, ProgramThatCannotStart) {
  config_.server = dir_ / "no-llama-server";
  const auto engine = ensure_ocr_engine(config_, slot_);
  ASSERT_FALSE(engine.has_value());
  // The spawn error carries the system's text for the missing program; the slot stays empty and
  // engine_pid is cleared.
  EXPECT_EQ(engine.error(), "could not start the OCR engine (" + config_.server.string() +
                                "): No such file or directory");
  EXPECT_FALSE(slot_.has_value());
  EXPECT_EQ(engine_pid.exchange(0), 0u);
}

TEST_F(StandInEngine, APortTakenByAnotherProgramStartsNothing) {
  const auto expect_refused = [&] {
    // starts.txt never appearing shows the refusal came from the port check before any spawn, not
    // from the later listener check.
    const auto engine = ensure_ocr_engine(config_, slot_);
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error(),
              "the OCR engine cannot start: port 14310 on 127.0.0.1 is in use by another program");
    EXPECT_FALSE(slot_.has_value());
    EXPECT_EQ(engine_pid.exchange(0), 0u);
    EXPECT_FALSE(fs::exists(records() / "starts.txt"));  // no engine was started
  };
  {  // a plain listener that never answers
    SCOPED_TRACE("plain listener");
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // As servers open it: the closing connections of the engine of an earlier test still sit
    // on the port.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kEnginePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    expect_refused();
    close(fd);
  }
  {  // a healthy server, as an engine left by another program: its answers are not ours
    SCOPED_TRACE("healthy server");
    httplib::Server stranger;
    stranger.Get("/health", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"status":"ok"})", "application/json");
    });
    // This server answers /health with 200, so only the port test before the spawn keeps pages
    // from going to it.
    ASSERT_TRUE(stranger.bind_to_port("127.0.0.1", kEnginePort));
    std::thread serving = varnel::testing::serve_in_background(stranger);
    expect_refused();
    stranger.stop();
    serving.join();
  }
  // Once the port is free again, the engine starts.
  start();
  EXPECT_TRUE(slot_.has_value());
}

TEST_F(StandInEngine, NoAnswerBeforeTheDeadline) {
  setenv("VARNEL_STAND_IN_LOADING_MS", "60000", 1);
  setenv("VARNEL_STAND_IN_CHILD", "1", 1);
  const auto began = std::chrono::steady_clock::now();
  // A 1000 ms start-up deadline and 5000 ms request limit; the deadline is tested only after a
  // failed probe, so at least 1000 ms pass before the error.
  const EngineLimits limits{milliseconds(1000), milliseconds(5000)};
  const auto engine = ensure_ocr_engine_with_limits(config_, slot_, limits);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), "the OCR engine did not come up in time");
  EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(1000));
  EXPECT_FALSE(slot_.has_value());
  EXPECT_EQ(engine_pid.exchange(0), 0u);
  // The engine's child must be gone too, ended by the tree kill in stop_child.
  EXPECT_TRUE(process_gone_soon(child_pid()));
}

// The desktop program's exit handler ends a still-starting engine through engine_pid alone.
TEST_F(StandInEngine, ExitHandlerEndsAStartingEngineTree) {
  setenv("VARNEL_STAND_IN_LOADING_MS", "60000", 1);
  setenv("VARNEL_STAND_IN_CHILD", "1", 1);
  // health.txt appears once the engine has answered a probe, and engine_pid was set before the
  // engine ran, so the exchange here always finds its id. Taking it with exchange(0) leaves 0 for
  // stop_child, as the desktop exit handler would.
  std::thread exit_handler([this] {
    while (!fs::exists(records() / "health.txt")) std::this_thread::sleep_for(milliseconds(10));
    platform::kill_process_tree(engine_pid.exchange(0));
  });
  const auto engine = ensure_ocr_engine(config_, slot_);
  exit_handler.join();
  ASSERT_FALSE(engine.has_value());
  // The loop sees the killed engine through exit_code_if_ended, and the text shows the code
  // expected for a killed process.
  EXPECT_EQ(engine.error(), "the OCR engine exited during startup (exit code: 137)");
  EXPECT_EQ(engine_pid.exchange(0), 0u);
  EXPECT_TRUE(process_gone_soon(child_pid()));
}

TEST_F(StandInEngine, DropEndsTheWholeTree) {
  setenv("VARNEL_STAND_IN_CHILD", "1", 1);
  const auto pid = start().child.id();
  const long child = child_pid();
  ASSERT_FALSE(process_gone(child));
  drop_ocr_engine(slot_);
  EXPECT_EQ(engine_pid.exchange(0), 0u);
  // Checked at once because drop_ocr_engine waits for the engine; the engine's child may take
  // longer, hence process_gone_soon.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(process_gone_soon(child));
}

// Nothing restarts a dead engine: the slot stays occupied and each request fails.
TEST_F(StandInEngine, EngineDyingMidDocument) {
  // The second request ends the engine; with the occupied slot never tested, ensure_ocr_engine
  // keeps returning the dead engine and nothing restarts it.
  setenv("VARNEL_STAND_IN_EXIT_ON_REQUEST", "2", 1);
  OcrEngine& engine = start();
  const auto page = bytes_of("page");
  ASSERT_TRUE(request_page_ocr(engine, page).has_value());
  for (int page_number = 2; page_number <= 3; ++page_number) {
    SCOPED_TRACE(page_number);
    const auto again = ensure_ocr_engine(config_, slot_);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, &engine);
    const auto answer = request_page_ocr(**again, page);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("OCR engine request failed: ")) << answer.error();
  }
  EXPECT_EQ(read_text(records() / "starts.txt"), "start\n");
}

TEST_F(StandInEngine, RepliesThatHoldNoAnswer) {
  OcrEngine& engine = start();
  struct Case {
    const char* name;
    std::string status;  // empty: 200
    std::string body;
    std::string want;  // answer, or error when want_error
    bool want_error;
  };
  const std::string no_content = "OCR engine returned no content";
  const Case cases[] = {
      {"empty choices", "", R"({"choices":[]})", no_content, true},
      {"choices not a list", "", R"({"choices":{"message":{"content":"x"}}})", no_content, true},
      {"choice without message", "", R"({"choices":[{"index":0}]})", no_content, true},
      {"null content", "", R"({"choices":[{"message":{"content":null}}]})", no_content, true},
      {"number content", "", R"({"choices":[{"message":{"content":5}}]})", no_content, true},
      {"content parts", "", R"({"choices":[{"message":{"content":[{"type":"text","text":"x"}]}}]})",
       no_content, true},
      {"top level list", "", R"([{"choices":[]}])", no_content, true},
      {"empty answer", "", R"({"choices":[{"message":{"content":""}}]})", "", false},
      {"answer kept as it is", "",
       R"({"choices":[{"message":{"content":"  <fcel>1<nl>\n"}}],"x":1})", "  <fcel>1<nl>\n",
       false},
      {"several choices", "",
       R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})",
       "first", false},
      {"any 2xx status", "203", R"({"choices":[{"message":{"content":"ok"}}]})", "ok", false},
      {"503", "503", R"({"error":{"code":503,"message":"Loading model"}})",
       "OCR engine error (503 Service Unavailable)", true},
      {"404", "404", "", "OCR engine error (404 Not Found)", true},
      {"status without a phrase", "599", "x", "OCR engine error (599 <unknown status code>)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file restores the default 200 status, so a status written by an earlier case
    // does not carry over.
    if (c.status.empty())
      fs::remove(records() / "reply-status");
    else
      write_text(records() / "reply-status", c.status);
    write_text(records() / "reply-body", c.body);
    const auto answer = request_page_ocr(engine, bytes_of("png"));
    if (c.want_error) {
      // On an unexpected success the answer is printed to show what came back.
      ASSERT_FALSE(answer.has_value()) << *answer;
      EXPECT_EQ(answer.error(), c.want);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, c.want);
    }
  }
}

TEST_F(StandInEngine, UnreadableRepliesGiveTheReadersText) {
  OcrEngine& engine = start();
  write_text(records() / "reply-body", "Loading model, not JSON");
  auto answer = request_page_ocr(engine, bytes_of("png"));
  ASSERT_FALSE(answer.has_value());
  std::string parser_text;
  // The exact error text is taken from the same JSON reader on the same input, so the comparison
  // does not depend on its wording.
  try {
    const auto parsed = nlohmann::json::parse("Loading model, not JSON");
    ADD_FAILURE() << "parsed: " << parsed.dump();
  } catch (const nlohmann::json::exception& error) {
    parser_text = error.what();
  }
  EXPECT_EQ(answer.error(), parser_text);

  // The status arrived, the body broke off: the client's text alone, without a prefix.
  write_text(records() / "reply-truncate", "");
  answer = request_page_ocr(engine, bytes_of("png"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().starts_with("OCR engine")) << answer.error();
  EXPECT_NE(answer.error().find("transfer closed"), std::string::npos) << answer.error();
}

TEST_F(StandInEngine, RequestTimeOutEndsTheRequest) {
  // A 300 ms request limit against a 3000 ms reply delay; the 10-second start-up limit leaves the
  // start itself unaffected.
  const EngineLimits limits{std::chrono::seconds(10), milliseconds(300)};
  auto engine = ensure_ocr_engine_with_limits(config_, slot_, limits);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  write_text(records() / "reply-delay-ms", "3000");
  const auto answer = request_page_ocr(**engine, bytes_of("png"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("OCR engine request failed: ")) << answer.error();
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();
}

TEST_F(StandInEngine, LargePageRoundTrip) {
  OcrEngine& engine = start();
  // 3 MiB plus one byte: far above the small test images, and a length one past a multiple of 3,
  // so the base64 ends in "==".
  std::vector<std::uint8_t> png(3 * 1024 * 1024 + 1);
  // Multiplying by the odd 131 and keeping the low byte walks through all 256 byte values in each
  // run of 256, so every byte value is sent.
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<std::uint8_t>(i * 131 + 7);
  const auto answer = request_page_ocr(engine, png);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(read_text(records() / "request-1.json"), page_request_body(png));
}

}  // namespace
}  // namespace varnel::extract
