// Page previews: the PNG images of a document's pages that the desktop program shows while the
// user reviews a document and draws excluded areas on. PDF pages are previewed at 1.5 pixels per
// point, an image file at its own size. Previews are never masked. They show bank statements, so
// the folders made for them are for their owner only (0700), and so are the files (0600).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extract/pdfium.h"

namespace varnel::extract {

// Preview pixels per PDF point.
inline constexpr float kPreviewScale = 1.5f;

// One written preview.
struct PagePreview {
  std::uint32_t index = 0;  // 0-based page index (0 for an image file)
  std::string file;         // path of the written PNG, as UTF-8 text
  std::uint32_t w = 0;      // width recorded for the preview, in pixels
  std::uint32_t h = 0;      // height recorded for the preview, in pixels

  bool operator==(const PagePreview&) const = default;
};

// {"file", "h", "index", "w"}, keys sorted.
nlohmann::json preview_to_json(const PagePreview& preview);

// Renders pages 0 to page_count - 1 of the PDF held in `pdf` (needed only during the call) at
// scale 1.5 and writes each to `preview_dir`/p{index}.png (creating the folder and its parents,
// replacing files of the same name, deleting nothing). The pixels are render_pdf_page's; a page without colour is stored as
// grey. The document is opened once and its pages drawn one after the other under the PDFium
// lock, while up to four other threads encode and write the pages drawn before. "w" and "h" are
// the page size from `page_sizes` times 1.5, truncated (918 x 1188 for a page without a size);
// the image itself is rounded, so it may be one pixel larger. Errors: the operating system's
// text when the folder cannot be made or a file cannot be written; render_pdf_page's texts when
// the document cannot be opened or a page cannot be rendered; the first failure in page order
// counts. Files written before a failure stay, and none is written after it.
std::expected<std::vector<PagePreview>, std::string> render_page_previews(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> pdf,
    std::uint32_t page_count, std::span<const PageSize> page_sizes,
    const std::filesystem::path& preview_dir);

// Writes `png` (an image file re-encoded as PNG) to `preview_dir`/p0.png and describes it with
// the image's own size. Any failure gives nothing: the image is then read without a preview.
std::optional<PagePreview> image_preview(std::span<const std::uint8_t> png,
                                         const std::filesystem::path& preview_dir);

}  // namespace varnel::extract
