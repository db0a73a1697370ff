#include "desktop/pages.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_folder.h"

namespace varnel::desktop {
namespace {

namespace fs = std::filesystem;

// encodeURIComponent of a path: everything but letters, digits and - _ . ! ~ * ' ( ) escaped.
std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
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

  EXPECT_EQ(resolve_asset_path(encode((pages / "3/p0.png").string()), pages).value(),
            fs::canonical(pages / "3/p0.png"));
  EXPECT_EQ(resolve_asset_path(encode((pages / "3/p2.png").string()), pages).value(),
            fs::canonical(pages / "3/p0.png"));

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
  for (const std::string& request : refused) {
    SCOPED_TRACE(request);
    EXPECT_FALSE(resolve_asset_path(request, pages).has_value());
  }
}

TEST(Pages, PercentDecoding) {
  EXPECT_EQ(percent_decode("%2Fa%20b%2fc"), "/a b/c");
  EXPECT_EQ(percent_decode("plain"), "plain");
  EXPECT_FALSE(percent_decode("%2"));
  EXPECT_FALSE(percent_decode("%zz"));
}

}  // namespace
}  // namespace varnel::desktop
