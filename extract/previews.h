// Page previews: the PNG images of a document's pages that the desktop program shows while the
// user reviews a document and draws excluded areas on. PDF pages are previewed at 1.5 pixels per
// point, an image file at its own size. Previews are never masked. They show bank statements, so
// the folders made for them are for their owner only (0700), and so are the files (0600); they
// are written through the descriptor of a folder held open (platform::Folder), never by path.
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
#include "platform/folder.h"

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

// Where the previews of one document go: the folder `name` inside `parent` (which must stay
// open for the call), made for its owner only when the previews are written, through the
// parent's descriptor. A folder of that name that is there already is used. Without a parent
// the previews cannot be kept at all (the program found no folder it may keep them in), and
// `unavailable` says why, as the system's text says why a write failed.
struct PreviewPlace {
  const platform::Folder* parent = nullptr;
  std::string name;
  std::string unavailable;
};

// The previews of a document, or why they could not be saved.
struct Previews {
  std::vector<PagePreview> pages;        // in page order; empty when they could not be saved
  std::optional<std::string> not_saved;  // the system's text, e.g. "No space left on device"
};

// Renders pages 0 to page_count - 1 of the PDF held in `pdf` (needed only during the call) at
// scale 1.5 and writes each as "p{index}.png" into `preview_folder` (replacing files of the same
// name, deleting nothing else). The pixels are render_pdf_page's; a page without colour is
// stored as grey. The document is opened once and its pages drawn one after the other under the
// PDFium lock, while up to four other threads encode and write the pages drawn before. "w" and
// "h" are the page size from `page_sizes` times 1.5, truncated (918 x 1188 for a page without a
// size); the image itself is rounded, so it may be one pixel larger.
// When a page cannot be encoded or written (a full disk, a read-only folder), no page is listed:
// `not_saved` holds the first such failure in page order, and the files this call wrote are
// removed again, the cut-off one included. Errors, which end the extraction: render_pdf_page's
// texts when the document cannot be opened or a page cannot be rendered (the files written
// before stay, and none is written after).
std::expected<Previews, std::string> render_page_previews(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> pdf,
    std::uint32_t page_count, std::span<const PageSize> page_sizes,
    const platform::Folder& preview_folder);

// Writes `png` (an image file re-encoded as PNG) as "p0.png" into `preview_folder` and
// describes it with the image's own size. Error: the decoder's or the system's text (a write
// that fails leaves no file); the image is then read without a preview.
std::expected<PagePreview, std::string> image_preview(std::span<const std::uint8_t> png,
                                                      const platform::Folder& preview_folder);

}  // namespace varnel::extract
