#include "extract/previews.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "extract/extract_file.h"
#include "extract/previews_png.h"
#include "platform/thread.h"
#include "ppocr/image.h"
#include "varnel-core/try.h"

namespace varnel::extract {

namespace {

// The size of a page without an entry in the page sizes: a US Letter page at scale 1.5.
constexpr std::uint32_t kDefaultPreviewWidth = 918;
constexpr std::uint32_t kDefaultPreviewHeight = 1188;

// Truncates toward zero into an unsigned 32-bit integer: negative and NaN give 0, values beyond
// the range the largest one.
std::uint32_t truncate_to_pixels(float value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// The length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t c = 0, min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, c = lead & 0x0F, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, c = lead & 0x07, min = 0x10000;
  else return 0;
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// The path as UTF-8 text, each invalid byte replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  const std::string_view bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes.substr(i));
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string preview_name(std::uint32_t index) {
  // Appended rather than `"p" + std::to_string(...)`: GCC 12 at -O3 reports a false
  // -Wrestrict overlap for a literal added in front of a temporary string.
  std::string name = "p";
  name += std::to_string(index);
  name += ".png";
  return name;
}

std::filesystem::path preview_file(const platform::Folder& folder, std::uint32_t index) {
  return folder.path() / preview_name(index);
}

// At most this many threads encode previews; past four the renderer, which draws one page at a
// time under PDFium's lock, is what they wait for.
constexpr unsigned kMostEncoders = 4;
constexpr std::size_t kEncoderStackBytes = 1 << 20;
// Rendered pages waiting for a free encoder. An encoder takes a page as soon as it is free, so
// a short queue keeps them all busy; each page waiting holds its pixels (4.4 MB for a US Letter
// page).
constexpr std::size_t kQueuedPages = 2;

unsigned encoder_count(std::uint32_t page_count) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({kMostEncoders, std::max(1u, cores - 1), page_count});
}

// Encodes and writes the pages that the renderer hands in, on threads of its own, so that
// PDFium draws the next page while earlier ones are encoded. Files are written in page order
// and none after a page that failed, so a failure leaves exactly the files that rendering,
// encoding and writing one page after the other would have left.
class PreviewWriter {
 public:
  struct Failure {
    std::uint32_t index = 0;
    std::string text;
  };

  PreviewWriter(const platform::Folder& folder, unsigned threads) : folder_(folder) {
    for (unsigned i = 0; i < threads; ++i) {
      auto thread = platform::Thread::start("preview-png", kEncoderStackBytes, [this] { run(); });
      if (!thread) break;  // fewer threads, or none: submit() then encodes on its caller's
      threads_.push_back(std::move(*thread));
    }
  }

  PreviewWriter(const PreviewWriter&) = delete;
  PreviewWriter& operator=(const PreviewWriter&) = delete;

  // Left without finish() (an exception on the renderer's side): pages not yet written stay
  // unwritten.
  ~PreviewWriter() {
    {
      std::lock_guard guard(mutex_);
      if (!closed_ && !failure_) failure_ = Failure{next_to_write_, "abandoned"};
    }
    turn_.notify_all();
    room_.notify_all();
    finish();
  }

  // Hands in the next page, in page order; blocks while the encoders are behind. False once a
  // page has failed: later pages are not wanted then.
  bool submit(std::uint32_t index, PagePixels pixels) {
    if (threads_.empty()) {
      write_page(own_encoder_, index, std::move(pixels));
      std::lock_guard guard(mutex_);
      return !failure_;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kQueuedPages || failure_; });
    if (failure_) return false;
    queue_.push_back({index, std::move(pixels)});
    work_.notify_one();
    return true;
  }

  // A pixel buffer of a page already encoded, for the renderer to draw the next page into; an
  // empty one while none is free.
  ppocr::PixelBuffer spare_buffer() {
    std::lock_guard guard(mutex_);
    if (spare_.empty()) return {};
    ppocr::PixelBuffer buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  // The number of pages written, from the first on, without a gap.
  std::uint32_t written() {
    std::lock_guard guard(mutex_);
    return written_;
  }

  // Waits until every page handed in is written or given up; the failure of the lowest page,
  // if any.
  std::optional<Failure> finish() {
    {
      std::lock_guard guard(mutex_);
      closed_ = true;
    }
    work_.notify_all();
    for (platform::Thread& thread : threads_)
      if (thread.joinable()) thread.join();
    std::lock_guard guard(mutex_);
    return failure_;
  }

 private:
  struct Page {
    std::uint32_t index;
    PagePixels pixels;
  };

  void run() {
    PreviewPngEncoder encoder;
    for (;;) {
      std::optional<Page> page;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (queue_.empty()) return;
        page.emplace(std::move(queue_.front()));
        queue_.pop_front();
      }
      room_.notify_one();
      write_page(encoder, page->index, std::move(page->pixels));
    }
  }

