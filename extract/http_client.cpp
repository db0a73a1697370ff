#include "extract/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/dynamic_library.h"

namespace varnel::extract {

namespace {

// libcurl is loaded on first use rather than linked: its chain of some thirty shared libraries
// would cost every start of the program time in the loader, and only scanned pages, which go to
// the OCR engine, need it. The header gives the types, constants and entry point signatures.
struct Curl {
  platform::DynamicLibrary library;
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

std::expected<Curl, std::string> load_curl() {
  auto library = platform::DynamicLibrary::open(kCurlLibrary);
  if (!library) return std::unexpected("could not load libcurl: " + library.error());
  Curl c{.library = std::move(*library)};
  const auto& l = c.library;
  std::string missing;
  l.resolve("curl_global_init", c.global_init, missing);
  l.resolve("curl_easy_init", c.easy_init, missing);
  l.resolve("curl_easy_setopt", c.easy_setopt, missing);
  l.resolve("curl_easy_perform", c.easy_perform, missing);
  l.resolve("curl_easy_getinfo", c.easy_getinfo, missing);
  l.resolve("curl_easy_cleanup", c.easy_cleanup, missing);
  l.resolve("curl_easy_strerror", c.easy_strerror, missing);
  l.resolve("curl_slist_append", c.slist_append, missing);
  l.resolve("curl_slist_free_all", c.slist_free_all, missing);
  if (!missing.empty())
    return std::unexpected("could not load libcurl: " + std::string(kCurlLibrary) +
                           " has no " + missing);
  if (const CURLcode code = c.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return std::unexpected(std::string(c.easy_strerror(code)));
  return c;
}

// libcurl's entry points, loaded and initialised on the first call, or why they are not there.
// Allocated once and never freed, so the library is never unloaded: clients may be destroyed by
// static destructors, and libcurl's global state cannot be torn down while other threads run.
// The first caller loads it; callers on other threads wait for that.
const std::expected<Curl, std::string>& curl_once() {
  static const auto* const result = new std::expected<Curl, std::string>(load_curl());
  return *result;
}

// Only for code that runs after HttpClient::create succeeded.
const Curl& curl() { return *curl_once(); }

}  // namespace

struct HttpClient::Handle {
  CURL* handle = nullptr;
  ~Handle() {
    if (handle) curl().easy_cleanup(handle);
  }
};

namespace {

struct Transfer {
  CURL* curl = nullptr;
  std::string* body = nullptr;  // null: discard the body
};

// Keeps the body of 2xx replies only; for any other status it stops the transfer at the first
// body byte, so the reply's body is never read.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl().easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return CURL_WRITEFUNC_ERROR;
  if (transfer->body) transfer->body->append(data, size * count);
  return size * count;
}

// libcurl's text of a failure, without a user name or password: libcurl quotes a proxy address
// it cannot use whole ("Unsupported proxy scheme for 'htp://user:password@host:port'").
std::string curl_message(CURL* handle, CURLcode code, const char* buffer) {
  std::string text = buffer[0] != '\0' ? buffer : curl().easy_strerror(code);
  std::vector<std::string> addresses;
  // The variables libcurl takes proxies from (platform::environment_variable is not linked
  // here; nothing sets the environment once the program runs).
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY"})
    if (const char* value = std::getenv(name)) addresses.emplace_back(value);
  char* url = nullptr;
  if (curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
    addresses.emplace_back(url);
  return text_without_credentials(std::move(text), addresses);
}

// The proxy refused to open the tunnel until it gets credentials. libcurl reports only "CONNECT
// tunnel failed, response 407", which callers would word as a request that could not be sent.
bool proxy_wants_credentials(CURL* handle) {
  long connect_status = 0;
  curl().easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_status);
  return connect_status == 407;
}

std::expected<HttpReply, HttpError> perform(CURL* handle, std::string* body) {
  const Curl& c = curl();
  Transfer transfer{handle, body};
  char error_buffer[CURL_ERROR_SIZE] = {};
  c.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  c.easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  c.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = c.easy_perform(handle);
  c.easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  c.easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);

