// Reading a whole document into memory without letting the path decide how long that takes or
// how much it costs: only a regular file is read, and only up to a size the caller allows.
//
// A pipe (FIFO), a device or a socket named like a document would block the reader for ever or
// never end; a sparse or huge file would be read whole into memory. Both are refused before a
// byte is read. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace varnel::platform {

// Reads the regular file at `path` (links followed) whole. Opening never blocks, also for a
// FIFO without a writer. Errors are short reasons for the caller to put in context:
// the system's text (e.g. "No such file or directory", "Is a directory", "Permission denied"),
// "not a regular file" for a pipe, device or socket, and "the file is larger than {n} MiB" when
// the file holds more than `max_bytes` bytes (with n = max_bytes in MiB). Allocating the buffer
// may throw std::bad_alloc.
std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace varnel::platform
