#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/guarded_run.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_folder.h"

namespace {
// The target whose abandoned temporaries a clean-up removes at the next blocking lock taken in
// this process, right before that lock is taken: the instant between a named temporary file's
// making and its locking, when another program's clean-up could find it.
std::atomic<const std::filesystem::path*> clean_before_next_lock{nullptr};
}  // namespace

// Every flock of the program under test comes here first (the executable's own definition
// comes before the C library's).
extern "C" int flock(int fd, int operation) {
  if (operation == LOCK_EX)
    if (const std::filesystem::path* target = clean_before_next_lock.exchange(nullptr))
      varnel::platform::remove_abandoned_temporaries(*target);
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;
using varnel::testing::entry_kind;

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

// A FIFO and a character device node of the test's own, in its scratch folder: never the
// system's /dev, which a replacing write would turn into a file for the whole machine. The node
// has the numbers of the null device, so even a write that went through it would go nowhere.
void make_fifo_and_device(const fs::path& folder) {
  ASSERT_EQ(::mkfifo((folder / "fifo.csv").c_str(), 0600), 0);
  ASSERT_EQ(::mknod((folder / "device.csv").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0)
      << "mknod needs root (tests run as root)";
}

TEST(WriteFileReplacing, ReplacesOnlyARegularFileOrNothing) {
  testing::TempFolder folder;
  make_fifo_and_device(folder.path());
  fs::create_directory(folder.path() / "folder.csv");
  const std::string base = folder.path().string() + "/";
  struct Case {
    std::string name;
    std::string want;  // the error
    std::string kind;  // what stays at the name
  };
  const Case cases[] = {
      {"fifo.csv", "could not write " + base + "fifo.csv: not a regular file", "fifo"},
      {"device.csv", "could not write " + base + "device.csv: not a regular file", "device 1:3"},
      {"folder.csv", "could not write " + base + "folder.csv: Is a directory (os error 21)",
       "folder"},
  };
  for (const AtLink at_link : {AtLink::Replace, AtLink::WriteTarget}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (at_link == AtLink::Replace ? " replacing links" : " through links"));
      auto written = write_file_replacing(folder.path() / c.name, "Date,Description,Amount\n",
                                          at_link);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), c.want);
      EXPECT_EQ(entry_kind(folder.path() / c.name), c.kind);
    }
  }
  EXPECT_EQ(entries(folder.path()), 3u);  // no temporary file left behind
}

