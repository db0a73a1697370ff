// The page previews the UI shows, and the one rule both shells use to serve them: a requested
// asset path names a file only when its real path (links resolved) lies inside this run's
// previews folder.
//
// Each running copy of the program keeps its previews in a folder of its own inside the "pages"
// folder of the application local data folder (two copies run side by side when the
// single-instance hand-over fails, and both number their jobs from 1): "pages/<run>/<job id>/".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/own_folder.h"

namespace varnel::desktop {

// The application local data folder + "pages"; nothing when it cannot be resolved.
std::optional<std::filesystem::path> pages_dir();

// Makes this run's previews folder: `pages_root` (with its missing parents, for their owner
// only) and inside it a folder that belongs to this process while the returned object lives
// (platform::OwnFolder). A link at `pages_root`, or a folder there that another user owns or
// may write to, is refused rather than written through. Error: "{pages_root}: {reason}".
std::expected<platform::OwnFolder, std::string> make_previews_folder(
    const std::filesystem::path& pages_root);

// Removes the previews that earlier runs left in `pages_root`: the folders of copies that no
// longer run (platform::remove_abandoned_folders: a running copy's is spared), and the entries
// named by a job id (decimal digits), folder or not, which earlier versions kept there directly.
// Links are removed as links, never followed: nothing outside the folder is touched. Other names
// are left alone. The folder itself stays and is made private (0700), as new ones are made; a
// link, a file, or a folder that another user owns or may write to at `pages_root` is left as it
// is. Failures are ignored: what cannot be removed stays.
void remove_earlier_previews(const std::filesystem::path& pages_root);

// The preview folder of job `job_id` in this run's folder: `previews` / the id in decimal. Not
// created here: the extraction makes it, for its owner only.
std::filesystem::path job_preview_dir(const platform::OwnFolder& previews, std::uint64_t job_id);

// Empties job `job_id`'s preview folder before its previews are written, so that it holds the
// pages of this document only: removes whatever is at its name inside `previews`, through the
// folder as it was opened and without following any link. The extraction makes the folder anew.
// Failures are ignored.
void clear_job_previews(const platform::OwnFolder& previews, std::uint64_t job_id);

// Maps the percent-encoded path of an asset request (the part after "/asset/", as
// encodeURIComponent made it from a full path) to the real path of an existing regular file
// inside `pages_root` (the shells pass this run's previews folder, so another copy's previews
// are refused). Refused (error text for the shell's log, never shown to users): bad
// percent escapes, a NUL, a relative path, any "." or ".." component, a path outside the folder,
// a link whose target lies outside it, a missing file or anything but a regular file.
std::expected<std::filesystem::path, std::string> resolve_asset_path(
    std::string_view encoded, const std::filesystem::path& pages_root);

// Percent-decoding of a URL component ("%2F" -> "/"); nothing for a bad escape.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace varnel::desktop
