// Test support: a real HTTP server on 127.0.0.1 (cpp-httplib) that serves files and texts the
// test puts in it, and misbehaves on request the way real servers and networks do: ignoring or
// misreading byte ranges, breaking off a body, going silent, answering an error status,
// redirecting. It records every request it gets. Tests only; link PkgConfig::HTTPLIB.
//
// All methods may be called from any thread while the server runs.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/serve_in_background.h"

namespace varnel::testing {

enum class Ranges {
  Honour,     // 206 from the first byte asked for; 416 when it lies at or past the end
  Ignore,     // 200 with the whole file, whatever was asked
  WrongStart, // 206 with the whole file, labelled as starting at byte 0, whatever was asked
};

// How the server answers for one path. The defaults give a well-behaved file server.
struct Behaviour {
  Ranges ranges = Ranges::Honour;
  std::optional<int> status;              // answer this status with a short text body instead
  std::optional<std::string> redirect_to; // answer 302 with this Location instead
  std::optional<std::size_t> stop_after;  // bytes of the body sent before the connection drops
  std::optional<std::size_t> stall_after; // bytes sent before the server falls silent for good
  bool stall_before_answer = false;       // fall silent before sending any answer
  std::size_t chunk_size = 64 * 1024;     // the body goes out in pieces of this size
  std::chrono::milliseconds chunk_delay{0};  // pause before each piece
  bool announce_length = true;            // false: chunked, with no Content-Length
  // Bytes that follow the file, as announced (SIZE_MAX: a body without end). At most
  // kMaxExtraBytesSent of them are sent before the connection drops, so a client that fails to
  // stop fails its test instead of filling the disk.
  std::size_t extra_bytes = 0;
};

inline constexpr std::size_t kMaxExtraBytesSent = 2 * 1024 * 1024;

struct RecordedRequest {
  std::string path;   // without the query
  std::string query;  // "platform=linux", empty when none
  std::string range;  // the Range header, empty when none
};

class TestHttpServer {
 public:
  // Listens on 127.0.0.1:`port`, any free port for 0; port() is -1 when it cannot bind.
  explicit TestHttpServer(int port = 0) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ < 0) return;
    thread_ = serve_in_background(server_);
  }
  ~TestHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Serves `bytes` at `path` ("/models/a.gguf").
  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  // How every path without a behaviour of its own is answered from now on.
  void behave_by_default(Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    default_behaviour_ = std::move(behaviour);
  }
  // How `path` is answered from now on (also for a path with no file: status, redirect).
  void behave(const std::string& path, Behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviours_[path] = std::move(behaviour);
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Blocks until `count` requests have arrived, or fails after `limit`.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    // cpp-httplib cuts a 200 body to the requested range by itself; this server decides
    // about ranges on its own, so that it can also get them wrong. The request object is the
    // server's own, not a const one.
    auto& ranges = const_cast<httplib::Request&>(request).ranges;
    ranges.clear();
    const std::string range = request.get_header_value("Range");
    std::optional<std::string> bytes;
    Behaviour behaviour;
    {
      std::lock_guard lock(mutex_);
      std::string query;
      for (const auto& [key, value] : request.params)
        query += (query.empty() ? "" : "&") + key + "=" + value;
      requests_.push_back({request.path, query, range});
      if (auto found = files_.find(request.path); found != files_.end()) bytes = found->second;
      const auto found = behaviours_.find(request.path);
      behaviour = found != behaviours_.end() ? found->second : default_behaviour_;
    }
    arrived_.notify_all();

    if (behaviour.stall_before_answer) {
      wait_until_stopping();
      response.status = 503;
      return;
    }
    if (behaviour.redirect_to) {
      response.set_redirect(*behaviour.redirect_to);
      return;
    }
    if (behaviour.status) {
      response.status = *behaviour.status;
      if (*behaviour.status != 204) response.set_content("status body", "text/plain");
      return;
    }
    if (!bytes) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }

    const std::size_t size = bytes->size();
    std::size_t start = 0;
    const std::optional<std::size_t> asked = range_start(range);
    if (asked && behaviour.ranges == Ranges::Honour) {
      if (*asked >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      start = *asked;
      response.status = 206;
    } else if (asked && behaviour.ranges == Ranges::WrongStart) {
      response.status = 206;
    } else {
      response.status = 200;
    }
    if (response.status == 206)
      response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                               std::to_string(size - 1) + "/" +
                                               std::to_string(size));
    auto body = std::make_shared<std::string>(bytes->substr(start));
    const std::size_t total = body->size() + std::min(behaviour.extra_bytes,
                                                      SIZE_MAX - body->size());
    const auto send_piece = [this, body, behaviour, total](std::size_t offset,
                                                           httplib::DataSink& sink) {
      const std::size_t stop =
          std::min(behaviour.stop_after.value_or(total), body->size() + kMaxExtraBytesSent);
      const std::size_t stall = behaviour.stall_after.value_or(total);
      if (offset >= stop) return false;  // drops the connection short of the length
      if (offset >= stall) {
        wait_until_stopping();
        return false;
      }
      if (behaviour.chunk_delay.count() > 0 && sleep_unless_stopping(behaviour.chunk_delay))
        return false;
      const std::size_t end = std::min({offset + std::min(behaviour.chunk_size, total - offset),
                                        stop, stall});
      std::string piece;
      if (offset < body->size()) piece = body->substr(offset, end - offset);
      piece.resize(end - offset, 'z');  // past the file: the extra bytes
      return sink.write(piece.data(), piece.size());
    };
    if (behaviour.announce_length) {
      response.set_content_provider(
          total, "application/octet-stream",
          [send_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return send_piece(offset, sink);
          });
    } else {
      response.set_chunked_content_provider(
          "application/octet-stream",
          [send_piece, total](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
              sink.done();
              return true;
            }
            return send_piece(offset, sink);
          });
    }
  }

  // The first byte of "bytes=N-" or "bytes=N-M"; nothing for no or another header.
  static std::optional<std::size_t> range_start(const std::string& header) {
    if (header.rfind("bytes=", 0) != 0) return std::nullopt;
    std::size_t value = 0;
    std::size_t i = 6;
    if (i >= header.size() || !std::isdigit(static_cast<unsigned char>(header[i])))
      return std::nullopt;
    for (; i < header.size() && std::isdigit(static_cast<unsigned char>(header[i])); ++i)
      value = value * 10 + static_cast<std::size_t>(header[i] - '0');
    return value;
  }

  void wait_until_stopping() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_; });
  }
  // True when the server began stopping during the pause.
  bool sleep_unless_stopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, pause, [this] { return stopping_; });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable arrived_;
  bool stopping_ = false;
  std::map<std::string, std::string> files_;
  std::map<std::string, Behaviour> behaviours_;
  Behaviour default_behaviour_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace varnel::testing
