#include "extract/pdf_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "extract/pdfium_api.h"
#include "varnel-core/text.h"
#include "varnel-core/try.h"

namespace varnel::extract {

namespace {

constexpr std::string_view kPdfHeader = "%PDF-";
constexpr std::size_t kHeaderSearchLength = 1024;

// Maps page space to the page as displayed: the crop box's lower-left corner becomes the origin
// and the page's rotation (clockwise quarter turns) is applied; y still grows upward.
struct DisplayTransform {
  int rotation = 0;
  float left = 0, bottom = 0, right = 0, top = 0;

  float width() const { return rotation % 2 ? top - bottom : right - left; }
  float height() const { return rotation % 2 ? right - left : top - bottom; }

  void apply(float px, float py, float& dx, float& dy) const {
    switch (rotation) {
      case 1: dx = py - bottom; dy = right - px; break;
      case 2: dx = right - px; dy = top - py; break;
      case 3: dx = top - py; dy = px - left; break;
      default: dx = px - left; dy = py - bottom; break;
    }
  }
};

struct Box {
  float left = 0, bottom = 0, right = 0, top = 0;
};

class TextPage {
 public:
  TextPage(const Pdfium& pdfium, fpdf::TextPage page) : pdfium_(&pdfium), page_(page) {}
  TextPage(const TextPage&) = delete;
  TextPage& operator=(const TextPage&) = delete;
  ~TextPage() {
    if (page_) pdfium_->text_close_page(page_);
  }
  fpdf::TextPage get() const { return page_; }

