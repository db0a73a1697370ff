#include "extract/http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace varnel::extract {

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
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
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return CURL_WRITEFUNC_ERROR;
  if (transfer->body) transfer->body->append(data, size * count);
  return size * count;
}

std::string curl_message(CURLcode code, const char* buffer) {
  if (buffer[0] != '\0') return buffer;
  return curl_easy_strerror(code);
}

std::expected<HttpReply, HttpError> perform(CURL* curl, std::string* body) {
  Transfer transfer{curl, body};
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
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
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK)
    return std::unexpected(std::string(curl_easy_strerror(global_result)));

  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (!handle->curl) return std::unexpected(std::string("could not create an HTTP client handle"));
  CURL* curl = handle->curl;
  // Signals would disturb the caller's threads; the loopback engine must never be reached
  // through a proxy that the environment names.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  return HttpClient(std::move(handle), total_timeout);
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds total_timeout)
    : handle_(std::move(handle)), total_timeout_(total_timeout) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<long, HttpError> HttpClient::get_status(const std::string& url,
                                                      std::chrono::milliseconds timeout) const {
  CURL* curl = handle_->curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  auto reply = perform(curl, nullptr);
  if (!reply) {
    if (reply.error().stage == HttpStage::Body) return reply->status;  // status known
    return std::unexpected(reply.error());
  }
  return reply->status;
}

std::expected<HttpReply, HttpError> HttpClient::post(const std::string& url,
                                                     std::string_view content_type,
                                                     std::string_view body) const {
  CURL* curl = handle_->curl;
  const std::string content_type_header = "Content-Type: " + std::string(content_type);
  curl_slist* headers = curl_slist_append(nullptr, content_type_header.c_str());
  // libcurl would otherwise wait for a "100 Continue" before sending a large body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
  std::string received;
  auto reply = perform(curl, &received);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_slist_free_all(headers);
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
