#include "platform/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/random.h"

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

constexpr const char* kLockName = ".lock";
constexpr std::string_view kRemovingPrefix = "removing-";
constexpr std::size_t kRandomBytes = 8;  // 16 hex digits
// A few fresh names before giving up: each try fails only when another copy's clean-up took the
// folder in the instant between its making and its locking, or on a name already taken.
constexpr int kCreateAttempts = 16;
// Our folders are two levels deep; anything deeper than this is not ours and is left.
constexpr int kMaxRemovalDepth = 16;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK and O_NOCTTY: a FIFO or a terminal planted at the lock's name must not stall us.
constexpr int kOpenLock = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string random_hex() {
  std::array<unsigned char, kRandomBytes> bytes{};
  random_bytes(bytes);
  std::string text;
  for (const unsigned char byte : bytes) {
    std::array<char, 3> digits{};
    std::snprintf(digits.data(), digits.size(), "%02x", byte);
    text += digits.data();
  }
  return text;
}

// "<decimal digits>-<16 lowercase hex digits>", as OwnFolder::create names its folders.
bool is_own_folder_name(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) return false;
  if (name.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::string_view random = name.substr(dash + 1);
  return random.size() == 2 * kRandomBytes &&
         random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool is_one_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// True when `name` in the folder `at` is, without following a link, the file open as `fd`.
bool is_same_file(int at, const char* name, int fd) {
  struct stat named {}, opened {};
  return ::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// Removes `name` in the folder `at` with all it holds, following no link. Returns 0 or the
// first errno met; goes on past failures so that as much as possible is gone.
int remove_tree_at(int at, const char* name, int depth) {
  struct stat info {};
  if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(info.st_mode))
    return ::unlinkat(at, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  if (depth > kMaxRemovalDepth) return ELOOP;
  const int fd = ::openat(at, name, kOpenFolder);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  DIR* folder = ::fdopendir(fd);
  if (!folder) {
    const int code = errno;
    ::close(fd);
    return code;
  }
  // Listed first, removed after: a folder read while it changes may skip names.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  int first = 0;
  for (const std::string& inner : names) {
    const int code = remove_tree_at(::dirfd(folder), inner.c_str(), depth + 1);
    if (first == 0) first = code;
  }
  ::closedir(folder);
  if (::unlinkat(at, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
  return first;
}

// Removes the folder `name` in `parent` when no running copy holds its lock. The lock is taken
// first (a missing lock file is made, so that a copy still making the folder and this clean-up
// contend for the same lock), then the folder is moved to a name no copy makes, so that nothing
// can take it while it is emptied.
void remove_when_free(int parent, const std::string& name) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {  // not a folder of ours: a link or a file goes as it is
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  const Descriptor folder(::openat(parent, name.c_str(), kOpenFolder));
  if (!folder) return;
  const Descriptor lock(::openat(folder.get(), kLockName, kOpenLock, kPrivateFileMode));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;  // held: a copy runs
  if (!is_same_file(parent, name.c_str(), folder.get())) return;
  std::string removing = name;
  if (!name.starts_with(kRemovingPrefix)) {
    removing = std::string(kRemovingPrefix) + random_hex();
    if (::renameat2(parent, name.c_str(), parent, removing.c_str(), RENAME_NOREPLACE) != 0) return;
  }
  remove_tree_at(parent, removing.c_str(), 0);
}

}  // namespace

OwnFolder::OwnFolder(std::filesystem::path path, int folder, int lock)
    : path_(std::move(path)), folder_(folder), lock_(lock) {}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : path_(std::move(other.path_)),
      folder_(std::exchange(other.folder_, -1)),
      lock_(std::exchange(other.lock_, -1)) {}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
  std::swap(path_, other.path_);
  std::swap(folder_, other.folder_);
  std::swap(lock_, other.lock_);
  return *this;
}

OwnFolder::~OwnFolder() {
  if (lock_ >= 0) ::close(lock_);  // releases the lock
  if (folder_ >= 0) ::close(folder_);
}

std::expected<OwnFolder, std::string> OwnFolder::create(const std::filesystem::path& parent) {
  if (has_nul(parent)) return system_text(EINVAL);
  const Descriptor at(::open(parent.c_str(), kOpenFolder));
  if (!at) return system_text(errno);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::string name = std::to_string(::getpid()) + "-" + random_hex();
    if (::mkdirat(at.get(), name.c_str(), kPrivateFolderMode) != 0) {
      if (errno == EEXIST) continue;
      return system_text(errno);
    }
    // From here on another copy's clean-up may take the folder until it is locked: any sign of
    // that (the folder or its lock gone, the lock taken) means starting again under a new name.
    Descriptor folder(::openat(at.get(), name.c_str(), kOpenFolder));
    if (!folder) {
      if (errno == ENOENT) continue;
      return system_text(errno);
    }
    Descriptor lock(::openat(folder.get(), kLockName, kOpenLock, kPrivateFileMode));
    if (!lock) {
      if (errno == ENOENT) continue;
      return system_text(errno);
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) continue;
      return system_text(errno);
    }
    if (!is_same_file(at.get(), name.c_str(), folder.get()) ||
        !is_same_file(folder.get(), kLockName, lock.get()))
      continue;
    return OwnFolder(parent / name, folder.release(), lock.release());
  }
  return system_text(EEXIST);
}

std::expected<void, std::string> OwnFolder::remove_entry(std::string_view name) const {
  if (!is_one_component(name)) return system_text(EINVAL);
  if (folder_ < 0) return system_text(EBADF);
  const std::string entry(name);
  if (const int code = remove_tree_at(folder_, entry.c_str(), 0); code != 0)
    return system_text(code);
  return {};
}

void remove_abandoned_folders(const std::filesystem::path& parent) {
  if (has_nul(parent)) return;
  const Descriptor at(::open(parent.c_str(), kOpenFolder));
  if (!at) return;
  std::vector<std::string> names;
  {
    const int listing = ::dup(at.get());
    if (listing < 0) return;
    DIR* folder = ::fdopendir(listing);
    if (!folder) {
      ::close(listing);
      return;
    }
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      const bool removing =
          name.starts_with(kRemovingPrefix) && name.size() > kRemovingPrefix.size();
      if (is_own_folder_name(name) || removing) names.emplace_back(name);
    }
    ::closedir(folder);
  }
  for (const std::string& name : names) remove_when_free(at.get(), name);
}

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
