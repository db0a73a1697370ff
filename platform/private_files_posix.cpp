#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
  // The system would cut the name at a NUL and make another folder than the one named.
  if (has_nul(folder)) return system_text(EINVAL);
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return {};
  const int code = errno;
  if (code == EEXIST) return is_folder(folder) ? std::expected<void, std::string>{} : system_text(EEXIST);
  if (code != ENOENT) return system_text(code);
  const std::filesystem::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) return system_text(ENOENT);
  if (auto made = create_private_folders(parent); !made) return made;
  if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return {};
  // Another thread may have made it in the meantime.
  if (errno == EEXIST && is_folder(folder)) return {};
  return system_text(errno);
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
  if (S_ISREG(info.st_mode)) {
    if (info.st_uid != ::geteuid() || (info.st_mode & 07777) == (info.st_mode & kOwnerBits))
      return {};
    // Refuses a link that has taken the file's place since the look above.
    if (::fchmodat(AT_FDCWD, path.c_str(), info.st_mode & kOwnerBits, AT_SYMLINK_NOFOLLOW) != 0)
      return system_text(errno);
    return {};
  }
  if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) return {};
  // O_DIRECTORY refuses anything but a folder before opening it: a FIFO never blocks here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR || errno == ENOENT ? std::expected<void, std::string>{}
                                                         : system_text(errno);
  std::expected<void, std::string> result;
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
      (info.st_mode & 07777) != (info.st_mode & kOwnerBits) &&
      ::fchmod(fd, info.st_mode & kOwnerBits) != 0)
    result = system_text(errno);
  ::close(fd);
  return result;
}

}  // namespace varnel::platform
