// The single-instance guard of the desktop program, without a session bus: a lock file and a
// Unix socket in the user's runtime folder.
//
// The running instance holds an exclusive lock on "<identifier>.lock" for its lifetime and
// listens on "<identifier>.sock" beside it. A later launch that cannot take the lock connects,
// sends its working folder and arguments, waits for the running instance's acknowledgement and
// then exits. The system drops the lock with the process, so a socket file left by a crashed
// instance is recognised as stale (the lock is free) and replaced, never trusted.
//
// The runtime folder is $XDG_RUNTIME_DIR; when that is unset, empty or not absolute, a folder
// "<identifier>-<uid>" of our own in the system's temporary folder (created with mode 0700 and
// used only when it is a real folder owned by us that nobody else may enter). Only processes of
// the same user are accepted as senders (the peer's credentials are checked).
//
// One thread at a time per guard; the listening socket is meant to be watched by the caller's
// event loop (`listening_fd`), and `receive` is called when it is readable.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

// What one launch hands to the running instance.
struct HandOver {
  std::string working_dir;
  std::vector<std::string> arguments;  // the program path first, as in argv
};

class InstanceGuard {
 public:
  enum class Role {
    Running,     // this launch is the running instance (listening when `listening_fd` >= 0)
    HandedOver,  // another instance took our hand-over: this launch should end with code 0
  };

  // Finds out whether an instance named `identifier` runs for this user and acts on it as
  // above. `runtime_dir` replaces the runtime folder (tests); empty means the rules above.
  // Never fails: when the folder cannot be used or the running instance does not answer within
  // `patience`, this launch becomes an ordinary running instance (without a listening socket
  // when another one holds the lock).
  static InstanceGuard claim(std::string_view identifier, const HandOver& ours,
                             const std::filesystem::path& runtime_dir = {},
                             std::chrono::milliseconds patience = std::chrono::seconds(5));

  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;
  // Same as release().
  ~InstanceGuard();

  Role role() const { return role_; }

  // The listening socket, -1 when this instance does not listen.
  int listening_fd() const { return listen_fd_; }

  // Takes one waiting hand-over (accepts one connection, reads it, acknowledges it). Nothing
  // when no sender waits, when the sender belongs to another user, or when it sends something
  // malformed or too slowly (a sender gets two seconds).
  std::optional<HandOver> receive();

  // Stops listening, removes the socket file and drops the lock, so a new launch becomes the
  // running instance (used before the program restarts itself). Idempotent.
  void release();

 private:
  InstanceGuard() = default;
  Role role_ = Role::Running;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace varnel::platform
