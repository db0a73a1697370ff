#include "platform/instance_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace varnel::platform {

namespace {

namespace fs = std::filesystem;

// Marks the first field, so a stray connection that writes something else is dropped.
constexpr std::string_view kMagic = "varnel-handover-1";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kSenderSeconds = 2;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A folder only this user may enter, or nothing.
std::optional<fs::path> private_runtime_dir(std::string_view identifier) {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && value[0] == '/')
    return fs::path(value);
  const fs::path dir = fs::temp_directory_path() /
                       (std::string(identifier) + "-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat info{};
  // Someone else may have made the folder first, or planted a link: use it only when it is ours.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0)
    return std::nullopt;
  return dir;
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Waits up to `timeout` for `fd` to become readable.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

std::string encode(const HandOver& hand_over) {
  std::string message(kMagic);
  message += '\0';
  message += hand_over.working_dir;
  message += '\0';
  for (const auto& argument : hand_over.arguments) {
    message += argument;
    message += '\0';
  }
  return message;
}

std::optional<HandOver> decode(std::string_view message) {
  std::vector<std::string> fields;
  while (!message.empty()) {
    const auto end = message.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    fields.emplace_back(message.substr(0, end));
    message.remove_prefix(end + 1);
  }
  if (fields.size() < 2 || fields[0] != kMagic) return std::nullopt;
  HandOver hand_over;
  hand_over.working_dir = std::move(fields[1]);
  hand_over.arguments.assign(std::make_move_iterator(fields.begin() + 2),
                             std::make_move_iterator(fields.end()));
  return hand_over;
}

// Sends our hand-over and waits for the acknowledgement. False when the running instance
// cannot be reached or does not answer in time.
bool hand_over_to(const sockaddr_un& address, const HandOver& ours,
                  std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int fd = -1;
  // The lock's holder binds its socket right after taking the lock: while it is that far, the
  // socket may be missing or not yet listening, so connecting is retried for a while.
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    close_fd(fd);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool acknowledged = false;
  if (write_all(fd, encode(ours)) && ::shutdown(fd, SHUT_WR) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    char answer = 0;
    acknowledged = wait_readable(fd, std::max(left, std::chrono::milliseconds(1000))) &&
                   ::recv(fd, &answer, 1, 0) == 1 && answer == '1';
  }
  close_fd(fd);
  return acknowledged;
}

}  // namespace

InstanceGuard InstanceGuard::claim(std::string_view identifier, const HandOver& ours,
                                   const fs::path& runtime_dir,
                                   std::chrono::milliseconds patience) {
  InstanceGuard guard;
  const auto dir = runtime_dir.empty() ? private_runtime_dir(identifier)
                                       : std::optional<fs::path>(runtime_dir);
  if (!dir) return guard;
  const fs::path lock_path = *dir / (std::string(identifier) + ".lock");
  const fs::path socket_path = *dir / (std::string(identifier) + ".sock");
  const auto address = socket_address(socket_path);
  if (!address) return guard;

  guard.lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (guard.lock_fd_ < 0) return guard;
  if (::flock(guard.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close_fd(guard.lock_fd_);
    if (hand_over_to(*address, ours, patience)) guard.role_ = Role::HandedOver;
    return guard;
  }

  // We hold the lock, so any socket file there is left over from an instance that ended.
  ::unlink(socket_path.c_str());
  guard.listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (guard.listen_fd_ < 0) return guard;
  const mode_t old_mask = ::umask(077);
  const bool bound =
      ::bind(guard.listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(guard.listen_fd_, 16) != 0) {
    close_fd(guard.listen_fd_);
    return guard;
  }
  guard.socket_path_ = socket_path;
  return guard;
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : role_(other.role_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::exchange(other.socket_path_, {})) {}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    release();
    role_ = other.role_;
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
    socket_path_ = std::exchange(other.socket_path_, {});
  }
  return *this;
}

InstanceGuard::~InstanceGuard() { release(); }

void InstanceGuard::release() {
  if (listen_fd_ >= 0 && !socket_path_.empty()) ::unlink(socket_path_.c_str());
  socket_path_.clear();
  close_fd(listen_fd_);
  close_fd(lock_fd_);
}

std::optional<HandOver> InstanceGuard::receive() {
  if (listen_fd_ < 0) return std::nullopt;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int& fd;
    ~Closer() { close_fd(fd); }
  } closer{fd};

  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
    return std::nullopt;

  std::string message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSenderSeconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!wait_readable(fd, left)) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
    if (message.size() > kMaxMessage) return std::nullopt;
  }
  auto hand_over = decode(message);
  if (hand_over) write_all(fd, "1");
  return hand_over;
}

}  // namespace varnel::platform
