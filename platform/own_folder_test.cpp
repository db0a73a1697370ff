#include "platform/own_folder.h"

#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <regex>
#include <vector>

#include "tests/support/guarded_run.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

std::string read_all(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The folder of a copy that made it and ended: a child process that makes its folder, writes a
// page into it and exits.
fs::path folder_of_ended_copy(const fs::path& parent) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    auto folder = OwnFolder::create(parent);
    if (!folder) ::_exit(1);
    fs::create_directories(folder->path() / "1");
    std::ofstream(folder->path() / "1/p0.png") << "old";
    const std::string name = folder->path().filename().string();
    if (::write(pipe_fds[1], name.data(), name.size()) != static_cast<ssize_t>(name.size()))
      ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string name(256, '\0');
  const ssize_t got = ::read(pipe_fds[0], name.data(), name.size());
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got <= 0) return {};
  name.resize(static_cast<std::size_t>(got));
  return parent / name;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OwnFolder, EachCopyHasItsOwnFolderWhichCleanUpSparesWhileItIsHeld) {
  testing::TempFolder root;
  const fs::path parent = root.path() / "pages";
  const fs::path outside = root.path() / "outside";
  fs::create_directories(parent);
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "p0.png") << "not ours";
  std::ofstream(outside / "folder/p1.png") << "not ours";

  std::optional<OwnFolder> first(OwnFolder::create(parent).value());
  OwnFolder second = OwnFolder::create(parent).value();
  ASSERT_NE(first->path(), second.path());
  for (const OwnFolder* folder : {&*first, &second}) {
    EXPECT_EQ(folder->path().parent_path(), parent);
    EXPECT_TRUE(std::regex_match(folder->path().filename().string(),
                                 std::regex(std::to_string(::getpid()) + "-[0-9]+-[0-9a-f]{16}")))
        << folder->path();
    EXPECT_EQ(mode_of(folder->path()), 0700u);
    fs::create_directories(folder->path() / "1");
    std::ofstream(folder->path() / "1/p0.png") << folder->path().string();
  }

  // What copies that ended left: a folder with previews and links that lead outside, the rest
  // of a removal cut short, and a link with a folder's name.
  const fs::path ended = parent / "4242-0123456789abcdef";
  fs::create_directories(ended / "3/deeper");
  std::ofstream(ended / "3/p0.png") << "old";
  std::ofstream(ended / ".lock");
  fs::create_symlink(outside / "p0.png", ended / "3/p1.png");
  fs::create_directory_symlink(outside / "folder", ended / "3/deeper/linked");
  fs::create_directory_symlink(outside / "folder", ended / "4");
  fs::create_directories(parent / "removing-5f");
  std::ofstream(parent / "removing-5f/p0.png") << "old";
  fs::create_directory_symlink(outside / "folder", parent / "4243-fedcba9876543210");
  // Names no copy makes stay.
  for (const char* name :
       {"notes", "12", "4244-0123", "4245-0123456789ABCDEF", "-0123456789abcdef"})
    fs::create_directories(parent / name);

  remove_abandoned_folders(parent);
  std::vector<std::string> want = {"-0123456789abcdef", "12", "4244-0123", "4245-0123456789ABCDEF",
                                   "notes", first->path().filename(), second.path().filename()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names_in(parent), want);
  for (const OwnFolder* folder : {&*first, &second})
    EXPECT_EQ(read_all(folder->path() / "1/p0.png"), folder->path().string()) << "held: untouched";
  EXPECT_EQ(read_all(outside / "p0.png"), "not ours");
  EXPECT_EQ(read_all(outside / "folder/p1.png"), "not ours");

  // A copy that ends leaves its folder, and the next clean-up takes it.
  first.reset();
  const fs::path ended_copy = folder_of_ended_copy(parent);
  ASSERT_TRUE(fs::is_regular_file(ended_copy / "1/p0.png")) << "an ending copy leaves its folder";
  remove_abandoned_folders(parent);
  EXPECT_FALSE(fs::exists(ended_copy));
  EXPECT_EQ(read_all(second.path() / "1/p0.png"), second.path().string());
}

