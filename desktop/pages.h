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

// Removes the previews that earlier runs left in `pages_root`: every entry named by a job id
// (decimal digits), folder or not, with all it holds. Job ids start again at 1 in every run, so
// these would otherwise lie on disk for good and mix with the new run's pages. Links are removed
// as links, never followed: nothing outside the folder is touched. Other names are left alone.
// The folder itself stays and is made private (0700), as new ones are made; a link or a file at
// `pages_root` is left as it is. Failures are ignored: what cannot be removed stays.
void remove_earlier_previews(const std::filesystem::path& pages_root);

// Empties a job's preview folder before its previews are written, so that it holds the pages of
// this document only: removes whatever is at `job_dir` (a link without following it). The
// extraction makes the folder anew. Failures are ignored.
void clear_job_previews(const std::filesystem::path& job_dir);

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