  long status = 0;
  c.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  const bool success_status = status >= 200 && status <= 299;
  // Any other status that arrived is the answer, whatever became of its unread body.
  if (code == CURLE_OK || (status != 0 && !success_status)) {
    HttpReply reply;
    reply.status = status;
    if (success_status && body) reply.body = std::move(*body);
    return reply;
  }
  if (proxy_wants_credentials(handle))
    return std::unexpected(HttpError{HttpStage::ProxyAuth, kProxyAuthText});
  // A 2xx status arrived: the failure was in reading the body.
  const HttpStage stage = success_status ? HttpStage::Body : HttpStage::Send;
  return std::unexpected(HttpError{stage, curl_message(handle, code, error_buffer)});
}

}  // namespace

namespace {

// One streamed GET in progress: what the libcurl callbacks share.
struct StreamTransfer {
  CURL* curl = nullptr;
  const GetOptions* options = nullptr;
  const StreamHandlers* handlers = nullptr;
  std::string content_range;  // of the response whose headers came last
  std::optional<ResponseHead> head;  // once handed to on_head
  bool head_declined = false;
  bool stopped = false;
  bool stalled = false;
  bool too_slow = false;
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  curl_off_t last_received = 0;
  std::uint64_t body_bytes = 0;  // of the final response, as handed to on_data
  std::chrono::steady_clock::time_point window_start = last_arrival;
  std::uint64_t body_bytes_at_window_start = 0;
};

bool keep_going(StreamTransfer& transfer) {
  if (!transfer.handlers->keep_going || transfer.handlers->keep_going()) return true;
  transfer.stopped = true;
  return false;
}

// Hands the head to on_head the first time; false once the caller declined the body.
bool deliver_head(StreamTransfer& transfer) {
  if (transfer.head) return !transfer.head_declined;
  const Curl& c = curl();
  ResponseHead head;
  c.easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  c.easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
  head.content_range = transfer.content_range;
  transfer.head = std::move(head);
  if (transfer.handlers->on_head && !transfer.handlers->on_head(*transfer.head))
    transfer.head_declined = true;
  return !transfer.head_declined;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Called for every header line of every response, redirects included: a status line starts
// the headers of the next response.
size_t on_stream_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<StreamTransfer*>(user);
  transfer->last_arrival = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  constexpr std::string_view kContentRange = "content-range:";
  if (line.starts_with("HTTP/")) {
    transfer->content_range.clear();
  } else if (starts_with_ignoring_case(line, kContentRange)) {
    line.remove_prefix(kContentRange.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.remove_suffix(1);
    transfer->content_range = std::string(line);
  }
  return size * count;
}

// libcurl does not pass the bodies of redirects it follows to this function.
size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<StreamTransfer*>(user);
  transfer->last_arrival = std::chrono::steady_clock::now();
  if (!keep_going(*transfer) || !deliver_head(*transfer)) return CURL_WRITEFUNC_ERROR;
  transfer->body_bytes += size * count;
  const auto& on_data = transfer->handlers->on_data;
  if (on_data && !on_data(std::string_view(data, size * count))) {
    transfer->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * count;
}

// libcurl calls this about once a second even while nothing arrives, which is what lets a
// stop request and the stall limit act on a silent server.
int on_stream_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<StreamTransfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (received != transfer->last_received) {
    transfer->last_received = received;
    transfer->last_arrival = now;
  }
  if (!keep_going(*transfer)) return 1;
  const auto limit = transfer->options->stall_limit;
  if (limit.count() > 0 && now - transfer->last_arrival >= limit) {
    transfer->stalled = true;
    return 1;
  }
  // A byte now and then resets the stall limit for ever; the rate over a window does not.
  const MinimumRate& rate = transfer->options->minimum_rate;
  if (rate.bytes_per_second > 0 && rate.window.count() > 0 &&
      now - transfer->window_start >= rate.window) {
    const std::uint64_t arrived = transfer->body_bytes - transfer->body_bytes_at_window_start;
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                now - transfer->window_start).count();
    if (arrived * 1000 < rate.bytes_per_second * static_cast<std::uint64_t>(elapsed_ms)) {
      transfer->too_slow = true;
      return 1;
    }
    transfer->window_start = now;
    transfer->body_bytes_at_window_start = transfer->body_bytes;
  }
  return 0;
}

std::string seconds_text(std::chrono::milliseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::milliseconds total_timeout,
                                                         Proxy proxy) {
  const auto& loaded = curl_once();
  if (!loaded) return std::unexpected(loaded.error());
  const Curl& c = *loaded;

  auto handle = std::make_unique<Handle>();
  handle->handle = c.easy_init();
  if (!handle->handle)
    return std::unexpected(std::string("could not create an HTTP client handle"));
  CURL* h = handle->handle;
  // Signals would disturb the caller's threads.
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (proxy == Proxy::None) {
    // The loopback engine must never be reached through a proxy that the environment names.
    c.easy_setopt(h, CURLOPT_PROXY, "");
    c.easy_setopt(h, CURLOPT_NOPROXY, "*");
  } else {
    // With no proxy option set, libcurl reads the variables itself at each request. A tunnel
    // for every address, as https always has, so that a proxy carries an http address (a
    // developer's server) the same way and sees no more than the host and port.
    c.easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  return HttpClient(std::move(handle), total_timeout);
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds total_timeout)
    : handle_(std::move(handle)), total_timeout_(total_timeout) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<long, HttpError> HttpClient::get_status(const std::string& url,
                                                      std::chrono::milliseconds timeout) const {
  const Curl& c = curl();
  CURL* h = handle_->handle;
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  auto reply = perform(h, nullptr);
  if (!reply) {
    if (reply.error().stage == HttpStage::Body) return reply->status;  // status known
    return std::unexpected(reply.error());
  }
  return reply->status;
}

std::expected<ResponseHead, HttpError> HttpClient::get_stream(
    const std::string& url, const GetOptions& options, const StreamHandlers& handlers) const {
  const Curl& c = curl();
  CURL* h = handle_->handle;
  StreamTransfer transfer;
  transfer.curl = h;
  transfer.options = &options;
  transfer.handlers = &handlers;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string range =
      options.range_from ? std::to_string(*options.range_from) + "-" : std::string();
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  c.easy_setopt(h, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may never lead from https to plain http (or anywhere else).
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  c.easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_stream_header);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_stream_body);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_stream_progress);
  c.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = c.easy_perform(h);
  // The handle keeps its options: leave it as the other requests expect it.
  c.easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, nullptr);
  c.easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, nullptr);
  c.easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  c.easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  c.easy_setopt(h, CURLOPT_RANGE, nullptr);
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);

  if (transfer.head_declined) return *transfer.head;
  if (transfer.stalled)
    return std::unexpected(HttpError{HttpStage::Stalled,
                                     "no data received for " + seconds_text(options.stall_limit)});
  if (transfer.too_slow)
    return std::unexpected(HttpError{HttpStage::TooSlow, "the server is too slow"});
  if (transfer.stopped) return std::unexpected(HttpError{HttpStage::Stopped, "stopped"});
  if (code == CURLE_OK) {
    deliver_head(transfer);  // an empty body never reached on_stream_body
    return *transfer.head;
  }
  if (proxy_wants_credentials(h))
    return std::unexpected(HttpError{HttpStage::ProxyAuth, kProxyAuthText});
  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A failure while a redirect was the latest answer happened in following it.
  const HttpStage stage = code == CURLE_TOO_MANY_REDIRECTS || (status >= 300 && status <= 399)
                              ? HttpStage::Redirect
                          : transfer.head || status != 0 ? HttpStage::Body
                                                         : HttpStage::Send;
  return std::unexpected(HttpError{stage, curl_message(h, code, error_buffer)});
}

