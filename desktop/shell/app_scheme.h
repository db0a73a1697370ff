// What the window serves on its "app:" scheme: the built-in web UI at app://localhost/ and the
// page previews at app://localhost/asset/<encodeURIComponent(full path)>, the latter only for
// files whose real path lies inside the "pages" folder. Pure: no GTK here, so the rules are
// tested without a display.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::desktop::shell {

struct SchemeAnswer {
  int status = 404;        // 200 or 404; a refused request looks like a missing file
  std::string mime_type;   // set for 200
  std::string bytes;       // the body for 200
  std::string refusal;     // why a request got 404, for the log
  // Sent with every answer, so no page of ours runs without it.
  std::string content_security_policy;
};

// Answers the request for `uri` (as the web view hands it over, still percent-encoded).
// `pages_root` is the previews folder; without one no preview is served.
SchemeAnswer answer_app_request(std::string_view uri,
                                const std::optional<std::filesystem::path>& pages_root);

}  // namespace varnel::desktop::shell
