// Folders and files that only their owner may open: the page previews of the user's documents,
// which show bank statements and stay on disk while the program runs (own_folder.h keeps each
// copy's), and the config folder with the usage-statistics files (installation id, unsent events, a
// pending crash report). A home folder that other users can enter must not let them read these.
//
// Errors are the system's text alone ("Not a directory", "No space left on device"); the caller
// knows which folder or file it was. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace varnel::platform {

// Creates `folder` together with every missing parent; each folder made here gets mode 0700,
// folders that exist already are left as they are (a link to a folder counts as one).
// Error: the system's text, e.g. "File exists" for a file at `folder`, "Not a directory" for a
// file among its parents, "Permission denied".
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);
// The same, with the system's error number (errno) as the error, for a caller that words it as
// its other errors; something other than a folder at `folder` is ENOTDIR here, as at a parent.
std::expected<void, int> create_private_folders_or_errno(const std::filesystem::path& folder);

// Writes `bytes` to `path`: a new file gets mode 0600, and so does a regular file that was
// there (its content is replaced). A symbolic link at `path` is replaced by the new file, never
// written through. The folder must exist. Not atomic: a reader may see the file half written.
// Error: the system's text, e.g. "No such file or directory", "Is a directory".
std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes);

// Takes from group and others every right to `path`, for a folder or file that an older version
// made readable to all: only the owner's bits stay (0755 becomes 0700, 0644 becomes 0600). A
// link to a folder is followed (the user may keep the folder elsewhere); a link at a file's name
// never is (what it points at is not ours to change). Anything but a folder or a regular file,
// nothing at `path`, and an entry of another owner are left alone.
// Error: the system's text, e.g. "Operation not permitted".
std::expected<void, std::string> restrict_to_owner(const std::filesystem::path& path);

}  // namespace varnel::platform
