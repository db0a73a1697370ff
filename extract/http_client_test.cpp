#include "extract/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/connect_proxy.h"
#include "tests/support/test_http_server.h"

namespace varnel::extract {
namespace {

using namespace std::chrono_literals;
using testing::Behaviour;
using testing::ConnectProxy;
using testing::ProxyEnvironment;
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

TEST(HttpClientStream, ATrickleBelowTheMinimumRateIsTooSlow) {
  TestHttpServer server;
  server.put("/f", bytes_of(20000));
  // A byte every 100 ms: always within the stall limit. 40 bytes take 4 s, so a client without
  // a minimum rate gets them all rather than keeping the test waiting.
  Behaviour trickle;
  trickle.chunk_size = 1;
  trickle.chunk_delay = 100ms;
  server.behave("/trickle", trickle);
  server.put("/trickle", bytes_of(40));
  Behaviour steady;  // 10,000 bytes a second
  steady.chunk_size = 1000;
  steady.chunk_delay = 100ms;
  server.behave("/f", steady);
  const auto client = make_client();
  const GetOptions options{.stall_limit = 1s, .minimum_rate = {.bytes_per_second = 1000,
                                                               .window = 1s}};

  const auto start = std::chrono::steady_clock::now();
  auto slow = stream(client, server.base_url() + "/trickle", options);
  ASSERT_FALSE(slow.result.has_value());
  EXPECT_EQ(slow.result.error().stage, HttpStage::TooSlow);
  EXPECT_EQ(slow.result.error().message, "the server is too slow");
  EXPECT_EQ(slow.body, bytes_of(40).substr(0, slow.body.size()));
  EXPECT_LT(slow.body.size(), 40u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // Above the rate the whole body arrives, over several windows.
  auto fast = stream(client, server.base_url() + "/f", options);
  ASSERT_TRUE(fast.result.has_value()) << fast.result.error().message;
  EXPECT_EQ(fast.body, bytes_of(20000));
}

TEST(HttpClientTexts, AddressesAreShownWithoutUserNameAndPassword) {
  const std::pair<std::string, std::string> addresses[] = {
      {"http://ana:s3cret@proxy:3128", "http://proxy:3128"},
      {"http://ana:s3@cr@t@proxy:3128", "http://proxy:3128"},  // an "@" left unencoded
      {"ana:s3cret@[::1", "[::1"},
      {"https://api.example/x?y=1", "https://api.example/x?y=1"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"", ""},
  };
  for (const auto& [address, shown] : addresses)
    EXPECT_EQ(address_without_credentials(address), shown) << address;
  const std::vector<std::string> known = {"htp://ana:pw one@h:1"};
  EXPECT_EQ(text_without_credentials("Unsupported proxy scheme for 'htp://ana:pw one@h:1'", known),
            "Unsupported proxy scheme for 'htp://h:1'");
  EXPECT_EQ(text_without_credentials("bad 'http://ana:pw@h:1' and (ftp://b@c/d) ok", {}),
            "bad 'http://h:1' and (ftp://c/d) ok");
  EXPECT_EQ(text_without_credentials("mail me@example.com, see https://x.example/", {}),
            "mail me@example.com, see https://x.example/");
}

// Every address in a text that is shown or logged loses its user name, password and query.
TEST(HttpClientTexts, EveryAddressInATextLosesItsUserPasswordAndQuery) {
  const std::pair<std::string, std::string> texts[] = {
      {"download failed: HTTP status client error (404 Not Found) for url "
       "(http://user:pass@127.0.0.1:9/m.gguf)",
       "download failed: HTTP status client error (404 Not Found) for url (http://127.0.0.1:9/m.gguf)"},
      {"error sending request for url (https://api.example/api/updates/varnel?token=s3cret&x=1)",
       "error sending request for url (https://api.example/api/updates/varnel)"},
      {"a https://u@h/p?q=1#f and 'ftp://a:b@c?d' end", "a https://h/p and 'ftp://c' end"},
      {"http://ana:s3@cr@t@proxy:3128/x?y=a@b", "http://proxy:3128/x"},
      {"no address: what? me@example.com", "no address: what? me@example.com"},
      {"https://x.example/", "https://x.example/"},
      {"", ""},
  };
  for (const auto& [text, shown] : texts) EXPECT_EQ(text_without_url_secrets(text), shown) << text;
}

// A request through the proxy is a tunnel to the server; the proxy records it.
bool went_through(const ConnectProxy& proxy, int server_port, const std::string& first_line) {
  const auto requests = proxy.requests();
  return requests.size() == 1 &&
         requests[0].request_line ==
             "CONNECT 127.0.0.1:" + std::to_string(server_port) + " HTTP/1.1" &&
         requests[0].tunnelled_line == first_line;
}

TEST(HttpClientProxy, TheMakersRequestsTakeTheProxyFromTheEnvironment) {
  TestHttpServer server;
  server.put("/a", "answer");
  const std::string via = "via";  // replaced by the proxy's address
  struct Case {
    const char* name;
    ProxyEnvironment::Variables variables;
    bool proxied;
  };
  const Case cases[] = {
      {"http_proxy", {{"http_proxy", via}}, true},
      {"all_proxy", {{"all_proxy", via}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", via}}, true},
      // libcurl never reads the upper-case form for http: a web server may set it from a header.
      {"HTTP_PROXY", {{"HTTP_PROXY", via}}, false},
      {"https_proxy is for https", {{"https_proxy", via}}, false},
      {"no_proxy", {{"http_proxy", via}, {"no_proxy", "127.0.0.1"}}, false},
      {"NO_PROXY", {{"http_proxy", via}, {"NO_PROXY", "localhost,127.0.0.1"}}, false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectProxy proxy;
    ASSERT_GT(proxy.port(), 0);
    ProxyEnvironment::Variables variables = c.variables;
    for (auto& [name, value] : variables)
      if (value == via) value = proxy.url();
    ProxyEnvironment environment(variables);
    auto client = HttpClient::create(60s, Proxy::FromEnvironment);
    ASSERT_TRUE(client) << client.error();
    const auto requests_before = server.requests().size();

    auto reply = client->get(server.base_url() + "/a", {.timeout = 30s});
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "answer");
    EXPECT_EQ(server.requests().size(), requests_before + 1);
    if (c.proxied)
      EXPECT_TRUE(went_through(proxy, server.port(), "GET /a HTTP/1.1"));
    else
      EXPECT_TRUE(proxy.requests().empty());
  }
}

TEST(HttpClientProxy, HttpsAddressesTakeTheHttpsProxy) {
  // The server speaks plain http, so the TLS handshake fails; what matters is where the
  // connection went.
  TestHttpServer server;
  const std::string via = "via";
  struct Case {
    const char* name;
    ProxyEnvironment::Variables variables;
    bool proxied;
  };
  const Case cases[] = {
      {"https_proxy", {{"https_proxy", via}}, true},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", via}}, true},
      {"http_proxy is for http", {{"http_proxy", via}}, false},
      {"no_proxy", {{"https_proxy", via}, {"no_proxy", "127.0.0.1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectProxy proxy;
    ProxyEnvironment::Variables variables = c.variables;
    for (auto& [name, value] : variables)
      if (value == via) value = proxy.url();
    ProxyEnvironment environment(variables);
    auto client = HttpClient::create(60s, Proxy::FromEnvironment);
    ASSERT_TRUE(client) << client.error();
    const auto url = "https://127.0.0.1:" + std::to_string(server.port()) + "/a";
    EXPECT_FALSE(client->get(url, {.timeout = 30s}));
    if (c.proxied) {
      ASSERT_EQ(proxy.requests().size(), 1u);
      EXPECT_EQ(proxy.requests()[0].request_line,
                "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
    } else {
      EXPECT_TRUE(proxy.requests().empty());
    }
  }
}

// A company's proxy that wants a user name and password: the address in the variable carries
// them (percent-encoded), every request passes on them, and a missing or wrong pair is named as
// such without showing the password.
TEST(HttpClientProxy, AProxyAddressCarriesTheUserNameAndPassword) {
  TestHttpServer server;
  server.put("/a", "answer");
  ConnectProxy proxy("ana:s3cr:t@x");
  ASSERT_GT(proxy.port(), 0);
  struct Case {
    const char* name;
    std::string proxy_url;
    bool passes;
  };
  const Case cases[] = {
      {"user:password@", proxy.url("ana:s3cr%3At%40x"), true},
      {"no credentials", proxy.url(), false},
      {"a wrong password", proxy.url("ana:wr0ng-pa55"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyEnvironment environment({{"http_proxy", c.proxy_url}});
    // A client each, so that each request opens its own tunnel rather than reuse the first.
    auto getter = HttpClient::create(60s, Proxy::FromEnvironment);
    auto poster = HttpClient::create(60s, Proxy::FromEnvironment);
    ASSERT_TRUE(getter && poster);
    const auto requests_before = proxy.requests().size();

    auto reply = getter->get(server.base_url() + "/a", {.timeout = 30s});
    auto posted = poster->post(server.base_url() + "/a", "text/plain", "x");
    EXPECT_EQ(proxy.requests().size(), requests_before + 2);
    if (c.passes) {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(reply->body, "answer");
      ASSERT_TRUE(posted) << posted.error().message;  // the server's answer, whatever it is
      // This case comes first: every request so far went through.
      ASSERT_TRUE(proxy.wait_for_tunnelled(proxy.requests().size()));
      EXPECT_EQ(proxy.requests().back().tunnelled_line, "POST /a HTTP/1.1");
      continue;
    }
    for (const auto* result : {&reply, &posted}) {
      ASSERT_FALSE(result->has_value());
      EXPECT_EQ(result->error().stage, HttpStage::ProxyAuth);
      EXPECT_EQ(result->error().message, "the proxy asks for a user name and password (407)");
    }
  }
}

// The client's words for a proxy it cannot use never hold the proxy's password.
TEST(HttpClientProxy, FailuresNeverShowTheProxysPassword) {
  TestHttpServer server;
  server.put("/a", "answer");
  ConnectProxy wants_other("ana:other");
  int closed_port = 0;  // where a proxy listened a moment ago
  {
    ConnectProxy closed;
    closed_port = closed.port();
  }
  const std::string proxies[] = {
      wants_other.url("ana:pa55w0rd"),
      "http://ana:pa55w0rd@127.0.0.1:" + std::to_string(closed_port),
  };
  for (const std::string& via : proxies) {
    SCOPED_TRACE(via);
    ProxyEnvironment environment({{"http_proxy", via}});
    auto client = HttpClient::create(60s, Proxy::FromEnvironment);
    ASSERT_TRUE(client) << client.error();
    auto reply = client->get(server.base_url() + "/a", {.timeout = 30s});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message.find("pa55w0rd"), std::string::npos) << reply.error().message;
    auto posted = client->post(server.base_url() + "/a", "text/plain", "x");
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().message.find("pa55w0rd"), std::string::npos)
        << posted.error().message;
  }
}

TEST(HttpClientProxy, AClientWithoutAProxyNeverTakesOne) {
  TestHttpServer server;
  server.put("/a", "answer");
  ConnectProxy proxy;
  ProxyEnvironment environment({{"http_proxy", proxy.url()},
                                {"https_proxy", proxy.url()},
                                {"all_proxy", proxy.url()},
                                {"ALL_PROXY", proxy.url()}});
  const auto client = make_client();
  auto reply = client.get(server.base_url() + "/a", {.timeout = 30s});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->body, "answer");
  auto posted = client.post(server.base_url() + "/a", "text/plain", "x");
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace varnel::extract
