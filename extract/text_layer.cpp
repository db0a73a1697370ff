#include "extract/text_layer.h"

#include "extract/pdf_text.h"
#include "varnel-core/layout.h"

namespace varnel::extract {

std::expected<std::map<std::uint32_t, std::vector<Row>>, std::string> text_layer_rows(
    std::span<const std::filesystem::path> pdfium_dirs, const std::filesystem::path& path,
    const std::set<std::uint32_t>& ocr_pages, std::span<const PageSize> page_sizes,
    std::span<const Mask> masks) {
  auto items = pdf_text_items(pdfium_dirs, path);
  if (!items) return std::unexpected(text_extraction_error(items.error()));

  std::map<std::uint32_t, std::vector<Word>> words;
  for (PdfTextItem& item : *items) {
    const std::uint32_t page = item.page - 1;
    if (ocr_pages.contains(page)) continue;
    const float page_height = page < page_sizes.size() ? page_sizes[page].height : kDefaultPageHeight;
    const std::vector<MaskRect> rects = page_mask_rects(masks, page);
    if (!rects.empty()) {
      const float top = page_height - item.y - item.height;
      if (overlaps_any_mask({item.x, top, item.width, item.height}, rects)) continue;
    }
    words[page].push_back({std::move(item.text), item.x, -item.y, item.width, item.height});
  }

  std::map<std::uint32_t, std::vector<Row>> rows;
  for (const auto& [page, page_words] : words) rows[page] = rows_from_words(page_words);
  return rows;
}

}  // namespace varnel::extract
