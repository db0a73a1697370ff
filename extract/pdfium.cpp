#include "extract/pdfium.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "extract/pdfium_api.h"
#include "ppocr/image.h"
#include "varnel-core/try.h"

namespace varnel::extract {

namespace {

struct PdfiumSlot {
  std::mutex mutex;
  std::optional<Pdfium> bound;
};

// Allocated once and never freed: the bound library must stay loaded until the process is gone,
// also while static destructors run on other threads' behalf.
PdfiumSlot& slot() {
  static PdfiumSlot* const instance = new PdfiumSlot;
  return *instance;
}

std::expected<Pdfium, std::string> load_pdfium(const std::filesystem::path& library_path) {
  // PDFium carries its own FreeType and exports its symbols; binding them deeply keeps a
  // process that already loaded the system FreeType (the web view does) from mixing the two.
  auto library = platform::DynamicLibrary::open(library_path.string(),
                                                platform::SymbolScope::DeepBind);
  if (!library) return std::unexpected(library.error());
  Pdfium p{.library = std::move(*library)};
  const auto& l = p.library;
  std::string missing;
  l.resolve("FPDF_InitLibrary", p.init_library, missing);
  l.resolve("FPDF_LoadCustomDocument", p.load_custom_document, missing);
  l.resolve("FPDF_GetLastError", p.get_last_error, missing);
  l.resolve("FPDF_CloseDocument", p.close_document, missing);
  l.resolve("FPDF_GetPageCount", p.get_page_count, missing);
  l.resolve("FPDF_LoadPage", p.load_page, missing);
  l.resolve("FPDF_ClosePage", p.close_page, missing);
  l.resolve("FPDF_GetPageWidthF", p.get_page_width, missing);
  l.resolve("FPDF_GetPageHeightF", p.get_page_height, missing);
  l.resolve("FPDFPage_GetRotation", p.get_page_rotation, missing);
  l.resolve("FPDF_GetPageBoundingBox", p.get_page_bounding_box, missing);
  l.resolve("FPDFBitmap_CreateEx", p.bitmap_create_ex, missing);
  l.resolve("FPDFBitmap_FillRect", p.bitmap_fill_rect, missing);
  l.resolve("FPDFBitmap_GetBuffer", p.bitmap_get_buffer, missing);
  l.resolve("FPDFBitmap_GetWidth", p.bitmap_get_width, missing);
  l.resolve("FPDFBitmap_GetHeight", p.bitmap_get_height, missing);
  l.resolve("FPDFBitmap_GetStride", p.bitmap_get_stride, missing);
  l.resolve("FPDFBitmap_GetFormat", p.bitmap_get_format, missing);
  l.resolve("FPDFBitmap_Destroy", p.bitmap_destroy, missing);
  l.resolve("FPDF_RenderPageBitmap", p.render_page_bitmap, missing);
  l.resolve("FPDFDOC_InitFormFillEnvironment", p.init_form_fill_environment, missing);
  l.resolve("FPDFDOC_ExitFormFillEnvironment", p.exit_form_fill_environment, missing);
  l.resolve("FPDF_GetFormType", p.get_form_type, missing);
  l.resolve("FPDF_FFLDraw", p.ffl_draw, missing);
  l.resolve("FPDFPage_CountObjects", p.page_count_objects, missing);
  l.resolve("FPDFPage_GetObject", p.page_get_object, missing);
  l.resolve("FPDFPageObj_GetType", p.page_object_get_type, missing);
  l.resolve("FPDFPageObj_GetBounds", p.page_object_get_bounds, missing);
  l.resolve("FPDFFormObj_CountObjects", p.form_object_count_objects, missing);
  l.resolve("FPDFFormObj_GetObject", p.form_object_get_object, missing);
  l.resolve("FPDFText_LoadPage", p.text_load_page, missing);
  l.resolve("FPDFText_ClosePage", p.text_close_page, missing);
  l.resolve("FPDFText_CountChars", p.text_count_chars, missing);
  l.resolve("FPDFText_GetUnicode", p.text_get_unicode, missing);
  l.resolve("FPDFText_IsGenerated", p.text_is_generated, missing);
  l.resolve("FPDFText_HasUnicodeMapError", p.text_has_unicode_map_error, missing);
  l.resolve("FPDFText_GetLooseCharBox", p.text_get_loose_char_box, missing);
  if (!missing.empty()) return std::unexpected("missing entry point " + missing);
  return p;
}

int read_memory_block(void* param, unsigned long position, unsigned char* buffer,
                      unsigned long size) {
  const auto& bytes = *static_cast<const std::span<const std::uint8_t>*>(param);
  if (position > bytes.size() || size > bytes.size() - position) return 0;
  std::memcpy(buffer, bytes.data() + position, size);
  return 1;
}

// Loads the document through the state's reader and sets up form filling when it has a form.
std::expected<void, std::string> load_document(PdfDocument::State& state) {
  const Pdfium& pdfium = *state.pdfium;
  state.document = pdfium.load_custom_document(&state.access, "");
  if (!state.document) return std::unexpected(pdfium_error_text(pdfium));
  // Form fields are drawn by the form-fill layer only, so it is set up whenever the document
  // has a form at all; a document without one does not keep the environment around.
  state.form = pdfium.init_form_fill_environment(state.document, &state.form_info);
  if (state.form && pdfium.get_form_type(state.document) == 0) {
    pdfium.exit_form_fill_environment(state.form);
    state.form = nullptr;
  }
  return {};
}

// Rounds to the nearest integer, halves away from zero, into a signed 32-bit integer with
// saturation; NaN gives 0.
std::int32_t round_to_pixels(float value) {
  if (std::isnan(value)) return 0;
  const float rounded = std::round(value);
  if (rounded >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

class Bitmap {
 public:
  Bitmap(const Pdfium& pdfium, fpdf::Bitmap bitmap) : pdfium_(&pdfium), bitmap_(bitmap) {}
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() {
    if (bitmap_) pdfium_->bitmap_destroy(bitmap_);
  }
  fpdf::Bitmap get() const { return bitmap_; }

 private:
  const Pdfium* pdfium_;
  fpdf::Bitmap bitmap_;
};

std::string page_text(std::uint32_t page_index) { return std::to_string(page_index); }

std::string out_of_memory(std::uint32_t page_index) {
  return "could not render page " + page_text(page_index) + ": out of memory";
}

// Loads and draws one page of an open document, then hands `take` the bitmap's pixels (R, G,
// B, A per pixel; rows of `stride` bytes) while the bitmap still lives, and returns what `take`
// made of them. The page and the bitmap are released before it returns, on every way out.
// With `into`, PDFium draws straight into that buffer (resized to the page) instead of one of
// its own, so a caller that renders page after page neither copies the pixels out nor has
// fresh memory mapped for every page.
template <class Take>
auto draw_page(const PdfDocument::State& state, std::uint32_t page_index, float scale,
               ppocr::PixelBuffer* into, const Take& take) -> decltype(take(nullptr, 0, 0, 0)) {
  const Pdfium& pdfium = *state.pdfium;
  const int count = pdfium.get_page_count(state.document);
  const std::uint32_t index16 = page_index % 65536;
  if (index16 >= static_cast<std::uint32_t>(count) % 65536)
    return std::unexpected("page " + page_text(page_index) + " out of range: index out of bounds");
  PdfPage page(pdfium, pdfium.load_page(state.document, static_cast<int>(index16)));
  if (!page) {
    // PDFium sets its last error only when a document fails to load, so the code it holds
    // now may be stale and says nothing about this page.
    return std::unexpected("page " + page_text(page_index) + " out of range: the page could not be loaded");
  }

  const std::int32_t width = round_to_pixels(pdfium.get_page_width(page.get()) * scale);
  const std::int32_t height = round_to_pixels(pdfium.get_page_height(page.get()) * scale);
  // PDFium would allocate and clear the whole bitmap before we could look at it.
  if (width > 0 && height > 0 &&
      std::uint64_t(width) * std::uint64_t(height) > ppocr::kMaxImagePixels) {
    return std::unexpected("could not render page " + page_text(page_index) +
                           ": the image is too large to encode");
  }
  void* external = nullptr;
  int external_stride = 0;
  if (into && width > 0 && height > 0) {
    try {
      into->resize(std::size_t(width) * std::size_t(height) * 4);
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory(page_index));
    }
    external = into->data();
    external_stride = width * 4;
  }
  Bitmap bitmap(pdfium, pdfium.bitmap_create_ex(width, height, fpdf::kBitmapBgra, external,
                                                external_stride));
  if (!bitmap.get()) {
    return std::unexpected("could not render page " + page_text(page_index) +
                           ": the bitmap could not be created");
  }
  // Opaque white is 0xFF in every byte; PDFium's own fill takes several times longer than
  // setting the bytes of a buffer that is ours.
  if (external) std::memset(external, 0xFF, into->size());
  else pdfium.bitmap_fill_rect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFF);
  constexpr int kFlags = fpdf::kRenderAnnotations | fpdf::kRenderReverseByteOrder;
  pdfium.render_page_bitmap(bitmap.get(), page.get(), 0, 0, width, height, 0, kFlags);
  if (state.form) pdfium.ffl_draw(state.form, bitmap.get(), page.get(), 0, 0, width, height, 0, kFlags);

  const auto* buffer = static_cast<const std::uint8_t*>(pdfium.bitmap_get_buffer(bitmap.get()));
  const int stride = pdfium.bitmap_get_stride(bitmap.get());
  const int bitmap_width = pdfium.bitmap_get_width(bitmap.get());
  const int bitmap_height = pdfium.bitmap_get_height(bitmap.get());
  if (!buffer || pdfium.bitmap_get_format(bitmap.get()) != fpdf::kBitmapBgra || bitmap_width <= 0 ||
      bitmap_height <= 0 || static_cast<std::int64_t>(stride) < std::int64_t{bitmap_width} * 4) {
    return std::unexpected("could not render page " + page_text(page_index) +
                           ": the bitmap has an unexpected layout");
  }
  if (std::uint64_t(bitmap_width) * std::uint64_t(bitmap_height) > ppocr::kMaxImagePixels) {
    return std::unexpected("could not render page " + page_text(page_index) +
                           ": the image is too large to encode");
  }
  return take(buffer, static_cast<std::size_t>(stride), static_cast<std::uint32_t>(bitmap_width),
              static_cast<std::uint32_t>(bitmap_height));
}

}  // namespace

PdfiumLock::PdfiumLock() : lock_(slot().mutex) {}

std::expected<const Pdfium*, std::string> bind_pdfium(
    const PdfiumLock&, std::span<const std::filesystem::path> pdfium_dirs) {
  PdfiumSlot& s = slot();
  if (s.bound) return &*s.bound;
  std::string pending = "no pdfium library found";
  for (const auto& dir : pdfium_dirs) {
    const std::filesystem::path library_path = dir / kPdfiumFileName;
    auto pdfium = load_pdfium(library_path);
    if (!pdfium) {
      pending = "binding " + library_path.string() + ": " + pdfium.error();
      continue;
    }
    pdfium->init_library();
    s.bound.emplace(std::move(*pdfium));
    return &*s.bound;
  }
  return std::unexpected("loading the pdfium library: " + pending);
}

std::string pdfium_error_text(const Pdfium& pdfium) {
  switch (pdfium.get_last_error()) {
    case fpdf::kErrFile: return "file not found or could not be read";
    case fpdf::kErrFormat: return "not a PDF file or a damaged one";
    case fpdf::kErrPassword: return "a password is required or the password is wrong";
    case fpdf::kErrSecurity: return "unsupported security scheme";
    case fpdf::kErrPage: return "page not found or its content is damaged";
    default: return "general failure";
  }
}

PdfDocument::State::~State() {
  if (form) pdfium->exit_form_fill_environment(form);
  if (document) pdfium->close_document(document);
}

PdfDocument::PdfDocument(std::unique_ptr<State> state) : state_(std::move(state)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

std::expected<PdfDocument, std::string> PdfDocument::open_bytes(
    const PdfiumLock&, const Pdfium& pdfium, std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->pdfium = &pdfium;
  state->bytes = bytes;
  state->access = {static_cast<unsigned long>(bytes.size()), read_memory_block, &state->bytes};
  if (auto loaded = load_document(*state); !loaded) return std::unexpected(loaded.error());
  return PdfDocument(std::move(state));
}

std::vector<PageSize> pdf_page_sizes(const PdfDocument& document) {
  const PdfDocument::State& state = document.state();
  const Pdfium& pdfium = *state.pdfium;
  std::vector<PageSize> sizes;
  // The count is read again at every step, and pages are addressed with a 16-bit index, as for
  // rendering; a page that does not load ends the list.
  for (std::uint32_t index = 0;; ++index) {
    const int count = pdfium.get_page_count(state.document);
    if (index % 65536 >= static_cast<std::uint32_t>(count) % 65536) break;
    PdfPage page(pdfium, pdfium.load_page(state.document, static_cast<int>(index % 65536)));
    if (!page) break;
    sizes.push_back({pdfium.get_page_width(page.get()), pdfium.get_page_height(page.get())});
  }
  return sizes;
}

std::expected<PagePixels, std::string> render_page_pixels(const PdfiumLock&,
                                                          const PdfDocument& document,
                                                          std::uint32_t page_index, float scale,
                                                          ppocr::PixelBuffer buffer) {
  return draw_page(document.state(), page_index, scale, &buffer,
                   [&](const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                       std::uint32_t height) -> std::expected<PagePixels, std::string> {
                     // The bitmap is the buffer handed in, rows side by side.
                     if (pixels != buffer.data() || stride != std::size_t{width} * 4 ||
                         buffer.size() != stride * height) {
                       return std::unexpected("could not render page " + page_text(page_index) +
                                              ": the bitmap has an unexpected layout");
                     }
                     return PagePixels{width, height, std::move(buffer)};
                   });
}

std::expected<std::vector<std::uint8_t>, std::string> render_pdf_page(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> pdf,
    std::uint32_t page_index, float scale) {
  PdfiumLock lock;
  const Pdfium& pdfium = *TRY(bind_pdfium(lock, pdfium_dirs));
  auto document = PdfDocument::open_bytes(lock, pdfium, pdf);
  if (!document) return std::unexpected("could not open the PDF: " + document.error());
  auto image = draw_page(
      document->state(), page_index, scale, nullptr,
      [&](const std::uint8_t* buffer, std::size_t stride, std::uint32_t width,
          std::uint32_t height) -> std::expected<ppocr::RgbImage, std::string> {
        // Copied out once, R, G, B per pixel, alpha dropped: the background is opaque white.
        ppocr::RgbImage rgb;
        try {
          rgb = ppocr::RgbImage::unfilled(width, height);
        } catch (const std::bad_alloc&) {
          return std::unexpected(out_of_memory(page_index));
        }
        for (std::uint32_t y = 0; y < height; ++y) {
          const std::uint8_t* source = buffer + std::size_t{y} * stride;
          std::uint8_t* target = rgb.row(y);
          for (std::uint32_t x = 0; x < width; ++x) {
            target[3 * x] = source[4 * x];
            target[3 * x + 1] = source[4 * x + 1];
            target[3 * x + 2] = source[4 * x + 2];
          }
        }
        return rgb;
      });
  if (!image) return std::unexpected(image.error());
  auto png = ppocr::encode_png(*image);
  if (!png) return std::unexpected("could not encode page " + page_text(page_index) + ": " + png.error());
  return std::move(*png);
}

}  // namespace varnel::extract
