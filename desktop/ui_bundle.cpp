// FIXME: a placeholder page until the web UI bundle is embedded here.
#include "desktop/ui_bundle.h"

namespace varnel::desktop {
namespace {

constexpr UiFile kIndex{
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>Corvalent Varnel</title></head>\n"
    "<body><h1>Corvalent Varnel</h1><p>The interface is not built into this program.</p>"
    "</body></html>\n",
    "text/html; charset=utf-8"};

}  // namespace

const UiFile* ui_file(std::string_view path) {
  if (path == "/index.html") return &kIndex;
  return nullptr;
}

}  // namespace varnel::desktop
