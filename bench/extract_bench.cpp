// The whole extraction of text PDFs, extract_file from the file to the finished accounts, set
// against poppler's `pdftotext -layout` on the same file in the same run, with the process's
// peak memory after each document.
//
//   build/release/bench/extract_bench [passes] [pdf...]
//
// Defaults: 5 passes (best of), resources/sample-statement.pdf (3 pages) and then
// tests/documents/statement_50_pages.pdf. Peak memory is the process's high-water mark
// (getrusage), so it is read after each document and covers everything before it as well; the
// larger document goes last. Needs resources/engine/libpdfium.so (scripts/setup) and pdftotext
// (Debian poppler-utils).
// Goals: at most 1.5 times the time of pdftotext -layout; under 150 MB peak for 50 pages.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "extract/extract_file.h"
#include "extract/pdfium.h"

namespace {

namespace fs = std::filesystem;
using varnel::bench::Clock;
using varnel::bench::quoted;
using varnel::bench::seconds_since;

// The process's own high-water mark. (A child's figure would be no use for pdftotext: Linux
// hands a child the high-water mark of the process it was forked from.)
double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux reports kilobytes
}

std::size_t page_count(const fs::path& pdf, std::span<const fs::path> dirs) {
  varnel::extract::PdfiumLock lock;
  auto pdfium = varnel::extract::bind_pdfium(lock, dirs);
  if (!pdfium) return 0;
  auto document = varnel::extract::PdfDocument::open(lock, **pdfium, pdf);
  if (!document) return 0;
  return varnel::extract::pdf_page_sizes(*document).size();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = VARNEL_SOURCE_DIR;
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<fs::path> pdfs(argv + std::min(argc, 2), argv + argc);
  if (pdfs.empty())
    pdfs = {source / "resources/sample-statement.pdf",
            source / "tests/documents/statement_50_pages.pdf"};

  varnel::extract::EngineConfig config;
  config.pdfium_dirs = {source / "resources/engine"};
  std::printf("peak memory before the first document: %.1f MB\n", peak_megabytes());

  int status = 0;
  for (const fs::path& pdf : pdfs) {
    const double pages = static_cast<double>(page_count(pdf, config.pdfium_dirs));
    double extract_best = 1e9, extract_first = 0, pdftotext_best = 1e9;
    std::size_t transactions = 0;
    for (int pass = 0; pass < passes; ++pass) {
      varnel::extract::EngineSlot engine;
      varnel::ppocr::PpOcrSlot ppocr;
      auto start = Clock::now();
      auto result =
          varnel::extract::extract_file(1, pdf, config, engine, ppocr, {}, std::nullopt, {});
      const double took = seconds_since(start);
      if (!result) {
        std::fprintf(stderr, "%s: %s\n", pdf.c_str(), result.error().c_str());
        return 1;
      }
      if (pass == 0) extract_first = took;
      extract_best = std::min(extract_best, took);
      transactions = 0;
      for (const auto& account : (*result)["accounts"])
        transactions += account["statement"]["transactions"].size();

      start = Clock::now();
      const int exit = std::system(("pdftotext -layout " + quoted(pdf.string()) + " /dev/null").c_str());
      pdftotext_best = std::min(pdftotext_best, seconds_since(start));
      if (exit != 0) {
        std::fprintf(stderr, "pdftotext -layout failed (is poppler-utils installed?)\n");
        return 1;
      }
    }
    const double ratio = extract_best / pdftotext_best;
    const double peak = peak_megabytes();
    std::printf("\n%s: %.0f pages, %zu transactions\n", pdf.c_str(), pages, transactions);
    std::printf("  extract_file:        %8.2f ms  (%6.3f ms/page; first pass %.2f ms)\n",
                extract_best * 1e3, extract_best * 1e3 / pages, extract_first * 1e3);
    std::printf("  pdftotext -layout:   %8.2f ms  (%6.3f ms/page, process start included)\n",
                pdftotext_best * 1e3, pdftotext_best * 1e3 / pages);
    std::printf("  ratio:               %8.3f  (goal: at most 1.5; best of %d passes)\n", ratio,
                passes);
    std::printf("  peak memory so far:  %8.1f MB  (goal for 50 pages: under 150 MB)\n", peak);
    if (ratio > 1.5) status = 2;
    if (pages >= 50 && peak >= 150) status = 2;
  }
  if (status != 0) std::printf("\na goal was missed\n");
  return status;
}
