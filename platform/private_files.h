// Folders and files that only their owner may open: the page previews of the user's documents,
// which show bank statements and stay on disk while the program runs, and the config folder with
// the usage-statistics files (installation id, unsent events, a pending crash report). A home
// folder that other users can enter must not let them read these.
//
// Errors are the system's text alone ("Not a directory", "No space left on device"); the caller
// knows which folder or file it was. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

// A private folder of one running process inside a folder that several copies of the program
// share (two copies run side by side when the single-instance hand-over fails). It is made under
// a name no other copy can take, "<process id>-<16 random hex digits>", and held for as long as
// the object lives by an exclusive lock (flock) on the file ".lock" inside it: the clean-up of
// another copy (remove_abandoned_folders) spares a folder whose lock is taken. Closing the object
// releases the lock and leaves the folder and its files where they are. Reading path() is safe
// from any thread; remove_entry may run on one thread while others read.
class OwnFolder {
 public:
  // Makes the folder (mode 0700) directly in `parent` and takes its lock. `parent` must be an
  // existing folder and is opened without following a link: a link at `parent` is refused, and
  // nothing is made where it leads. Error: the system's text, e.g. "Too many levels of symbolic
  // links" for a link, "Not a directory", "No such file or directory", "Permission denied".
  static std::expected<OwnFolder, std::string> create(const std::filesystem::path& parent);

  OwnFolder(OwnFolder&& other) noexcept;
  OwnFolder& operator=(OwnFolder&& other) noexcept;
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  ~OwnFolder();

  // `parent` / the folder's name.
  const std::filesystem::path& path() const { return path_; }

  // Removes the entry `name` of the folder with all it holds. Works inside the folder as it was
  // opened, whatever its path names by now, and follows no link: a link goes as a link, and
  // nothing outside the folder is touched. A missing entry is no error. `name` must be one
  // component (no "/", not "." or ".."; otherwise "Invalid argument").
  // Error: the system's text of the first failure; what could be removed is gone.
  std::expected<void, std::string> remove_entry(std::string_view name) const;

 private:
  OwnFolder(std::filesystem::path path, int folder, int lock);

  std::filesystem::path path_;
  int folder_ = -1;  // the folder, opened as a directory
  int lock_ = -1;    // its ".lock", locked
};

// Removes from `parent` the folders of copies that no longer run: every folder named as
// OwnFolder::create names them whose lock is free (its process ended, or crashed), with all it
// holds, and the rests of a removal that was cut short. A folder whose lock is held stays, and so
// does every other name. `parent` is opened without following a link (a link there: nothing is
// done) and nothing inside is followed: a link goes as a link. Failures are ignored: what cannot
// be removed stays for the next start.
void remove_abandoned_folders(const std::filesystem::path& parent);

}  // namespace varnel::platform
