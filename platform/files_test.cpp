#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

TEST(WriteFileReplacing, WritesNewFileAndReplacesOldOne) {
  testing::TempFolder folder;
  const auto target = folder.path() / "statement.csv";
  ASSERT_TRUE(write_file_replacing(target, "first"));
  EXPECT_EQ(read_all(target), "first");
  ASSERT_TRUE(write_file_replacing(target, std::string("a\0b", 3)));
  EXPECT_EQ(read_all(target), std::string("a\0b", 3));
  EXPECT_EQ(entries(folder.path()), 1u);  // no temporary file left behind
}

TEST(WriteFileReplacing, ReplacesPlantedLinkInsteadOfWritingThroughIt) {
  testing::TempFolder folder;
  const auto victim = folder.path() / "bashrc";
  { std::ofstream(victim) << "keep me"; }
  const auto target = folder.path() / "statement.csv";
  fs::create_symlink(victim, target);
  ASSERT_TRUE(write_file_replacing(target, "Date,Description,Amount\n"));
  EXPECT_EQ(read_all(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_all(target), "Date,Description,Amount\n");
}

TEST(WriteFileReplacing, KeepsPermissionBitsOfReplacedFile) {
  testing::TempFolder folder;
  const auto target = folder.path() / "settings.json";
  { std::ofstream(target) << "{}"; }
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file_replacing(target, "{\"gpu\": true}"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WriteFileReplacing, FailureLeavesOldFileAndNoTemporary) {
  testing::TempFolder folder;
  struct Case { const char* name; fs::path target; std::string want_prefix; };
  const auto missing = folder.path() / "missing" / "out.csv";
  const auto is_folder = folder.path() / "sub";
  fs::create_directory(is_folder);
  const Case cases[] = {
      {"missing folder", missing, "could not write " + missing.string() + ": No such file"},
      {"target is a folder", is_folder, "could not write " + is_folder.string() + ": Is a directory"},
      {"NUL in the name", fs::path(std::string("a\0b", 3)), "could not write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_file_replacing(c.target, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind(c.want_prefix, 0), 0u) << written.error();
  }
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(ReplacingFile, WriteThatStopsHalfWayLeavesOldFileIntact) {
  // A write that fails part-way (a full disk) ends with the writer dropped uncommitted.
  testing::TempFolder folder;
  const auto target = folder.path() / "out.csv";
  { std::ofstream(target) << "old"; }
  {
    auto file = ReplacingFile::open(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half of the new"));
  }
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(WriteFileReplacing, ReadOnlyFolderIsAnErrorAndKeepsOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only folders";
  testing::TempFolder folder;
  const auto target = folder.path() / "out.csv";
  { std::ofstream(target) << "old"; }
  fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto written = write_file_replacing(target, "new");
  fs::permissions(folder.path(), fs::perms::owner_all);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("Permission denied"), std::string::npos) << written.error();
  EXPECT_EQ(read_all(target), "old");
}

TEST(ReplacingFile, StreamsAndCommits) {
  testing::TempFolder folder;
  const auto target = folder.path() / "model.gguf";
  auto file = ReplacingFile::open(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("abc"));
  ASSERT_TRUE(file->write("def"));
  EXPECT_FALSE(fs::exists(target));  // nothing visible until the commit
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(read_all(target), "abcdef");
  EXPECT_FALSE(file->commit());  // spent
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(PartFile, ResumesAtItsEndAndMovesIntoPlace) {
  testing::TempFolder folder;
  const auto part = folder.path() / "model.part";
  const auto model = folder.path() / "model.gguf";
  EXPECT_EQ(PartFile::existing_length(part), 0u);
  {
    auto file = PartFile::open(part, PartFile::Start::Fresh);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write("abc"));
  }  // an interrupted run leaves what it wrote
  EXPECT_EQ(PartFile::existing_length(part), 3u);
  auto file = PartFile::open(part, PartFile::Start::Append);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write("def"));
  std::ofstream(model) << "old";
  ASSERT_TRUE(file->finish_as(model));
  EXPECT_EQ(read_all(model), "abcdef");
  EXPECT_FALSE(fs::exists(part));

  auto fresh = PartFile::open(part, PartFile::Start::Fresh);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->write("x"));
  fresh = PartFile::open(part, PartFile::Start::Fresh);  // starting again empties it
  ASSERT_TRUE(fresh);
  EXPECT_EQ(PartFile::existing_length(part), 0u);
}

TEST(PartFile, APlantedLinkIsReplacedNotFollowed) {
  testing::TempFolder folder;
  const auto victim = folder.path() / "victim";
  std::ofstream(victim) << "keep me";
  const auto part = folder.path() / "model.part";
  fs::create_symlink(victim, part);
  EXPECT_EQ(PartFile::existing_length(part), 0u);  // no resume through a link
  EXPECT_FALSE(PartFile::open(part, PartFile::Start::Append));
  auto file = PartFile::open(part, PartFile::Start::Fresh);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write("new"));
  EXPECT_EQ(read_all(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(part));
  EXPECT_EQ(read_all(part), "new");
}

TEST(PartFile, FailuresAreTheSystemsText) {
  testing::TempFolder folder;
  fs::create_directory(folder.path() / "folder.part");
  auto folder_part = PartFile::open(folder.path() / "folder.part", PartFile::Start::Fresh);
  ASSERT_FALSE(folder_part);
  EXPECT_EQ(folder_part.error(), "Is a directory (os error 21)");

  // A full disk, as root too.
  auto full = PartFile::open("/dev/full", PartFile::Start::Append);
  ASSERT_TRUE(full) << full.error();
  auto written = full->write("bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No space left on device (os error 28)");

  auto file = PartFile::open(folder.path() / "a.part", PartFile::Start::Fresh);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("complete"));
  auto moved = file->finish_as(folder.path() / "missing" / "a.gguf");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_all(folder.path() / "a.part"), "complete");  // kept for a later attempt

TEST(ReadFileIfPresent, ReadsFilesAndTellsWhatElseIsThere) {
  testing::TempFolder folder;
  const fs::path file = folder.path() / "config.json";
  std::ofstream(file, std::ios::binary) << std::string(70000, 'a') << "end";  // past one buffer
  fs::create_symlink(file, folder.path() / "link.json");
  fs::create_symlink(folder.path() / "gone.json", folder.path() / "dangling.json");
  fs::create_directory(folder.path() / "folder.json");
  ASSERT_EQ(::mkfifo((folder.path() / "fifo.json").c_str(), 0600), 0);
  std::ofstream(folder.path() / "empty.json");

  struct Case {
    std::string name;
    std::string want;  // the content, "(none)" for nothing, or the error
  };
  const Case cases[] = {
      {"config.json", std::string(70000, 'a') + "end"},
      {"link.json", std::string(70000, 'a') + "end"},
      {"empty.json", ""},
      {"missing.json", "(none)"},
      {"dangling.json", "(none)"},
      {"folder.json", "could not read " + (folder.path() / "folder.json").string() +
                          ": Is a directory (os error 21)"},
      {"fifo.json", "could not read " + (folder.path() / "fifo.json").string() +
                        ": Invalid argument (os error 22)"},
      {"config.json/inside", "could not read " + (folder.path() / "config.json/inside").string() +
                                 ": Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_file_if_present(folder.path() / c.name);
    const std::string got = !read ? read.error() : *read ? **read : "(none)";
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace varnel::platform
