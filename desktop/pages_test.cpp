/*
 * Tests for the preview helpers declared in pages.h, each building its own tree inside a
 * TempFolder and checking what is left on disk afterwards. Asset requests are made the way the
 * shells make them, with encode_uri_component, and each one is checked against
 * resolve_asset_path's rules. The cleanup and job tests create real links that point outside the
 * pages folder and then confirm that their targets survive. The last test checks percent_decode on
 * its own.
 */
#include "desktop/pages.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "desktop/test_app.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;

using testing::encode_uri_component;
constexpr auto encode = encode_uri_component;

// The whole file as raw bytes; a file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Pages, OnlyFilesInsideThePagesFolderAreServed) {
  varnel::testing::TempFolder root;
  const fs::path pages = root.path() / "pages";
  fs::create_directories(pages / "3");
  std::ofstream(pages / "3/p0.png") << "png";
  std::ofstream(root.path() / "secret.txt") << "secret";
  fs::create_directories(root.path() / "pages-old");
  std::ofstream(root.path() / "pages-old/p0.png") << "old";
  fs::create_symlink(root.path() / "secret.txt", pages / "3/p1.png");  // a link leading out
  fs::create_symlink(pages / "3/p0.png", pages / "3/p2.png");          // a link staying inside

  // p2 is a link that stays inside the folder, so it is served, and the result is its target's
  // canonical path rather than the name that was asked for.
  EXPECT_EQ(resolve_asset_path(encode((pages / "3/p0.png").string()), pages).value(),
            fs::canonical(pages / "3/p0.png"));
  EXPECT_EQ(resolve_asset_path(encode((pages / "3/p2.png").string()), pages).value(),
            fs::canonical(pages / "3/p0.png"));

  // The raw-slash entry decodes to ".." components and is refused before the disk is read. For
  // "pages-old", component comparison keeps it out even though the string starts with the folder's
  // path. For a lone "%", i + 2 >= size fails; for "%G7", hex_value('G') is -1. The empty request
  // decodes to "", which is not absolute.
  const std::string refused[] = {
      encode((pages / "3/../../secret.txt").string()),   // ".." components
      encode((pages / "3/./p0.png").string()),
      (pages / "3/%2E%2E/%2E%2E/secret.txt").string(),   // encoded dots, slashes left as they are
      encode((pages / "3").string()) + "%2F..%2F..%2Fsecret.txt",
      encode((root.path() / "secret.txt").string()),     // an absolute path elsewhere
      encode((root.path() / "pages-old/p0.png").string()),  // a folder that only starts alike
      encode((pages / "3/p1.png").string()),             // a link out of the folder
      encode((pages / "3/p9.png").string()),             // missing
      encode((pages / "3").string()),                    // a folder
      encode("3/p0.png"),                                // relative
      encode((pages / "3/p0.png").string()) + "%00",     // NUL
      encode((pages / "3/p0.png").string()) + "%",       // bad escapes
      encode((pages / "3").string()) + "%2Fp0.pn%G7",
      "",
  };
  // SCOPED_TRACE names the request in any failure, since all requests share one expectation.
  for (const std::string& request : refused) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(resolve_asset_path(request, pages).has_value());
  }
}

// lstat reads a link's own mode instead of its target's, and the mask 07777 keeps the permission
// and special bits and drops the file type.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Names made only of digits (1, 12, 9, 13, 14) go whether they are folders, files or links. "12a"
// and "notes" stay because find_first_not_of finds a non-digit in each. "77-…" is not a job id; it
// goes only as an abandoned run folder.
TEST(Pages, EarlierPreviewsAreRemovedWithoutFollowingLinks) {
  varnel::testing::TempFolder root;
  const fs::path pages = root.path() / "pages";
  const fs::path outside = root.path() / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "statement.png") << "keep";
  std::ofstream(outside / "folder/p0.png") << "keep";

  fs::create_directories(pages / "1/sub");
  std::ofstream(pages / "1/p0.png") << "old";
  std::ofstream(pages / "1/sub/p1.png") << "old";
  fs::create_symlink(outside / "statement.png", pages / "1/p2.png");  // a link inside a job
  fs::create_directory_symlink(outside / "folder", pages / "1/linked");
  fs::create_directories(pages / "12");
  std::ofstream(pages / "9") << "a file with a job's name";
  fs::create_directory_symlink(outside / "folder", pages / "13");     // a job that is a link
  fs::create_symlink(outside / "missing", pages / "14");               // a dangling one
  fs::create_directories(pages / "notes");                             // not a job's name
  std::ofstream(pages / "notes/keep.txt") << "keep";
  std::ofstream(pages / "12a") << "keep";
  // A copy that ended left its folder; one still running holds its own.
  fs::create_directories(pages / "77-00112233445566ff/1");
  std::ofstream(pages / "77-00112233445566ff/1/p0.png") << "old";
  // The live copy's folder must exist before the cleanup so that remove_abandoned_folders spares
  // it.
  const platform::OwnFolder running = make_previews_folder(pages).value();
  std::ofstream(running.path() / "p0.png") << "shown";
  // 0755 is still private enough for is_private_folder, because no one else may write; the cleanup
  // then replaces it with owner_all.
  fs::permissions(pages, fs::perms(0755));

  remove_earlier_previews(pages);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(pages)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {"12a", "notes", running.path().filename()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  EXPECT_EQ(read_text(running.path() / "p0.png"), "shown");
  EXPECT_EQ(mode_of(pages), 0700u) << "the folder is made private as new ones are";
  EXPECT_TRUE(fs::exists(pages / "notes/keep.txt"));
  // Nothing the links led to is touched.
  EXPECT_TRUE(fs::is_regular_file(outside / "statement.png"));
  EXPECT_TRUE(fs::is_regular_file(outside / "folder/p0.png"));
}

