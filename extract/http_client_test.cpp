#include "extract/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/test_http_server.h"

namespace varnel::extract {
namespace {

using namespace std::chrono_literals;
using testing::Behaviour;
using testing::TestHttpServer;

HttpClient make_client() {
  auto client = HttpClient::create(60s);
  EXPECT_TRUE(client.has_value()) << client.error();
  return std::move(*client);
}

std::string bytes_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

struct Streamed {
  std::optional<ResponseHead> head;
  std::string body;
  std::expected<ResponseHead, HttpError> result = ResponseHead{};
};

Streamed stream(const HttpClient& client, const std::string& url, const GetOptions& options,
                std::function<bool()> keep_going = {}) {
  Streamed out;
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    EXPECT_FALSE(out.head.has_value()) << "head delivered twice";
    out.head = head;
    return head.status == 200 || head.status == 206;
  };
  handlers.on_data = [&](std::string_view data) {
    EXPECT_TRUE(out.head.has_value()) << "data before the head";
    out.body.append(data);
    return true;
  };
  handlers.keep_going = std::move(keep_going);
  out.result = client.get_stream(url, options, handlers);
  return out;
}

TEST(HttpClientGet, ReadsTheBodyOfSuccessOnly) {
  TestHttpServer server;
  server.put("/a", "manifest");
  Behaviour failing;
  failing.status = 500;
  server.behave("/b", failing);
  const auto client = make_client();

  auto ok = client.get(server.base_url() + "/a?platform=linux", {});
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "manifest");
  EXPECT_EQ(server.requests().back().query, "platform=linux");

  auto error = client.get(server.base_url() + "/b", {});
  ASSERT_TRUE(error.has_value()) << error.error().message;
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->body, "");
}

TEST(HttpClientGet, NeverFollowsARedirectAwayFromHttps) {
  TestHttpServer server;
  server.put("/target", "secret");
  Behaviour redirect;
  redirect.redirect_to = server.base_url() + "/target";
  server.behave("/moved", redirect);
  const auto client = make_client();

  auto followed = client.get(server.base_url() + "/moved", {.max_redirects = 10});
  ASSERT_FALSE(followed.has_value());
  EXPECT_EQ(followed.error().stage, HttpStage::Redirect);
  EXPECT_EQ(server.requests().size(), 1u);

  // Without redirects allowed the redirect itself is the answer.
  auto unfollowed = client.get(server.base_url() + "/moved", {});
  ASSERT_TRUE(unfollowed.has_value()) << unfollowed.error().message;
  EXPECT_EQ(unfollowed->status, 302);
}

