#include "extract/text_layer.h"

#include "varnel-core/layout.h"

namespace varnel::extract {

std::map<std::uint32_t, std::vector<Word>> text_layer_words(std::vector<PdfTextItem> items,
                                                            const std::set<std::uint32_t>& ocr_pages,
                                                            std::span<const PageSize> page_sizes,
                                                            std::span<const Mask> masks) {
  std::map<std::uint32_t, std::vector<Word>> words;
  for (PdfTextItem& item : items) {
    const std::uint32_t page = item.page - 1;
    if (ocr_pages.contains(page)) continue;
    const float page_height = page < page_sizes.size() ? page_sizes[page].height : kDefaultPageHeight;
    // Rectangles are worked out again for every item: masks are few, and nothing is cached.
    const std::vector<MaskRect> rects = page_mask_rects(masks, page);
    if (!rects.empty()) {
      // The mask test needs the upper edge measured down from the top of the page.
      const float top = page_height - item.y - item.height;
      if (overlaps_any_mask({item.x, top, item.width, item.height}, rects)) continue;
    }
    // The word's y is the lower edge negated: it grows downward like the layout expects, and
    // words on one baseline share it whatever their heights.
    words[page].push_back({std::move(item.text), item.x, -item.y, item.width, item.height});
  }
  return words;
}

std::expected<std::map<std::uint32_t, std::vector<Row>>, std::string> text_layer_rows(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> bytes,
    const std::set<std::uint32_t>& ocr_pages, std::span<const PageSize> page_sizes,
    std::span<const Mask> masks) {
  auto items = pdf_text_items(pdfium_dirs, bytes);
  if (!items) return std::unexpected(text_extraction_error(items.error()));
  return text_layer_rows_from_items(std::move(*items), ocr_pages, page_sizes, masks);
}

std::map<std::uint32_t, std::vector<Row>> text_layer_rows_from_items(
    std::vector<PdfTextItem> items, const std::set<std::uint32_t>& ocr_pages,
    std::span<const PageSize> page_sizes, std::span<const Mask> masks) {
  std::map<std::uint32_t, std::vector<Row>> rows;
  for (const auto& [page, words] : text_layer_words(std::move(items), ocr_pages, page_sizes, masks))
    rows[page] = rows_from_words(words);
  return rows;
}

}  // namespace varnel::extract
