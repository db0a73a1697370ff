/*
 * Tests the three private-file calls, each under umask 022 set by the UsualUmask fixture and
 * inside the folder that testing::TempFolder gives. Modes are read with lstat and compared as
 * numbers, and errors are compared as the exact system text. The restrict_to_owner case without
 * /proc runs in forked children with a mount namespace of their own, and it is skipped where no
 * such namespace can be made.
 */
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
#include <vector>

#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link's own entry is read rather than its target's. This is why the
// link cases name the real target in `checked`.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // Only the permission and special bits are kept, so a regular file with st_mode 0100600 gives
  // 0600. When lstat fails, the expectation fails and the zeroed info gives 0.
  return info.st_mode & 07777;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes. A file that cannot be opened reads as an empty string, so a
  // missing file fails the comparisons that follow.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  // The span points into `text` and copies nothing, so the text must outlive the call it is passed
  // to. String literals do.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The usual umask, whatever the test runner was started with: what it lets through is what a
// folder or file made without an explicit mode would get.
class UsualUmask : public ::testing::Test {
 protected:
  // With 022, a folder made by a plain mkdir would get 0755, so the 0700 checked below shows the
  // explicit mode. Under a runner's umask of 077, a plain mkdir would give 0700 too and hide the
  // difference.
  void SetUp() override { saved_ = ::umask(022); }
  void TearDown() override { ::umask(saved_); }
  // Restored in TearDown because the umask belongs to the whole process, not to one test.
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
  // Three levels are missing here, so make_private_folders recurses up to data/app and makes app,
  // pages and 12 on the way back.
  ASSERT_TRUE(create_private_folders(root / "data/app/pages/12"));
  EXPECT_EQ(mode_of(root / "data"), 0755u) << "a folder that was there stays as it was";
  EXPECT_EQ(mode_of(root / "data/app"), 0700u);
  EXPECT_EQ(mode_of(root / "data/app/pages"), 0700u);
  EXPECT_EQ(mode_of(root / "data/app/pages/12"), 0700u);
  EXPECT_TRUE(create_private_folders(root / "data/app/pages/12")) << "an existing folder is fine";
  EXPECT_TRUE(create_private_folders(root / "data/app/pages/13/")) << "a trailing separator too";
  EXPECT_EQ(mode_of(root / "data/app/pages/13"), 0700u);
  fs::create_directory_symlink(root / "data", root / "linked");
  // mkdir through the link fails with EEXIST for data/app, and stat follows the link to a folder,
  // so the call succeeds.
  EXPECT_TRUE(create_private_folders(root / "linked/app"));
}

TEST_F(CreatePrivateFolders, ReportsTheSystemsText) {
  const fs::path root = folder_.path();
  std::ofstream(root / "file") << "x";
  struct Case {
    fs::path folder;
    std::string error;
  };
  // The length 9 keeps the NUL inside the string. Without it, the constructor would stop at the
  // NUL and name another folder.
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

  // The earlier content is longer than the new one, so a file that was not truncated would keep a
  // tail after "short".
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
  // Opening with O_NOFOLLOW gives ELOOP for a link whether or not its target exists. The link is
  // then unlinked and a new file is opened in its place.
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
  // The dangling target is never created, which shows the write did not go through the link.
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
  // The FIFO fails the type check after lstat, so it is never opened and keeps 0644. "link" is a
  // link to a file, so it is opened with O_DIRECTORY, and the ENOTDIR that follows counts as
  // success.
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
  // lstat fails for a missing path, and that counts as nothing to do.
  EXPECT_TRUE(restrict_to_owner(root / "missing"));
  EXPECT_EQ(read_all(root / "config/telemetry-id"), "id");
}

// In a child with a mount namespace of its own in which /proc is an empty folder, as in some
// sandboxes: exits 0 when the file and the folder lost group's and others' rights, 1 when not,
// 2 when the namespace cannot be made here.
void restrict_without_proc(const fs::path& file, const fs::path& folder) {
  // Making the mounts private first keeps the tmpfs laid over /proc from reaching the test's own
  // namespace. A failure at any step exits 2, and EXPECT_EXIT below counts that as a failed test.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
    std::_Exit(2);
  const bool restricted = restrict_to_owner(file) && restrict_to_owner(folder);
  struct stat file_info {}, folder_info {};
  const bool checked = ::lstat(file.c_str(), &file_info) == 0 &&
                       ::lstat(folder.c_str(), &folder_info) == 0 &&
                       (file_info.st_mode & 07777) == 0600 && (folder_info.st_mode & 07777) == 0700;
  // std::_Exit ends the child at once, without running atexit handlers or the test framework's
  // cleanup in it.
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
  // The probe runs in a child so that unshare never changes the namespace of the test process. It
  // does not try the tmpfs mount.
  if (probe == 0) {
    const bool can = ::unshare(CLONE_NEWNS) == 0 &&
                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    std::_Exit(can ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  // EXPECT_EXIT runs this in a death-test child. The empty pattern matches any standard-error
  // output, so only the exit code decides.
  EXPECT_EXIT(restrict_without_proc(file, folder), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnel::platform
