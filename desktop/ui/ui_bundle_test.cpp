#include "desktop/ui_bundle.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel::desktop {
namespace {

TEST(UiBundle, ServesThePageAndEveryFileItNames) {
  const UiFile* page = ui_file("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find("<title>Corvalent Varnel</title>"), std::string_view::npos);
  EXPECT_NE(page->bytes.find("<div id=\"app\"></div>"), std::string_view::npos);

  struct Case { std::string_view path; std::string_view mime_type; };
  const Case cases[] = {
      {"/assets/index.js", "text/javascript; charset=utf-8"},
      {"/assets/index.css", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    // The page names its script and style sheet relative to itself.
    EXPECT_NE(page->bytes.find("." + std::string(c.path)), std::string_view::npos);
    const UiFile* file = ui_file(c.path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->mime_type, c.mime_type);
    EXPECT_GT(file->bytes.size(), 1000u);
  }
}

TEST(UiBundle, KnowsNoOtherPath) {
  for (std::string_view path : {"/", "", "index.html", "/assets/", "/assets/index.js.map", "/../index.html"}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_EQ(ui_file(path), nullptr);
  }
}

}  // namespace
}  // namespace varnel::desktop
