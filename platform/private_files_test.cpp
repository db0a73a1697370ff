#include "platform/private_files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <vector>

#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The usual umask, whatever the test runner was started with: what it lets through is what a
// folder or file made without an explicit mode would get.
class UsualUmask : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ::umask(022); }
  void TearDown() override { ::umask(saved_); }
  mode_t saved_ = 0;
  testing::TempFolder folder_;
};

using CreatePrivateFolders = UsualUmask;
using WritePrivateFile = UsualUmask;
using RestrictToOwner = UsualUmask;

TEST_F(CreatePrivateFolders, MakesEveryMissingFolderForItsOwnerOnly) {
  const fs::path root = folder_.path();
  fs::create_directories(root / "data");
  fs::permissions(root / "data", fs::perms(0755));
  ASSERT_TRUE(create_private_folders(root / "data/app/pages/12"));
  EXPECT_EQ(mode_of(root / "data"), 0755u) << "a folder that was there stays as it was";
  EXPECT_EQ(mode_of(root / "data/app"), 0700u);
  EXPECT_EQ(mode_of(root / "data/app/pages"), 0700u);
  EXPECT_EQ(mode_of(root / "data/app/pages/12"), 0700u);
  EXPECT_TRUE(create_private_folders(root / "data/app/pages/12")) << "an existing folder is fine";
  EXPECT_TRUE(create_private_folders(root / "data/app/pages/13/")) << "a trailing separator too";
  EXPECT_EQ(mode_of(root / "data/app/pages/13"), 0700u);
  fs::create_directory_symlink(root / "data", root / "linked");
  EXPECT_TRUE(create_private_folders(root / "linked/app"));
}

