/*
 * Reads a whole document into memory through platform::read_regular_file, refusing anything larger
 * than kMaxDocumentBytes.
 */
#include "extract/document_file.h"

#include "platform/read_file.h"

namespace varnel::extract {

std::expected<std::vector<std::uint8_t>, std::string> read_document(
    const std::filesystem::path& path) {
  return platform::read_regular_file(path, kMaxDocumentBytes);
}

}  // namespace varnel::extract
