// PP-OCR pass over one US Letter page at 200 dpi (1700 x 2200): detection, recognition and total
// time, the share of our own pre- and post-processing against the time inside ONNX Runtime's
// Run, and the peak memory of the process.
//
//   build/release/bench/ppocr_bench [page image] [passes]
//
// Defaults: tests/ppocr/statement_full_page.png, 3 timed passes after a first pass that is
// reported apart; times are the median of the timed passes. Uses
// ORT_DYLIB_PATH when set, else resources/engine/libonnxruntime.so.1, and tests/models/ppocr.
// Each pass stands for one document: the bench prints the peak of each pass (the process's
// high-water mark reset before it) and what stays resident once its memory was given back.
// Goals: own work under 15% of the total; peak memory under 600 MB where the detection input
// allows it, no later pass above the first, well under 200 MB held between documents.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "ppocr/detection.h"
#include "ppocr/image.h"
#include "ppocr/ppocr.h"
#include "ppocr/recognition.h"
#include "varnel-core/layout.h"

namespace {

using Clock = std::chrono::steady_clock;
using varnel::ppocr::InferenceSession;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A line of /proc/self/status in MB ("VmHWM" peak, "VmRSS" current); -1 where unavailable.
double status_megabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return -1;
}

struct PassFigures {
  double detection = 0;       // detect_text_boxes, wall time
  double detection_run = 0;   // of which inside Run
  double recognition = 0;     // every recognize_text_line, wall time
  double recognition_run = 0; // of which inside Run
  double decode = 0;          // decoding the page image
  double words = 0;           // reading order and words
  double detection_peak = 0;  // MB, the process's peak when detection is done
  std::size_t boxes = 0;
  std::size_t lines = 0;
  std::size_t words_count = 0;
  double total() const { return decode + detection + recognition + words; }
  double run() const { return detection_run + recognition_run; }
};

PassFigures one_pass(const varnel::ppocr::PpOcr& models, const std::vector<std::uint8_t>& png) {
  PassFigures f;
  auto start = Clock::now();
  auto page = varnel::ppocr::decode_image(png);
  if (!page) {
    std::fprintf(stderr, "decoding: %s\n", page.error().c_str());
    std::exit(1);
  }
  f.decode = seconds(Clock::now() - start);

  auto det_run_before = models.det.run_time();
  start = Clock::now();
  auto boxes = varnel::ppocr::detect_text_boxes(models.det, *page);
  f.detection = seconds(Clock::now() - start);
  f.detection_run = seconds(models.det.run_time() - det_run_before);
  if (!boxes) {
    std::fprintf(stderr, "detection: %s\n", boxes.error().c_str());
    std::exit(1);
  }
  f.boxes = boxes->size();

  f.detection_peak = status_megabytes("VmHWM");
  auto rec_run_before = models.rec.run_time();
  std::vector<varnel::ppocr::OcrLine> lines;
  start = Clock::now();
  for (const auto& box : *boxes) {
    auto line = varnel::ppocr::recognize_text_line(models.rec, models.characters, *page, box);
    if (!line) {
      std::fprintf(stderr, "recognition: %s\n", line.error().c_str());
      std::exit(1);
    }
    if (*line) lines.push_back(std::move(**line));
  }
  f.recognition = seconds(Clock::now() - start);
  f.recognition_run = seconds(models.rec.run_time() - rec_run_before);
  f.lines = lines.size();

  start = Clock::now();
  varnel::ppocr::sort_reading_order(lines);
  for (const auto& line : lines)
    f.words_count += varnel::split_ocr_line_into_words(line.text, line.spans, line.box.y0,
                                                       line.box.y1 - line.box.y0)
                         .size();
  f.words = seconds(Clock::now() - start);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string source = VARNEL_SOURCE_DIR;
  const std::string page_path = argc > 1 ? argv[1] : source + "/tests/ppocr/statement_full_page.png";
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  setenv("ORT_DYLIB_PATH", (source + "/resources/engine/libonnxruntime.so.1").c_str(),
         /*overwrite=*/0);

  std::ifstream file(page_path, std::ios::binary);
  const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(file), {}};
  if (png.empty()) {
    std::fprintf(stderr, "cannot read %s\n", page_path.c_str());
    return 1;
  }

  auto start = Clock::now();
  auto models = varnel::ppocr::load_ppocr_models(source + "/tests/models/ppocr");
  if (!models) {
    std::fprintf(stderr, "loading models: %s\n", models.error().c_str());
    return 1;
  }
  const double load = seconds(Clock::now() - start);
  const double rss_loaded = status_megabytes("VmRSS");

  auto page = varnel::ppocr::decode_image(png);
  if (!page) return 1;
  std::printf("page %s: %ux%u\n", page_path.c_str(), page->width, page->height);
  std::printf("models loaded in %.3f s, resident %.0f MB\n", load, rss_loaded);

  // The first pass of a process is reported apart: the runtime plans its memory on the first
  // run of each input shape and allocates the planned block on the next.
  // Each pass stands for one document: its own peak (the high-water mark is reset before it),
  // and what stays resident once the document is done and its memory was given back.
  const auto reset_peak = [] { std::ofstream("/proc/self/clear_refs") << "5"; };
  // What geometry_ocr_pages does when a document's pages are done.
  const auto document_done = [] { varnel::platform::release_free_memory(); };
  reset_peak();
  const PassFigures first = one_pass(*models, png);
  const double peak_first = status_megabytes("VmHWM");
  document_done();
  std::printf("pass 1: peak %6.0f MB (%.0f MB by the end of detection), resident afterwards "
              "%6.0f MB\n",
              peak_first, first.detection_peak, status_megabytes("VmRSS"));
  double peak_later = 0;
  std::vector<PassFigures> figures;
  for (int i = 0; i < passes; ++i) {
    reset_peak();
    figures.push_back(one_pass(*models, png));
    const double peak = status_megabytes("VmHWM");
    peak_later = std::max(peak_later, peak);
    document_done();
    std::printf("pass %d: peak %6.0f MB (%.0f MB by the end of detection), resident afterwards "
                "%6.0f MB\n",
                i + 2, peak, figures.back().detection_peak, status_megabytes("VmRSS"));
  }
  std::sort(figures.begin(), figures.end(),
            [](const PassFigures& a, const PassFigures& b) { return a.total() < b.total(); });
  const PassFigures& f = figures[figures.size() / 2];

  const double own = f.total() - f.run();
  std::printf("boxes %zu, lines %zu, words %zu (median of %d passes)\n", f.boxes, f.lines,
              f.words_count, passes);
  std::printf("decode       %8.3f s\n", f.decode);
  std::printf("detection    %8.3f s  (Run %.3f s, own %.3f s)\n", f.detection, f.detection_run,
              f.detection - f.detection_run);
  std::printf("recognition  %8.3f s  (Run %.3f s, own %.3f s)\n", f.recognition,
              f.recognition_run, f.recognition - f.recognition_run);
  std::printf("words        %8.3f s\n", f.words);
  std::printf("total        %8.3f s\n", f.total());
  std::printf("own work     %8.3f s = %.1f%% of the total (goal < 15%%)\n", own,
              100.0 * own / f.total());
  std::printf("first pass   %8.3f s total, own work %.1f%%\n", first.total(),
              100.0 * (first.total() - first.run()) / first.total());
  std::printf("peak memory  %8.0f MB in the first pass, at most %.0f MB in %d more (goal < 600 MB)\n",
              peak_first, peak_later, passes);
  std::printf("resident     %8.0f MB after the passes\n", status_megabytes("VmRSS"));
  return 0;
}
