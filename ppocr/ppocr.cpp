#include "ppocr/ppocr.h"

#include <system_error>
#include <utility>

#include "platform/memory.h"
#include "ppocr/detection.h"
#include "ppocr/image.h"
#include "ppocr/recognition.h"
#include "varnel-core/layout.h"
#include "varnel-core/try.h"

namespace varnel::ppocr {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);  // follows links; errors count as absent
}

// The words of one decoded page: boxes, their lines in reading order, the lines' words.
std::expected<std::vector<Word>, std::string> read_page(const PpOcr& models,
                                                        const RgbImage& page) {
  const std::vector<TextBox> boxes = TRY(detect_text_boxes(models.det, page));
  std::vector<OcrLine> lines;
  for (const TextBox& box : boxes) {
    std::optional<OcrLine> line = TRY(recognize_text_line(models.rec, models.characters, page, box));
    if (line) lines.push_back(std::move(*line));
  }
  sort_reading_order(lines);
  std::vector<Word> words;
  for (const OcrLine& line : lines) {
    std::vector<Word> line_words =
        split_ocr_line_into_words(line.text, line.spans, line.box.y0, line.box.y1 - line.box.y0);
    words.insert(words.end(), std::make_move_iterator(line_words.begin()),
                 std::make_move_iterator(line_words.end()));
  }
  return words;
}

}  // namespace

bool ocr_models_present(const std::filesystem::path& folder) {
  return is_file(folder / kDetectionModelFile) && is_file(folder / kRecognitionModelFile);
}

std::vector<std::string> split_dictionary(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view entry = text.substr(0, end);
    if (end != std::string_view::npos && entry.ends_with('\r')) entry.remove_suffix(1);
    entries.emplace_back(entry);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

std::expected<PpOcr, std::string> load_ppocr_models(const std::filesystem::path& folder) {
  InferenceSession det =
      TRY(InferenceSession::create(folder / kDetectionModelFile, "loading OCR det model"));
  InferenceSession rec =
      TRY(InferenceSession::create(folder / kRecognitionModelFile, "loading OCR rec model"));
  std::optional<std::string> dictionary = TRY(rec.custom_metadata("character"));
  if (!dictionary) return std::unexpected("rec model has no character metadata");
  return PpOcr{std::move(det), std::move(rec), split_dictionary(*dictionary)};
}

std::expected<std::optional<PageWords>, std::string> geometry_ocr_pages(
    const std::filesystem::path& folder, PpOcrSlot& slot,
    std::span<const std::vector<std::uint8_t>> pages, const ProgressFn& progress) {
  if (!slot) {
    if (!ocr_models_present(folder)) return std::optional<PageWords>();
    auto models = load_ppocr_models(folder);
    if (!models) return std::unexpected("loading geometry OCR: " + models.error());
    slot.emplace(std::move(*models));
  }

  // The models stay loaded for the next document, but the working memory of this one's pages
  // goes back to the system when it is done, however it ends. Within the document each page
  // reuses the memory of the one before. Giving it back is best effort: a failure there costs
  // memory, never the document's words.
  struct ReleaseAfterwards {
    const InferenceSession& det;
    ~ReleaseAfterwards() {
      (void)release_working_memory(det);
      platform::release_free_memory();
    }
  } release_afterwards{slot->det};
  PageWords result;
  result.reserve(pages.size());
  const std::uint64_t count = pages.size();
  for (std::uint64_t index = 0; index < count; ++index) {
    if (progress) progress("checking columns", index + 1, count);
    auto page = decode_image(pages[index]);
    if (!page) return std::unexpected("decoding page raster: " + page.error());
    auto words = read_page(*slot, *page);
    if (!words) return std::unexpected("geometry OCR: " + words.error());
    result.push_back(std::move(*words));
  }
  return std::optional<PageWords>(std::move(result));
}

}  // namespace varnel::ppocr