TEST(HttpClientGet, GivesUpAtItsTimeLimit) {
  TestHttpServer server;
  Behaviour silent;
  silent.stall_before_answer = true;
  server.behave("/slow", silent);
  const auto client = make_client();

  const auto start = std::chrono::steady_clock::now();
  auto reply = client.get(server.base_url() + "/slow", {.timeout = 1s});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().stage, HttpStage::Send);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(HttpClientGet, AnUnreachableServerIsASendError) {
  int port = 0;
  {
    TestHttpServer closed;  // a port that was just free and is free again
    port = closed.port();
  }
  const auto client = make_client();
  auto reply = client.get("http://127.0.0.1:" + std::to_string(port) + "/x", {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().stage, HttpStage::Send);
  EXPECT_FALSE(reply.error().message.empty());
}

TEST(HttpClientStream, SendsTheRangeAndReportsTheAnswersRange) {
  TestHttpServer server;
  const std::string file = bytes_of(300000);
  server.put("/f", file);
  const auto client = make_client();

  auto whole = stream(client, server.base_url() + "/f", {});
  ASSERT_TRUE(whole.result.has_value()) << whole.result.error().message;
  EXPECT_EQ(whole.head->status, 200);
  EXPECT_EQ(whole.head->content_length, file.size());
  EXPECT_EQ(whole.head->content_range, "");
  EXPECT_EQ(whole.body, file);
  EXPECT_EQ(server.requests().back().range, "");

  auto tail = stream(client, server.base_url() + "/f", {.range_from = 1000});
  ASSERT_TRUE(tail.result.has_value()) << tail.result.error().message;
  EXPECT_EQ(tail.head->status, 206);
  EXPECT_EQ(tail.head->content_range, "bytes 1000-299999/300000");
  EXPECT_EQ(tail.body, file.substr(1000));
  EXPECT_EQ(server.requests().back().range, "bytes=1000-");
}

TEST(HttpClientStream, ADeclinedHeadReadsNoBody) {
  TestHttpServer server;
  server.put("/f", "0123456789");
  const auto client = make_client();

  auto past_end = stream(client, server.base_url() + "/f", {.range_from = 10});
  ASSERT_TRUE(past_end.result.has_value()) << past_end.result.error().message;
  EXPECT_EQ(past_end.result->status, 416);
  EXPECT_EQ(past_end.result->content_range, "bytes */10");
  EXPECT_EQ(past_end.body, "");

  auto missing = stream(client, server.base_url() + "/none", {});
  ASSERT_TRUE(missing.result.has_value()) << missing.result.error().message;
  EXPECT_EQ(missing.result->status, 404);
  EXPECT_EQ(missing.body, "");
}

TEST(HttpClientStream, ABodyShorterThanAnnouncedIsABodyError) {
  TestHttpServer server;
  server.put("/f", bytes_of(200000));
  Behaviour short_body;
  short_body.stop_after = 70000;
  server.behave("/f", short_body);
  const auto client = make_client();

  auto got = stream(client, server.base_url() + "/f", {});
  ASSERT_FALSE(got.result.has_value());
  EXPECT_EQ(got.result.error().stage, HttpStage::Body);
  EXPECT_EQ(got.body, bytes_of(200000).substr(0, 70000));
}

TEST(HttpClientStream, ASilentServerIsAStallAfterTheLimit) {
  TestHttpServer server;
  server.put("/after", bytes_of(200000));
  Behaviour stall_after;
  stall_after.stall_after = 65536;
  server.behave("/after", stall_after);
  Behaviour stall_before;
  stall_before.stall_before_answer = true;
  server.behave("/before", stall_before);
  const auto client = make_client();

  for (const std::string path : {"/after", "/before"}) {
    SCOPED_TRACE(path);
    const auto start = std::chrono::steady_clock::now();
    auto got = stream(client, server.base_url() + path, {.stall_limit = 1s});
    ASSERT_FALSE(got.result.has_value());
    EXPECT_EQ(got.result.error().stage, HttpStage::Stalled);
    EXPECT_EQ(got.result.error().message, "no data received for 1 second");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
}

TEST(HttpClientStream, StopsSoonAfterBeingToldWhileTheServerIsSilent) {
  TestHttpServer server;
  server.put("/f", bytes_of(200000));
  Behaviour stall_after;
  stall_after.stall_after = 65536;
  server.behave("/f", stall_after);
  const auto client = make_client();

  std::atomic<bool> stop = false;
  std::atomic<std::chrono::steady_clock::time_point> stop_time{};
  std::thread stopper([&] {
    server.wait_for_requests(1);
    std::this_thread::sleep_for(500ms);
    stop_time = std::chrono::steady_clock::now();
    stop = true;
  });
  auto got = stream(client, server.base_url() + "/f", {}, [&] { return !stop.load(); });
  const auto stopped_after = std::chrono::steady_clock::now() - stop_time.load();
  stopper.join();
  ASSERT_FALSE(got.result.has_value());
  EXPECT_EQ(got.result.error().stage, HttpStage::Stopped);
  // About a second, with room for a loaded machine.
  EXPECT_LT(stopped_after, 5s);
}

}  // namespace
}  // namespace varnel::extract
