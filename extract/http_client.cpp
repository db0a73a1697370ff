#include "extract/http_client.h"

#include <curl/curl.h>

#include <utility>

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

std::string curl_message(CURLcode code, const char* buffer) {
  if (buffer[0] != '\0') return buffer;
  return curl().easy_strerror(code);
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
  // A 2xx status arrived: the failure was in reading the body.
  const HttpStage stage = success_status ? HttpStage::Body : HttpStage::Send;
  return std::unexpected(HttpError{stage, curl_message(code, error_buffer)});
}

}  // namespace

std::expected<HttpClient, std::string> HttpClient::create(std::chrono::milliseconds total_timeout) {
  const auto& loaded = curl_once();
  if (!loaded) return std::unexpected(loaded.error());
  const Curl& c = *loaded;

  auto handle = std::make_unique<Handle>();
  handle->handle = c.easy_init();
  if (!handle->handle)
    return std::unexpected(std::string("could not create an HTTP client handle"));
  CURL* h = handle->handle;
  // Signals would disturb the caller's threads; the loopback engine must never be reached
  // through a proxy that the environment names.
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_PROXY, "");
  c.easy_setopt(h, CURLOPT_NOPROXY, "*");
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
