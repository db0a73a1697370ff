#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_folder.h"

namespace varnel::platform {
namespace {

// Restores one environment variable when the test ends, so cases cannot leak into each other.
class ScopedVariable {
 public:
  // The old value is copied before the change; a null `value` unsets the variable. Only the `name`
  // pointer is kept, so the name must outlive the object; the tests pass string literals or
  // strings that live through the test.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedVariable() {
    // Because old_ is optional, a variable that was unset before is unset again rather than set to
    // empty.
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Paths, ExecutablePathIsThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->is_absolute());
  // The file name must match the name the build gives this test program.
  EXPECT_EQ(path->filename(), "varnel_platform_paths_test");
}

TEST(Paths, EnvironmentVariableSetToEmptyCountsAsSet) {
  ScopedVariable variable("VARNEL_PATHS_TEST_VALUE", "");
  EXPECT_EQ(environment_variable("VARNEL_PATHS_TEST_VALUE"), std::optional<std::string>(""));
  set_environment_variable("VARNEL_PATHS_TEST_VALUE", "x y");
  EXPECT_EQ(environment_variable("VARNEL_PATHS_TEST_VALUE"), std::optional<std::string>("x y"));
  // Destructors run in reverse order: `unset` first restores "x y", then `variable` restores the
  // value from before the test.
  ScopedVariable unset("VARNEL_PATHS_TEST_VALUE", nullptr);
  EXPECT_EQ(environment_variable("VARNEL_PATHS_TEST_VALUE"), std::nullopt);
}

TEST(Paths, DataFoldersFollowXdgVariablesWithHomeDefaults) {
  struct Case {
    const char* xdg_config;
    const char* xdg_data;
    const char* home;
    std::optional<std::filesystem::path> roaming;
    std::optional<std::filesystem::path> local;
  };
  // A relative value, like an empty one, is invalid by the XDG rules, so both fall back to the
  // home defaults.
  const Case cases[] = {
      {"/x/config", "/x/data", "/home/u", "/x/config", "/x/data"},
      {nullptr, nullptr, "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"", "", "/home/u", "/home/u/.config", "/home/u/.local/share"},  // empty means unset
      {"relative", "rel/data", "/home/u", "/home/u/.config", "/home/u/.local/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg_config ? c.xdg_config : "(unset)");
    ScopedVariable config("XDG_CONFIG_HOME", c.xdg_config);
    ScopedVariable data("XDG_DATA_HOME", c.xdg_data);
    // These objects are destroyed at the end of each iteration, so the next case starts from the
    // original environment.
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(roaming_data_dir(), c.roaming);
    EXPECT_EQ(local_data_dir(), c.local);
  }
}

TEST(Paths, DocumentsFolderFromTheVariableThenUserDirsThenHome) {
  const varnel::testing::TempFolder home;
  const auto folder = [&](const char* name) {
    std::filesystem::create_directories(home.path() / name);
    return home.path() / name;
  };
  const auto papers = folder("Papers");
  const auto elsewhere = folder("elsewhere");
  folder(".config");
  const auto user_dirs = home.path() / ".config/user-dirs.dirs";
  struct Case {
    const char* variable;
    const char* user_dirs;  // nullptr: no such file
    std::filesystem::path want;
  };
  const auto gone = home.path() / "gone";
  // The line is built once outside the table so that its c_str() stays valid while the cases array
  // is used.
  const std::string elsewhere_line = "XDG_DOCUMENTS_DIR=\"" + elsewhere.string() + "\"\n";
  // Worked example: the `gone` case names an absolute folder that does not exist. That counts as
  // unnamed, so lookup falls through to the file's "$HOME/Papers". An unquoted line is not a form
  // that is read, so it falls back to home.
  const Case cases[] = {
      {elsewhere.c_str(), "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", elsewhere},
      {nullptr, "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/elsewhere\"\n"
                "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", papers},
      {"", elsewhere_line.c_str(), elsewhere},  // an empty variable counts as unset
      {"relative/Papers", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", papers},
      {gone.c_str(), "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", papers},
      {nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n", home.path()},  // not there: home
      {nullptr, "XDG_DOCUMENTS_DIR=$HOME/Papers\n", home.path()},  // not a form we read
      {nullptr, nullptr, home.path()},
  };
  ScopedVariable home_variable("HOME", home.path().c_str());
  // With XDG_CONFIG_HOME unset, the roaming folder is home/.config, which is where user_dirs is
  // written.
  ScopedVariable config("XDG_CONFIG_HOME", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + " / " + (c.user_dirs ? c.user_dirs : "(no file)"));
    // The file is removed before every case so that a previous case's file cannot carry over into
    // the "no file" case.
    std::filesystem::remove(user_dirs);
    if (c.user_dirs) std::ofstream(user_dirs) << c.user_dirs;
    ScopedVariable variable("XDG_DOCUMENTS_DIR", c.variable);
    EXPECT_EQ(documents_dir(), c.want);
  }
}

TEST(Paths, CanWriteFolderOnlyForAFolderThatTakesFiles) {
  const varnel::testing::TempFolder scratch;
  std::ofstream(scratch.path() / "file") << "x";
  EXPECT_TRUE(can_write_folder(scratch.path()));
  EXPECT_FALSE(can_write_folder(scratch.path() / "gone"));
  // A regular file is writable but is not a folder, so the result is false.
  EXPECT_FALSE(can_write_folder(scratch.path() / "file"));
  EXPECT_FALSE(can_write_folder(""));
  // Root may write any folder of a writable file system.
  if (geteuid() != 0) {
    EXPECT_FALSE(can_write_folder("/usr/lib"));
  }
}

}  // namespace
}  // namespace varnel::platform