// The link is refused by is_private_folder, so nothing is removed and the target's 0755 is not
// narrowed. A missing folder also returns early and is not created.
TEST(Pages, APagesFolderThatIsALinkOrMissingIsLeftAlone) {
  varnel::testing::TempFolder root;
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere / "3");
  std::ofstream(elsewhere / "3/p0.png") << "keep";
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directory_symlink(elsewhere, root.path() / "pages");

  remove_earlier_previews(root.path() / "pages");
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "3/p0.png"));
  EXPECT_EQ(mode_of(elsewhere), 0755u);

  remove_earlier_previews(root.path() / "missing");
  EXPECT_FALSE(fs::exists(root.path() / "missing"));
}

TEST(Pages, AJobsFolderIsEmptiedBeforeItsPreviews) {
  varnel::testing::TempFolder root;
  const platform::OwnFolder previews = make_previews_folder(root.path() / "data/pages").value();
  // make_previews_folder creates the missing parents for their owner alone.
  EXPECT_EQ(mode_of(root.path() / "data/pages"), 0700u);
  const fs::path job = job_preview_dir(previews, 4);
  EXPECT_EQ(job, previews.path() / "4");
  fs::create_directories(job);
  std::ofstream(job / "p0.png") << "old";
  std::ofstream(job / "p7.png") << "a page the new document does not have";
  clear_job_previews(previews, 4);
  EXPECT_FALSE(fs::exists(job));
  EXPECT_TRUE(fs::is_directory(previews.path()));

  std::ofstream(root.path() / "kept.png") << "keep";
  // A link now sits at the job's name, and remove_entry must remove only the link. symlink_status
  // is needed because exists would follow a link.
  fs::create_symlink(root.path() / "kept.png", job);
  clear_job_previews(previews, 4);
  EXPECT_FALSE(fs::exists(fs::symlink_status(job)));
  EXPECT_TRUE(fs::is_regular_file(root.path() / "kept.png"));
}

// A "pages" that is a link gets no previews folder: nothing is written or removed where it
// leads.
TEST(Pages, NoPreviewsFolderThroughALinkedPagesFolder) {
  varnel::testing::TempFolder root;
  fs::create_directories(root.path() / "elsewhere/1");
  std::ofstream(root.path() / "elsewhere/1/p0.png") << "keep";
  fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "pages");
  const auto made = make_previews_folder(root.path() / "pages");
  // make_previews_folder refuses a linked pages folder, and its error is prefixed with the path as
  // it was given.
  ASSERT_FALSE(made.has_value());
  EXPECT_TRUE(made.error().starts_with((root.path() / "pages").string() + ": ")) << made.error();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root.path() / "elsewhere"))
    left.push_back(entry.path().filename());
  // Only "1" remains in the target, so no run folder was created through the link.
  EXPECT_EQ(left, std::vector<std::string>{"1"});
}

TEST(Pages, PercentDecoding) {
  // Upper- and lower-case hex digits both decode. "%2" fails because the escape needs two digits
  // after the sign.
  EXPECT_EQ(percent_decode("%2Fa%20b%2fc"), "/a b/c");
  EXPECT_EQ(percent_decode("plain"), "plain");
  EXPECT_FALSE(percent_decode("%2"));
  EXPECT_FALSE(percent_decode("%zz"));
}

}  // namespace
}  // namespace varnel::desktop
