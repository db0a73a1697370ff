#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/descriptor.h"
#include "platform/files.h"

namespace varnel::platform {
namespace {

// Refusals of ours, beside the system's (positive) error numbers.
constexpr int kNotRegular = -1;
constexpr int kTooLarge = -2;
constexpr int kEmpty = -3;

// Whether what `info` describes may be read: 0, or why not.
int refusal(const struct stat& info, std::uint64_t max_bytes) {
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return kNotRegular;
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return kTooLarge;
  return 0;
}

// How a reader treats a file whose length differs from what it measured.
enum class Length {
  // Documents: exactly the size measured, read once into a buffer of that size. Growing the
  // buffer to look for a later end would copy it (a 511 MiB document would take twice that),
  // and a file that tells size 0 (the files of /proc, some of which block a reader for good) is
  // empty: it is not read at all.
  AsMeasured,
  // Small files: read on past the measured size, within the bound, since the files of /proc
  // tell no size and still have content.
  ToTheEnd,
};

template <class Bytes>
std::expected<Bytes, int> read_within(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      Length length) {
  // Looked at by name first: opening a device can act on it (a tape rewinds, a modem hangs up),
  // so a FIFO, a device or a socket is refused without ever being opened.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::unexpected(errno);
  if (const int refused = refusal(info, max_bytes)) return std::unexpected(refused);
  // The path may name another file by now (a sync client replaces files by rename). Opening
  // without blocking returns at once also for a FIFO renamed in, and the open descriptor is
  // checked again: what is read is the file that passed this second check.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::unexpected(errno);
  if (fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (const int refused = refusal(info, max_bytes)) return std::unexpected(refused);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0 && length == Length::AsMeasured) return std::unexpected(kEmpty);
  // Back to blocking reads: a regular file never blocks for long, and a network file system may
  // answer EAGAIN otherwise.
  if (fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0)
    return std::unexpected(errno);

  Bytes bytes(static_cast<std::size_t>(size), 0);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (length == Length::AsMeasured) break;
      // The file may have grown since it was measured (or, like the files of /proc, tell no
      // size at all): read on, within the limit.
      if (bytes.size() >= max_bytes) {
        char probe;
        const ssize_t more = read(file.get(), &probe, 1);
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return std::unexpected(errno);
        if (more == 0) break;
        return std::unexpected(kTooLarge);
      }
      bytes.resize(std::min<std::uint64_t>(max_bytes, bytes.size() + (std::size_t{1} << 16)));
    }
    const ssize_t n = read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // A file cut short since it was measured: what it still held. Shrinking keeps the buffer.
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
  auto bytes = read_within<std::vector<std::uint8_t>>(path, max_bytes, Length::AsMeasured);
  if (bytes) return std::move(*bytes);
  switch (const int code = bytes.error()) {
    case kNotRegular: return std::unexpected("not a regular file");
    case kEmpty: return std::unexpected(std::string(kEmptyFile));
    case kTooLarge:
      return std::unexpected("the file is larger than " + std::to_string(max_bytes >> 20) +
                             " MiB");
    default: return std::unexpected(std::string(std::strerror(code)));
  }
}

std::expected<std::string, FileReadError> read_bounded_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes) {
  auto text = read_within<std::string>(path, max_bytes, Length::ToTheEnd);
  if (text) return std::move(*text);
  switch (const int code = text.error()) {
    case kNotRegular: return std::unexpected(FileReadError{0, "not a regular file"});
    case kTooLarge:
      return std::unexpected(FileReadError{0, "the file is larger than " + size_text(max_bytes)});
    default: return std::unexpected(FileReadError{code, system_error_text(code)});
  }
}

}  // namespace varnel::platform