std::expected<HttpReply, HttpError> HttpClient::get(const std::string& url,
                                                    const GetOptions& options) const {
  HttpReply reply;
  bool too_large = false;
  const auto within = [&](std::uint64_t size) {
    too_large = options.max_body && size > *options.max_body;
    return !too_large;
  };
  StreamHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) {
    return head.status >= 200 && head.status <= 299 && within(head.content_length.value_or(0));
  };
  handlers.on_data = [&](std::string_view data) {
    if (!within(reply.body.size() + data.size())) return false;  // stop receiving at once
    reply.body.append(data);
    return true;
  };
  auto head = get_stream(url, options, handlers);
  if (too_large)
    return std::unexpected(HttpError{HttpStage::Body, "the body is larger than " +
                                                          std::to_string(*options.max_body) +
                                                          " bytes"});
  if (!head) return std::unexpected(std::move(head).error());
  reply.status = head->status;
  if (reply.status < 200 || reply.status > 299) reply.body.clear();
  return reply;
}

std::expected<HttpReply, HttpError> HttpClient::post(const std::string& url,
                                                     std::string_view content_type,
                                                     std::string_view body) const {
  const Curl& c = curl();
  CURL* h = handle_->handle;
  const std::string content_type_header = "Content-Type: " + std::string(content_type);
  curl_slist* headers = c.slist_append(nullptr, content_type_header.c_str());
  // libcurl would otherwise wait for a "100 Continue" before sending a large body.
  headers = c.slist_append(headers, "Expect:");
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_POST, 1L);
  c.easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
  std::string received;
  auto reply = perform(h, &received);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  c.easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  c.slist_free_all(headers);
  return reply;
}

std::string address_without_credentials(std::string_view address) {
  const std::size_t scheme = address.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The last "@": a password may hold an "@" of its own that was not percent-encoded.
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(at + 1));
}

std::string text_without_credentials(std::string text, std::span<const std::string> addresses) {
  for (const std::string& address : addresses) {
    if (address.find('@') == std::string::npos) continue;
    const std::string shown = address_without_credentials(address);
    for (std::size_t at = 0; (at = text.find(address, at)) != std::string::npos;
         at += shown.size())
      text.replace(at, address.size(), shown);
  }
  return text_without_url_secrets(std::move(text));
}

std::string text_without_url_secrets(std::string text) {
  for (std::size_t scheme = 0; (scheme = text.find("://", scheme)) != std::string::npos;) {
    const std::size_t start = scheme + 3;
    // The address ends at a blank, a quote, a bracket closing around it.
    std::size_t end = std::min(text.find_first_of(" \t\n'\"()<>", start), text.size());
    const std::size_t query = text.find('?', start);
    if (query < end) {
      text.erase(query, end - query);
      end = query;
    }
    // Its user information: up to the last "@" (a password may hold an unencoded one).
    const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) text.erase(start, at + 1 - start);
    scheme = start;
  }
  return text;
}

std::string_view status_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace varnel::extract
