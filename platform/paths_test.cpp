#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace varnel::platform {
namespace {

// Restores one environment variable when the test ends, so cases cannot leak into each other.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~ScopedVariable() {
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
  EXPECT_EQ(path->filename(), "varnel_platform_paths_test");
}

TEST(Paths, EnvironmentVariableSetToEmptyCountsAsSet) {
  ScopedVariable variable("VARNEL_PATHS_TEST_VALUE", "");
  EXPECT_EQ(environment_variable("VARNEL_PATHS_TEST_VALUE"), std::optional<std::string>(""));
  set_environment_variable("VARNEL_PATHS_TEST_VALUE", "x y");
  EXPECT_EQ(environment_variable("VARNEL_PATHS_TEST_VALUE"), std::optional<std::string>("x y"));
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
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(roaming_data_dir(), c.roaming);
    EXPECT_EQ(local_data_dir(), c.local);
  }
}

}  // namespace
}  // namespace varnel::platform
