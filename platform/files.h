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
// was.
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
// is complete. The path is never followed through a symbolic link: a link planted there counts
// as no part file and is replaced by a new file. Errors are the system's text alone, e.g. "Is a
// directory (os error 21)"; the caller knows which file it was.
class PartFile {
 public:
  enum class Start {
    Fresh,   // create the file, or empty an existing one
    Append,  // continue an existing regular file at its end
  };

  // The length of the regular file at `path`; 0 when there is none (missing, a link, a folder)
  // or its size cannot be read.
  static std::uint64_t existing_length(const std::filesystem::path& path);

  static std::expected<PartFile, std::string> open(const std::filesystem::path& path, Start start);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  // Closes the file, leaving it where it is with what was written.
  ~PartFile();

  // Hands what the file holds, from its first byte to its end, to `take` in pieces, reading the
  // open file rather than the path again (what a resumed download checks is what it appends
  // to). Returns the number of bytes handed over.
  std::expected<std::uint64_t, std::string> read_back(
      const std::function<void(std::string_view)>& take);
  // Appends bytes; what was written before a failure stays in the file.
  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes the file to disk, closes it and renames it over `destination` (a file there is
  // replaced; a link there is replaced, not followed). On failure the file stays at its path,
  // complete, for a later attempt. The PartFile is spent either way.
  std::expected<void, std::string> finish_as(const std::filesystem::path& destination);

 private:
  PartFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void close();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace varnel::platform
