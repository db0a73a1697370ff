#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace varnel::platform {
namespace {

// Refusals of ours, beside the system's (positive) error numbers.
constexpr int kNotRegular = -1;
constexpr int kTooLarge = -2;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Reads into `Bytes` (a vector of bytes or a string); the error is a system error number or one
// of the refusals above.
template <class Bytes>
std::expected<Bytes, int> read_within(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking, so that opening a FIFO returns at once; its type is then checked on the open
  // descriptor, so a file swapped after a check by name cannot slip through.
  const Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return std::unexpected(errno);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(kNotRegular);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return std::unexpected(kTooLarge);
  // Back to blocking reads: a regular file never blocks for long, and a network file system may
  // answer EAGAIN otherwise.
  if (fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return std::unexpected(errno);

  Bytes bytes(static_cast<std::size_t>(size), 0);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // The file may have grown since it was measured (or, like the files of /proc, tell no
      // size at all): read on, within the limit.
      if (bytes.size() >= max_bytes) {
        char probe;
        const ssize_t more = read(file.fd, &probe, 1);
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return std::unexpected(errno);
        if (more == 0) break;
        return std::unexpected(kTooLarge);
      }
      bytes.resize(std::min<std::uint64_t>(max_bytes, bytes.size() + (std::size_t{1} << 16)));
    }
    const ssize_t n = read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto bytes = read_within<std::vector<std::uint8_t>>(path, max_bytes);
  if (bytes) return std::move(*bytes);
  switch (const int code = bytes.error()) {
    case kNotRegular: return std::unexpected("not a regular file");
    case kTooLarge:
      return std::unexpected("the file is larger than " + std::to_string(max_bytes >> 20) +
                             " MiB");
    default: return std::unexpected(std::string(std::strerror(code)));
  }
}

std::expected<std::string, FileReadError> read_bounded_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes) {
  auto text = read_within<std::string>(path, max_bytes);
  if (text) return std::move(*text);
  switch (const int code = text.error()) {
    case kNotRegular: return std::unexpected(FileReadError{0, "not a regular file"});
    case kTooLarge:
      return std::unexpected(FileReadError{0, "the file is larger than " + size_text(max_bytes)});
    default: return std::unexpected(FileReadError{code, system_error_text(code)});
  }
}

}  // namespace varnel::platform
