#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/random.h"

namespace varnel::platform {
namespace {

std::unexpected<std::string> write_error(const std::filesystem::path& path, int code) {
  return std::unexpected("could not write " + path.string() + ": " + system_error_text(code));
}

// A name no other writer picks: the target's own name (so a stray file says what it was for)
// with a random suffix, hidden, in the target's folder so that the rename stays on one file
// system and is atomic.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  const std::string suffix = random_hex(6);
  // Appended rather than `"." + name`: GCC 12 at -O3 reports a false -Wrestrict overlap for a
  // literal added in front of a temporary string.
  std::string name = ".";
  name += target.filename().string();
  name += "." + suffix + ".tmp";
  return target.parent_path() / name;
}

// A chain of links longer than this is taken for a loop, as the system itself does.
constexpr int kMaxLinks = 40;

// What stands at a target about to be replaced: nothing or a link (both simply replaced), or a
// regular file whose permission bits the new file keeps.
struct Replaceable {
  bool regular_file = false;
  mode_t mode = 0;
};

// Whether the target may be replaced. A rename replaces any entry that is not a folder, so a
// FIFO or a device node would silently become a file with a success answer; they are refused,
// like a folder. A target that cannot be examined is left for the write to report.
std::expected<Replaceable, std::string> replaceable(const std::filesystem::path& path) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0) return Replaceable{};
  if (S_ISREG(existing.st_mode)) return Replaceable{true, existing.st_mode & 07777};
  if (S_ISLNK(existing.st_mode)) return Replaceable{};
  if (S_ISDIR(existing.st_mode)) return write_error(path, EISDIR);
  return std::unexpected("could not write " + path.string() + ": not a regular file");
}

// The file that the link at `path`, and any link that one names in turn, finally leads to;
// `path` itself when it is no link. Followed one link at a time rather than by realpath, so that
// a dangling link still names where its file belongs. A relative link is read from the folder
// that holds it. Error: the system's error code (ELOOP for a chain that does not end).
std::expected<std::filesystem::path, int> follow_links(std::filesystem::path path) {
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (hops == kMaxLinks) return std::unexpected(ELOOP);
    std::string target(256, '\0');
    for (;;) {
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) return std::unexpected(errno);
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    const std::filesystem::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

}  // namespace

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

std::string system_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::expected<ReplacingFile, std::string> ReplacingFile::open(const std::filesystem::path& path,
                                                              Readers readers) {
  // The system would cut a name at a NUL byte and write somewhere else than named.
  if (path.native().find('\0') != std::string::npos) return write_error(path, EINVAL);
  if (path.filename().empty()) return write_error(path, EISDIR);
  auto existing = replaceable(path);
  if (!existing) return std::unexpected(std::move(existing).error());
  for (int attempt = 0;; ++attempt) {
    auto temporary = temporary_name(path);
    const bool owner_only = readers == Readers::OwnerOnly;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          owner_only ? 0600 : 0666);
    if (fd >= 0) {
      if (owner_only) (void)::fchmod(fd, 0600);  // exactly, whatever the umask
      else if (existing->regular_file) (void)::fchmod(fd, existing->mode);
      return ReplacingFile(path, std::move(temporary), fd);
    }
    if (errno != EEXIST || attempt == 8) return write_error(path, errno);
  }
}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)) {}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temporary_.c_str());
  fd_ = -1;
}

std::expected<void, std::string> ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0) return write_error(target_, EBADF);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return write_error(target_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> ReplacingFile::commit() {
  if (fd_ < 0) return write_error(target_, EBADF);
  // Without the flush a crash right after the rename could leave an empty file in place of
  // both the old and the new content.
  if (::fsync(fd_) != 0) {
    const int code = errno;
    discard();
    return write_error(target_, code);
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int code = errno;
    ::unlink(temporary_.c_str());
    return write_error(target_, code);
  }
  // Asked again: the contents may have taken long to write, and the rename would replace
  // whatever has taken the target's place meanwhile.
  if (auto existing = replaceable(target_); !existing) {
    ::unlink(temporary_.c_str());
    return std::unexpected(std::move(existing).error());
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary_.c_str());
    return write_error(target_, code);
  }
  return {};
}

std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes, AtLink at_link,
                                                      Readers readers) {
  std::filesystem::path target = path;
  if (at_link == AtLink::WriteTarget) {
    if (path.native().find('\0') != std::string::npos) return write_error(path, EINVAL);
    auto followed = follow_links(path);
    if (!followed) return write_error(path, followed.error());
    target = std::move(*followed);
  }
  auto file = ReplacingFile::open(target, readers);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

std::uint64_t PartFile::existing_length(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<PartFile, std::string> PartFile::open(const std::filesystem::path& path,
                                                    Start start) {
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(system_error_text(EINVAL));
  // Readable too, so that a resumed download can check what the file already holds.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  if (start == Start::Fresh) {
    // A link at the path is replaced, never written through.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::unlink(path.c_str()) != 0)
      return std::unexpected(system_error_text(errno));
    flags |= O_CREAT | O_TRUNC;
  } else {
    flags |= O_APPEND;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return PartFile(path, fd);
}

PartFile::PartFile(PartFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PartFile::~PartFile() { close(); }

void PartFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<std::uint64_t, std::string> PartFile::read_back(
    const std::function<void(std::string_view)>& take) {
  if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
  std::vector<char> buffer(1024 * 1024);
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (got == 0) return offset;
    take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
}

std::expected<void, std::string> PartFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> PartFile::finish_as(const std::filesystem::path& destination) {
  if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
  // Without the flush a crash right after the rename could leave a file of the right name
  // whose content never reached the disk.
  const int fd = std::exchange(fd_, -1);
  const bool flushed = ::fsync(fd) == 0;
  const int flush_error = errno;
  if (::close(fd) != 0 && flushed) return std::unexpected(system_error_text(errno));
  if (!flushed) return std::unexpected(system_error_text(flush_error));
  if (::rename(path_.c_str(), destination.c_str()) != 0)
    return std::unexpected(system_error_text(errno));
  return {};
}

}  // namespace varnel::platform
