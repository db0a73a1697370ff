// PP-OCR passes over documents of US Letter pages at 200 dpi (1700 x 2200): detection and
// recognition time per page, the share of our own pre- and post-processing against the time
// inside ONNX Runtime's Run, and the memory of the process per document.
//
//   build/release/bench/ppocr_bench [page image] [documents] [pages per document]
//
// Defaults: tests/ppocr/statement_full_page.png, 3 documents of 3 pages. Uses ORT_DYLIB_PATH
// when set, else resources/engine/libonnxruntime.so.1, and tests/models/ppocr.
// The pages of a run are the page image stretched by a few pixels more each time (1700, 1703,
// 1706, ... wide, starting again after 1724), so that lines have widths the recognizer has not
// seen, as on a real document's next page, while the detector's input size stays the same. Each document ends as
// geometry_ocr_pages ends one: its working memory is given back. The bench prints each
// document's peak (the high-water mark reset before it) and what stays resident after it.
// Goals: own work under 15% of the total; peak memory under 600 MB where the detection input
// allows it, no later document above the first, well under 200 MB held between documents.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/memory.h"
#include "ppocr/detection.h"
#include "ppocr/image.h"
#include "ppocr/ppocr.h"
#include "ppocr/recognition.h"
#include "varnel-core/layout.h"

namespace {

using varnel::bench::Clock;
using varnel::bench::seconds_since;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A line of /proc/self/status in MB ("VmHWM" peak, "VmRSS" current); -1 where unavailable.
double status_megabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct PageFigures {
  double detection = 0;        // detect_text_boxes, wall time
  double detection_run = 0;    // of which inside Run
  double recognition = 0;      // every recognize_text_line, wall time
  double recognition_run = 0;  // of which inside Run
  double words = 0;            // reading order and words
  double detection_peak = 0;   // MB, the document's peak so far when detection is done
  std::size_t lines = 0;
  std::size_t words_count = 0;
  double total() const { return detection + recognition + words; }
  double run() const { return detection_run + recognition_run; }
};

[[noreturn]] void fail(const char* stage, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", stage, error.c_str());
  std::exit(1);
}

PageFigures read_page(const varnel::ppocr::PpOcr& models, const varnel::ppocr::RgbImage& page) {
  PageFigures f;
  auto det_run_before = models.det.run_time();
  auto start = Clock::now();
  auto boxes = varnel::ppocr::detect_text_boxes(models.det, page);
  f.detection = seconds_since(start);
  f.detection_run = seconds(models.det.run_time() - det_run_before);
  if (!boxes) fail("detection", boxes.error());
  f.detection_peak = status_megabytes("VmHWM");

  auto rec_run_before = models.rec.run_time();
  std::vector<varnel::ppocr::OcrLine> lines;
  start = Clock::now();
  for (const auto& box : *boxes) {
    auto line = varnel::ppocr::recognize_text_line(models.rec, models.characters, page, box);
    if (!line) fail("recognition", line.error());
    if (*line) lines.push_back(std::move(**line));
  }
  f.recognition = seconds_since(start);
  f.recognition_run = seconds(models.rec.run_time() - rec_run_before);
  f.lines = lines.size();

  start = Clock::now();
  varnel::ppocr::sort_reading_order(lines);
  for (const auto& line : lines)
    f.words_count += varnel::split_ocr_line_into_words(line.text, line.spans, line.box.y0,
                                                       line.box.y1 - line.box.y0)
                         .size();
  f.words = seconds_since(start);
  return f;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string source = VARNEL_SOURCE_DIR;
  const std::string page_path = argc > 1 ? argv[1] : source + "/tests/ppocr/statement_full_page.png";
  const int documents = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int pages = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  setenv("ORT_DYLIB_PATH", (source + "/resources/engine/libonnxruntime.so.1").c_str(),
         /*overwrite=*/0);

  std::ifstream file(page_path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  if (bytes.empty()) fail("reading", "cannot read " + page_path);
  auto start = Clock::now();
  auto image = varnel::ppocr::decode_image(bytes);
  if (!image) fail("decoding", image.error());
  const double decode = seconds_since(start);

  start = Clock::now();
  auto models = varnel::ppocr::load_ppocr_models(source + "/tests/models/ppocr");
  if (!models) fail("loading models", models.error());
  const double load = seconds_since(start);
  const double rss_loaded = status_megabytes("VmRSS");
  std::printf("page %s: %ux%u, decoded in %.3f s\n", page_path.c_str(), image->width,
              image->height, decode);
  std::printf("models loaded in %.3f s, resident %.0f MB\n", load, rss_loaded);

  std::vector<double> first_detection, later_detection, recognition;
  double total = 0, run = 0, release = 0, peak_first = 0, peak_later = 0, held = 0;
  for (int document = 0; document < documents; ++document) {
    reset_peak();
    for (int page = 0; page < pages; ++page) {
      // 1700 to 1724 pixels all give the detector 1696.
      const auto stretch = static_cast<std::uint32_t>(3 * ((document * pages + page) % 9));
      const PageFigures f =
          read_page(*models, varnel::ppocr::resize_image(*image, image->width + stretch,
                                                          image->height));
      std::printf("  document %d page %d: detection %.3f s, recognition %.3f s, %zu lines, "
                  "%zu words, peak %.0f MB after detection, %.0f MB after recognition\n",
                  document + 1, page + 1, f.detection, f.recognition, f.lines, f.words_count,
                  f.detection_peak, status_megabytes("VmHWM"));
      (page == 0 ? first_detection : later_detection).push_back(f.detection);
      recognition.push_back(f.recognition);
      total += f.total();
      run += f.run();
    }
    const double peak = status_megabytes("VmHWM");
    // What geometry_ocr_pages does when a document is done.
    start = Clock::now();
    if (auto released = varnel::ppocr::release_working_memory(models->det); !released)
      fail("releasing", released.error());
    varnel::platform::release_free_memory();
    release = std::max(release, seconds_since(start));
    held = std::max(held, status_megabytes("VmRSS"));
    (document == 0 ? peak_first : peak_later) = std::max(document == 0 ? peak_first : peak_later,
                                                         peak);
    std::printf("document %d: peak %.0f MB, resident afterwards %.0f MB\n", document + 1, peak,
                status_megabytes("VmRSS"));
  }

  std::printf("detection    %8.3f s on a document's first page, %.3f s on the pages after it "
              "(medians)\n",
              median(first_detection), median(later_detection));
  std::printf("recognition  %8.3f s per page (median)\n", median(recognition));
  std::printf("own work     %8.3f s = %.1f%% of the total (goal < 15%%)\n", total - run,
              100.0 * (total - run) / total);
  std::printf("giving back  %8.3f s at most, at the end of a document\n", release);
  std::printf("peak memory  %8.0f MB in the first document, at most %.0f MB in the later ones "
              "(goal < 600 MB where detection allows, no later one above the first)\n",
              peak_first, peak_later);
  std::printf("held         %8.0f MB at most once a document is done (goal well under 200 MB)\n",
              held);
  return 0;
}
