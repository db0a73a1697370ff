#include "platform/own_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/random.h"

namespace varnel::platform {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr const char* kLockName = ".lock";
constexpr std::string_view kRemovingPrefix = "removing-";
constexpr std::size_t kRandomBytes = 8;  // 16 hex digits
// A few fresh names before giving up: each try fails only when another copy's clean-up took the
// folder in the instant between its making and its locking, or on a name already taken.
constexpr int kCreateAttempts = 16;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK and O_NOCTTY: a FIFO or a terminal planted at the lock's name must not stall us.
constexpr int kOpenLock = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

std::unexpected<std::string> system_text(int code) {
  return std::unexpected(std::generic_category().message(code));
}

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_hex(std::string_view text) {
  return text.size() == 2 * kRandomBytes &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// What a folder's name says of the copy that made it.
struct FolderName {
  std::string_view pid;
  std::optional<std::string_view> start;  // missing in the names of earlier versions
};

// "<pid>-<start>-<16 hex digits>", as OwnFolder::create names its folders, or
// "<pid>-<16 hex digits>", as earlier versions did; nothing for any other name.
std::optional<FolderName> parse_folder_name(std::string_view name) {
  const std::size_t first = name.find('-');
  if (first == std::string_view::npos || !is_digits(name.substr(0, first))) return std::nullopt;
  const std::string_view rest = name.substr(first + 1);
  if (is_hex(rest)) return FolderName{name.substr(0, first), std::nullopt};
  const std::size_t second = rest.find('-');
  if (second == std::string_view::npos || !is_digits(rest.substr(0, second)) ||
      !is_hex(rest.substr(second + 1)))
    return std::nullopt;
  return FolderName{name.substr(0, first), rest.substr(0, second)};
}

// The start time of process `pid` (clock ticks after boot, field 22 of /proc/<pid>/stat), as
// decimal text; nothing when no such process runs.
std::optional<std::string> process_start_time(std::string_view pid) {
  const std::string path = "/proc/" + std::string(pid) + "/stat";
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return std::nullopt;
  // The files of /proc tell no size: read until the end, within a bound far above a stat line.
  std::string text(4096, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  // The command name in brackets may hold spaces and brackets: the fields start after the last.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (field == 22) {
      const std::string start = text.substr(at, end - at);
      if (!is_digits(start)) return std::nullopt;
      return start;
    }
    at = end;
  }
  return std::nullopt;
}

// A folder of this user's that no one else may write to: the only kind we make folders in or
// remove anything from. Another user who owns it, or may write to it, could put files there
// that we would show, or swap entries under us.
std::optional<std::string> not_private_reason(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::generic_category().message(errno);
  if (info.st_uid != ::geteuid()) return "the folder belongs to another user";
  if ((info.st_mode & 022) != 0) return "the folder is writable by other users";
  return std::nullopt;
}

// True when `name` in the folder `at` is, without following a link, the file open as `fd`.
bool is_same_file(int at, const char* name, int fd) {
  struct stat named {}, opened {};
  return ::fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

int rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE);
}

