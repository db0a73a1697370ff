// Everything the extraction does with PDFium: binding the shared library once per process,
// opening documents from their bytes in memory, reading page sizes and rendering pages to PNG.
//
// Thread rules: PDFium is not thread-safe, so the bound library lives in one process-wide slot
// guarded by one lock. Every PDFium call happens while a PdfiumLock is held, and no PDFium
// object (document, page, bitmap) outlives the lock hold in which it was made. The slot is
// filled by the first successful binding and then kept until the process ends: the library is
// never unloaded and FPDF_DestroyLibrary is never called.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ppocr/image.h"

namespace varnel::extract {

// The bound library: its resolved entry points. Defined in pdfium.cpp; callers outside this
// module's PDF code only pass it along.
struct Pdfium;

// Holds the lock of the process-wide PDFium slot for as long as it lives.
class PdfiumLock {
 public:
  PdfiumLock();  // blocks until the slot is free
  PdfiumLock(const PdfiumLock&) = delete;
  PdfiumLock& operator=(const PdfiumLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// The library file looked for in each PDFium folder.
inline constexpr const char* kPdfiumFileName = "libpdfium.so";

// Fills the slot when it is empty: tries each folder of `pdfium_dirs` in order, loading the
// folder joined with kPdfiumFileName and resolving every entry point; the first that succeeds is
// initialised (FPDF_InitLibrary) and kept, later folders are not tried. When the slot is already
// bound the folders are not looked at. The returned library stays valid for the whole process,
// but may only be used while a PdfiumLock is held.
// Errors: "loading the pdfium library: no pdfium library found" for an empty list, otherwise
// "loading the pdfium library: binding {path}: {reason}" for the last folder tried.
std::expected<const Pdfium*, std::string> bind_pdfium(
    const PdfiumLock& lock, std::span<const std::filesystem::path> pdfium_dirs);

// An open PDFium document with its form-fill environment (when the document has a form). Closes
// both when destroyed, which must happen before the PdfiumLock it was opened under is released.
class PdfDocument {
 public:
  // Opens the PDF held in `bytes` without a password; PDFium reads the byte ranges it asks for
  // from them, so they must stay alive and unchanged while the document lives. Error: PDFium's
  // short description, e.g. "not a PDF file or a damaged one" or "a password is required";
  // callers add their context.
  static std::expected<PdfDocument, std::string> open_bytes(const PdfiumLock& lock,
                                                            const Pdfium& pdfium,
                                                            std::span<const std::uint8_t> bytes);
  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  struct State;  // PDFium handles and the reader they read through; defined in pdfium.cpp
  State& state() const { return *state_; }

 private:
  explicit PdfDocument(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The size of a page in PDF points, as displayed (a page turned by 90 degrees reports its width
// and height swapped).
struct PageSize {
  float width = 0;
  float height = 0;

  bool operator==(const PageSize&) const = default;
};

// The sizes of the document's pages in page order. Stops at the first page that PDFium cannot
// load, so it may list fewer pages than the document has; later pages have no size. Never fails.
std::vector<PageSize> pdf_page_sizes(const PdfDocument& document);

// A page as PDFium drew it, not yet encoded: width x height pixels of R, G, B, A bytes (alpha
// opaque throughout, the page being drawn onto white), rows top to bottom of width * 4 bytes.
struct PagePixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ppocr::PixelBuffer rgba;
};

// Draws page `page_index` of an open document exactly as render_pdf_page does (same size, same
// pixels) and returns the pixels unencoded: for a caller that renders many pages of one
// document under one lock and encodes them on other threads. PDFium draws into `buffer`, a
// buffer of an earlier page handed back for reuse (or an empty one), which saves mapping fresh
// memory for every page. `lock` must be the hold the document was opened under.
// Errors: "page {index} out of range: {}" and "could not render page {index}: {}", worded as
// render_pdf_page's.
std::expected<PagePixels, std::string> render_page_pixels(const PdfiumLock& lock,
                                                          const PdfDocument& document,
                                                          std::uint32_t page_index, float scale,
                                                          ppocr::PixelBuffer buffer = {});

// Renders page `page_index` (0-based) of the PDF held in `pdf` at `scale` pixels per point, form
// fields and annotations drawn, onto a white background, and returns it as an 8-bit RGB PNG.
// The image is the page size times the scale, each side rounded to the nearest pixel (halves away
// from zero). Takes the slot's lock itself, and binds PDFium from `pdfium_dirs` when needed;
// `pdf` needs to stay alive only during the call.
// Errors: the texts of bind_pdfium; "could not open the PDF: {}"; "page {index} out of range: {}"
// for an index not below the page count or a page that does not load; "could not render page
// {index}: {}" when the bitmap cannot be made (zero or huge size); "could not encode page
// {index}: {}" when PNG encoding fails.
std::expected<std::vector<std::uint8_t>, std::string> render_pdf_page(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> pdf,
    std::uint32_t page_index, float scale);

}  // namespace varnel::extract
