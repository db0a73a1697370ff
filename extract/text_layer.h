// Rows from the text layer of a PDF: the positioned words of every page that does not need OCR,
// without those that overlap an excluded area, laid out into table rows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "extract/masks.h"
#include "extract/pdf_text.h"
#include "extract/pdfium.h"
#include "varnel-core/records.h"

namespace varnel::extract {

// The page height, in points, assumed for a page that has no entry in the page sizes: that of a
// US Letter page.
inline constexpr float kDefaultPageHeight = 792.0f;

// Reads the text items of the PDF held in `bytes` (binding PDFium from `pdfium_dirs` when the
// slot is empty), skips those of `ocr_pages` (0-based), drops every item that overlaps a mask of
// its page (`masks` in preview pixels; the item's top is measured from the page height in
// `page_sizes`, or kDefaultPageHeight when the page has no size) and turns each page's remaining
// items into rows. Words keep the item's text, x, width and height; their y is the item's lower
// edge negated, so it grows downward. Returns the rows by 0-based page index; a page left
// without words has no entry.
// Error: "text extraction failed: {}" with the extractor's reason.
std::expected<std::map<std::uint32_t, std::vector<Row>>, std::string> text_layer_rows(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> bytes,
    const std::set<std::uint32_t>& ocr_pages, std::span<const PageSize> page_sizes,
    std::span<const Mask> masks);

// text_layer_rows on items already extracted (e.g. by classify_and_read_pdf), in their order.
// Reads no file, so it cannot fail.
std::map<std::uint32_t, std::vector<Row>> text_layer_rows_from_items(
    std::vector<PdfTextItem> items, const std::set<std::uint32_t>& ocr_pages,
    std::span<const PageSize> page_sizes, std::span<const Mask> masks);

// The word-selection step of text_layer_rows on items already extracted, in their order: the
// words of each page that does not need OCR and has a word outside the masks.
std::map<std::uint32_t, std::vector<Word>> text_layer_words(
    std::vector<PdfTextItem> items, const std::set<std::uint32_t>& ocr_pages,
    std::span<const PageSize> page_sizes, std::span<const Mask> masks);

}  // namespace varnel::extract