TEST(ReplacingFile, ACommitDoesNotReplaceWhatTookTheTargetsPlace) {
  testing::TempFolder folder;
  const auto target = folder.path() / "out.csv";
  auto file = ReplacingFile::open(target);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new"));
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  auto committed = file->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), "could not write " + target.string() + ": not a regular file");
  EXPECT_EQ(entry_kind(target), "fifo");
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(WriteFileReplacing, WritesTheFileThatTheUsersLinksLeadTo) {
  // A configuration kept in a dotfiles folder and linked into place: the user's real file gets
  // the new content, in its own folder, and every link stays a link.
  testing::TempFolder home;
  const fs::path config = home.path() / "config";
  const fs::path dotfiles = home.path() / "dotfiles";
  fs::create_directories(config);
  fs::create_directories(dotfiles);
  { std::ofstream(dotfiles / "real.json") << "{\"old\": true}"; }
  fs::permissions(dotfiles / "real.json", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(dotfiles / "real.json", config / "absolute.json");
  fs::create_symlink("../dotfiles/real.json", config / "relative.json");
  fs::create_symlink("relative.json", config / "chain.json");  // a link to a link
  fs::create_symlink(dotfiles / "new.json", config / "dangling.json");

  struct Case {
    std::string name;
    fs::path written;  // the file that gets the content
  };
  const Case cases[] = {
      {"absolute.json", dotfiles / "real.json"},
      {"relative.json", dotfiles / "real.json"},
      {"chain.json", dotfiles / "real.json"},
      {"dangling.json", dotfiles / "new.json"},  // created where the link points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = "{\"written through\": \"" + c.name + "\"}";
    auto written = write_file_replacing(config / c.name, content, AtLink::WriteTarget);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(entry_kind(config / c.name), "link");
    EXPECT_EQ(read_all(c.written), content);
  }
  EXPECT_EQ(fs::status(dotfiles / "real.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::read_symlink(config / "chain.json"), "relative.json");
  EXPECT_EQ(entries(config), 4u);  // no temporary file in either folder
  EXPECT_EQ(entries(dotfiles), 2u);

  // A result file keeps the other rule: the link is replaced, the user's file untouched.
  ASSERT_TRUE(write_file_replacing(config / "absolute.json", "result", AtLink::Replace));
  EXPECT_EQ(entry_kind(config / "absolute.json"), "file");
  EXPECT_EQ(read_all(dotfiles / "real.json"), "{\"written through\": \"chain.json\"}");
}

TEST(WriteFileReplacing, LinksThatLeadNowhereWritableAreErrors) {
  testing::TempFolder folder;
  const fs::path base = folder.path();
  make_fifo_and_device(base);
  fs::create_directory(base / "folder");
  fs::create_symlink(base / "missing" / "real.json", base / "into missing folder.json");
  fs::create_symlink("loop b.json", base / "loop a.json");
  fs::create_symlink("loop a.json", base / "loop b.json");
  fs::create_symlink("fifo.csv", base / "to fifo.json");
  fs::create_symlink("device.csv", base / "to device.json");
  fs::create_symlink("folder", base / "to folder.json");
  const std::string prefix = "could not write " + base.string() + "/";
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"into missing folder.json",
       prefix + "missing/real.json: No such file or directory (os error 2)"},
      {"loop a.json", prefix + "loop a.json: Too many levels of symbolic links (os error 40)"},
      {"to fifo.json", prefix + "fifo.csv: not a regular file"},
      {"to device.json", prefix + "device.csv: not a regular file"},
      {"to folder.json", prefix + "folder: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_file_replacing(base / c.name, "{}", AtLink::WriteTarget);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.want);
    EXPECT_EQ(entry_kind(base / c.name), "link");
  }
  EXPECT_EQ(entry_kind(base / "fifo.csv"), "fifo");
  EXPECT_EQ(entry_kind(base / "device.csv"), "device 1:3");
  EXPECT_TRUE(fs::is_empty(base / "folder"));
  EXPECT_EQ(entries(base), 9u);
}

// In a child process with the default action for SIGXFSZ, as a program starts, and a file-size
// limit below the file: the write must come back as an error, with no temporary file left.
void write_past_the_size_limit(const fs::path& folder, bool ignore_signal) {
  std::signal(SIGXFSZ, SIG_DFL);
  if (ignore_signal) ignore_file_size_signal();
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &limit);
  const fs::path target = folder / "big.csv";
  auto written = write_file_replacing(target, std::string(100, 'x'));
  const bool answered = !written && written.error() == "could not write " + target.string() +
                                                           ": File too large (os error 27)";
  std::_Exit(answered && entries(folder) == 0 ? 0 : 1);
}

// What a writer killed before its rename left: removed by the next look, through the user's
// links to the folder of the file they lead to; a temporary file still held by its writer, a
// link or a folder of that name, and anyone else's file stay.
TEST(RemoveAbandonedTemporaries, RemovesOnlyWhatAWriterThatIsGoneLeft) {
  testing::TempFolder home;
  const fs::path config = home.path() / "config";
  const fs::path dotfiles = home.path() / "dotfiles";
  fs::create_directories(config);
  fs::create_directories(dotfiles);
  { std::ofstream(dotfiles / "real.json") << "{}"; }
  fs::create_symlink("../dotfiles/real.json", config / "linked.json");
  const auto make = [](const fs::path& path) { std::ofstream(path) << "{\"half"; };
  make(config / ".linked.json.0123456789ab.tmp");  // a temporary of the link's own name
  make(dotfiles / ".real.json.0123456789ab.tmp");
  make(dotfiles / ".real.json.fedcba987654.tmp");
  make(dotfiles / ".real.json.0123456789AB.tmp");  // not a name a writer gives
  make(dotfiles / ".real.json.0123456789a.tmp");
  make(dotfiles / "real.json.0123456789ab.tmp");
  make(dotfiles / ".other.json.0123456789ab.tmp");
  fs::create_directory(dotfiles / ".real.json.aaaaaaaaaaaa.tmp");
  fs::create_symlink("real.json", dotfiles / ".real.json.bbbbbbbbbbbb.tmp");
  const int held = ::open((dotfiles / ".real.json.fedcba987654.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  remove_abandoned_temporaries(config / "linked.json", AtLink::WriteTarget);
  ::close(held);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dotfiles))
    left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{
                      ".other.json.0123456789ab.tmp", ".real.json.0123456789AB.tmp",
                      ".real.json.0123456789a.tmp", ".real.json.aaaaaaaaaaaa.tmp",
                      ".real.json.bbbbbbbbbbbb.tmp", ".real.json.fedcba987654.tmp", "real.json",
                      "real.json.0123456789ab.tmp"}));
  EXPECT_EQ(entries(config), 2u);  // the link's folder is not the one written

  remove_abandoned_temporaries(config / "linked.json");  // the link's own folder
  EXPECT_EQ(entries(config), 1u);
  remove_abandoned_temporaries(home.path() / "missing" / "x.json");  // nothing to look at
}

