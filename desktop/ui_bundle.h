// The web UI, built into the program: the page and its assets by request path.
#pragma once

#include <string_view>

namespace varnel::desktop {

struct UiFile {
  std::string_view bytes;
  std::string_view mime_type;  // e.g. "text/html; charset=utf-8"
};

// The file served at `path` ("/index.html", "/assets/index-1a2b.js", ...); nullptr when the UI
// has no such file. "/" is not mapped here: shells serve "/index.html" for it. The bytes live
// for the whole process.
const UiFile* ui_file(std::string_view path);

}  // namespace varnel::desktop
