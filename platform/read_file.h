// Reading a whole file into memory without letting the path decide how long that takes or
// how much it costs: only a regular file is read, and only up to a size the caller allows.
//
// A pipe (FIFO), a device or a socket named like a file would block the reader for ever or
// never end (a link to /dev/zero), and merely opening a device can act on it; a sparse or huge
// file would be read whole into memory. All are refused before a byte is read: the path's type
// and size are looked at first (links followed), so a pipe, device or socket is never opened,
// and the file then opened is checked again, so one renamed over the path in between is refused
// too. The bytes returned are those of the one file that passed both checks: a caller that needs
// the document several times reads it once and keeps the bytes, rather than open the path again
// and perhaps find another file there. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

// What read_regular_file says of a regular file of size 0.
inline constexpr std::string_view kEmptyFile = "the file is empty";

// Reads the regular file at `path` (links followed) whole: the size the open file reports, into
// one buffer of that size, read once (a file that grew meanwhile gives its first bytes, one cut
// short what it still holds). Opening never blocks, also for a FIFO without a writer, and a file
// of size 0 is not read at all: some files of /proc tell size 0 and block their reader for good.
// Errors are short reasons for the caller to put in context: the system's text (e.g. "No such
// file or directory", "Is a directory", "Permission denied"), "not a regular file" for a pipe,
// device or socket, kEmptyFile for size 0, and "the file is larger than {n} MiB" when the file
// holds more than `max_bytes` bytes (with n = max_bytes in MiB). Allocating the buffer may throw
// std::bad_alloc.
std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes);

// Why read_bounded_file read nothing.
struct FileReadError {
  int code = 0;  // the system's error number (ENOENT: nothing there), 0 for a refusal of ours
  std::string message;  // "No such file or directory (os error 2)", "not a regular file",
                        // "the file is larger than 64 KiB"
};

// The same rules for the small files the programs read on their own, at start-up or in the
// background (settings, policy values, the telemetry files, Claude Desktop's configuration),
// where whatever sits at the path must neither hold the reader up nor cost more than
// `max_bytes`: the whole content of the regular file at `path` (links followed). Errors: the
// system's failures with their code (ENOENT also for a dangling link, EISDIR for a folder), and
// with code 0 "not a regular file" (a FIFO, a device, a socket) and "the file is larger than
// {size}" ({size} as "4 MiB", "64 KiB" or "100 bytes"). Callers for which such a file counts
// as absent need not look further.
std::expected<std::string, FileReadError> read_bounded_file(const std::filesystem::path& path,
                                                            std::uint64_t max_bytes);

}  // namespace varnel::platform