  void write_page(PreviewPngEncoder& encoder, std::uint32_t index, PagePixels pixels) {
    std::optional<std::string> error;
    std::span<const std::uint8_t> png;
    try {
      auto encoded = encoder.encode(pixels);
      if (encoded) png = *encoded;
      else error = "could not encode page " + std::to_string(index) + ": " + encoded.error();
    } catch (const std::bad_alloc&) {
      error = std::string(kOutOfMemory);  // as for a failed allocation anywhere in the document
    }
    std::unique_lock lock(mutex_);
    try {
      spare_.push_back(std::move(pixels.rgba));
    } catch (const std::bad_alloc&) {
      // Not kept then: the renderer asks for fresh memory instead.
    }
    turn_.wait(lock, [&] { return next_to_write_ == index || failure_; });
    if (!failure_) {
      if (!error) {
        lock.unlock();  // a write is short, and later pages wait for it anyway
        auto written = folder_.write_file(preview_name(index), png);
        lock.lock();
        if (!written) error = written.error();
      }
      if (error) failure_ = Failure{index, std::move(*error)};
      else written_ = index + 1;
    }
    ++next_to_write_;
    turn_.notify_all();
    room_.notify_all();
  }

  const platform::Folder& folder_;
  std::vector<platform::Thread> threads_;
  PreviewPngEncoder own_encoder_;  // for a writer without threads

  std::mutex mutex_;
  std::condition_variable work_;  // a page was queued, or no more will be
  std::condition_variable room_;  // the queue has room, or a page failed
  std::condition_variable turn_;  // next_to_write_ moved on
  std::deque<Page> queue_;
  std::vector<ppocr::PixelBuffer> spare_;
  std::uint32_t next_to_write_ = 0;
  std::uint32_t written_ = 0;
  bool closed_ = false;
  std::optional<Failure> failure_;
};

}  // namespace

nlohmann::json preview_to_json(const PagePreview& preview) {
  return {{"file", preview.file}, {"h", preview.h}, {"index", preview.index}, {"w", preview.w}};
}

std::expected<Previews, std::string> render_page_previews(
    std::span<const std::filesystem::path> pdfium_dirs, std::span<const std::uint8_t> pdf,
    std::uint32_t page_count, std::span<const PageSize> page_sizes,
    const platform::Folder& preview_folder) {
  if (page_count == 0) return Previews{};

  std::optional<PreviewWriter> writer;
  std::optional<std::string> render_error;
  {
    // One document serves every page; the lock is held while the pages are drawn and let go
    // before the last encodings are waited for.
    PdfiumLock lock;
    const Pdfium& pdfium = *TRY(bind_pdfium(lock, pdfium_dirs));
    auto document = PdfDocument::open_bytes(lock, pdfium, pdf);
    if (!document) return std::unexpected("could not open the PDF: " + document.error());
    writer.emplace(preview_folder, encoder_count(page_count));
    for (std::uint32_t index = 0; index < page_count; ++index) {
      auto pixels = render_page_pixels(lock, *document, index, kPreviewScale, writer->spare_buffer());
      if (!pixels) {
        render_error = std::move(pixels).error();
        break;
      }
      if (!writer->submit(index, std::move(*pixels))) break;
    }
  }
  // A page that failed before the one that could not be rendered was the first failure. Pages
  // that cannot be saved are not worth a document: the rows are read all the same, and the pages
  // written before go too, since none is listed.
  if (auto failure = writer->finish()) {
    for (std::uint32_t index = writer->written(); index-- > 0;)
      (void)preview_folder.remove_entry(preview_name(index));
    return Previews{{}, std::move(failure->text)};
  }
  if (render_error) return std::unexpected(std::move(*render_error));

  Previews previews;
  previews.pages.reserve(page_count);
  for (std::uint32_t index = 0; index < page_count; ++index) {
    PagePreview preview{index, path_text(preview_file(preview_folder, index)),
                        kDefaultPreviewWidth, kDefaultPreviewHeight};
    if (index < page_sizes.size()) {
      preview.w = truncate_to_pixels(page_sizes[index].width * kPreviewScale);
      preview.h = truncate_to_pixels(page_sizes[index].height * kPreviewScale);
    }
    previews.pages.push_back(std::move(preview));
  }
  return previews;
}

std::expected<PagePreview, std::string> image_preview(std::span<const std::uint8_t> png,
                                                      const platform::Folder& preview_folder) {
  auto image = ppocr::decode_image_as(png, ppocr::ImageFormat::Png);
  if (!image) return std::unexpected(std::move(image).error());
  TRY(preview_folder.write_file(preview_name(0), png));
  return PagePreview{0, path_text(preview_file(preview_folder, 0)), image->width, image->height};
}

}  // namespace varnel::extract