// Where the system has no unnamed files (here: no /proc, as in some sandboxes), the temporary
// file is named from the start. A clean-up that finds it before its writer has locked it takes
// it for abandoned: the write must still land whole, and leave no temporary file.
std::string write_while_a_clean_up_runs(const fs::path& target) {
  if (!testing::enter_private_mounts() || ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
    return "no mount namespace";
  clean_before_next_lock = &target;
  const auto written = write_file_replacing(target, "new");
  const bool cleaned = clean_before_next_lock.load() == nullptr;
  return (written ? std::string("ok") : written.error()) + (cleaned ? "" : ", no clean-up ran") +
         "; " + read_all(target) + "; " + std::to_string(entries(target.parent_path()));
}

TEST(WriteFileReplacing, ANamedTemporaryIsLockedBeforeACleanUpCanTakeIt) {
  testing::TempFolder root;
  const fs::path target = root.path() / "settings.json";
  { std::ofstream(target) << "old"; }
  const auto run = testing::run_guarded([&] { return write_while_a_clean_up_runs(target); });
  ASSERT_TRUE(run.finished) << run.failure;
  if (run.text == "no mount namespace") GTEST_SKIP() << "needs a private mount namespace";
  EXPECT_EQ(run.text, "ok; new; 1");
}

TEST(IgnoreFileSizeSignal, AWritePastTheLimitFailsInsteadOfEndingTheProcess) {
  testing::TempFolder folder;
  EXPECT_EXIT(write_past_the_size_limit(folder.path(), true), ::testing::ExitedWithCode(0), "");
  // The same child without it is ended by the signal: the case above shows the difference.
  EXPECT_EXIT(write_past_the_size_limit(folder.path(), false), ::testing::KilledBySignal(SIGXFSZ),
              "");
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

std::string read_back_all(PartFile& file) {
  std::string held;
  auto count = file.read_back([&](std::string_view bytes) {
    held += bytes;
    return true;
  });
  EXPECT_TRUE(count) << count.error();
  EXPECT_EQ(count.value_or(0), held.size());
  return held;
}

TEST(PartFile, ResumesAtItsEndAndMovesIntoPlace) {
  testing::TempFolder folder;
  const auto part = folder.path() / "model.part";
  const auto model = folder.path() / "model.gguf";
  EXPECT_EQ(PartFile::existing_length(part), 0u);
  {
    auto file = PartFile::open(part);
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->length().value(), 0u);
    ASSERT_TRUE(file->write("abc"));
  }  // an interrupted run leaves what it wrote
  EXPECT_EQ(PartFile::existing_length(part), 3u);
  auto file = PartFile::open(part);
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(file->length().value(), 3u);
  EXPECT_EQ(read_back_all(*file), "abc");
  ASSERT_TRUE(file->write("def"));
  std::ofstream(model) << "old";
  ASSERT_TRUE(file->finish_as(model));
  EXPECT_EQ(read_all(model), "abcdef");
  EXPECT_FALSE(fs::exists(part));

  auto fresh = PartFile::open(part);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->write("xyz"));
  ASSERT_TRUE(fresh->start_over());  // starting again empties it
  EXPECT_EQ(PartFile::existing_length(part), 0u);
  ASSERT_TRUE(fresh->write("1"));
  EXPECT_EQ(read_all(part), "1");
  ASSERT_TRUE(fresh->remove());
  EXPECT_FALSE(fs::exists(part));
}

