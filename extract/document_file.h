// Reading a document from disk, once. A job reads its document here and then works only from
// these bytes: the classification, the text layer, the previews and the page renders for OCR
// all see the same document, even when a sync client renames another file over the path while
// the job runs, or puts a pipe there that would block a second open for ever.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace varnel::extract {

// The largest document read, in bytes: 512 MiB. A statement or invoice is a few megabytes even
// as a long scanned PDF; past this the file is refused before it is read, so a huge or sparse
// file cannot take the machine's memory.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{512} << 20;

// The whole content of the regular file at `path` (links followed), read as
// platform::read_regular_file reads it: a pipe, device or socket is refused without being
// opened, the file opened is checked again, and its bytes go into one buffer of the size it
// reports (a document of n bytes costs n bytes, not more), read once. Errors, for the caller to
// put in context: the system's text ("No such file or directory", "Is a directory", "Permission
// denied"), "not a regular file", "the file is empty" (size 0: nothing is read), "the file is
// larger than 512 MiB". Allocating the buffer may throw std::bad_alloc.
std::expected<std::vector<std::uint8_t>, std::string> read_document(
    const std::filesystem::path& path);

}  // namespace varnel::extract
