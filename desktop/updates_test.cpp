// The update check against a real HTTP server on 127.0.0.1, and the refusals of the URL opener.
#include "desktop/updates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "desktop/app.h"
#include "tests/support/awaited_reply.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/guarded_run.h"
#include "tests/support/serve_in_background.h"
#include "tests/support/test_http_server.h"

namespace varnel::desktop {
namespace {

using namespace std::chrono_literals;
using testing::Behaviour;
using testing::TestHttpServer;

constexpr const char* kManifestPath = "/api/updates/varnel";
constexpr const char* kUnusable =
    "unexpected response from api.corvalent.example: error decoding response body";

TEST(ParseVersion, ReadsExactlyThreeNumbers) {
  struct Case {
    std::string_view text;
    std::optional<Version> want;
  };
  const Case cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {"0.12.0", Version{0, 12, 0}},
      {" 1.2.3\n", Version{1, 2, 3}},
      {"\u00a0\u30001.2.3\u2029", Version{1, 2, 3}},  // Unicode white space, not just ASCII
      {"+1.+2.+3", Version{1, 2, 3}},
      {"01.002.0003", Version{1, 2, 3}},
      {"18446744073709551615.0.0", Version{UINT64_MAX, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},  // one above 64 bits
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1..3", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1.2.3+build", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"+.2.3", std::nullopt},
      {"++1.2.3", std::nullopt},
      {"1 .2.3", std::nullopt},
      {"1.2.\u0663", std::nullopt},  // an Arabic-Indic digit is not 0-9
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_version(c.text), c.want);
  }
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  std::expected<nlohmann::json, std::string> check_with(const std::string& manifest,
                                                        std::string own = "1.2.3") {
    server_.put(kManifestPath, manifest);
    return check_updates({.api_base = server_.base_url(), .own_version = std::move(own)});
  }
  TestHttpServer server_;
};

TEST_F(UpdateCheckTest, ComparesTheManifestsVersionsWithItsOwn) {
  struct Case {
    const char* manifest;
    bool available;
    bool required;
  };
  const Case cases[] = {
      {R"({})", false, false},
      {R"({"latest": "1.2.3"})", false, false},  // the same version
      {R"({"latest": "1.2.4"})", true, false},
      {R"({"latest": "0.9.9"})", false, false},
      {R"({"latest": "0.99.0"})", false, false},  // major lower, minor higher
      {R"({"latest": "2.0.0-beta"})", false, false},  // no version at all
      {R"({"latest": " 1.3.0\n"})", true, false},
      {R"({"minSupported": "1.3.0"})", false, true},
      {R"({"latest": "1.3.0", "minSupported": "1.0.0"})", true, false},
      {R"({"latest": null, "minSupported": "2.0.0", "other": [1, {"x": 2}]})", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    auto status = check_with(c.manifest);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["updateAvailable"], c.available);
    EXPECT_EQ((*status)["updateRequired"], c.required);
  }
  // An own version that does not parse never counts as older.
  auto unparsed = check_with(R"({"latest": "9.9.9"})", "dev");
  ASSERT_TRUE(unparsed);
  EXPECT_EQ((*unparsed)["updateAvailable"], false);
}

TEST_F(UpdateCheckTest, AnswersTheManifestsTextsUnchanged) {
  auto status = check_with(
      R"({"latest": "1.3.0", "url": "https://corvalent.example/get", "notes": "Faster.\n",)"
      R"( "minSupported": "1.0.0"})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, nlohmann::json({{"latest", "1.3.0"},
                                     {"url", "https://corvalent.example/get"},
                                     {"notes", "Faster.\n"},
                                     {"updateAvailable", true},
                                     {"updateRequired", false}}));
  const auto request = server_.requests().back();
  EXPECT_EQ(request.path, kManifestPath);
  EXPECT_EQ(request.query, "platform=linux");

  auto empty = check_with("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, nlohmann::json({{"latest", nullptr},
                                    {"url", nullptr},
                                    {"notes", nullptr},
                                    {"updateAvailable", false},
                                    {"updateRequired", false}}));
}

TEST_F(UpdateCheckTest, GoesThroughTheProxyTheEnvironmentNames) {
  testing::ConnectProxy proxy;
  testing::ProxyEnvironment environment({{"http_proxy", proxy.url()}});
  auto status = check_with(R"({"latest": "1.3.0"})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["updateAvailable"], true);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].request_line,
            "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1");
  EXPECT_EQ(proxy.requests()[0].tunnelled_line,
            "GET /api/updates/varnel?platform=linux HTTP/1.1");
}

