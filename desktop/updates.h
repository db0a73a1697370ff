// The update check: asks the maker's web API whether a newer version of the program exists, and
// opens the download page the answer names.
//
// check_updates blocks on the network: the command runs it on a task thread of its own, never on
// the UI thread. Nothing is kept between checks.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/commands.h"

namespace varnel::desktop {

class AppHandle;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// "major.minor.patch" after trimming Unicode white space: exactly three pieces, each decimal
// digits with an optional leading "+", fitting in 64 bits (leading zeros allowed). Anything else
// ("1.2", "v1.2.3", "1.2.3-beta", "1.2.3.4", "1..3") gives nothing.
std::optional<Version> parse_version(std::string_view text);

// The whole update check may take this long; a server that accepts the connection and never
// answers would otherwise keep the check waiting for ever.
inline constexpr std::chrono::milliseconds kUpdateCheckTimeLimit{30000};

// The longest answer the update check reads. A manifest is four short texts; the check runs at
// every start, so a server (or anything posing as one) must not be able to make it costly.
inline constexpr std::uint64_t kMaxUpdateAnswerBytes = 64 << 10;

struct UpdateCheck {
  std::string api_base;      // api_base_url() for the program, a local server in tests
  std::string own_version;   // the running program's version text
  std::chrono::milliseconds time_limit = kUpdateCheckTimeLimit;
};

// GETs {api_base}/api/updates/varnel?platform=linux (redirects followed, only to https) and
// answers the UpdateStatus {"latest", "url", "notes", "updateAvailable", "updateRequired"}.
// Errors (the host is always the built-in API address's, whatever api_base is):
//   "could not reach {host}: {what failed}" (no answer, including the time limit),
//   "update check failed ({status} {reason})" (a status outside 200 to 299),
//   "unexpected response from {host}: error decoding response body" (the body is not one JSON
//   object of optional text members "latest", "url", "notes", "minSupported", each at most
//   once, is longer than kMaxUpdateAnswerBytes, or could not be read).
std::expected<nlohmann::json, std::string> check_updates(const UpdateCheck& check);

// Opens a web address in the browser; error: the opener's description of its failure.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// Hands `url` to `opener` when it begins with "https://" (lower case). Errors: "refusing to open
// a non-https url" (nothing opened), "could not open the browser: {opener's text}".
std::expected<void, std::string> open_update_url(const std::string& url, const UrlOpener& opener);

// Command "check_updates": runs check_updates for the program's API address and version on a
// detached task thread and answers `reply` from there.
void check_updates_command(AppHandle& app, const CommandArgs& args, Reply reply);

// Command "open_update_url" {"url": text}: open_update_url with the system's browser.
CommandResult open_update_url_command(AppHandle& app, const CommandArgs& args);

}  // namespace varnel::desktop
