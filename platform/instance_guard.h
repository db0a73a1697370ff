// The single-instance guard of the desktop program, without a session bus: a lock file and a
// Unix socket in the user's runtime folder.
//
// The running instance holds an exclusive lock on "<identifier>.lock" for its lifetime and
// listens on "<identifier>.sock" beside it. A later launch that cannot take the lock connects,
// sends its working folder and arguments, waits for the running instance's acknowledgement and
// then exits. The system drops the lock with the process, so a socket file left by a crashed
// instance is recognised as stale (the lock is free) and replaced, never trusted.
//
// The runtime folder is $XDG_RUNTIME_DIR when that is an absolute path naming a real folder (not
// a link) owned by us that nobody else may enter; otherwise a folder "<identifier>-<uid>" of our
// own in the system's temporary folder (created with mode 0700 and used under the same rule,
// and removed again by the instance that ends, with its lock file and socket).
// A folder another user controls would let that user hold the lock and receive our documents.
// For the same reason a lock file that is not a regular file of ours is not used, a later
// launch hands over only to a listener of the same user, and only senders of the same user are
// accepted (the peers' credentials are checked both ways).
//
// One thread at a time per guard. The running instance's event loop watches `listening_fd`,
// takes each waiting sender with `accept` and reads it with HandOverConnection as its bytes
// arrive: nothing here ever waits for a sender.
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

// One later launch's hand-over on the running instance's side, read without blocking: the
// caller watches `fd` for input and calls `read_available` whenever it is readable. A sender
// may take as long as it likes, so the caller gives up on it (destroys the connection) after a
// time limit of its own. Closes its socket when destroyed.
class HandOverConnection {
 public:
  enum class State {
    Reading,   // more is to come: wait until `fd` is readable again
    Received,  // complete and acknowledged: `hand_over` holds it
    Failed,    // malformed, larger than a hand-over may be, or cut off: drop the connection
  };

  // The largest hand-over accepted (its arguments and folder together).
  static constexpr std::size_t kMaxBytes = 1 << 20;

  HandOverConnection(HandOverConnection&& other) noexcept;
  HandOverConnection& operator=(HandOverConnection&& other) noexcept;
  HandOverConnection(const HandOverConnection&) = delete;
  HandOverConnection& operator=(const HandOverConnection&) = delete;
  ~HandOverConnection();

  int fd() const { return fd_; }
  State state() const { return state_; }

  // Reads whatever has arrived, never waiting. Once the sender has finished a well-formed
  // hand-over it is acknowledged and the state becomes Received; a connection that is no longer
  // Reading stays as it is.
  State read_available();

  // The hand-over, once Received.
  const HandOver& hand_over() const { return hand_over_; }

 private:
  friend class InstanceGuard;
  explicit HandOverConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
  State state_ = State::Reading;
  std::string message_;
  HandOver hand_over_;
};

// The runtime folder by the rules above for `identifier` (the temporary folder of our own is made
// when needed), or nothing when no folder qualifies. Other session-long state shared by every
// running copy of the program may live there.
std::optional<std::filesystem::path> runtime_dir(std::string_view identifier);

class InstanceGuard {
 public:
  enum class Role {
    Running,     // this launch is the running instance (listening when `listening_fd` >= 0)
    HandedOver,  // another instance took our hand-over: this launch should end with code 0
  };

  // Finds out whether an instance named `identifier` runs for this user and acts on it as
  // above. `runtime_dir` replaces the runtime folder (tests; it is used as given); empty means
  // the rules above. Never fails: when the folder or the lock file cannot be used, or the
  // running instance does not answer within `patience` or is not ours, this launch becomes an
  // ordinary running instance (without a listening socket when the lock is not ours to hold).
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

  // The listening socket (non-blocking), -1 when this instance does not listen.
  int listening_fd() const { return listen_fd_; }

  // Takes the next waiting sender of this user without blocking; senders of other users are
  // closed on the way. Nothing when no sender waits or this instance does not listen.
  std::optional<HandOverConnection> accept();

  // Stops listening, removes the socket file and the lock file (while the lock is still held,
  // so a launch that opened the old file sees it gone and takes a new one), then drops the lock
  // and removes the temporary runtime folder when it is empty: a copy that ends leaves nothing
  // in the runtime folder, and a new launch becomes the running instance (also before the
  // program restarts itself). Idempotent.
  void release();

 private:
  InstanceGuard() = default;
  Role role_ = Role::Running;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::filesystem::path lock_path_;  // set while we hold the lock
  std::filesystem::path own_dir_;    // the temporary runtime folder, when that is ours
};

}  // namespace varnel::platform
