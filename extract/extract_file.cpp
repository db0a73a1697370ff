#include "extract/extract_file.h"

#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "extract/pdf_text.h"
#include "extract/pdfium.h"
#include "extract/previews.h"
#include "extract/text_layer.h"
#include "platform/read_file.h"
#include "ppocr/image.h"
#include "varnel-core/column_hints.h"
#include "varnel-core/document_analysis.h"
#include "varnel-core/otsl.h"
#include "varnel-core/statement_json.h"
#include "varnel-core/text.h"
#include "varnel-core/tie_out.h"
#include "varnel-core/try.h"

namespace varnel::extract {
namespace {

// Pages for the engine are rendered at 200 pixels per inch.
constexpr float kOcrScale = 200.0f / 72.0f;

using Bytes = std::vector<std::uint8_t>;

// The path as UTF-8 text; every byte that does not start a valid sequence becomes U+FFFD, so
// the result can always be written as JSON.
std::string path_text(const std::filesystem::path& path) { return valid_utf8(path.string()); }

std::optional<ppocr::ImageFormat> image_format_of(std::string_view extension) {
  if (extension == "png") return ppocr::ImageFormat::Png;
  if (extension == "jpg" || extension == "jpeg") return ppocr::ImageFormat::Jpeg;
  if (extension == "bmp") return ppocr::ImageFormat::Bmp;
  if (extension == "webp") return ppocr::ImageFormat::Webp;
  return std::nullopt;
}

void report(const ProgressFn& progress, std::string_view stage, std::uint64_t page,
            std::uint64_t pages) {
  if (progress) progress(stage, page, pages);
}

// A failed read of the document in the words of its road; an empty file is said as it is, since
// no road's reader got to look at it.
std::string read_error(std::string_view road, const std::string& reason) {
  if (reason == platform::kEmptyFile) return reason;
  return std::string(road) + reason;
}

// What both roads hand to the analysis.
struct PagesRead {
  std::vector<Row> rows;
  std::vector<Bytes> ocr_images;  // every page image the engine read, masked, in order sent
  std::string source;
  std::vector<PagePreview> previews;
  std::optional<std::string> previews_not_saved;  // why the page images are missing
};

// Makes the document's preview folder and writes its previews with `write`; whatever stops them
// from being saved goes into `read` as the reason, and nothing of them is left on disk.
template <class Write>
std::expected<void, std::string> save_previews(const PreviewPlace& place, PagesRead& read,
                                               Write write) {
  if (!place.parent) {
    read.previews_not_saved = place.unavailable;
    return {};
  }
  auto folder = place.parent->make_folder(place.name);
  if (!folder) {
    read.previews_not_saved = std::move(folder).error();
    return {};
  }
  Previews previews = TRY(write(*folder));
  read.previews = std::move(previews.pages);
  read.previews_not_saved = std::move(previews.not_saved);
  if (read.previews_not_saved) (void)place.parent->remove_entry(place.name);
  return {};
}

std::expected<PagesRead, std::string> read_image(ppocr::ImageFormat format,
                                                 const std::filesystem::path& path,
                                                 const EngineConfig& config,
                                                 EngineSlot& engine_slot,
                                                 std::span<const Mask> masks,
                                                 const std::optional<PreviewPlace>& preview_place,
                                                 const ProgressFn& progress) {
  report(progress, "recognizing", 1, 1);
  auto bytes = read_document(path);
  if (!bytes) return std::unexpected(read_error("could not read the image: ", bytes.error()));
  auto image = ppocr::decode_image_consuming(*bytes, format);
  // Its memory, not just its size: a page image can be hundreds of megabytes.
  *bytes = {};
  if (!image) return std::unexpected("could not read the image: " + image.error());
  // The engine is needed whatever follows: without a model the answer is known before the image
  // is encoded, which for a large scan takes many seconds and as much memory again.
  OcrEngine* engine = TRY(ensure_ocr_engine(config, engine_slot));
  auto png = ppocr::encode_png(*image);
  if (!png) return std::unexpected("could not encode the image: " + png.error());

  PagesRead read;
  read.source = "scan";
  if (preview_place) {
    // Without a preview the document is still read.
    TRY(save_previews(*preview_place, read,
                      [&](const platform::Folder& folder) -> std::expected<Previews, std::string> {
                        auto preview = image_preview(*png, folder);
                        if (!preview) return Previews{{}, std::move(preview).error()};
                        return Previews{{std::move(*preview)}, std::nullopt};
                      }));
  }
  const std::vector<MaskRect> rects = image_mask_rects(masks);
  if (!rects.empty()) *png = TRY(mask_page_image(*png, rects, 1.0f));
  const std::string markup = TRY(request_page_ocr(*engine, *png));
  read.rows = parse_otsl_table(markup);
  read.ocr_images.push_back(std::move(*png));
  return read;
}

std::expected<PagesRead, std::string> read_pdf(const std::filesystem::path& path,
                                               const EngineConfig& config,
                                               EngineSlot& engine_slot,
                                               std::span<const Mask> masks,
                                               const std::optional<PreviewPlace>& preview_place,
                                               const ProgressFn& progress) {
  report(progress, "classifying", 0, 0);
  // Read once and kept to the end: the previews and the page renders open these bytes, never the
  // path again, which by then may name another file or a pipe that blocks whoever opens it.
  auto bytes = read_document(path);
  if (!bytes) return std::unexpected(read_error("could not read the file: ", bytes.error()));
  const Bytes& pdf = *bytes;
  std::set<std::uint32_t> ocr_pages;
  std::uint32_t page_count = 0;
  std::vector<PageSize> page_sizes;
  std::vector<PdfTextItem> items;
  {
    // One pass classifies the pages and reads the text layer of those that keep it, from the
    // bytes already in memory: every page's characters are extracted once.
    auto text = classify_and_read_pdf(config.pdfium_dirs, pdf);
    if (!text) {
      // The classifier reads through PDFium too, so a library that cannot be loaded shows up
      // here first; it is reported in its own words, not as a fault of the document.
      if (text.error().binding) return std::unexpected(text.error().text);
      return std::unexpected("could not open the PDF: " + text.error().text);
    }
    const PdfClassification& classification = text->classification;
    ocr_pages.insert(classification.ocr_pages.begin(), classification.ocr_pages.end());
    page_count = classification.page_count;
    page_sizes = std::move(text->page_sizes);
    items = std::move(text->items);
  }

  PagesRead read;
  if (preview_place)
    TRY(save_previews(*preview_place, read, [&](const platform::Folder& folder) {
      return render_page_previews(config.pdfium_dirs, pdf, page_count, page_sizes, folder);
    }));

  std::map<std::uint32_t, std::vector<Row>> page_rows;
  if (ocr_pages.size() < page_count)
    page_rows = text_layer_rows_from_items(std::move(items), ocr_pages, page_sizes, masks);

  const std::uint64_t ocr_count = ocr_pages.size();
  std::uint64_t number = 0;
  for (const std::uint32_t page : ocr_pages) {
    report(progress, "recognizing", ++number, ocr_count);
    Bytes png = TRY(render_pdf_page(config.pdfium_dirs, pdf, page, kOcrScale));
    const std::vector<MaskRect> rects = page_mask_rects(masks, page);
    if (!rects.empty()) png = TRY(mask_page_image(png, rects, kOcrScale));
    OcrEngine* engine = TRY(ensure_ocr_engine(config, engine_slot));
    const std::string markup = TRY(request_page_ocr(*engine, png));
    page_rows[page] = parse_otsl_table(markup);
    read.ocr_images.push_back(std::move(png));
  }

  for (auto& [page, rows] : page_rows)
    for (auto& row : rows) read.rows.push_back(std::move(row));
  read.source = ocr_pages.empty() ? "text" : ocr_pages.size() == page_count ? "scan" : "mixed";
  return read;
}

bool needs_column_check(const std::vector<Account>& accounts) {
  for (const Account& account : accounts) {
    if (account.statement.recon.ties_out == true) continue;
    for (const Transaction& transaction : account.statement.transactions)
      if (!transaction.sign_certain) return true;
  }
  return false;
}

// Re-reads the engine's page images with PP-OCR and settles signs from the debit and credit
// columns it finds. A failure only leaves a warning: the accounts are still worth returning.
void check_columns(const EngineConfig& config, ppocr::PpOcrSlot& ppocr_slot,
                   std::span<const Bytes> page_images, std::vector<Account>& accounts,
                   const ProgressFn& progress) {
  auto outcome = ppocr::geometry_ocr_pages(config.ppocr_dir, ppocr_slot, page_images, progress);
  if (!outcome) {
    for (Account& account : accounts)
      account.statement.warnings.push_back("column-layout double-check failed: " +
                                           outcome.error());
    return;
  }
  if (!*outcome) return;  // the PP-OCR models are not installed
  const Statement hints = column_sign_hints(**outcome);
  for (Account& account : accounts) finish_statement(account.statement, hints.transactions);
}

}  // namespace

std::optional<std::string> document_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = name.substr(dot + 1);
  for (std::size_t pos = 0; pos < extension.size();) {
    const CodePoint code_point = decode_utf8_at(extension, pos);
    if (code_point.value == 0xFFFD && code_point.length == 1) return std::nullopt;
    pos += code_point.length;
  }
  return ascii_lower(extension);
}

