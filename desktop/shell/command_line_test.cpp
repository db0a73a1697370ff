/*
 * Checks read_launch case by case, with each case's arguments placed after a program path. It also
 * checks the exact --version text and how the --help text starts and ends.
 */
#include "desktop/shell/command_line.h"

#include <gtest/gtest.h>

#include "desktop/setup.h"

namespace varnel::desktop::shell {
namespace {

TEST(ReadLaunch, TellsOptionsFromDocuments) {
  struct Case {
    std::vector<std::string> arguments;  // after the program's path
    LaunchAction action;
    std::vector<std::string> documents;
  };
  const Case cases[] = {
      {{}, LaunchAction::Run, {}},
      {{"a.pdf", "", "/abs/b c.png"}, LaunchAction::Run, {"a.pdf", "/abs/b c.png"}},
      {{"--help"}, LaunchAction::Help, {}},
      {{"--version"}, LaunchAction::Version, {}},
      // The first answer asked for counts, documents named before it or not.
      {{"a.pdf", "--version", "--help"}, LaunchAction::Version, {}},
      {{"--help", "--bogus"}, LaunchAction::Help, {}},
      // After "--" everything is a document, "--help" and "--" included.
      {{"--", "-x.pdf", "--help", "--", ""}, LaunchAction::Run, {"-x.pdf", "--help", "--"}},
      {{"a.pdf", "--", "-b.pdf"}, LaunchAction::Run, {"a.pdf", "-b.pdf"}},
      {{"./-x.pdf"}, LaunchAction::Run, {"./-x.pdf"}},
  };
  for (const auto& c : cases) {
    // read_launch skips index 0, so each case gets a program path in front.
    std::vector<std::string> arguments{"/usr/bin/varnel-desktop-app"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto launch = read_launch(arguments);
    ASSERT_TRUE(launch) << launch.error();
    EXPECT_EQ(launch->action, c.action);
    EXPECT_EQ(launch->documents, c.documents);
  }
  // With not even a program path, the loop never runs and the launch is a plain Run.
  EXPECT_EQ(read_launch({})->action, LaunchAction::Run);
}

TEST(ReadLaunch, AnyOtherOptionIsAnErrorNamingIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // The second case shows that reading stops at the first bad option, before the later --help is
  // reached.
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"a.pdf", "-x.pdf", "--help"}, "unknown option '-x.pdf'"},
      {{"-"}, "unknown option '-'"},
      {{"-h"}, "unknown option '-h'"},
      {{"--help=all"}, "unknown option '--help=all'"},
      {{"--version2"}, "unknown option '--version2'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"varnel-desktop-app"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto launch = read_launch(arguments);
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error(), c.error);
  }
}

TEST(LaunchTexts, NameTheProgramAndItsVersion) {
  // The expected text is built from kAppVersion, so it tracks the version.
  EXPECT_EQ(version_text(), std::string("varnel-desktop-app (Corvalent Varnel) ") + kAppVersion + "\n");
  EXPECT_TRUE(usage_text().starts_with("Usage: varnel-desktop-app "));
  EXPECT_TRUE(usage_text().ends_with("\n"));
}

}  // namespace
}  // namespace varnel::desktop::shell
