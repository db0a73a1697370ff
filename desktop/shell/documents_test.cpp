#include "desktop/shell/documents.h"

#include <gtest/gtest.h>

namespace varnel::desktop::shell {
namespace {

TEST(PathsFromUriList, TakesLocalFilesInOrder) {
  struct Case {
    std::string_view list;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"file:///home/a/March%202026.pdf\r\nfile:///tmp/b.png\r\n",
       {"/home/a/March 2026.pdf", "/tmp/b.png"}},
      {"file:///tmp/only.pdf", {"/tmp/only.pdf"}},                    // no line end
      {"# a comment\nfile:///tmp/x.pdf\n\n", {"/tmp/x.pdf"}},
      {"file://localhost/tmp/x.pdf\r\n", {"/tmp/x.pdf"}},
      {"https://example.com/x.pdf\r\nfile://otherhost/tmp/y.pdf\r\n", {}},  // not ours
      {"file:///tmp/%E2%82%AC.pdf", {"/tmp/\xE2\x82\xAC.pdf"}},
      {"file:///tmp/bad%zz.pdf\nfile:///tmp/ok.pdf", {"/tmp/ok.pdf"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(paths_from_uri_list(c.list), c.want);
  }
}

TEST(DocumentsOfLaunch, ResolvesRelativePathsAgainstTheLaunchFolder) {
  EXPECT_EQ(documents_of_launch({"/usr/bin/varnel-desktop-app", "march.pdf", "", "/abs/b.png",
                                 "sub/c d.jpg"},
                                "/home/someone/docs"),
            (std::vector<std::string>{"/home/someone/docs/march.pdf", "/abs/b.png",
                                      "/home/someone/docs/sub/c d.jpg"}));
  EXPECT_TRUE(documents_of_launch({"/usr/bin/varnel-desktop-app"}, "/").empty());
  EXPECT_TRUE(documents_of_launch({}, "/").empty());
}

TEST(DocumentsOfLaunch, NeverTakesAnOptionForADocument) {
  // A later launch's arguments arrive here whole: "--help" is no file to read.
  const std::string program = "/usr/bin/varnel-desktop-app";
  EXPECT_TRUE(documents_of_launch({program, "--help"}, "/d").empty());
  EXPECT_TRUE(documents_of_launch({program, "a.pdf", "--bogus"}, "/d").empty());
  EXPECT_EQ(documents_of_launch({program, "a.pdf", "--", "-x.pdf", "--help"}, "/d"),
            (std::vector<std::string>{"/d/a.pdf", "/d/-x.pdf", "/d/--help"}));
}

TEST(RestartArguments, PassOnTheToolkitsOptionsButNotTheDocuments) {
  // A restarted program must not queue the documents of the first launch again. The option's
  // value "a.pdf" is the same text as the document "a.pdf", but not the same argument.
  char program[] = "/usr/bin/varnel-desktop-app", display[] = "--display", screen[] = ":1",
       first[] = "a.pdf", name[] = "--name", value[] = "a.pdf", second[] = "b c.pdf", empty[] = "";
  char* const given[] = {program, display, screen, first, name, value, second, empty};
  char* const left[] = {program, first, second, empty};  // what gtk_init left
  EXPECT_EQ(restart_arguments(given, left),
            (std::vector<std::string>{"--display", ":1", "--name", "a.pdf"}));
  EXPECT_TRUE(restart_arguments(left, left).empty());
  char* const alone[] = {program};
  EXPECT_TRUE(restart_arguments(alone, alone).empty());
}

}  // namespace
}  // namespace varnel::desktop::shell
