// A file descriptor owned by one object and closed when it goes: the one type the platform code
// holds its open files and folders in.
#pragma once

#include <unistd.h>

#include <utility>

namespace varnel::platform {

class Descriptor {
 public:
  Descriptor() = default;
  // Takes `fd` (which may be -1: no descriptor, as after a failed open).
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace varnel::platform
