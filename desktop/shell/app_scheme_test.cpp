// What the window's app: scheme serves and refuses, with real files and links in a scratch
// "pages" folder.
#include "desktop/shell/app_scheme.h"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/ui_bundle.h"
#include "tests/support/temp_folder.h"

namespace varnel::desktop::shell {
namespace {

namespace fs = std::filesystem;

// Percent-encodes every byte except letters, digits and "-_.~", so a full path fits in one URI
// segment. For example, "/tmp/a b.png" becomes "%2Ftmp%2Fa%20b.png".
std::string encoded(const fs::path& path) {
  std::string text;
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      text += static_cast<char>(c);
    } else {
      // The buffer holds three characters for "%XX" plus the terminating NUL that snprintf writes.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      text += escape;
    }
  }
  return text;
}

class AppScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates pages/3 with one real preview, a file link and a folder link inside pages. Both
    // links point into the outside folder, so containment is checked against real links on disk.
    fs::create_directories(pages_ / "3");
    std::ofstream(pages_ / "3" / "page-1.png", std::ios::binary) << "\x89PNG preview";
    std::ofstream(outside_.path() / "secret.png") << "not a preview";
    fs::create_symlink(outside_.path() / "secret.png", pages_ / "3" / "link.png");
    fs::create_directory_symlink(outside_.path(), pages_ / "out");
  }
  // root_ must stay declared before pages_, because the initialiser of pages_ reads root_.path().
  testing::TempFolder root_;
  testing::TempFolder outside_;
  fs::path pages_ = root_.path() / "pages";
};

TEST_F(AppScheme, ServesAPreviewInsideThePagesFolder) {
  // The bytes must come back exactly as SetUp wrote them, and the type follows from the .png
  // extension.
  const auto answer = answer_app_request(
      "app://localhost/asset/" + encoded(pages_ / "3" / "page-1.png"), pages_);
  EXPECT_EQ(answer.status, 200) << answer.refusal;
  EXPECT_EQ(answer.mime_type, "image/png");
  EXPECT_EQ(answer.bytes, "\x89PNG preview");
}

TEST_F(AppScheme, RefusesEveryWayOutOfThePagesFolder) {
  // secret starts with "%2F" for the absolute path's leading slash. substr(3) drops it in the ".."
  // case, so the joined path has no empty segment.
  const std::string pages = encoded(pages_);
  const std::string secret = encoded(outside_.path() / "secret.png");
  const std::string cases[] = {
      "app://localhost/asset/" + secret,                              // an absolute path outside
      "app://localhost/asset/" + pages + "%2F3%2F..%2F..%2F..%2F" + secret.substr(3),  // ".."
      "app://localhost/asset/" + pages + "%2F3%2F%2e%2e%2F%2e%2e%2Fetc%2Fpasswd",    // encoded dots
      "app://localhost/asset/" + pages + "%2F3%2F%2E%2E%252F%2E%2E%252Fetc",         // twice encoded
      "app://localhost/asset/" + pages + "/3/../../../etc/passwd",    // plain slashes and dots
      "app://localhost/asset/" + pages + "%2F3%2F.%2Fpage-1.png",     // a "." segment
      "app://localhost/asset/" + encoded(pages_ / "3" / "link.png"),  // a link leading out
      "app://localhost/asset/" + encoded(pages_ / "out" / "secret.png"),  // a folder link out
      "app://localhost/asset/%2Fetc%2Fpasswd",                        // a system file
      "app://localhost/asset/etc%2Fpasswd",                           // a relative path
      "app://localhost/asset/" + pages + "%2F3%2Fpage-1.png%00.txt",  // an encoded NUL
      "app://localhost/asset/" + pages + "%2F3%2Fmissing.png",        // no such file
      "app://localhost/asset/" + pages + "%2F3",                      // a folder
      "app://localhost/asset/" + pages + "%2F3%2Fpage-1.png%zz",      // a bad escape
      "app://localhost/assets/../asset/" + secret,                    // not the UI's either
      "app://elsewhere/asset/" + encoded(pages_ / "3" / "page-1.png"),  // another host
      "file://" + (pages_ / "3" / "page-1.png").string(),             // another scheme
  };
  // Whatever the reason for a refusal, it must be a 404 with no body.
  for (const auto& uri : cases) {
    SCOPED_TRACE(uri);
    const auto answer = answer_app_request(uri, pages_);
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(answer.bytes.empty());
  }
  // Without a pages folder nothing is served at all.
  EXPECT_EQ(answer_app_request("app://localhost/asset/" + encoded(pages_ / "3" / "page-1.png"),
                               std::nullopt).status,
            404);
}

TEST_F(AppScheme, ServesTheBuiltInInterface) {
  // This is asserted first, so the comparisons below never dereference a null bundle entry.
  const UiFile* index = ui_file("/index.html");
  ASSERT_NE(index, nullptr);
  for (const char* uri : {"app://localhost/index.html", "app://localhost/",
                          "app://localhost", "app://localhost/index.html?x=1#top"}) {
    SCOPED_TRACE(uri);
    const auto answer = answer_app_request(uri, pages_);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.bytes, index->bytes);
    EXPECT_EQ(answer.mime_type, index->mime_type);
    EXPECT_EQ(answer.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' app: data:");
  }
  // A path missing from the bundle gets the same 404 as a refused preview.
  EXPECT_EQ(answer_app_request("app://localhost/no-such-file.js", pages_).status, 404);
}

}  // namespace
}  // namespace varnel::desktop::shell
