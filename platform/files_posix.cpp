#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

// Whether `name` is one that temporary_name gives for a target called `target_name`.
bool is_temporary_name(const std::string& name, const std::string& target_name) {
  const std::string prefix = "." + target_name + ".";
  if (name.size() != prefix.size() + 12 + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp"))
    return false;
  for (std::size_t i = prefix.size(); i < prefix.size() + 12; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A temporary file without a name in `folder`, which only a commit links into it: a writer
// killed before that leaves nothing behind. Needs O_TMPFILE (Linux, most local file systems)
// and /proc to give the file a name later; -1 where either is missing.
int open_unnamed(const std::filesystem::path& folder, mode_t mode) {
#ifdef O_TMPFILE
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
  (void)folder;
  (void)mode;
  return -1;
#endif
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
  const bool owner_only = readers == Readers::OwnerOnly;
  const auto prepared = [&](int fd) {
    if (owner_only) (void)::fchmod(fd, 0600);  // exactly, whatever the umask
    else if (existing->regular_file) (void)::fchmod(fd, existing->mode);
    // Held until the file is renamed or removed: remove_abandoned_temporaries leaves a locked
    // temporary file to the write that holds it.
    (void)::flock(fd, LOCK_EX);
    return fd;
  };
  if (const int fd = open_unnamed(path.parent_path(), owner_only ? 0600 : 0666); fd >= 0)
    return ReplacingFile(path, {}, prepared(fd));
  // Where the system cannot make an unnamed file, a named one: remove_abandoned_temporaries
  // clears what a killed writer left of it. Until it is locked the file looks abandoned, and a
  // clean-up in that instant removes it: once locked, a name that is no longer this file means
  // starting again under a new name.
  for (int attempt = 0;; ++attempt) {
    auto temporary = temporary_name(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          owner_only ? 0600 : 0666);
    if (fd < 0) {
      if (errno != EEXIST || attempt == 8) return write_error(path, errno);
      continue;
    }
    prepared(fd);
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      return ReplacingFile(path, std::move(temporary), fd);
    ::close(fd);
    if (attempt == 8) return write_error(path, ENOENT);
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
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  ::close(fd_);
  fd_ = -1;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::expected<void, std::string> ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0) return write_error(target_, EBADF);
  if (const int code = write_all(fd_, bytes); code != 0) return write_error(target_, code);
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
  // An unnamed file gets its name only now, for the rename: the two calls are all the time a
  // kill can leave it behind.
  if (temporary_.empty()) {
    const std::string own = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0;; ++attempt) {
      auto temporary = temporary_name(target_);
      if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = std::move(temporary);
        break;
      }
      if (errno != EEXIST || attempt == 8) {
        const int code = errno;
        discard();
        return write_error(target_, code);
      }
    }
  }
  // Asked again: the contents may have taken long to write, and the rename would replace
  // whatever has taken the target's place meanwhile.
  if (auto existing = replaceable(target_); !existing) {
    discard();
    return std::unexpected(std::move(existing).error());
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int code = errno;
    discard();
    return write_error(target_, code);
  }
  // Closed after the rename so that the lock lasts as long as the temporary name. The data is
  // on disk already; a failing close can lose nothing.
  ::close(std::exchange(fd_, -1));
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

void remove_abandoned_temporaries(const std::filesystem::path& path, AtLink at_link) {
  if (path.native().find('\0') != std::string::npos) return;
  std::filesystem::path target = path;
  if (at_link == AtLink::WriteTarget) {
    auto followed = follow_links(path);
    if (!followed) return;
    target = std::move(*followed);
  }
  const std::string target_name = target.filename().string();
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::filesystem::path found = entry->path();
    if (!is_temporary_name(found.filename().string(), target_name)) continue;
    const int fd = ::open(found.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    // A lock that is free means the writer is gone; the name must still be the file locked.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(found.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
      ::unlink(found.c_str());
    ::close(fd);
  }
}

std::uint64_t PartFile::existing_length(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

namespace {

using PartOpen = std::expected<PartFile, PartFile::OpenError>;

std::unexpected<PartFile::OpenError> part_refusal(PartFile::Refusal refusal, std::string text) {
  return std::unexpected(PartFile::OpenError{refusal, std::move(text)});
}
std::unexpected<PartFile::OpenError> part_system_error(int code) {
  return part_refusal(PartFile::Refusal::System, system_error_text(code));
}

bool is_special_file(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode); }

}  // namespace

PartOpen PartFile::open(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return part_system_error(EINVAL);
  const auto not_regular = [&] {
    return part_refusal(Refusal::NotRegular, path.string() + " is not a regular file");
  };
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0) {
    if (is_special_file(named.st_mode)) return not_regular();
    // A link at the path is replaced, never written through.
    if (S_ISLNK(named.st_mode) && ::unlink(path.c_str()) != 0 && errno != ENOENT)
      return part_system_error(errno);
  }
  // Readable too, so that a resumed download can check what the file already holds. O_NONBLOCK:
  // a FIFO or a device put at the path after the look above must not stall the open.
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        0666);
  if (fd < 0) {
    const int code = errno;
    if (::lstat(path.c_str(), &named) == 0 && is_special_file(named.st_mode)) return not_regular();
    return part_system_error(code);
  }
  PartFile file(path, fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return part_system_error(errno);
  if (!S_ISREG(opened.st_mode)) return not_regular();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return part_refusal(Refusal::InUse, path.string() + " is in use");
    return part_system_error(errno);
  }
  // The holder of the lock may have moved the file into place or removed it between this open
  // and the lock: then this is no longer the part file, and another transfer has just used it.
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino)
    return part_refusal(Refusal::InUse, path.string() + " is in use");
  return file;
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

std::expected<std::uint64_t, std::string> PartFile::length() const {
  if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(system_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<std::uint64_t, std::string> PartFile::read_back(
    const std::function<bool(std::string_view)>& take) {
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
    if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return offset;
    offset += static_cast<std::uint64_t>(got);
  }
}

std::expected<void, std::string> PartFile::start_over() {
  if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
  if (::ftruncate(fd_, 0) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<void, std::string> PartFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
  if (const int code = write_all(fd_, bytes); code != 0)
    return std::unexpected(system_error_text(code));
  return {};
}

std::expected<void, std::string> PartFile::finish_as(const std::filesystem::path& destination) {
  if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
  // Without the flush a crash right after the rename could leave a file of the right name
  // whose content never reached the disk. Closed only after the rename: until the file has left
  // the part file's name, its lock keeps every other transfer from opening it there.
  const int fd = std::exchange(fd_, -1);
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(system_error_text(code));
  }
  if (::rename(path_.c_str(), destination.c_str()) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(system_error_text(code));
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<void, std::string> PartFile::remove() {
  if (fd_ < 0) return std::unexpected(system_error_text(EBADF));
  const bool removed = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  const int code = errno;
  close();
  if (!removed) return std::unexpected(system_error_text(code));
  return {};
}

}  // namespace varnel::platform
