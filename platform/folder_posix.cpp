/*
 * Carries out Folder's work on POSIX through directory descriptors, so each step acts inside the
 * folder that was opened and never follows a link. write_file opens with O_NOFOLLOW, and a link
 * there makes the open fail with ELOOP, so the link is removed and the open tried once more. It
 * then requires a regular file, sets 0600, writes, and unlinks the file on any failure.
 * remove_tree lists each folder's entries before removing them, recursing to a depth of 16, and
 * keeps the first error while carrying on.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/private_files.h"

namespace varnel::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// O_DIRECTORY turns a file at the name into ENOTDIR, and O_NOFOLLOW turns a link into ELOOP.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Our folders are a few levels deep; anything deeper than this is not ours and is left.
constexpr int kMaxRemovalDepth = 16;

std::unexpected<std::string> system_text(int code) {
  return std::unexpected(std::generic_category().message(code));
}

// O_NONBLOCK stops the open of a FIFO from waiting for a reader, and O_NOCTTY stops a terminal
// from becoming the controlling one. An open cut short by a signal is retried.
int open_for_writing(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY |
                                O_NONBLOCK, kFileMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// depth is 0 for the named entry. A folder 17 levels below it gets ELOOP and stays, so its parents
// stay too, and ELOOP is what gets reported.
int remove_tree(int at, const char* name, int depth) {
  struct stat info {};
  if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  // Because fstatat does not follow links, a link is unlinked as a link and what it points at is
  // untouched.
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(at, name, 0) == 0 || errno == ENOENT ? 0 : errno;
  if (depth > kMaxRemovalDepth) return ELOOP;
  const int fd = ::openat(at, name, kOpenFolder);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  // When fdopendir succeeds, the DIR owns fd and closedir closes it. Only on failure is fd closed
  // here.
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
    const int code = remove_tree(::dirfd(folder), inner.c_str(), depth + 1);
    if (first == 0) first = code;
  }
  ::closedir(folder);
  // This runs after the contents are gone. ENOENT means someone else already removed the folder.
  if (::unlinkat(at, name, AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
  return first;
}

}  // namespace

bool is_one_component(std::string_view name) {
  // The explicit length 2 makes the set hold both '/' and NUL. A plain literal would end at the
  // NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

int remove_tree_at(int at, const char* name) { return remove_tree(at, name, 0); }

bool is_private_folder(const std::filesystem::path& path) {
  struct stat info {};
  // Group and others may read and enter the folder, but may not write to it.
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

std::expected<Folder, std::string> Folder::create(const std::filesystem::path& path) {
  if (auto made = create_private_folders(path); !made) return std::unexpected(made.error());
  Descriptor fd(::open(path.c_str(), kOpenFolder));
  if (!fd) return system_text(errno);
  return Folder(path, std::move(fd));
}

std::expected<Folder, std::string> Folder::make_folder(std::string_view name) const {
  if (!is_one_component(name)) return system_text(EINVAL);
  const std::string entry(name);
  // EEXIST is accepted because the next openat refuses a file or a link at the name.
  if (::mkdirat(fd_.get(), entry.c_str(), kFolderMode) != 0 && errno != EEXIST)
    return system_text(errno);
  Descriptor fd(::openat(fd_.get(), entry.c_str(), kOpenFolder));
  if (!fd) return system_text(errno);
  return Folder(path_ / entry, std::move(fd));
}

std::expected<void, std::string> Folder::write_file(std::string_view name,
                                                    std::span<const std::uint8_t> bytes) const {
  if (!is_one_component(name)) return system_text(EINVAL);
  const std::string entry(name);
  int fd = open_for_writing(fd_.get(), entry.c_str());
  if (fd < 0 && errno == ELOOP) {
    // A link at the name: the file takes its place, and whatever it pointed at stays untouched.
    if (::unlinkat(fd_.get(), entry.c_str(), 0) != 0 && errno != ENOENT) return system_text(errno);
    fd = open_for_writing(fd_.get(), entry.c_str());
  }
  if (fd < 0) return system_text(errno);
  Descriptor file(fd);
  struct stat info {};
  int code = ::fstat(fd, &info) != 0 ? errno : 0;
  // Something that is not a regular file, such as a FIFO or a device, is left in place and never
  // unlinked.
  if (code == 0 && !S_ISREG(info.st_mode)) return system_text(EINVAL);  // not ours to remove
  // O_CREAT's mode applies only to a new file; one that was there keeps its bits otherwise.
  if (code == 0 && (info.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0)
    code = errno;
  if (code == 0)
    code = write_all(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  // Some file systems (NFS) tell of a full disk only when the file is closed.
  if (code == 0 && ::close(file.release()) != 0 && errno != EINTR) code = errno;
  if (code != 0) {
    ::unlinkat(fd_.get(), entry.c_str(), 0);
    return system_text(code);
  }
  return {};
}

std::expected<void, std::string> Folder::remove_entry(std::string_view name) const {
  if (!is_one_component(name)) return system_text(EINVAL);
  const std::string entry(name);
  if (const int code = remove_tree_at(fd_.get(), entry.c_str()); code != 0)
    return system_text(code);
  return {};
}

}  // namespace varnel::platform
