// Opening a web address in the user's browser.
#pragma once

#include <expected>
#include <string>

namespace varnel::platform {

// Hands `url` to the desktop's handler for web addresses (xdg-open) in a detached process (see
// spawn_detached), so the browser outlives this program. Returns once the handler has started;
// it does not wait for the browser, so a handler that fails later goes unnoticed. The caller
// decides which addresses may be opened.
// Error: the system's text when the handler cannot be started, e.g. "No such file or directory"
// when xdg-open is not installed.
std::expected<void, std::string> open_in_browser(const std::string& url);

}  // namespace varnel::platform
