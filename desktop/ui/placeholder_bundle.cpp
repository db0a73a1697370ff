// The page of a program built without the web UI (its build tools were not installed: run
// scripts/setup), so that the rest of the program still builds and says what is missing.
#include "desktop/ui_bundle.h"

namespace varnel::desktop {
namespace {

constexpr UiFile kIndex{
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title>Corvalent Varnel</title></head>\n"
    "<body><h1>Corvalent Varnel</h1><p>The interface is not built into this program: run "
    "scripts/setup, then build again.</p>"
    "</body></html>\n",
    "text/html; charset=utf-8"};

}  // namespace

const UiFile* ui_file(std::string_view path) {
  if (path == "/index.html") return &kIndex;
  return nullptr;
}

}  // namespace varnel::desktop
