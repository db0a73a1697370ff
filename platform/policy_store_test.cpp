/*
 * Exercises open_policy_key and read_policy_values on real folders under a temporary root. It
 * covers exact and mixed-case key and value names, a value stored in several type forms, and
 * unreadable entries reported one by one. It also separates "not set" from "cannot be read" and
 * checks default_policy_roots. Some tests build a PolicyKey directly, so read_policy_values is
 * checked without open_policy_key.
 */
#include "platform/policy_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

// The stream is binary and takes a string_view, so embedded zero bytes are written as given.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(PolicyStore, ReadsAValueWholeWithItsType) {
  testing::TempFolder root;
  const auto key = root.path() / "Software" / "Corvalent";
  std::filesystem::create_directories(key);
  // At 100000 bytes, this value is below the 1 MiB cap, so it must come back whole.
  const std::string big(100000, 'x');
  write_bytes(key / "DisableAnalytics.REG_DWORD", std::string("\x01\0\0\0", 4));
  write_bytes(key / "Other.REG_SZ", big);
  // Here the character after "DisableAnalytics" is not '.', so this file must not count as a form
  // of that value.
  write_bytes(key / "DisableAnalyticsX.REG_SZ", "not ours");

  auto opened = open_policy_key(root.path(), "Software\\Corvalent");
  ASSERT_TRUE(opened) << opened.error().message;
  auto values = read_policy_values(*opened, "DisableAnalytics");
  ASSERT_TRUE(values) << values.error().message;
  ASSERT_EQ(values->size(), 1u);
  EXPECT_EQ((*values)[0].type, "REG_DWORD");
  EXPECT_EQ((*values)[0].bytes, std::string("\x01\0\0\0", 4));
  EXPECT_EQ(read_policy_values(*opened, "Other")->at(0).bytes, big);
}

// A value that is there but cannot be read is told apart from one that is not there: the caller
// decides what an unreadable value means.
TEST(PolicyStore, TellsMissingValuesFromUnreadableOnes) {
  testing::TempFolder root;
  const auto key = root.path() / "Software" / "Corvalent";
  std::filesystem::create_directories(key);
  // The key is built directly, so only read_policy_values is under test.
  const PolicyKey opened{{key}};
  const auto missing = read_policy_values(opened, "DisableAnalytics");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "policy value DisableAnalytics is not set");
  // For a value with no file at all, `present` is false, unlike a listing that failed.
  EXPECT_FALSE(missing.error().present);
  // This is one byte over kMaxPolicyValueBytes, the smallest size that is refused.
  const std::string big(kMaxPolicyValueBytes + 1, ' ');
  std::filesystem::create_directory(key / "DisableAnalytics.REG_DWORD");
  write_bytes(key / "DisableAnalytics.REG_SZ", big);
  // The link points at its own name, so opening it fails with a loop error.
  std::filesystem::create_symlink("DisableAnalytics.reg_sz", key / "DisableAnalytics.reg_sz");
  std::filesystem::create_symlink("gone", key / "DisableAnalytics.REG_MULTI_SZ");
  auto values = read_policy_values(opened, "DisableAnalytics");
  ASSERT_TRUE(values) << values.error().message;
  ASSERT_EQ(values->size(), 4u);
  // Results come sorted by path in byte order, where uppercase sorts before lowercase. Each
  // unreadable file still yields an entry, with the reason in place of its bytes.
  const std::pair<std::string, std::string> want[] = {
      {"REG_DWORD", "Is a directory (os error 21)"},
      {"REG_MULTI_SZ", "No such file or directory (os error 2)"},
      {"REG_SZ", "the file is larger than 1 MiB"},
      {"reg_sz", "Too many levels of symbolic links (os error 40)"},  // a link to itself
  };
  for (std::size_t i = 0; i < values->size(); ++i) {
    EXPECT_EQ((*values)[i].type, want[i].first);
    ASSERT_FALSE((*values)[i].bytes);
    EXPECT_EQ((*values)[i].bytes.error(), want[i].second);
  }
}

