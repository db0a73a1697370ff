#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varnel::platform {
namespace {

std::unexpected<std::string> system_reason(int code) {
  return std::unexpected(std::string(std::strerror(code)));
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking, so that opening a FIFO returns at once; its type is then checked on the open
  // descriptor, so a file swapped after a check by name cannot slip through.
  const Descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return system_reason(errno);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return system_reason(errno);
  if (S_ISDIR(info.st_mode)) return system_reason(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected("not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes)
    return std::unexpected("the file is larger than " + std::to_string(max_bytes >> 20) + " MiB");
  // Back to blocking reads: a regular file never blocks for long, and a network file system may
  // answer EAGAIN otherwise.
  if (fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return system_reason(errno);

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // The file may have grown since it was measured: read on, within the limit.
      if (bytes.size() >= max_bytes) {
        std::uint8_t probe;
        const ssize_t more = read(file.fd, &probe, 1);
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return system_reason(errno);
        if (more == 0) break;
        return std::unexpected("the file is larger than " + std::to_string(max_bytes >> 20) +
                               " MiB");
      }
      bytes.resize(std::min<std::uint64_t>(max_bytes, bytes.size() + (std::size_t{1} << 16)));
    }
    const ssize_t n = read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_reason(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace varnel::platform