TEST_F(UpdateCheckTest, AProxyThatWantsAPasswordIsNamedAndTakesItFromItsAddress) {
  testing::ConnectProxy proxy("ana:s3cret");
  const std::string url = server_.base_url() + "/api/updates/varnel?platform=linux";
  {
    testing::ProxyEnvironment environment({{"http_proxy", proxy.url()}});
    auto status = check_with(R"({"latest": "1.3.0"})");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "could not reach api.corvalent.example: error sending request for url (" +
                                  url + "): the proxy asks for a user name and password (407)");
  }
  testing::ProxyEnvironment environment({{"http_proxy", proxy.url("ana:s3cret")}});
  auto status = check_with(R"({"latest": "1.3.0"})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["updateAvailable"], true);
}

// A proxy address libcurl cannot use is quoted whole in libcurl's own text: the answer shows it
// without its user name and password. So does an API address that carries them.
TEST_F(UpdateCheckTest, NoAnswerShowsAPasswordOfTheProxyOrTheAddress) {
  const std::string port = std::to_string(server_.port());
  const std::string url = server_.base_url() + "/api/updates/varnel?platform=linux";
  struct Case {
    std::string proxy;
    std::string shown;  // how the answer names the proxy
  };
  const Case cases[] = {
      {"htp://user:S3cretPW@127.0.0.1:" + port, "'htp://127.0.0.1:" + port + "'"},
      {"http://user:S3cretPW@[127.0.0.1:" + port, "'http://[127.0.0.1:" + port + "'"},
      {"http://user:S3cret PW@127.0.0.1:" + port, "'http://127.0.0.1:" + port + "'"},
      {"user:S3cretPW@[::1", "'[::1'"},
      {"socks9://us%40er:S3cretPW@proxy", "'socks9://proxy'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    testing::ProxyEnvironment environment({{"http_proxy", c.proxy}});
    auto status = check_with(R"({"latest": "1.3.0"})");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().find("S3cret"), std::string::npos) << status.error();
    EXPECT_EQ(status.error().find("user"), std::string::npos) << status.error();
    EXPECT_TRUE(status.error().starts_with(
        "could not reach api.corvalent.example: error sending request for url (" + url + "): "))
        << status.error();
    EXPECT_NE(status.error().find(c.shown), std::string::npos) << status.error();
  }
  int gone_port = 0;
  {
    TestHttpServer gone;
    gone_port = gone.port();
  }
  auto status = check_updates(
      {.api_base = "http://ana:S3cretPW@127.0.0.1:" + std::to_string(gone_port),
       .own_version = "1.2.3"});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().find("S3cret"), std::string::npos) << status.error();
  EXPECT_TRUE(status.error().starts_with(
      "could not reach api.corvalent.example: error sending request for url (http://127.0.0.1:" +
      std::to_string(gone_port) + "/api/updates/varnel?platform=linux): "))
      << status.error();
}

TEST_F(UpdateCheckTest, AMalformedAnswerIsUnusable) {
  const char* manifests[] = {
      R"({"latest": "1.3.0", "latest": "1.4.0"})",  // a member twice
      R"({"latest": 2})",
      R"({"notes": ["a"]})",
      R"(["1.3.0"])",
      R"({} x)",
      "\xEF\xBB\xBF{}",
      "",
      "not json",
  };
  for (const char* manifest : manifests) {
    SCOPED_TRACE(manifest);
    auto status = check_with(manifest);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), kUnusable);
  }
  Behaviour no_content;
  no_content.status = 204;
  server_.behave(kManifestPath, no_content);
  auto empty = check_updates({.api_base = server_.base_url(), .own_version = "1.2.3"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), kUnusable);
}

// The check runs at every start: an answer longer than a manifest can be is refused, and
// only that much of it is read.
TEST_F(UpdateCheckTest, AnAnswerLongerThanItsBoundIsUnusable) {
  const std::string head = R"({"latest": "1.3.0", "notes": ")";
  const std::string tail = R"("})";
  const auto manifest = [&](std::size_t size) {
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  auto at_bound = check_with(manifest(kMaxUpdateAnswerBytes));
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ((*at_bound)["updateAvailable"], true);
  auto past = check_with(manifest(kMaxUpdateAnswerBytes + 1));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), kUnusable);
}

