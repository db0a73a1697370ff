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
// Tries at the lock before running without one: each fails only when an ending instance removed
// the lock file or its folder in the instant between our look and our lock.
constexpr int kClaimAttempts = 8;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A real folder (not a link) of this user's that nobody else may enter.
bool is_private_folder(const fs::path& dir) {
  struct stat info{};
  return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// A folder only this user may enter, or nothing.
std::optional<fs::path> private_runtime_dir(std::string_view identifier) {
  // The session's runtime folder is normally exactly that, but the variable is only a claim:
  // whoever controls the folder it names could hold our lock and take our hand-overs.
  if (const char* value = std::getenv("XDG_RUNTIME_DIR");
      value && value[0] == '/' && is_private_folder(value))
    return fs::path(value);
  const fs::path dir = fs::temp_directory_path() /
                       (std::string(identifier) + "-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  // Someone else may have made the folder first, or planted a link: use it only when it is ours.
  if (!is_private_folder(dir)) return std::nullopt;
  return dir;
}

// Whether `path` names, without following a link, the file open as `fd`.
bool names_file(const fs::path& path, int fd) {
  struct stat named{}, opened{};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Whether `dir` is the session's runtime folder, which belongs to the session, not to us.
bool is_session_runtime_dir(const fs::path& dir) {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  return value && fs::path(value) == dir;
}

// Whether the other end of a connected Unix socket runs as this user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         size == sizeof peer && peer.uid == ::getuid();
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
  // Our documents go only to our own instance, never to whoever managed to listen there.
  if (!peer_is_this_user(fd)) {
    close_fd(fd);
    return false;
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

std::optional<fs::path> runtime_dir(std::string_view identifier) {
  return private_runtime_dir(identifier);
}

InstanceGuard InstanceGuard::claim(std::string_view identifier, const HandOver& ours,
                                   const fs::path& runtime_dir,
                                   std::chrono::milliseconds patience) {
  InstanceGuard guard;
  // An instance that ends removes its lock file, and the folder when it is the temporary one:
  // a launch that opened the file or looked at the folder just before starts again.
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    const auto dir = runtime_dir.empty() ? private_runtime_dir(identifier)
                                         : std::optional<fs::path>(runtime_dir);
    if (!dir) return guard;
    const fs::path lock_path = *dir / (std::string(identifier) + ".lock");
    const fs::path socket_path = *dir / (std::string(identifier) + ".sock");
    const auto address = socket_address(socket_path);
    if (!address) return guard;

    guard.lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (guard.lock_fd_ < 0) {
      if (errno == ENOENT) continue;
      return guard;
    }
    // A lock file someone else made is theirs to hold: its holder is no instance of ours to hand
    // over to, and holding it ourselves would not keep that someone from the socket beside it.
    struct stat lock_info{};
    if (::fstat(guard.lock_fd_, &lock_info) != 0 || !S_ISREG(lock_info.st_mode) ||
        lock_info.st_uid != ::getuid()) {
      close_fd(guard.lock_fd_);
      return guard;
    }
    if (::flock(guard.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      close_fd(guard.lock_fd_);
      if (hand_over_to(*address, ours, patience)) guard.role_ = Role::HandedOver;
      return guard;
    }
    if (!names_file(lock_path, guard.lock_fd_)) {
      close_fd(guard.lock_fd_);  // removed by the instance that held it, as it ended
      continue;
    }

    // We hold the lock, so any socket file there is left over from an instance that ended.
    guard.lock_path_ = lock_path;
    if (runtime_dir.empty() && !is_session_runtime_dir(*dir)) guard.own_dir_ = *dir;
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
  return guard;
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : role_(other.role_),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::exchange(other.socket_path_, {})),
      lock_path_(std::exchange(other.lock_path_, {})),
      own_dir_(std::exchange(other.own_dir_, {})) {}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    release();
    role_ = other.role_;
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
    socket_path_ = std::exchange(other.socket_path_, {});
    lock_path_ = std::exchange(other.lock_path_, {});
    own_dir_ = std::exchange(other.own_dir_, {});
  }
  return *this;
}

InstanceGuard::~InstanceGuard() { release(); }

void InstanceGuard::release() {
  if (listen_fd_ >= 0 && !socket_path_.empty()) ::unlink(socket_path_.c_str());
  socket_path_.clear();
  close_fd(listen_fd_);
  // Removed while still locked, and only when it is the file we locked: a launch that opened it
  // meanwhile finds it gone once it holds the lock, and starts again with a new one.
  if (lock_fd_ >= 0 && !lock_path_.empty() && names_file(lock_path_, lock_fd_))
    ::unlink(lock_path_.c_str());
  lock_path_.clear();
  close_fd(lock_fd_);
  // The temporary folder we use when the session has no runtime folder goes too, when nothing
  // else is in it (another launch may already be using it again).
  if (!own_dir_.empty()) ::rmdir(own_dir_.c_str());
  own_dir_.clear();
}

std::optional<HandOverConnection> InstanceGuard::accept() {
  if (listen_fd_ < 0) return std::nullopt;
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::nullopt;  // nobody waits (or the system refuses more)
    }
    if (peer_is_this_user(fd)) return HandOverConnection(fd);
    close_fd(fd);
  }
}

HandOverConnection::HandOverConnection(HandOverConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(other.state_),
      message_(std::move(other.message_)),
      hand_over_(std::move(other.hand_over_)) {}

HandOverConnection& HandOverConnection::operator=(HandOverConnection&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = other.state_;
    message_ = std::move(other.message_);
    hand_over_ = std::move(other.hand_over_);
  }
  return *this;
}

HandOverConnection::~HandOverConnection() { close_fd(fd_); }

HandOverConnection::State HandOverConnection::read_available() {
  if (state_ != State::Reading) return state_;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return state_;
    if (got < 0) return state_ = State::Failed;
    if (got == 0) break;  // the sender has said everything
    message_.append(buffer, static_cast<std::size_t>(got));
    if (message_.size() > kMaxBytes) {
      message_.clear();
      return state_ = State::Failed;
    }
  }
  auto hand_over = decode(message_);
  message_.clear();
  if (!hand_over) return state_ = State::Failed;
  hand_over_ = std::move(*hand_over);
  write_all(fd_, "1");  // one byte always fits a fresh socket's buffer
  return state_ = State::Received;
}

}  // namespace varnel::platform