TEST(OwnFolder, ALinkedParentIsRefusedAndEntriesGoWithoutFollowingLinks) {
  testing::TempFolder root;
  const fs::path target = root.path() / "target";
  fs::create_directories(target / "4242-0123456789abcdef/1");
  std::ofstream(target / "4242-0123456789abcdef/1/p0.png") << "not ours";
  fs::create_directory_symlink(target, root.path() / "pages");

  EXPECT_FALSE(OwnFolder::create(root.path() / "pages").has_value());
  remove_abandoned_folders(root.path() / "pages");
  EXPECT_EQ(names_in(target), std::vector<std::string>{"4242-0123456789abcdef"});
  EXPECT_EQ(read_all(target / "4242-0123456789abcdef/1/p0.png"), "not ours");
  EXPECT_FALSE(OwnFolder::create(root.path() / "missing").has_value());

  fs::create_directories(root.path() / "real");
  const OwnFolder folder = OwnFolder::create(root.path() / "real").value();
  fs::create_directories(folder.path() / "1/sub");
  std::ofstream(folder.path() / "1/p0.png") << "old";
  std::ofstream(folder.path() / "1/sub/p1.png") << "old";
  fs::create_symlink(target / "4242-0123456789abcdef/1/p0.png", folder.path() / "1/p2.png");
  fs::create_directory_symlink(target / "4242-0123456789abcdef", folder.path() / "2");
  ASSERT_TRUE(folder.remove_entry("1"));
  ASSERT_TRUE(folder.remove_entry("2"));
  EXPECT_TRUE(folder.remove_entry("3")) << "nothing there is no error";
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{".lock"});
  EXPECT_EQ(read_all(target / "4242-0123456789abcdef/1/p0.png"), "not ours");
  const std::string_view bad_names[] = {"", ".", "..", "1/p0.png", std::string_view("1\0", 2)};
  for (const std::string_view bad : bad_names) {
    const auto removed = folder.remove_entry(bad);
    ASSERT_FALSE(removed.has_value()) << bad;
    EXPECT_EQ(removed.error(), "Invalid argument") << bad;
  }

  // The folder works on what it opened: moved away from its name, it still removes its own.
  fs::create_directories(folder.path() / "7");
  fs::rename(folder.path(), root.path() / "moved");
  fs::create_directories(folder.path() / "7");
  ASSERT_TRUE(folder.remove_entry("7"));
  EXPECT_FALSE(fs::exists(root.path() / "moved/7"));
  EXPECT_TRUE(fs::exists(folder.path() / "7"));
}

// A copy whose ".lock" someone deleted or replaced still runs: its pages stay. The process id
// in a name counts only with its start time, since ids are used again.
TEST(OwnFolder, CleanUpSparesTheFolderOfARunningCopyWhateverBecameOfItsLock) {
  testing::TempFolder root;
  const fs::path parent = root.path() / "pages";
  fs::create_directories(parent);
  const OwnFolder deleted = OwnFolder::create(parent).value();
  const OwnFolder replaced = OwnFolder::create(parent).value();
  for (const OwnFolder* folder : {&deleted, &replaced}) {
    fs::create_directories(folder->path() / "1");
    std::ofstream(folder->path() / "1/p0.png") << "shown";
  }
  fs::remove(deleted.path() / ".lock");
  fs::remove(replaced.path() / ".lock");
  std::ofstream(replaced.path() / ".lock") << "";
  // This process's id with another start time: a copy that ended long ago.
  const std::string pid = std::to_string(::getpid());
  const fs::path recycled = parent / (pid + "-1-0123456789abcdef");
  fs::create_directories(recycled / "1");

  remove_abandoned_folders(parent);
  for (const OwnFolder* folder : {&deleted, &replaced})
    EXPECT_EQ(read_all(folder->path() / "1/p0.png"), "shown") << folder->path();
  EXPECT_FALSE(fs::exists(recycled));
}

// Another user's "pages", or one that others may write to, is used as a link would be: nothing
// is made there and nothing removed.
TEST(OwnFolder, AParentOthersControlIsNeitherUsedNorCleaned) {
  testing::TempFolder root;
  const fs::path parent = root.path() / "pages";
  fs::create_directories(parent / "4242-0123456789abcdef/1");
  struct Case {
    unsigned mode;
    uid_t owner;
    std::string error;
  };
  const Case cases[] = {
      {0770, ::geteuid(), "the folder is writable by other users"},
      {0702, ::geteuid(), "the folder is writable by other users"},
      {0700, ::geteuid() + 4242, "the folder belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " " + std::to_string(c.mode));
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    if (::chown(parent.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      ASSERT_EQ(errno, EPERM);
      continue;  // only root gives a folder away
    }
    const auto made = OwnFolder::create(parent);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), c.error);
    remove_abandoned_folders(parent);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"4242-0123456789abcdef"});
    ASSERT_EQ(::chown(parent.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }
}

int rename_as_nfs(int, const char*, int, const char*) {
  errno = EINVAL;
  return -1;
}

int rename_busy(int, const char*, int, const char*) {
  errno = EBUSY;
  return -1;
}

