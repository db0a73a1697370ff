// Writing a whole file so that readers only ever see the old content or the new one.
//
// Every file the programs write for the user (settings, exports, result files, other programs'
// configuration, downloads) goes through here: the bytes are written to a fresh temporary file in
// the target's own folder, flushed to disk, and renamed over the target. Only a regular file or a
// missing name is ever replaced: a FIFO, a device or a socket at the target stays as it is and
// the write fails, so a save aimed at one can never turn it into a file. A symbolic link planted
// at the target is replaced by the new file, never written through, except where the caller asks
// for the user's own configuration to be written through its links (AtLink). A write that fails
// half way (disk full, file-size limit, folder read-only) leaves the previous file exactly as it
// was. A writer that is killed leaves nothing behind where the file system makes unnamed files
// (O_TMPFILE): the temporary file gets its name, ".{target name}.{12 hex digits}.tmp", only just
// before the rename. Otherwise, and for a kill between those two calls,
// remove_abandoned_temporaries clears what is left.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace varnel::platform {

// The text of an operating-system error code, as "Permission denied (os error 13)".
std::string system_error_text(int code);

// Writes all of `bytes` to `fd`, again after an interruption or a short write: 0, or the
// system's error number (ENOSPC for a write that took nothing).
int write_all(int fd, std::string_view bytes);

// Makes a write past the process's file-size limit (RLIMIT_FSIZE) fail with "File too large"
// instead of ending the process with SIGXFSZ, so that the writers here answer with their error
// and remove their temporary file, and the program goes on. Process-wide; both programs call it
// once at start-up, before any thread that writes files starts.
void ignore_file_size_signal();

// What a symbolic link at the target of write_file_replacing stands for.
enum class AtLink {
  // Results and exports: the link is replaced by the new file and never followed, so a link
  // planted where a result is saved cannot lead the write into another file.
  Replace,
  // The user's own configuration files, which dotfiles set-ups keep as links into another folder:
  // the file that the link, or a chain of links, finally names is replaced, through a temporary
  // file in that file's own folder, as editors save; the links stay. A dangling link gets that
  // file created (its folder must exist).
  WriteTarget,
};

// Who may read the file that replaces a target.
enum class Readers {
  // A new file gets the usual permissions (0666 less the umask); a replaced regular file keeps
  // its permission bits.
  AsBefore,
  // Only the owner: mode 0600, whatever the file had before (files about the user's use of the
  // program, which other users of the machine must not read).
  OwnerOnly,
};

// Replaces `path` (or, with AtLink::WriteTarget, the file its links lead to) with a file holding
// exactly `bytes`, as described above. The folder must exist; nothing is created besides the file.
// Its permissions follow `readers`. Safe to call from any thread, also for the same target (the
// last rename wins, each result whole).
// Errors, the temporary file removed in every case:
//  - "could not write {path}: not a regular file" for a FIFO, device or socket at the target;
//  - "could not write {path}: {system error}", e.g. for a missing folder, a target that is a
//    folder, a NUL byte in the path, a full disk or the file-size limit, or (WriteTarget) a chain
//    of more than 40 links.
// With WriteTarget, {path} is the file the links lead to, the one that could not be written.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes,
                                                      AtLink at_link = AtLink::Replace,
                                                      Readers readers = Readers::AsBefore);

// Removes what writes to `path` (or, with AtLink::WriteTarget, to the file its links lead to)
// left in its folder when their process ended before they finished: killed between naming a
// temporary file and renaming it, or, where the system has no unnamed files, while writing it.
// A temporary file that a running write still holds is left alone, and so is anything else.
// Never fails; what cannot be removed stays for a later call.
void remove_abandoned_temporaries(const std::filesystem::path& path,
                                  AtLink at_link = AtLink::Replace);

// The same for a file that a later step completes: opens a temporary file beside `path` for
// the caller to fill, then `commit` renames it into place. Destroying an uncommitted writer
// removes its temporary file. Used for downloads and other writes too large to hold in memory.
class ReplacingFile {
 public:
  // Error: "could not write {path}: not a regular file" for a FIFO, device or socket at
  // `path`; "could not write {path}: {system error}" otherwise. A link at `path` is replaced.
  static std::expected<ReplacingFile, std::string> open(const std::filesystem::path& path,
                                                        Readers readers = Readers::AsBefore);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Appends bytes. Error: "could not write {path}: {system error}".
  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes the file to disk and renames it over the target; the writer is then spent.
  // Errors as for open (something other than a regular file, a link or nothing may have taken
  // the target's place meanwhile), or a system error; the temporary file is removed.
  std::expected<void, std::string> commit();

 private:
  ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;  // -1 once committed, discarded or moved from
};

// A file that a download fills over several runs (a ".part" file beside its destination), kept
// between runs so that the next one resumes from its length, and moved into place only when it
// is complete. Whatever sits at the path, opening it never blocks, and only a regular file is
// taken: a FIFO written to would hold the download for good. The path is never followed through
// a symbolic link: a link planted there counts as no part file and is replaced by a new file.
// An open PartFile holds an exclusive lock (flock) on its file until it is destroyed, moved into
// place or removed, so that two transfers of the same file, in one process or in two running
// copies of the program, never write it together. Errors are the system's text alone, e.g. "Is
// a directory (os error 21)"; the caller knows which file it was.
class PartFile {
 public:
  // Why open gave no file.
  enum class Refusal {
    System,      // the system's error; `text` is its text
    NotRegular,  // a FIFO, a device or a socket at the path
    InUse,       // another PartFile, in this process or another, holds the file
  };
  struct OpenError {
    Refusal refusal = Refusal::System;
    std::string text;  // the system's text, or a few words on the refusal
  };

  // The length of the regular file at `path`; 0 when there is none (missing, a link, a folder)
  // or its size cannot be read.
  static std::uint64_t existing_length(const std::filesystem::path& path);

  // Opens the part file at `path`, creating an empty one when there is none; what it holds
  // stays, and writes go to its end. Refused while another PartFile holds it, also when that one
  // has moved it into place or removed it since this call found it.
  static std::expected<PartFile, OpenError> open(const std::filesystem::path& path);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  // Closes the file and releases its lock, leaving it where it is with what was written.
  ~PartFile();

  // The path the file was opened at, for messages.
  const std::filesystem::path& path() const { return path_; }
  // The length of the open file.
  std::expected<std::uint64_t, std::string> length() const;
  // Hands what the file holds, from its first byte to its end, to `take` in pieces of at most
  // 1 MiB, reading the open file rather than the path again (what a resumed download checks is
  // what it appends to). `take` answers false to stop before the end. Returns the number of
  // bytes handed over.
  std::expected<std::uint64_t, std::string> read_back(
      const std::function<bool(std::string_view)>& take);
  // Empties the file, for a transfer that starts again from the first byte.
  std::expected<void, std::string> start_over();
  // Appends bytes; what was written before a failure stays in the file.
  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes the file to disk and renames it over `destination` (a file there is replaced; a link
  // there is replaced, not followed), then closes it. On failure the file stays at its path,
  // complete, for a later attempt. The PartFile is spent either way.
  std::expected<void, std::string> finish_as(const std::filesystem::path& destination);
  // Removes the file from its path while still holding it, for bytes that must never be resumed.
  // The PartFile is spent either way.
  std::expected<void, std::string> remove();

 private:
  PartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void close();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace varnel::platform
