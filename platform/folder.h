// A folder held open by its descriptor: every file made, written or removed in it goes through
// that descriptor (openat and friends), so what is written lands in the folder that was opened,
// whatever its path names by now; a folder moved or removed by someone else is never made again
// at its old path. Nothing inside is followed through a link. The files are for their owner
// only (0600, folders 0700): they show the user's documents.
//
// Errors are the system's text alone ("No space left on device", "Not a directory"); the
// caller knows which folder it was. A Folder may be used from several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace varnel::platform {

class Folder {
 public:
  // Makes `path` with every missing parent (each made here 0700, as create_private_folders
  // makes them) and opens it. A link as the last component is refused ("Too many levels of
  // symbolic links"); a file there gives "Not a directory" or "File exists".
  static std::expected<Folder, std::string> create(const std::filesystem::path& path);

  // Opens the folder `name` (one component) inside this one, making it (0700) when it is
  // missing. A link or a file at the name is refused, never followed. Error: the system's text,
  // "Invalid argument" for a name that is not one component.
  std::expected<Folder, std::string> make_folder(std::string_view name) const;

  // Writes `bytes` as the file `name` (one component): a new file gets 0600, and so does a
  // regular file that was there (its content is replaced); a link at the name is replaced,
  // never written through. A write that fails (a full disk, a read-only folder) removes the
  // file, so no cut-off file stays behind. Error: the system's text.
  std::expected<void, std::string> write_file(std::string_view name,
                                              std::span<const std::uint8_t> bytes) const;

  // Removes the entry `name` (one component) with all it holds, following no link: a link goes
  // as a link. A missing entry is no error. Error: the system's text of the first failure; what
  // could be removed is gone.
  std::expected<void, std::string> remove_entry(std::string_view name) const;

  // The path the folder had when it was opened, joined with nothing: for messages and for the
  // names callers show. Safe to read from any thread.
  const std::filesystem::path& path() const { return path_; }
  // The open folder, for the platform code that works inside it.
  int descriptor() const { return fd_.get(); }

 private:
  Folder(std::filesystem::path path, Descriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  friend class OwnFolder;

  std::filesystem::path path_;
  Descriptor fd_;
};

// Whether `path` is a folder (not a link to one) of this user's that no one else may write to:
// the only kind of shared folder the programs make files in or remove files from, since another
// user who owns it, or may write to it, could put files there or swap entries under them.
bool is_private_folder(const std::filesystem::path& path);

// Whether `name` is one component of a path: not empty, not "." or "..", without "/" or NUL.
bool is_one_component(std::string_view name);

// Removes `name` in the folder open as `at` with all it holds, following no link. Returns 0 or
// the system's error number of the first failure; goes on past failures so that as much as
// possible is gone.
int remove_tree_at(int at, const char* name);

}  // namespace varnel::platform
