// A blocking HTTP client for the local OCR engine, on libcurl (loaded on first use).
//
// One client keeps one connection to the engine and reuses it between requests. It never goes
// through a proxy: the engine listens on the loopback interface, and page images must not
// leave the machine. A client is used by one thread at a time.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace varnel::extract {

struct HttpReply {
  long status = 0;
  std::string body;  // read only for a status from 200 to 299
};

enum class HttpStage {
  Send,  // no reply arrived: no connection, time-out, the transfer broke off before a status
  Body,  // a 2xx status arrived but its body could not be read
};

struct HttpError {
  HttpStage stage = HttpStage::Send;
  std::string message;  // libcurl's own text, e.g. "Failed to connect to 127.0.0.1 port ..."
};

class HttpClient {
 public:
  // A client whose every request ends after `total_timeout` at the latest.
  // Error: "could not load libcurl: <loader message>" when libcurl.so.4 cannot be loaded, else
  // libcurl's text when it cannot make a handle.
  static std::expected<HttpClient, std::string> create(std::chrono::milliseconds total_timeout);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET `url`, bounded by `timeout` (instead of the client's total time-out). Returns the reply
  // status; the body is discarded.
  std::expected<long, HttpError> get_status(const std::string& url,
                                            std::chrono::milliseconds timeout) const;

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

// The standard reason phrase of an HTTP status code ("Service Unavailable" for 503), or
// "<unknown status code>" for a code that has none.
std::string_view status_reason_phrase(long status);

}  // namespace varnel::extract