// NFS, CIFS and eCryptfs cannot rename without replacing: the folder is emptied where it is,
// under its lock. Any other failure leaves it for the next start.
TEST(OwnFolder, CleanUpRemovesInPlaceWhereTheFileSystemCannotRenameAside) {
  testing::TempFolder root;
  const fs::path parent = root.path() / "pages";
  fs::create_directories(parent);
  const OwnFolder running = OwnFolder::create(parent).value();
  const fs::path ended = folder_of_ended_copy(parent);
  const fs::path old_form = parent / "4242-0123456789abcdef";
  fs::create_directories(old_form / "3");
  std::ofstream(old_form / "3/p0.png") << "old";

  remove_abandoned_folders(parent, rename_busy);
  EXPECT_TRUE(fs::exists(ended / "1/p0.png"));
  EXPECT_TRUE(fs::exists(old_form / "3/p0.png"));

  remove_abandoned_folders(parent, rename_as_nfs);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(parent)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{running.path().filename()});
}

// What a copy that ends normally does: its folder goes, through the descriptors it holds.
TEST(OwnFolder, RemoveTakesTheFolderItMadeAndNothingElse) {
  testing::TempFolder root;
  const fs::path parent = root.path() / "pages";
  fs::create_directories(parent);
  const OwnFolder folder = OwnFolder::create(parent).value();
  ASSERT_TRUE(folder.folder().make_folder("1").value().write_file("p0.png", {}));
  folder.remove();
  EXPECT_TRUE(fs::is_empty(parent));

  const OwnFolder moved = OwnFolder::create(parent).value();
  fs::rename(moved.path(), root.path() / "moved");
  fs::create_directories(moved.path() / "1");  // another folder under its name
  moved.remove();
  EXPECT_TRUE(fs::exists(moved.path() / "1"));
}

constexpr long kFuseMagic = 0x65735546;

// Every name below `folder`, hidden ones too, relative to it and sorted, each after a space.
std::string tree_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error))
    names.push_back(fs::relative(entry->path(), folder).string());
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

// In a private mount namespace, mounts `source` at `mount_point` through FUSE (bindfs, which
// keeps a removed file that is still open as ".fuse_hidden..." as every FUSE file system built
// on the high-level library does), and there: a copy ends and removes its folder, another copy
// keeps running, and a third copy's clean-up takes the folder of a copy that ended and the rest
// of a removal cut short by earlier versions. Returns what stays, "left: <names>", with the
// running copy's folder named "<running>"; "no FUSE" where no FUSE mount can be made here.
std::string left_on_fuse(const fs::path& source, const fs::path& mount_point) {
  if (!testing::enter_private_mounts()) return "no FUSE";
  // The FUSE daemon outlives this call until the unmount: it must not hold the answer's pipe.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  const std::string command = "bindfs '" + source.string() + "' '" + mount_point.string() + "'";
  struct statfs mounted {};
  if (std::system(command.c_str()) != 0 || ::statfs(mount_point.c_str(), &mounted) != 0 ||
      mounted.f_type != kFuseMagic)
    return "no FUSE";
  std::string text;
  {
    const fs::path pages = mount_point / "pages";
    fs::create_directory(pages);
    fs::permissions(pages, fs::perms::owner_all);
    {
      const OwnFolder ending = OwnFolder::create(pages).value();
      (void)ending.folder().make_folder("1").value().write_file("p0.png", {});
      ending.remove();
    }
    const OwnFolder running = OwnFolder::create(pages).value();
    (void)running.folder().make_folder("1").value().write_file("p0.png", {});
    const fs::path ended = folder_of_ended_copy(pages);
    fs::create_directories(pages / "removing-0123456789abcdef");
    remove_abandoned_folders(pages);
    text = "left:" + tree_of(pages);
    const std::string name = running.path().filename().string();
    for (std::size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), "<running>");
  }
  ::umount2(mount_point.c_str(), MNT_DETACH);
  return text;
}

// On a FUSE mount (and on NFS, which keeps such files as ".nfs..."), the lock that is still
// open when a folder is removed must not keep its folder on disk; the running copy's folder
// stays, lock and all.
TEST(OwnFolder, FoldersGoOnFileSystemsThatHideRemovedOpenFiles) {
  testing::TempFolder root;
  const fs::path source = root.path() / "source";
  const fs::path mount_point = root.path() / "mount";
  fs::create_directories(source);
  fs::create_directories(mount_point);
  const auto outcome = testing::run_guarded([&] { return left_on_fuse(source, mount_point); },
                                            std::chrono::seconds(30), 256);
  ASSERT_TRUE(outcome.finished) << outcome.failure;
  if (outcome.text == "no FUSE") GTEST_SKIP() << "needs a FUSE mount (bindfs) in a private namespace";
  EXPECT_EQ(outcome.text, "left: <running> <running>/.lock <running>/1 <running>/1/p0.png");
}

}  // namespace
}  // namespace varnel::platform