namespace {

std::expected<nlohmann::json, std::string> extract_document(
    std::uint64_t job_id, const std::filesystem::path& path, const EngineConfig& config,
    EngineSlot& engine_slot, ppocr::PpOcrSlot& ppocr_slot, std::span<const Mask> masks,
    const std::optional<PreviewPlace>& preview_place, const ProgressFn& progress) {
  // An empty path or one that ends in a separator names a folder at best: no type to go by.
  if (!path.has_filename()) return std::unexpected("not a file: " + path_text(path));
  const std::string extension = document_extension(path).value_or("");
  std::expected<PagesRead, std::string> read;
  if (extension == "pdf")
    read = read_pdf(path, config, engine_slot, masks, preview_place, progress);
  else if (const auto format = image_format_of(extension))
    read = read_image(*format, path, config, engine_slot, masks, preview_place, progress);
  else
    return std::unexpected("unsupported file type: ." + extension);
  if (!read) return std::unexpected(std::move(read).error());

  if (read->rows.empty())
    return std::unexpected(masks.empty() ? "no readable content found in this file"
                                         : "nothing readable left outside the excluded areas");
  std::vector<Account> accounts = analyze_document_text(read->rows);
  if (!read->ocr_images.empty() && !accounts.empty() && needs_column_check(accounts))
    check_columns(config, ppocr_slot, read->ocr_images, accounts, progress);
  // The rows stand without their page images; only the areas cannot be excluded then.
  if (read->previews_not_saved)
    for (Account& account : accounts)
      account.statement.warnings.push_back("page images could not be saved: " +
                                           *read->previews_not_saved);

  nlohmann::json pages = nlohmann::json::array();
  for (const PagePreview& preview : read->previews) pages.push_back(preview_to_json(preview));
  nlohmann::json result = nlohmann::json::object();
  result["id"] = job_id;
  result["source"] = read->source;
  result["path"] = path_text(path);
  result["accounts"] = accounts_to_json(accounts);
  result["pages"] = std::move(pages);
  return result;
}

}  // namespace

std::expected<nlohmann::json, std::string> extract_file(
    std::uint64_t job_id, const std::filesystem::path& path, const EngineConfig& config,
    EngineSlot& engine_slot, ppocr::PpOcrSlot& ppocr_slot, std::span<const Mask> masks,
    const std::optional<PreviewPlace>& preview_place, const ProgressFn& progress) {
  // A document that needs more memory than there is fails alone; the program and the documents
  // after it go on.
  try {
    return extract_document(job_id, path, config, engine_slot, ppocr_slot, masks, preview_place,
                            progress);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
}

}  // namespace varnel::extract