 private:
  const Pdfium* pdfium_;
  fpdf::TextPage page_;
};

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

DisplayTransform display_transform(const Pdfium& pdfium, fpdf::Page page) {
  DisplayTransform transform;
  const int rotation = pdfium.get_page_rotation(page);
  transform.rotation = rotation >= 0 && rotation <= 3 ? rotation : 0;
  fpdf::RectF bounds{};
  if (pdfium.get_page_bounding_box(page, &bounds)) {
    transform.left = bounds.left;
    transform.right = bounds.right;
    transform.top = bounds.top;
    transform.bottom = bounds.bottom;
  } else {  // the displayed size, turned back
    const float width = pdfium.get_page_width(page), height = pdfium.get_page_height(page);
    transform.right = transform.rotation % 2 ? height : width;
    transform.top = transform.rotation % 2 ? width : height;
  }
  return transform;
}

// The share of the page's shown area that images cover (counted once per image; overlapping
// images may add up past the page, which is capped). Images inside a form XObject count with the
// form's bounds.
float image_coverage(const Pdfium& pdfium, fpdf::Page page, const DisplayTransform& box) {
  const float page_area = (box.right - box.left) * (box.top - box.bottom);
  if (!(page_area > 0)) return 0;
  auto holds_image = [&](fpdf::PageObject object) {
    const int type = pdfium.page_object_get_type(object);
    if (type == fpdf::kPageObjectImage) return true;
    if (type != fpdf::kPageObjectForm) return false;
    const int count = pdfium.form_object_count_objects(object);
    for (int i = 0; i < count; ++i) {
      fpdf::PageObject inner = pdfium.form_object_get_object(object, static_cast<unsigned long>(i));
      if (inner && pdfium.page_object_get_type(inner) == fpdf::kPageObjectImage) return true;
    }
    return false;
  };
  float covered = 0;
  const int count = pdfium.page_count_objects(page);
  for (int i = 0; i < count; ++i) {
    fpdf::PageObject object = pdfium.page_get_object(page, i);
    if (!object || !holds_image(object)) continue;
    float left, bottom, right, top;
    if (!pdfium.page_object_get_bounds(object, &left, &bottom, &right, &top)) continue;
    const float width = std::min(right, box.right) - std::max(left, box.left);
    const float height = std::min(top, box.top) - std::max(bottom, box.bottom);
    if (width > 0 && height > 0) covered += width * height;
  }
  return std::min(covered / page_area, 1.0f);
}

// Reads the characters of one page and hands each to the visitor with its code point, whether
// it is usable text, whether it separates words (white space, generated, or not shown), and its
// box as displayed (only for characters that do not separate words).
template <typename Visitor>
void visit_characters(const Pdfium& pdfium, fpdf::Page page, Visitor&& visit) {
  TextPage text(pdfium, pdfium.text_load_page(page));
  if (!text.get()) return;
  const DisplayTransform transform = display_transform(pdfium, page);
  const int count = pdfium.text_count_chars(text.get());
  for (int i = 0; i < count; ++i) {
    std::uint32_t c = pdfium.text_get_unicode(text.get(), i);
    // Characters beyond the basic plane may come as UTF-16 surrogate pairs.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      const std::uint32_t low = pdfium.text_get_unicode(text.get(), i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    const bool generated = pdfium.text_is_generated(text.get(), i) == 1;
    if (generated || is_white_space(c) || c == 0) {
      visit(c, /*usable=*/false, /*separator=*/true, Box{});
      continue;
    }
    const bool usable = !is_control(c) && c != 0xFFFD &&
                        pdfium.text_has_unicode_map_error(text.get(), i) != 1;
    fpdf::RectF loose{};
    if (!pdfium.text_get_loose_char_box(text.get(), i, &loose)) {
      visit(c, usable, /*separator=*/true, Box{});
      continue;
    }
    float x0, y0, x1, y1;
    transform.apply(loose.left, loose.bottom, x0, y0);
    transform.apply(loose.right, loose.top, x1, y1);
    const Box box{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    // PDFium also reports text outside the crop box, which no viewer shows and no rendering
    // holds; it is no part of the page the user sees.
    if (box.right <= 0 || box.left >= transform.width() || box.top <= 0 ||
        box.bottom >= transform.height()) {
      visit(c, /*usable=*/false, /*separator=*/true, Box{});
      continue;
    }
    visit(c, usable, /*separator=*/false, box);
  }
}

struct PageCharacters {
  std::uint32_t usable = 0, printable = 0;
};

// Counts the printable and usable characters of one page and, when `items` is given, groups them
// into items appended to it: one reading of the page serves both the classification and the
// text layer.
PageCharacters read_page_characters(const Pdfium& pdfium, fpdf::Page page,
                                    std::uint32_t page_number, std::vector<PdfTextItem>* items) {
  PageCharacters counts;
  std::string text;
  Box word{}, last{};
  auto flush = [&] {
    if (text.empty()) return;
    items->push_back({std::move(text), word.left, word.bottom, word.right - word.left,
                      word.top - word.bottom, page_number});
    text.clear();
  };
  visit_characters(pdfium, page, [&](std::uint32_t c, bool usable, bool separator, const Box& box) {
    if (!separator) {
      ++counts.printable;
      if (usable) ++counts.usable;
    }
    if (!items) return;
    if (separator) {
      flush();
      return;
    }
    if (!text.empty()) {
      const float height = std::max(box.top - box.bottom, last.top - last.bottom);
      const bool baseline_jump = std::fabs(box.bottom - last.bottom) > 0.5f * height;
      const bool backward = box.left < last.left - 0.1f * height;
      const bool wide_gap = box.left - last.right > height / 3;
      if (baseline_jump || backward || wide_gap) flush();
    }
    if (text.empty()) {
      word = box;
    } else {
      word.left = std::min(word.left, box.left);
      word.bottom = std::min(word.bottom, box.bottom);
      word.right = std::max(word.right, box.right);
      word.top = std::max(word.top, box.top);
    }
    if (c < 0x80)  // most text is ASCII: one byte, no call
      text += static_cast<char>(c);
    else
      append_utf8(text, c);
    last = box;
  });
  if (items) flush();
  return counts;
}

bool page_needs_ocr(const Pdfium& pdfium, fpdf::Page page, const PageCharacters& counts) {
  const std::uint32_t usable = counts.usable, printable = counts.printable;
  if (usable < kMinTextLayerCharacters || (printable - usable) * 4 > printable) return true;
  // A scan with a few printed words on top (a scanner's stamp, a page number) still holds its
  // content in the image.
  return usable < kSparseTextLayerCharacters &&
         image_coverage(pdfium, page, display_transform(pdfium, page)) >= kScannedImageCoverage;
}

// Classifies the PDF in `bytes` and, when `text` is given, also collects the page sizes and the
// text items of the pages that do not need OCR, all in one pass over the pages.
std::expected<PdfClassification, PdfClassificationError> classify_and_read(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> bytes,
    PdfText* text) {
  if (auto sniffed = sniff_pdf(bytes); !sniffed)
    return std::unexpected(PdfClassificationError{sniffed.error()});
  PdfiumLock lock;
  auto bound = bind_pdfium(lock, pdfium_dirs);
  if (!bound) return std::unexpected(PdfClassificationError{bound.error(), /*binding=*/true});
  const Pdfium& pdfium = **bound;
  auto document = PdfDocument::open_bytes(lock, pdfium, bytes);
  if (!document) return std::unexpected(PdfClassificationError{document.error()});
  const auto& state = document->state();
  PdfClassification result;
  const int count = pdfium.get_page_count(state.document);
  result.page_count = static_cast<std::uint32_t>(std::max(count, 0));
  // The sizes follow pdf_page_sizes: pages addressed with a 16-bit index, and the first page
  // that does not load ends the list.
  bool sizes_ended = false;
  std::vector<PdfTextItem> page_items;
  for (std::uint32_t index = 0; index < result.page_count; ++index) {
    PdfPage page(pdfium, pdfium.load_page(state.document, static_cast<int>(index % 65536)));
    if (text && !sizes_ended) {
      if (!page || index % 65536 >= static_cast<std::uint32_t>(count) % 65536)
        sizes_ended = true;
      else
        text->page_sizes.push_back(
            {pdfium.get_page_width(page.get()), pdfium.get_page_height(page.get())});
    }
    // A page PDFium cannot load has no text to read; rendering it for OCR reports why.
    if (!page) {
      result.ocr_pages.push_back(index);
      continue;
    }
    page_items.clear();
    const PageCharacters counts =
        read_page_characters(pdfium, page.get(), index + 1, text ? &page_items : nullptr);
    if (page_needs_ocr(pdfium, page.get(), counts)) {
      result.ocr_pages.push_back(index);
      continue;
    }
    if (text)
      text->items.insert(text->items.end(), std::make_move_iterator(page_items.begin()),
                         std::make_move_iterator(page_items.end()));
  }
  return result;
}

}  // namespace

std::expected<void, std::string> sniff_pdf(std::span<const std::uint8_t> start) {
  const std::string_view head(reinterpret_cast<const char*>(start.data()),
                              std::min(start.size(), kHeaderSearchLength));
  if (head.find(kPdfHeader) == std::string_view::npos) return std::unexpected("not a PDF file");
  return {};
}

std::expected<PdfClassification, PdfClassificationError> classify_pdf(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> bytes) {
  return classify_and_read(pdfium_dirs, bytes, nullptr);
}

std::expected<PdfText, PdfClassificationError> classify_and_read_pdf(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> bytes) {
  PdfText text;
  text.classification = TRY(classify_and_read(pdfium_dirs, bytes, &text));
  return text;
}

std::expected<std::vector<PdfTextItem>, std::string> pdf_text_items(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> bytes) {
  TRY_VOID(sniff_pdf(bytes));
  PdfiumLock lock;
  const Pdfium& pdfium = *TRY(bind_pdfium(lock, pdfium_dirs));
  PdfDocument document = TRY(PdfDocument::open_bytes(lock, pdfium, bytes));
  // Fonts need no separate step: PDFium reads each page's fonts as it loads the page's text.
  const auto& state = document.state();
  std::vector<PdfTextItem> items;
  const int count = pdfium.get_page_count(state.document);
  for (int index = 0; index < count; ++index) {
    PdfPage page(pdfium, pdfium.load_page(state.document, index % 65536));
    if (!page) continue;  // classified as needing OCR
    read_page_characters(pdfium, page.get(), static_cast<std::uint32_t>(index) + 1, &items);
  }
  return items;
}

}  // namespace varnel::extract
