// PDFium's C entry points as this module calls them, declared from PDFium's public headers
// (fpdfview.h, fpdf_formfill.h, fpdf_text.h), and the state of an open document. For the PDF
// code of this module only; everything here may be touched only while a PdfiumLock is held.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "extract/pdfium.h"
#include "platform/dynamic_library.h"

namespace varnel::extract {

namespace fpdf {

using Document = struct DocumentOpaque*;
using Page = struct PageOpaque*;
using Bitmap = struct BitmapOpaque*;
using FormHandle = struct FormHandleOpaque*;
using TextPage = struct TextPageOpaque*;
using PageObject = struct PageObjectOpaque*;
using Bool = int;

// FPDF_FILEACCESS: the block reader PDFium reads a document through.
struct FileAccess {
  unsigned long file_length;
  int (*get_block)(void* param, unsigned long position, unsigned char* buffer,
                   unsigned long size);
  void* param;
};

// FPDF_FORMFILLINFO. It starts with the version; every member after it is a callback pointer
// (or, from version 2 on, one int flag that zero leaves at its default). We provide no
// callbacks, so a zeroed record with room to spare for every member of version 2 is the record.
struct FormFillInfo {
  int version = 2;
  void* members[64] = {};
};

// FS_RECTF
struct RectF {
  float left;
  float top;
  float right;
  float bottom;
};

// FPDF_GetLastError codes.
inline constexpr unsigned long kErrSuccess = 0;
inline constexpr unsigned long kErrFile = 2;
inline constexpr unsigned long kErrFormat = 3;
inline constexpr unsigned long kErrPassword = 4;
inline constexpr unsigned long kErrSecurity = 5;
inline constexpr unsigned long kErrPage = 6;

inline constexpr int kPageObjectImage = 3;     // FPDF_PAGEOBJ_IMAGE
inline constexpr int kPageObjectForm = 5;      // FPDF_PAGEOBJ_FORM
inline constexpr int kBitmapBgra = 4;          // FPDFBitmap_BGRA
inline constexpr int kRenderAnnotations = 0x01;  // FPDF_ANNOT
inline constexpr int kRenderReverseByteOrder = 0x10;  // FPDF_REVERSE_BYTE_ORDER: R, G, B, A

}  // namespace fpdf

struct Pdfium {
  platform::DynamicLibrary library;

  void (*init_library)() = nullptr;
  fpdf::Document (*load_custom_document)(fpdf::FileAccess* access, const char* password) = nullptr;
  unsigned long (*get_last_error)() = nullptr;
  void (*close_document)(fpdf::Document document) = nullptr;
  int (*get_page_count)(fpdf::Document document) = nullptr;
  fpdf::Page (*load_page)(fpdf::Document document, int page_index) = nullptr;
  void (*close_page)(fpdf::Page page) = nullptr;
  float (*get_page_width)(fpdf::Page page) = nullptr;
  float (*get_page_height)(fpdf::Page page) = nullptr;
  int (*get_page_rotation)(fpdf::Page page) = nullptr;
  fpdf::Bool (*get_page_bounding_box)(fpdf::Page page, fpdf::RectF* rect) = nullptr;

  fpdf::Bitmap (*bitmap_create_ex)(int width, int height, int format, void* first_scan,
                                   int stride) = nullptr;
  fpdf::Bool (*bitmap_fill_rect)(fpdf::Bitmap bitmap, int left, int top, int width, int height,
                                 unsigned long color) = nullptr;
  void* (*bitmap_get_buffer)(fpdf::Bitmap bitmap) = nullptr;
  int (*bitmap_get_width)(fpdf::Bitmap bitmap) = nullptr;
  int (*bitmap_get_height)(fpdf::Bitmap bitmap) = nullptr;
  int (*bitmap_get_stride)(fpdf::Bitmap bitmap) = nullptr;
  int (*bitmap_get_format)(fpdf::Bitmap bitmap) = nullptr;
  void (*bitmap_destroy)(fpdf::Bitmap bitmap) = nullptr;
  void (*render_page_bitmap)(fpdf::Bitmap bitmap, fpdf::Page page, int start_x, int start_y,
                             int size_x, int size_y, int rotate, int flags) = nullptr;

  fpdf::FormHandle (*init_form_fill_environment)(fpdf::Document document,
                                                 fpdf::FormFillInfo* info) = nullptr;
  void (*exit_form_fill_environment)(fpdf::FormHandle handle) = nullptr;
  int (*get_form_type)(fpdf::Document document) = nullptr;
  void (*ffl_draw)(fpdf::FormHandle handle, fpdf::Bitmap bitmap, fpdf::Page page, int start_x,
                   int start_y, int size_x, int size_y, int rotate, int flags) = nullptr;

  int (*page_count_objects)(fpdf::Page page) = nullptr;
  fpdf::PageObject (*page_get_object)(fpdf::Page page, int index) = nullptr;
  int (*page_object_get_type)(fpdf::PageObject object) = nullptr;
  fpdf::Bool (*page_object_get_bounds)(fpdf::PageObject object, float* left, float* bottom,
                                       float* right, float* top) = nullptr;
  int (*form_object_count_objects)(fpdf::PageObject form) = nullptr;
  fpdf::PageObject (*form_object_get_object)(fpdf::PageObject form, unsigned long index) = nullptr;

  fpdf::TextPage (*text_load_page)(fpdf::Page page) = nullptr;
  void (*text_close_page)(fpdf::TextPage text_page) = nullptr;
  int (*text_count_chars)(fpdf::TextPage text_page) = nullptr;
  unsigned int (*text_get_unicode)(fpdf::TextPage text_page, int index) = nullptr;
  int (*text_is_generated)(fpdf::TextPage text_page, int index) = nullptr;
  int (*text_has_unicode_map_error)(fpdf::TextPage text_page, int index) = nullptr;
  fpdf::Bool (*text_get_loose_char_box)(fpdf::TextPage text_page, int index, fpdf::RectF* rect) = nullptr;
};

struct PdfDocument::State {
  const Pdfium* pdfium = nullptr;
  std::span<const std::uint8_t> bytes;     // what the block reader reads from
  fpdf::FileAccess access{};
  fpdf::FormFillInfo form_info;            // PDFium keeps a pointer to it while the form lives
  fpdf::Document document = nullptr;
  fpdf::FormHandle form = nullptr;         // null when the document has no form

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
};

// PDFium's short description of the error it last reported (FPDF_GetLastError).
std::string pdfium_error_text(const Pdfium& pdfium);

// A loaded page, closed when destroyed.
class PdfPage {
 public:
  PdfPage(const Pdfium& pdfium, fpdf::Page page) : pdfium_(&pdfium), page_(page) {}
  PdfPage(const PdfPage&) = delete;
  PdfPage& operator=(const PdfPage&) = delete;
  ~PdfPage() {
    if (page_) pdfium_->close_page(page_);
  }
  fpdf::Page get() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }

 private:
  const Pdfium* pdfium_;
  fpdf::Page page_;
};

}  // namespace varnel::extract
