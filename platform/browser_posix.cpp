#include "platform/browser.h"

#include "platform/process.h"

namespace varnel::platform {

std::expected<void, std::string> open_in_browser(const std::string& url) {
  // The address is one argument of its own: no shell ever reads it.
  return spawn_detached("xdg-open", {url});
}

}  // namespace varnel::platform
