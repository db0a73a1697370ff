// A private folder of one running copy of the program inside a folder that several copies
// share (two copies run side by side when the single-instance hand-over fails): the page images
// of the documents it reads. It is made under a name no other copy can take, "<process
// id>-<process start time>-<16 random hex digits>", and held for as long as the object lives by
// an exclusive lock (flock) on the file ".lock" inside it. The clean-up of another copy
// (remove_abandoned_folders) spares a folder whose lock is taken, and also one whose process
// still runs (the process id of its name, started at the time its name gives), so that a copy
// whose ".lock" was deleted or replaced keeps its pages.
//
// The folder and its parent are used only through the descriptors the object holds: whatever
// their paths name by now, nothing is made again at the old path. Reading path() and folder()
// is safe from any thread; remove_entry and remove may run on one thread while others read.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/folder.h"

namespace varnel::platform {

class OwnFolder {
 public:
  // Makes the folder (mode 0700) directly in `parent` and takes its lock. `parent` must be an
  // existing folder of this user that no one else may write to, and is opened without following
  // a link: a link at `parent` is refused, and nothing is made where it leads. Errors: the
  // system's text, e.g. "Too many levels of symbolic links" for a link, "Not a directory", "No
  // such file or directory", "Permission denied"; "the folder belongs to another user", "the
  // folder is writable by other users".
  static std::expected<OwnFolder, std::string> create(const std::filesystem::path& parent);

  OwnFolder(OwnFolder&& other) noexcept = default;
  OwnFolder& operator=(OwnFolder&& other) noexcept = default;
  // Releases the lock and leaves the folder and its files where they are.
  ~OwnFolder() = default;

  // `parent` / the folder's name.
  const std::filesystem::path& path() const { return folder_.path(); }
  // The folder as it was opened, to make and write files in.
  const Folder& folder() const { return folder_; }

  // Removes the entry `name` of the folder with all it holds (Folder::remove_entry).
  std::expected<void, std::string> remove_entry(std::string_view name) const {
    return folder_.remove_entry(name);
  }

  // Removes the folder with all it holds, through the parent as it was opened: what a copy that
  // ends normally does with its page images. The folder is emptied while the lock is held; the
  // lock is then let go, and its file and the folder removed (a file system that keeps an open
  // file's removed entry as a hidden file, as FUSE and NFS do, could not remove the folder
  // otherwise). The running process still keeps other copies' clean-up away. Failures are
  // ignored; what stays goes at another copy's clean-up.
  void remove() const;

 private:
  OwnFolder(Folder parent, Folder folder, Descriptor lock)
      : parent_(std::move(parent)), folder_(std::move(folder)), lock_(std::move(lock)) {}

  Folder parent_;
  Folder folder_;
  mutable Descriptor lock_;  // ".lock" in the folder, locked until remove()
};

// The rename that takes a folder aside before it is emptied: renameat2 with RENAME_NOREPLACE
// by default. Returns 0, or -1 with errno set. Tests stand in one that fails as NFS does.
using RenameNoReplace = int (*)(int from_folder, const char* from, int to_folder, const char* to);

// Removes from `parent` the folders of copies that no longer run: every folder named as
// OwnFolder::create names them (or as earlier versions did, "<process id>-<16 hex digits>")
// whose lock is free and whose process has ended, with all it holds, and the rests of a removal
// that was cut short. Each is first renamed aside under its lock; where the file system cannot
// rename without replacing (NFS, CIFS and eCryptfs answer EINVAL), it is emptied and removed in
// place while the lock is held. Every other name stays. `parent` is opened without following a
// link; a link there, a folder of another user or one that others may write to: nothing is done.
// Nothing inside is followed: a link goes as a link. Failures are ignored: what cannot be
// removed stays for the next start. As in OwnFolder::remove, the lock is let go once the folder is
// empty, before its file and the folder go.
void remove_abandoned_folders(const std::filesystem::path& parent,
                              RenameNoReplace rename = nullptr);

}  // namespace varnel::platform
