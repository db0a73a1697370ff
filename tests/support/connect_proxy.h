// Test support: a small HTTP proxy on 127.0.0.1 that only tunnels (CONNECT), as the proxy of a
// network that allows no direct connection does for https. It records every request it gets
// and the first line sent through each tunnel, so a test can tell that a request went through
// it, or that one did not. Any other method is answered 405 and recorded too. Tunnels lead only
// to 127.0.0.1. A proxy made with credentials answers a CONNECT without them (Basic, in
// Proxy-Authorization) with 407 and a challenge, as a company's proxy does. Tests only.
//
// All methods may be called from any thread while the proxy runs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace varnel::testing {

struct ProxiedRequest {
  std::string request_line;    // "CONNECT 127.0.0.1:43210 HTTP/1.1"
  std::string tunnelled_line;  // "GET /a HTTP/1.1"; empty until it passed, or when not text
};

// Sets the proxy variables a test names and clears every other one libcurl reads, for as long
// as it lives; clears them all at its end. Process-wide: set it up before the code under test
// starts a request.
class ProxyEnvironment {
 public:
  using Variables = std::vector<std::pair<std::string, std::string>>;
  explicit ProxyEnvironment(const Variables& variables = {}) {
    clear();
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() { clear(); }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

 private:
  static void clear() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }
};

// The standard base64 form (with padding) of `bytes`, as Basic credentials are sent.
inline std::string base64(std::string_view bytes) {
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

class ConnectProxy {
 public:
  // Listens on any free port of 127.0.0.1; port() is -1 when it cannot. With `credentials`
  // ("user:password" as they are before any encoding), only a CONNECT carrying them passes.
  explicit ConnectProxy(std::string_view credentials = {})
      : authorization_(credentials.empty() ? std::string() : "Basic " + base64(credentials)) {
    if (::pipe(stop_pipe_) != 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
    if (accepter_.joinable()) accepter_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
    for (const int fd : {listener_, stop_pipe_[0], stop_pipe_[1]})
      if (fd >= 0) ::close(fd);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", the form the proxy variables take.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The same carrying `user_info` ("user:password", percent-encoded as a URL needs it).
  std::string url(std::string_view user_info) const {
    return "http://" + std::string(user_info) + "@127.0.0.1:" + std::to_string(port_);
  }

  std::vector<ProxiedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Blocks until `count` tunnels have carried their first line, or fails after `limit`.
  bool wait_for_tunnelled(std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::count_if(requests_.begin(), requests_.end(), [](const ProxiedRequest& r) {
               return !r.tunnelled_line.empty();
             }) >= static_cast<long>(count);
    });
  }

 private:
  // Waits until `fd` can be read or the proxy stops; false when it stops.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0 && fds[0].revents == 0;
    }
  }

  void accept_loop() {
    while (wait_readable(listener_)) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] {
        serve(client);
        ::close(client);
      });
    }
  }

  // The value of the header `name` (lower case; names match in any case) in `head`, without
  // the spaces around it; empty when absent.
  static std::string header_value(std::string_view head, std::string_view name) {
    for (std::size_t start = head.find("\r\n"); start != std::string_view::npos;) {
      start += 2;
      const std::size_t line_end = head.find("\r\n", start);
      std::string_view line = head.substr(start, line_end - start);
      start = line_end;
      if (line.size() <= name.size() || line[name.size()] != ':') continue;
      const bool same = std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      });
      if (!same) continue;
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      return std::string(line);
    }
    return {};
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void serve(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (head.size() > 65536 || !wait_readable(client)) return;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t end = head.find("\r\n\r\n") + 4;
    std::string early = head.substr(end);  // bytes that followed the head at once
    const std::string request_line = head.substr(0, head.find("\r\n"));
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = requests_.size();
      requests_.push_back({request_line, {}});
    }
    changed_.notify_all();

    constexpr std::string_view kConnect = "CONNECT 127.0.0.1:";
    if (!request_line.starts_with(kConnect)) {
      send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n"
                       "Connection: close\r\n\r\n");
      return;
    }
    if (!authorization_.empty() &&
        header_value(head.substr(0, end), "proxy-authorization") != authorization_) {
      send_all(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                       "Proxy-Authenticate: Basic realm=\"varnel test\"\r\n"
                       "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const int port = std::atoi(request_line.c_str() + kConnect.size());
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (upstream < 0 ||
        ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      if (upstream >= 0) ::close(upstream);
      return;
    }
    if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n"))
      relay(client, upstream, index, std::move(early));
    ::close(upstream);
  }

  // Copies bytes both ways until either side closes; notes the first line the client sends.
  void relay(int client, int upstream, std::size_t index, std::string first) {
    bool noted = false;
    const auto note = [&] {
      const std::size_t line_end = first.find("\r\n");
      if (noted || (line_end == std::string::npos && first.size() < 4096)) return;
      noted = true;
      std::string line = first.substr(0, std::min(line_end, first.size()));
      const bool text = std::all_of(line.begin(), line.end(), [](unsigned char c) {
        return std::isprint(c) != 0;
      });
      if (!text) return;
      {
        std::lock_guard lock(mutex_);
        requests_[index].tunnelled_line = std::move(line);
      }
      changed_.notify_all();
    };
    if (!first.empty() && !send_all(upstream, first)) return;
    note();
    char buffer[65536];
    for (;;) {
      pollfd fds[3] = {{stop_pipe_[0], POLLIN, 0}, {client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      for (const auto& [from, to] : {std::pair{1, upstream}, std::pair{2, client}}) {
        if (fds[from].revents == 0) continue;
        const ssize_t got = ::recv(fds[from].fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        if (!send_all(to, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
        if (from == 1 && !noted) {
          first.append(buffer, static_cast<std::size_t>(got));
          note();
        }
      }
    }
  }

  std::string authorization_;  // the Proxy-Authorization a CONNECT must carry; empty: none
  int port_ = -1;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread accepter_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> connections_;
  std::vector<ProxiedRequest> requests_;
};

}  // namespace varnel::testing
