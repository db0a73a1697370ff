// A blocking HTTP client on libcurl (loaded on first use): for the local OCR engine, and for
// the few requests the desktop program makes to its maker's servers (the update check, the
// model downloads, the usage statistics and crash reports).
//
// One client keeps one connection and reuses it between requests. A client is used by one thread
// at a time.
//
// Proxies: a client made with Proxy::None never goes through one, whatever the environment says:
// the engine listens on the loopback interface, and page images must not leave the machine. A
// client made with Proxy::FromEnvironment (the maker's servers) takes its proxy from the standard
// variables as libcurl reads them at each request: http_proxy (lower case only) for http
// addresses, https_proxy or HTTPS_PROXY for https addresses, all_proxy or ALL_PROXY for either,
// and no_proxy or NO_PROXY for the hosts that bypass it. A proxy address may carry credentials
// (http://user:password@host:port, characters such as @ or : in them percent-encoded): libcurl
// sends them (Basic) with each tunnel request.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel::extract {

struct HttpReply {
  long status = 0;
  std::string body;  // read only for a status from 200 to 299
};

enum class HttpStage {
  Send,      // no reply arrived: no connection, time-out, the transfer broke off before a status
  Body,      // a 2xx status arrived but its body could not be read
  Redirect,  // too many redirects, or a redirect to an address that is not https
  Stalled,   // nothing arrived for the request's stall limit
  Stopped,   // the caller's handlers stopped the transfer
  TooSlow,   // less than the request's minimum rate arrived over its window
  ProxyAuth,  // the proxy answered the tunnel request with 407: it wants credentials it was not
              // given (the proxy variable's user:password@) or did not accept
};

struct HttpError {
  HttpStage stage = HttpStage::Send;
  // libcurl's own text, e.g. "Failed to connect to 127.0.0.1 port ...", with every address in
  // it shown without its user name and password (text_without_credentials); for ProxyAuth
  // kProxyAuthText.
  std::string message;
};

inline constexpr const char* kProxyAuthText = "the proxy asks for a user name and password (407)";

// A transfer that brings fewer than `bytes_per_second` × `window` body bytes in a window of time
// fails (HttpStage::TooSlow). Windows follow each other from the start of the request, so a
// server that trickles the headers counts as well. A zero window or rate sets no limit.
struct MinimumRate {
  std::uint64_t bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

// Where a client's requests go.
enum class Proxy {
  None,             // always straight to the server
  FromEnvironment,  // through the proxy the standard variables name, as a tunnel (CONNECT)
};

// Limits of one GET. Zero means no limit (no redirect followed for max_redirects).
struct GetOptions {
  std::chrono::milliseconds timeout{0};      // the whole request, redirects and body included
  std::chrono::milliseconds stall_limit{0};  // fail when no byte arrives for this long
  MinimumRate minimum_rate{};                // fail when the body arrives slower than this
  long max_redirects = 0;  // redirects followed; each must lead to an https address
  // The first byte wanted: sends "Range: bytes={range_from}-" when set.
  std::optional<std::uint64_t> range_from = std::nullopt;
  // get only: the longest body kept. A longer one (announced, or as it arrives) ends the
  // transfer at once with HttpStage::Body, "the body is larger than {max_body} bytes".
  std::optional<std::uint64_t> max_body = std::nullopt;
};

// The status line and the headers a streamed GET acts on, of the final response (after
// redirects).
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as announced; none when not announced
  std::string content_range;                    // the Content-Range value, empty when absent
};

// What a streamed GET does with the response. Every handler runs on the calling thread, inside
// get_stream. Empty handlers are skipped.
struct StreamHandlers {
  // Called once with the final response's head, before its first body byte, or at the end
  // when the body is empty. Returning false ends the transfer without reading the body:
  // get_stream then answers this head.
  std::function<bool(const ResponseHead&)> on_head;
  // Each piece of the body, in order. Returning false stops the transfer (HttpStage::Stopped).
  std::function<bool(std::string_view)> on_data;
  // Asked before each piece of the body and at least about once a second while the transfer
  // waits (connecting, waiting for the answer, a silent server), so a stop takes effect within
  // about a second. Returning false stops the transfer (HttpStage::Stopped).
  std::function<bool()> keep_going;
};

class HttpClient {
 public:
  // A client whose every request ends after `total_timeout` at the latest, routed by `proxy`.
  // Error: "could not load libcurl: <loader message>" when libcurl.so.4 cannot be loaded, else
  // libcurl's text when it cannot make a handle.
  static std::expected<HttpClient, std::string> create(std::chrono::milliseconds total_timeout,
                                                       Proxy proxy = Proxy::None);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET `url`, bounded by `timeout` (instead of the client's total time-out). Returns the reply
  // status; the body is discarded.
  std::expected<long, HttpError> get_status(const std::string& url,
                                            std::chrono::milliseconds timeout) const;

  // GET `url` with the limits of `options` (the client's total time-out is not used). A reply
  // whose status is outside 200 to 299 comes back with its status and an empty body: that body
  // is not read.
  std::expected<HttpReply, HttpError> get(const std::string& url, const GetOptions& options) const;

  // GET `url`, handing the response to `handlers` as it arrives, with the limits of `options`
  // (the client's total time-out is not used). Answers the final response's head; the body is
  // never held in memory. Error stages: Send (no answer), Redirect, Stalled (nothing arrived
  // for options.stall_limit, before or after the status), TooSlow (below
  // options.minimum_rate), Body (the body broke off, or was shorter than its announced length),
  // Stopped (a handler said so).
  std::expected<ResponseHead, HttpError> get_stream(const std::string& url,
                                                    const GetOptions& options,
                                                    const StreamHandlers& handlers) const;

  // POST `body` to `url` with the given Content-Type. A reply whose status is outside 200 to
  // 299 comes back with its status and an empty body: that body is not read.
  std::expected<HttpReply, HttpError> post(const std::string& url, std::string_view content_type,
                                           std::string_view body) const;

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds total_timeout);
  std::unique_ptr<Handle> handle_;
  std::chrono::milliseconds total_timeout_;
};

// `address` (a URL or a proxy address, usable or not) without its user name and password:
// "http://ana:s3cret@proxy:3128" is shown as "http://proxy:3128", "ana:s3cret@[::1" as "[::1".
// Everything up to the last "@" after the scheme's "://" (or from the start) goes.
std::string address_without_credentials(std::string_view address);

// `text` with every address of `addresses` that occurs in it shown as
// address_without_credentials shows it, and the user information of any other "scheme://...@"
// address in it removed. Every text this client builds from libcurl's goes through it.
std::string text_without_credentials(std::string text, std::span<const std::string> addresses);

// `text` with every "scheme://..." address in it shown without its user name, password and query
// (a token in "?key=..." is a password too): "see (http://ana:pw@h:1/x?token=abc)" becomes "see
// (http://h:1/x)". An address ends at a blank, a quote or a bracket; its user information ends at
// the last "@" in it. Every text shown to the user or logged that may hold an address (a command's
// error, a download's failure) goes through it.
std::string text_without_url_secrets(std::string text);

// The standard reason phrase of an HTTP status code ("Service Unavailable" for 503), or
// "<unknown status code>" for a code that has none.
std::string_view status_reason_phrase(long status);

}  // namespace varnel::extract
