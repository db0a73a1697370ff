#include "platform/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/guarded_run.h"
#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

namespace fs = std::filesystem;

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What read_bounded_file gives, as text: "read: <content>" or "error <code>: <message>".
std::string outcome(const fs::path& path, std::uint64_t max_bytes) {
  auto text = read_bounded_file(path, max_bytes);
  if (text) return "read: " + *text;
  return "error " + std::to_string(text.error().code) + ": " + text.error().message;
}

// Every kind of thing that can sit where a small file is expected. Each read runs in a guarded
// child: a reader that blocked on the FIFO or read the device without end would fail here
// instead of hanging the test.
TEST(ReadBoundedFile, ReadsOnlyARegularFileWithinItsBound) {
  testing::TempFolder scratch;
  const fs::path& dir = scratch.path();
  write_bytes(dir / "small.json", "{\"gpu\": \"off\"}");
  write_bytes(dir / "exact", std::string(100, 'x'));
  write_bytes(dir / "over", std::string(101, 'x'));
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "fifo-link");
  ASSERT_EQ(mkfifo((dir / "fifo-with-writer").c_str(), 0600), 0);
  // A writer holds this one open with data waiting: it still is no file.
  const int writer = open((dir / "fifo-with-writer").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "{}", 2), 2);
  {
    std::ofstream sparse(dir / "sparse");
  }
  fs::resize_file(dir / "sparse", 8ull << 30);  // 8 GiB of holes
  fs::create_symlink(dir / "sparse", dir / "sparse-link");
  // A private device node with the numbers of /dev/zero (root only), never the real one.
  const bool devices = mknod((dir / "zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
  if (devices) fs::create_symlink(dir / "zero", dir / "zero-link");

  const std::string too_large_1mib = "error 0: the file is larger than 1 MiB";
  struct Case {
    std::string name;
    std::uint64_t max_bytes;
    std::string want;
  };
  std::vector<Case> cases = {
      {"small.json", 1 << 20, "read: {\"gpu\": \"off\"}"},
      {"exact", 100, "read: " + std::string(100, 'x')},
      {"over", 100, "error 0: the file is larger than 100 bytes"},
      {"over", 64 << 10, "read: " + std::string(101, 'x')},
      {"missing", 1 << 20, "error 2: No such file or directory (os error 2)"},
      {"dangling", 1 << 20, "error 2: No such file or directory (os error 2)"},
      {"folder", 1 << 20, "error 21: Is a directory (os error 21)"},
      {"fifo", 1 << 20, "error 0: not a regular file"},
      {"fifo-link", 1 << 20, "error 0: not a regular file"},
      {"fifo-with-writer", 1 << 20, "error 0: not a regular file"},
      {"sparse", 1 << 20, too_large_1mib},
      {"sparse-link", 64 << 10, "error 0: the file is larger than 64 KiB"},
  };
  if (devices) {
    cases.push_back({"zero", 1 << 20, "error 0: not a regular file"});
    cases.push_back({"zero-link", 1 << 20, "error 0: not a regular file"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = testing::run_guarded([&] { return outcome(dir / c.name, c.max_bytes); },
                                          std::chrono::seconds(10), 64);
    EXPECT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.text, c.want);
  }
  close(writer);
  if (!devices) GTEST_SKIP() << "device cases need root (mknod)";
}

// Opening is already too much: a device may act on being opened, and a FIFO's writer learns
// that a reader came. The readers look at the type first; the folder's watch shows any open.
TEST(ReadRegularFile, RefusesAPipeOrADeviceWithoutOpeningIt) {
  testing::TempFolder scratch;
  const fs::path& dir = scratch.path();
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "fifo-link");
  std::vector<std::string> names = {"fifo", "fifo-link"};
  // A private device node with the numbers of /dev/null (root only), never the real one.
  const bool devices = mknod((dir / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  if (devices) {
    fs::create_symlink(dir / "null", dir / "null-link");
    names.insert(names.end(), {"null", "null-link"});
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_OPEN), 0);
  const auto opened = [&] {
    std::string names_opened;
    alignas(inotify_event) char events[4096];
    ssize_t length;
    while ((length = read(watch, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        names_opened += std::string(event->len ? event->name : "?") + " ";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names_opened;
  };
  // The watch itself works: a read of a regular file shows as an open.
  write_bytes(dir / "small", "x");
  ASSERT_TRUE(read_regular_file(dir / "small", 1 << 20));
  ASSERT_EQ(opened(), "small ");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto bytes = read_regular_file(dir / name, 1 << 20);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "not a regular file");
    auto text = read_bounded_file(dir / name, 1 << 20);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "not a regular file");
    EXPECT_EQ(opened(), "");
  }
  close(watch);
  if (!devices) GTEST_SKIP() << "device cases need root (mknod)";
}

TEST(ReadRegularFile, ReadsTheMeasuredSizeIntoOneBufferOfThatSize) {
  testing::TempFolder scratch;
  const fs::path& dir = scratch.path();
  write_bytes(dir / "empty", "");
  fs::create_symlink("/proc/self/status", dir / "status");
  for (const std::uint64_t size : {1ull, 100ull, (1ull << 16) + 1, 3ull << 20}) {
    SCOPED_TRACE(size);
    write_bytes(dir / "document", std::string(size, 'x'));
    auto bytes = read_regular_file(dir / "document", 8 << 20);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), size);
    // Growing the buffer to find the end would have copied it and left spare room behind.
    EXPECT_EQ(bytes->capacity(), size);
  }
  // Size 0 is the end of it: nothing is read, also where the system would have had text (and
  // where it could have made the reader wait for ever).
  for (const char* name : {"empty", "status"}) {
    SCOPED_TRACE(name);
    auto bytes = read_regular_file(dir / name, 1 << 20);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "the file is empty");
  }
}

TEST(ReadBoundedFile, ReadsOnWhenAFileGrewPastItsMeasuredSize) {
  // The files of /proc tell no size and still have content; the bound holds all the same.
  auto status = read_bounded_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_NE(status->find("VmRSS:"), std::string::npos);
  auto cut = read_bounded_file("/proc/self/status", 10);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "the file is larger than 10 bytes");
}

}  // namespace
}  // namespace varnel::platform
