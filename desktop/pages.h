// The page previews the UI shows, and the one rule both shells use to serve them: a requested
// asset path names a file only when its real path (links resolved) lies inside the "pages"
// folder of the application local data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::desktop {

// The application local data folder + "pages"; nothing when it cannot be resolved.
std::optional<std::filesystem::path> pages_dir();

// Maps the percent-encoded path of an asset request (the part after "/asset/", as
// encodeURIComponent made it from a full path) to the real path of an existing regular file
// inside `pages_root`. Refused (error text for the shell's log, never shown to users): bad
// percent escapes, a NUL, a relative path, any "." or ".." component, a path outside the folder,
// a link whose target lies outside it, a missing file or anything but a regular file.
std::expected<std::filesystem::path, std::string> resolve_asset_path(
    std::string_view encoded, const std::filesystem::path& pages_root);

// The same with pages_dir().
std::expected<std::filesystem::path, std::string> resolve_asset_path(std::string_view encoded);

// Percent-decoding of a URL component ("%2F" -> "/"); nothing for a bad escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace varnel::desktop