TEST(PartFile, ReadingBackStopsWhenAsked) {
  testing::TempFolder folder;
  auto file = PartFile::open(folder.path() / "big.part");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write(std::string(3 * 1024 * 1024 + 5, 'x')));
  EXPECT_EQ(read_back_all(*file).size(), 3u * 1024 * 1024 + 5);
  int pieces = 0;
  auto handed = file->read_back([&](std::string_view bytes) {
    EXPECT_LE(bytes.size(), 1024u * 1024);
    return ++pieces < 2;
  });
  EXPECT_EQ(pieces, 2);
  EXPECT_EQ(handed.value(), 1024u * 1024);  // the piece refused is not counted
}

TEST(PartFile, APlantedLinkIsReplacedNotFollowed) {
  testing::TempFolder folder;
  const auto victim = folder.path() / "victim";
  std::ofstream(victim) << "keep me";
  const auto part = folder.path() / "model.part";
  fs::create_symlink(victim, part);
  EXPECT_EQ(PartFile::existing_length(part), 0u);  // no resume through a link
  auto file = PartFile::open(part);
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_EQ(file->length().value(), 0u);
  ASSERT_TRUE(file->write("new"));
  EXPECT_EQ(read_all(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(part));
  EXPECT_EQ(read_all(part), "new");
}

TEST(PartFile, OnlyARegularFileIsTakenAndNeverWaitedOn) {
  // A FIFO written to would block for good once its buffer is full; a device is no file either.
  testing::TempFolder folder;
  const auto fifo = folder.path() / "fifo.part";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto device = folder.path() / "device.part";
  const bool devices = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  for (const auto& path : {fifo, device}) {
    if (path == device && !devices) continue;
    SCOPED_TRACE(path.filename().string());
    auto file = PartFile::open(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().refusal, PartFile::Refusal::NotRegular);
    EXPECT_EQ(file.error().text, path.string() + " is not a regular file");
  }
  EXPECT_EQ(entry_kind(fifo), "fifo");
}

TEST(PartFile, OneHolderAtATime) {
  testing::TempFolder folder;
  const auto part = folder.path() / "model.part";
  auto first = PartFile::open(part);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->write("first"));
  auto second = PartFile::open(part);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().refusal, PartFile::Refusal::InUse);
  EXPECT_EQ(second.error().text, part.string() + " is in use");
  EXPECT_EQ(read_all(part), "first");

  // Held in another process too (locks there belong to the open file, not the process).
  EXPECT_EXIT(std::_Exit(PartFile::open(part) ? 1 : 0), ::testing::ExitedWithCode(0), "");

  // Free again once the holder has moved the file into place.
  ASSERT_TRUE(first->finish_as(folder.path() / "model.gguf"));
  auto third = PartFile::open(part);
  ASSERT_TRUE(third) << third.error().text;
  EXPECT_EQ(third->length().value(), 0u);
}

// In a child process: a write past the file-size limit answers the system's text.
void write_part_past_the_size_limit(const fs::path& part) {
  ignore_file_size_signal();
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &limit);
  auto file = PartFile::open(part);
  if (!file) std::_Exit(2);
  auto written = file->write(std::string(100, 'x'));
  std::_Exit(!written && written.error() == "File too large (os error 27)" ? 0 : 1);
}

TEST(PartFile, FailuresAreTheSystemsText) {
  testing::TempFolder folder;
  fs::create_directory(folder.path() / "folder.part");
  auto folder_part = PartFile::open(folder.path() / "folder.part");
  ASSERT_FALSE(folder_part);
  EXPECT_EQ(folder_part.error().refusal, PartFile::Refusal::System);
  EXPECT_EQ(folder_part.error().text, "Is a directory (os error 21)");
  auto no_folder = PartFile::open(folder.path() / "missing" / "a.part");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text, "No such file or directory (os error 2)");

  // A write that fails, as root too.
  EXPECT_EXIT(write_part_past_the_size_limit(folder.path() / "big.part"),
              ::testing::ExitedWithCode(0), "");

  auto file = PartFile::open(folder.path() / "a.part");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("complete"));
  auto moved = file->finish_as(folder.path() / "missing" / "a.gguf");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_all(folder.path() / "a.part"), "complete");  // kept for a later attempt
}

}  // namespace
}  // namespace varnel::platform
