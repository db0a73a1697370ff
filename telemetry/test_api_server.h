// Test support: a stand-in for the maker's web API on 127.0.0.1 that records every request and
// answers as the test says (a status, a stall, or a connection closed without an answer).
// Tests only.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/serve_in_background.h"

namespace varnel::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

class ApiServer {
 public:
  enum class Mode { Answer, Stall, Close };

  ApiServer() {
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      requests_.push_back({request.method, request.path, request.get_header_value("Content-Type"),
                           request.body});
      changed_.notify_all();
      if (mode_ == Mode::Stall) changed_.wait(lock, [&] { return released_; });
      response.status = status_;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = serve_in_background(server_);
  }
  ~ApiServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void answer(int status) {
    std::lock_guard lock(mutex_);
    mode_ = Mode::Answer;
    status_ = status;
  }
  // Requests are recorded but not answered until `release` (or the server's end).
  void stall() {
    std::lock_guard lock(mutex_);
    mode_ = Mode::Stall;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits (generously) until `count` requests arrived; false on time-out.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  Mode mode_ = Mode::Answer;
  int status_ = 200;
  bool released_ = false;
};

// Accepts connections on 127.0.0.1 and closes each one without a byte of answer, counting them.
class ClosingServer {
 public:
  ClosingServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        if (read(client, buffer, sizeof buffer) < 0) {
        }  // what the client sent, if anything, is not looked at
        {
          std::lock_guard lock(mutex_);
          ++closed_;
        }
        close(client);
      }
    });
  }
  ~ClosingServer() {
    shutdown(fd_, SHUT_RDWR);  // wakes accept, or makes it fail at once when it comes later
    thread_.join();
    close(fd_);  // only now: a number closed earlier could be reused by a socket it then accepts on
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  int closed_ = 0;
};

// An address where nothing listens: port 1 of the loopback interface refuses every connection.
inline std::string unreachable_base_url() { return "http://127.0.0.1:1"; }

}  // namespace varnel::testing