TEST_F(CreatePrivateFolders, ReportsTheSystemsText) {
  const fs::path root = folder_.path();
  std::ofstream(root / "file") << "x";
  struct Case {
    fs::path folder;
    std::string error;
  };
  const Case cases[] = {
      {root / "file", "File exists"},
      {root / "file/sub", "Not a directory"},
      {root / "file/sub/deeper", "Not a directory"},
      {fs::path(root.string() + std::string("/bad\0name", 9)), "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    auto made = create_private_folders(c.folder);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), c.error);
  }
}

TEST_F(WritePrivateFile, NewAndReplacedFilesAreForTheOwnerOnly) {
  const fs::path root = folder_.path();
  ASSERT_TRUE(write_private_file(root / "p0.png", bytes_of("new")));
  EXPECT_EQ(read_all(root / "p0.png"), "new");
  EXPECT_EQ(mode_of(root / "p0.png"), 0600u);

  std::ofstream(root / "p1.png") << "an earlier, longer content";
  fs::permissions(root / "p1.png", fs::perms(0644));
  ASSERT_TRUE(write_private_file(root / "p1.png", bytes_of("short")));
  EXPECT_EQ(read_all(root / "p1.png"), "short");
  EXPECT_EQ(mode_of(root / "p1.png"), 0600u);
}

TEST_F(WritePrivateFile, ReplacesALinkWithoutTouchingItsTarget) {
  const fs::path root = folder_.path();
  std::ofstream(root / "elsewhere.txt") << "keep me";
  fs::permissions(root / "elsewhere.txt", fs::perms(0644));
  fs::create_symlink(root / "elsewhere.txt", root / "p0.png");
  fs::create_symlink(root / "missing.txt", root / "p1.png");  // dangling

  ASSERT_TRUE(write_private_file(root / "p0.png", bytes_of("preview")));
  ASSERT_TRUE(write_private_file(root / "p1.png", bytes_of("preview")));
  for (const char* name : {"p0.png", "p1.png"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(root / name));
    EXPECT_EQ(read_all(root / name), "preview");
    EXPECT_EQ(mode_of(root / name), 0600u);
  }
  EXPECT_EQ(read_all(root / "elsewhere.txt"), "keep me");
  EXPECT_EQ(mode_of(root / "elsewhere.txt"), 0644u);
  EXPECT_FALSE(fs::exists(root / "missing.txt"));
}

TEST_F(WritePrivateFile, ReportsTheSystemsText) {
  const fs::path root = folder_.path();
  fs::create_directories(root / "folder");
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {root / "missing/p0.png", "No such file or directory"},
      {root / "folder", "Is a directory"},
      {fs::path(root.string() + std::string("/p\0.png", 7)), "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto written = write_private_file(c.path, bytes_of("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }
}

// Files and folders an older version left readable to all lose what group and others had; the
// owner's own bits stay, and nothing that is no file or folder of ours is touched.
TEST_F(RestrictToOwner, KeepsOnlyTheOwnersRights) {
  const fs::path root = folder_.path();
  fs::create_directories(root / "config");
  fs::permissions(root / "config", fs::perms(0755));
  std::ofstream(root / "config/telemetry-id") << "id";
  fs::permissions(root / "config/telemetry-id", fs::perms(0644));
  std::ofstream(root / "read-only") << "x";
  fs::permissions(root / "read-only", fs::perms(0444));
  std::ofstream(root / "elsewhere") << "not ours";
  fs::permissions(root / "elsewhere", fs::perms(0644));
  fs::create_symlink(root / "elsewhere", root / "link");
  fs::create_directories(root / "kept/folder");
  fs::permissions(root / "kept/folder", fs::perms(0775));
  fs::create_directory_symlink(root / "kept/folder", root / "linked-folder");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);

  struct Case {
    fs::path path;
    fs::path checked;  // where the mode is read
    unsigned mode;
  };
  const Case cases[] = {
      {root / "config", root / "config", 0700u},
      {root / "config/telemetry-id", root / "config/telemetry-id", 0600u},
      {root / "read-only", root / "read-only", 0400u},
      {root / "link", root / "elsewhere", 0644u},  // a link at a file's name is not followed
      {root / "linked-folder", root / "kept/folder", 0700u},  // the user's folder kept elsewhere
      {root / "fifo", root / "fifo", 0644u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_TRUE(restrict_to_owner(c.path));
    EXPECT_EQ(mode_of(c.checked), c.mode);
  }
  EXPECT_TRUE(restrict_to_owner(root / "missing"));
  EXPECT_EQ(read_all(root / "config/telemetry-id"), "id");
}

// In a child with a mount namespace of its own in which /proc is an empty folder, as in some
// sandboxes: exits 0 when the file and the folder lost group's and others' rights, 1 when not,
// 2 when the namespace cannot be made here.
void restrict_without_proc(const fs::path& file, const fs::path& folder) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
    std::_Exit(2);
  const bool restricted = restrict_to_owner(file) && restrict_to_owner(folder);
  struct stat file_info {}, folder_info {};
  const bool checked = ::lstat(file.c_str(), &file_info) == 0 &&
                       ::lstat(folder.c_str(), &folder_info) == 0 &&
                       (file_info.st_mode & 07777) == 0600 && (folder_info.st_mode & 07777) == 0700;
  std::_Exit(restricted && checked ? 0 : 1);
}

TEST_F(RestrictToOwner, WorksWithoutProc) {
  const fs::path file = folder_.path() / "telemetry-id";
  const fs::path folder = folder_.path() / "config";
  std::ofstream(file) << "id";
  fs::permissions(file, fs::perms(0644));
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
  // Whether a mount namespace can be made here at all decides whether the case can run.
  const pid_t probe = ::fork();
  if (probe == 0) {
    const bool can = ::unshare(CLONE_NEWNS) == 0 &&
                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    std::_Exit(can ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EXIT(restrict_without_proc(file, folder), ::testing::ExitedWithCode(0), "");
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
                                 std::regex(std::to_string(::getpid()) + "-[0-9a-f]{16}")))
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

  // Once its copy is gone, the next clean-up takes its folder.
  const fs::path first_path = first->path();
  first.reset();
  EXPECT_TRUE(fs::is_regular_file(first_path / "1/p0.png")) << "an ending copy leaves its folder";
  remove_abandoned_folders(parent);
  EXPECT_FALSE(fs::exists(first_path));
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

}  // namespace
}  // namespace varnel::platform