// A body without an announced length (chunked) that goes on and on: the check stops receiving
// once the bound is passed. In a guarded child, so a check that read on fails here on its memory
// instead of taking the machine's. The server runs in the child too: a process forked while
// another of its threads allocates (the server's workers starting up) can hang for good in the
// sanitizers' allocator.
TEST(UpdateCheck, StopsReceivingAnEndlessAnswerAtItsBound) {
  const auto run = varnel::testing::run_guarded(
      [] {
        std::signal(SIGPIPE, SIG_IGN);  // the server writes on after the check hung up
        httplib::Server server;
        std::atomic<std::uint64_t> sent{0};
        server.Get(kManifestPath, [&](const httplib::Request&, httplib::Response& response) {
          response.set_chunked_content_provider(
              "application/json", [&](std::size_t, httplib::DataSink& sink) {
                // 256 MiB at most, so that even a reader without a bound ends.
                static const std::string piece = "{" + std::string(64 * 1024, ' ');
                if (sent >= (256u << 20)) {
                  sink.done();
                  return true;
                }
                if (!sink.write(piece.data(), piece.size())) return false;
                sent += piece.size();
                return true;
              });
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return std::string("no port");
        std::thread serving = varnel::testing::serve_in_background(server);
        auto status = check_updates(
            {.api_base = "http://127.0.0.1:" + std::to_string(port), .own_version = "1.2.3"});
        server.stop();
        serving.join();
        // The socket buffers hold a few megabytes at most.
        const char* const amount = sent.load() < (64u << 20) ? "bounded" : "read on";
        return (status ? std::string("read") : status.error()) + " | " + amount;
      },
      std::chrono::seconds(20), 64);
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.text, std::string(kUnusable) + " | bounded");
}

TEST_F(UpdateCheckTest, AnErrorStatusIsReportedWithItsReason) {
  for (const int code : {404, 500, 599}) {
    Behaviour failing;
    failing.status = code;
    server_.behave(kManifestPath, failing);
    auto status = check_updates({.api_base = server_.base_url(), .own_version = "1.2.3"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), code == 404   ? "update check failed (404 Not Found)"
                              : code == 500 ? "update check failed (500 Internal Server Error)"
                                            : "update check failed (599 <unknown status code>)");
  }
}

TEST(UpdateCheck, AServerThatCannotBeReachedNamesTheBuiltInHost) {
  int port = 0;
  {
    TestHttpServer gone;
    port = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto status = check_updates({.api_base = base, .own_version = "1.2.3"});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with(
      "could not reach api.corvalent.example: error sending request for url (" + base +
      "/api/updates/varnel?platform=linux): "))
      << status.error();

  auto empty_base = check_updates({.api_base = "", .own_version = "1.2.3"});
  ASSERT_FALSE(empty_base);
  EXPECT_TRUE(empty_base.error().starts_with("could not reach api.corvalent.example: "))
      << empty_base.error();
}

TEST_F(UpdateCheckTest, ASilentServerEndsAtTheTimeLimit) {
  Behaviour silent;
  silent.stall_before_answer = true;
  server_.behave(kManifestPath, silent);
  const auto start = std::chrono::steady_clock::now();
  auto status = check_updates(
      {.api_base = server_.base_url(), .own_version = "1.2.3", .time_limit = 1s});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("could not reach api.corvalent.example: "))
      << status.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

class NoApp : public AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  AppState& state() override { std::abort(); }
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  [[noreturn]] void restart() override { std::abort(); }
};

TEST_F(UpdateCheckTest, TheCommandAnswersFromATaskThread) {
  server_.put(kManifestPath, R"({"latest": "99.0.0"})");
  ::setenv("CORVALENT_API_BASE", server_.base_url().c_str(), 1);
  NoApp app;
  testing::AwaitedReply reply;
  check_updates_command(app, CommandArgs(), reply.reply());
  const auto result = reply.wait();
  ::unsetenv("CORVALENT_API_BASE");
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(reply.thread(), std::this_thread::get_id());
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ((**result)["updateAvailable"], true);
}

TEST(OpenUpdateUrl, OpensOnlyHttpsAddresses) {
  std::vector<std::string> opened;
  const UrlOpener opener = [&](const std::string& url) -> std::expected<void, std::string> {
    opened.push_back(url);
    return {};
  };
  for (const std::string url : {"https://", "https://corvalent.example/download?v=1"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(open_update_url(url, opener));
    EXPECT_EQ(opened.back(), url);
  }
  opened.clear();
  for (const std::string url : {"HTTPS://corvalent.example", "http://corvalent.example",
                                "file:///etc/passwd", "javascript:alert(1)", "https:/", "",
                                " https://corvalent.example"}) {
    SCOPED_TRACE(url);
    auto refused = open_update_url(url, opener);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refusing to open a non-https url");
  }
  EXPECT_TRUE(opened.empty());

  const UrlOpener broken = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory"));
  };
  auto failed = open_update_url("https://corvalent.example", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open the browser: No such file or directory");
}

TEST(OpenUpdateUrl, TheCommandChecksItsArgumentBeforeOpening) {
  NoApp app;
  auto missing = open_update_url_command(app, CommandArgs());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `url` for command `open_update_url`: command open_update_url missing "
            "required key url");
  auto http = open_update_url_command(app, CommandArgs(nlohmann::json{{"url", "http://x"}}));
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(), "refusing to open a non-https url");
}

}  // namespace
}  // namespace varnel::desktop
