// How the desktop program words the failures of its requests to the maker's servers (the update
// check and the model downloads), so both say the same thing for the same fault.
#pragma once

#include <string>

#include "extract/http_client.h"

namespace varnel::desktop {

// Redirects followed by a request to the maker's servers, each only to an https address.
inline constexpr long kMaxRedirects = 10;

// The client's words for a failed request to `url`, shown without its user name and password
// ({url} below):
//   Send      "error sending request for url ({url})"
//   Redirect  "error following redirect for url ({url})"
//   Body      "error decoding response body"
//   Stalled   the client's own text, "no data received for 30 seconds"
//   TooSlow   the client's own text, "the server is too slow"
//   Stopped   "stopped"
//   ProxyAuth "error sending request for url ({url}): the proxy asks for a user name and
//             password (407)"
std::string http_failure_text(const extract::HttpError& error, const std::string& url);

// "{status} {reason phrase}", e.g. "404 Not Found", "599 <unknown status code>".
std::string status_text(long status);

}  // namespace varnel::desktop