// An administrator may leave the value in more than one form; each readable one is read.
TEST(PolicyStore, ReadsEveryStoredFormOfAValue) {
  testing::TempFolder root;
  const auto key = root.path() / "Software" / "Corvalent";
  std::filesystem::create_directories(key);
  write_bytes(key / "DisableAnalytics.REG_SZ", "1\n");
  write_bytes(key / "DisableAnalytics.REG_DWORD", std::string("\x01\0\0\0", 4));
  write_bytes(key / "DisableAnalytics.reg_qword", "2");
  // The directory shows up in the listing as a form of the value, and it sorts first as
  // REG_BINARY.
  std::filesystem::create_directory(key / "DisableAnalytics.REG_BINARY");  // listed, unreadable
  auto values = read_policy_values(PolicyKey{{key}}, "DisableAnalytics");
  ASSERT_TRUE(values) << values.error().message;
  ASSERT_EQ(values->size(), 4u);
  EXPECT_EQ((*values)[0].type, "REG_BINARY");
  EXPECT_FALSE((*values)[0].bytes);
  EXPECT_EQ((*values)[1].type, "REG_DWORD");
  EXPECT_EQ((*values)[2].type, "REG_SZ");
  EXPECT_EQ((*values)[2].bytes, "1\n");
  // In byte order, lowercase "reg_qword" sorts after every uppercase type.
  EXPECT_EQ((*values)[3].type, "reg_qword");
}

// Registry names match in any letter case: an administrator's "software/corvalent" and
// "disableanalytics.REG_DWORD" name the same key and value, and every spelling present is read.
TEST(PolicyStore, MatchesKeyAndValueNamesInAnyLetterCase) {
  testing::TempFolder root;
  std::filesystem::create_directories(root.path() / "software" / "corvalent");
  std::filesystem::create_directories(root.path() / "SOFTWARE" / "Corvalent");
  std::filesystem::create_directories(root.path() / "Software" / "Other");
  write_bytes(root.path() / "software/corvalent/disableanalytics.REG_DWORD", "1\n");
  write_bytes(root.path() / "SOFTWARE/Corvalent/DISABLEANALYTICS.reg_sz", "yes\n");
  // Only a letter-case match of the whole value name counts, so the extra "x" excludes this file.
  write_bytes(root.path() / "SOFTWARE/Corvalent/disableanalyticsx.reg_sz", "not ours");

  auto opened = open_policy_key(root.path(), "Software\\Corvalent");
  ASSERT_TRUE(opened) << opened.error().message;
  // Software/Other is not matched. Both spellings of the key are kept, and "SOFTWARE" sorts before
  // "software".
  EXPECT_EQ(opened->folders, (std::vector<std::filesystem::path>{
                                 root.path() / "SOFTWARE/Corvalent",
                                 root.path() / "software/corvalent"}));
  auto values = read_policy_values(*opened, "DisableAnalytics");
  ASSERT_TRUE(values) << values.error().message;
  ASSERT_EQ(values->size(), 2u);
  // Sorting is on the full path, so the file under SOFTWARE/Corvalent comes first, whatever its
  // type.
  EXPECT_EQ((*values)[0].type, "reg_sz");
  EXPECT_EQ((*values)[0].bytes, "yes\n");
  EXPECT_EQ((*values)[1].type, "REG_DWORD");
  EXPECT_EQ((*values)[1].bytes, "1\n");
}

TEST(PolicyStore, OpensOnlyAReadableKeyFolder) {
  testing::TempFolder root;
  const auto missing = open_policy_key(root.path(), "Software\\Corvalent");
  ASSERT_FALSE(missing);
  // A key that simply does not exist reports `present` false. The message spells the key as given,
  // with ENOENT.
  EXPECT_FALSE(missing.error().present);
  EXPECT_EQ(missing.error().message, "policy key " + (root.path() / "Software" / "Corvalent").string() +
                                 " cannot be opened: No such file or directory (os error 2)");
  std::filesystem::create_directories(root.path() / "Software");
  // A file in place of the last folder is filtered out because it is not a directory, so the key
  // cannot be opened.
  write_bytes(root.path() / "Software" / "Corvalent", "a file, not a key");
  EXPECT_FALSE(open_policy_key(root.path(), "Software\\Corvalent"));
}

TEST(PolicyStore, DefaultRootsFollowTheConfigFolder) {
  const char* old = getenv("XDG_CONFIG_HOME");
  // The old value is copied, because setenv may invalidate the pointer that getenv returned.
  const std::string kept = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/tmp/varnel-config", 1);
  const PolicyRoots roots = default_policy_roots();
  EXPECT_EQ(roots.current_user, std::filesystem::path("/tmp/varnel-config/corvalent-policy"));
  EXPECT_EQ(roots.local_machine, std::filesystem::path("/etc/corvalent-policy"));
  if (old) setenv("XDG_CONFIG_HOME", kept.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace varnel::platform
