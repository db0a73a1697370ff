#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/descriptor.h"

namespace varnel::platform {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kOwnerBits = 0700;

std::unexpected<std::string> system_text(int code) {
  return std::unexpected(std::generic_category().message(code));
}

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int open_for_writing(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                kPrivateFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

namespace {

std::expected<void, int> make_private_folders(const std::filesystem::path& folder) {
  // The system would cut the name at a NUL and make another folder than the one named.
  if (has_nul(folder)) return std::unexpected(EINVAL);
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return {};
  const int code = errno;
  if (code == EEXIST) {
    if (is_folder(folder)) return {};
    return std::unexpected(EEXIST);
  }
  if (code != ENOENT) return std::unexpected(code);
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return std::unexpected(ENOENT);
  if (auto made = make_private_folders(parent); !made) return made;
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return {};
  const int again = errno;
  // Another thread may have made it in the meantime.
  if (again == EEXIST && is_folder(folder)) return {};
  return std::unexpected(again);
}

}  // namespace

std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
  if (auto made = make_private_folders(folder); !made) return system_text(made.error());
  return {};
}

std::expected<void, int> create_private_folders_or_errno(const std::filesystem::path& folder) {
  auto made = make_private_folders(folder);
  // Something other than a folder where the folder goes, as std::filesystem words it.
  if (!made && made.error() == EEXIST) return std::unexpected(ENOTDIR);
  return made;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  if (has_nul(path)) return system_text(EINVAL);
  int fd = open_for_writing(path);
  if (fd < 0 && errno == ELOOP) {
    // A link at the name: the file takes its place, and whatever it pointed at stays untouched.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_text(errno);
    fd = open_for_writing(path);
  }
  if (fd < 0) return system_text(errno);
  // O_CREAT's mode applies only to a new file; one that was there keeps its bits otherwise.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) != kPrivateFileMode &&
      ::fchmod(fd, kPrivateFileMode) != 0) {
    const int code = errno;
    ::close(fd);
    return system_text(code);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return system_text(code);
    }
    done += static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0 && errno != EINTR) return system_text(errno);
  return {};
}

std::expected<void, std::string> restrict_to_owner(const std::filesystem::path& path) {
  if (has_nul(path)) return system_text(EINVAL);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return {};
  // Worked on through a descriptor: what is changed is what was looked at, whatever takes the
  // name meanwhile (glibc's fchmodat with AT_SYMLINK_NOFOLLOW needs /proc, which a sandbox may
  // not have). A link is followed only to a folder; a file's name is opened without following
  // one. O_NONBLOCK and O_NOCTTY: a FIFO or a terminal put at the name after the look above
  // must not stall us.
  const int follow = S_ISLNK(info.st_mode) ? O_DIRECTORY : O_NOFOLLOW;
  const int flags = follow | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDONLY | flags);
  // A file of ours that its owner may not read (0200) can still be changed, through a writer.
  if (fd < 0 && errno == EACCES && S_ISREG(info.st_mode)) fd = ::open(path.c_str(), O_WRONLY | flags);
  if (fd < 0) {
    const int code = errno;
    // Gone, or something else has taken the name (a link at a file's name, a link to a file).
    if (code == ENOENT || code == ELOOP || code == ENOTDIR || code == ENXIO) return {};
    return system_text(code);
  }
  const Descriptor opened(fd);
  if (::fstat(fd, &info) != 0) return system_text(errno);
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return {};
  if (info.st_uid != ::geteuid() || (info.st_mode & 07777) == (info.st_mode & kOwnerBits)) return {};
  if (::fchmod(fd, info.st_mode & kOwnerBits) != 0) return system_text(errno);
  return {};
}

}  // namespace varnel::platform