// Whether the rename failed only because the file system has no RENAME_NOREPLACE.
bool cannot_rename_without_replacing(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

// The names in the folder open as `folder`, without "." and "..": listed first and worked on
// after, since a folder read while it changes may skip names.
std::vector<std::string> entry_names(int folder) {
  std::vector<std::string> names;
  const int listing = ::dup(folder);
  if (listing < 0) return names;
  DIR* stream = ::fdopendir(listing);
  if (!stream) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

// Removes the folder `name` in `parent`, open as `folder` and locked through `lock`, with all it
// holds. It is emptied under the lock; the lock is let go before its own file is removed, since
// FUSE and NFS keep a removed file that is still open as a hidden file (".fuse_hidden...",
// ".nfs...") in its folder, which then cannot be removed. By then the folder is empty: whatever
// takes the lock in that instant finds nothing of anyone's to lose.
void remove_locked_folder(int parent, const char* name, int folder, Descriptor lock) {
  for (const std::string& entry : entry_names(folder))
    if (entry != kLockName) remove_tree_at(folder, entry.c_str());
  lock = Descriptor();
  ::unlinkat(folder, kLockName, 0);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes the folder `name` in `parent` when its copy no longer runs: its process (when its
// name tells its start time) has ended and its lock is free. The lock is taken first (a
// missing lock file is made, so that a copy still making the folder and this clean-up contend
// for the same lock), then the folder is moved to a name no copy makes, so that nothing can take
// it while it is emptied; where the file system cannot do that, it is emptied where it is,
// under the lock.
void remove_when_free(int parent, const std::string& name, RenameNoReplace rename) {
  struct stat info {};
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(info.st_mode)) {  // not a folder of ours: a link or a file goes as it is
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  if (const auto parsed = parse_folder_name(name); parsed && parsed->start &&
                                                   process_start_time(parsed->pid) == parsed->start)
    return;  // its copy runs, whatever became of its lock
  const Descriptor folder(::openat(parent, name.c_str(), kOpenFolder));
  if (!folder) return;
  Descriptor lock(::openat(folder.get(), kLockName, kOpenLock, kPrivateFileMode));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;  // held: a copy runs
  if (!is_same_file(parent, name.c_str(), folder.get())) return;
  if (name.starts_with(kRemovingPrefix)) {
    remove_locked_folder(parent, name.c_str(), folder.get(), std::move(lock));
    return;
  }
  const std::string removing = std::string(kRemovingPrefix) + random_hex(kRandomBytes);
  if (rename(parent, name.c_str(), parent, removing.c_str()) == 0) {
    remove_locked_folder(parent, removing.c_str(), folder.get(), std::move(lock));
  } else if (cannot_rename_without_replacing(errno)) {
    remove_locked_folder(parent, name.c_str(), folder.get(), std::move(lock));
  }
}

}  // namespace

std::expected<OwnFolder, std::string> OwnFolder::create(const std::filesystem::path& parent) {
  if (has_nul(parent)) return system_text(EINVAL);
  Descriptor at(::open(parent.c_str(), kOpenFolder));
  if (!at) return system_text(errno);
  if (auto reason = not_private_reason(at.get())) return std::unexpected(std::move(*reason));
  const auto start = process_start_time(std::to_string(::getpid()));
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string name = std::to_string(::getpid()) + "-";
    if (start) name += *start + "-";
    name += random_hex(kRandomBytes);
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
    return OwnFolder(Folder(parent, std::move(at)), Folder(parent / name, std::move(folder)),
                     std::move(lock));
  }
  return system_text(EEXIST);
}

void OwnFolder::remove() const {
  if (parent_.descriptor() < 0 || folder_.descriptor() < 0) return;
  const std::string name = folder_.path().filename().string();
  // Only the folder this object made: whatever has taken its name since stays.
  if (!is_same_file(parent_.descriptor(), name.c_str(), folder_.descriptor())) return;
  // The lock goes with the folder; this copy's process, still running, keeps other copies'
  // clean-up away from whatever is left.
  remove_locked_folder(parent_.descriptor(), name.c_str(), folder_.descriptor(),
                       std::move(lock_));
}

void remove_abandoned_folders(const std::filesystem::path& parent, RenameNoReplace rename) {
  if (has_nul(parent)) return;
  const Descriptor at(::open(parent.c_str(), kOpenFolder));
  if (!at || not_private_reason(at.get())) return;
  for (const std::string& name : entry_names(at.get())) {
    const bool removing =
        name.starts_with(kRemovingPrefix) && name.size() > kRemovingPrefix.size();
    if (parse_folder_name(name) || removing)
      remove_when_free(at.get(), name, rename ? rename : rename_no_replace);
  }
}

}  // namespace varnel::platform
