// The PDF road's own costs on a 50-page text statement: reading the text layer into rows, set
// against poppler's `pdftotext -layout` on the same file in the same run, and rendering pages at
// 200 dpi (scale 200/72) as the OCR engine receives them.
//
//   build/release/bench/pdf_bench [pdf] [passes] [pages to render]
//
// Defaults: tests/documents/statement_50_pages.pdf, 5 passes (best of), 10 rendered pages.
// First, before anything else is loaded, it reads documents of 300 and 511 MiB (files of holes
// in the temporary folder) as a job reads them and prints each one's peak memory against its
// size. Goal: about the size plus a few MB, never twice the size.
// Needs resources/engine/libpdfium.so (scripts/setup) and pdftotext (Debian poppler-utils).
// Goal: the text layer into rows is faster than pdftotext -layout (ratio below 1).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_util.h"
#include "extract/document_file.h"
#include "extract/pdf_text.h"
#include "extract/pdfium.h"
#include "extract/text_layer.h"
#include "ppocr/image.h"

namespace {

using varnel::bench::Clock;
using varnel::bench::quoted;
using varnel::bench::seconds_since;
using varnel::extract::PageSize;

// A line "name:   <kB> kB" of /proc/self/status, in MiB; 0 when missing.
double status_mib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::atof(line.c_str() + name.size() + 1) / 1024.0;
  return 0;
}

// Reads documents of growing sizes and prints the peak resident memory each read reached above
// what the process held before it. The sizes grow, so the process's high-water mark is each
// read's own peak.
bool print_read_peaks() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("varnel-pdf-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  bool ok = true;
  for (const std::uint64_t mib : {300u, 511u}) {
    const std::filesystem::path file = dir / (std::to_string(mib) + ".pdf");
    std::ofstream(file).close();
    std::filesystem::resize_file(file, mib << 20);
    const double before = status_mib("VmRSS");
    const auto start = Clock::now();
    auto bytes = varnel::extract::read_document(file);
    const double took = seconds_since(start);
    if (!bytes) {
      std::fprintf(stderr, "read_document: %s\n", bytes.error().c_str());
      ok = false;
      break;
    }
    const double peak = status_mib("VmHWM") - before;
    std::printf("read_document %4llu MiB:   peak %6.1f MiB (size + %.1f MiB), %.0f ms\n",
                static_cast<unsigned long long>(mib), peak, peak - static_cast<double>(mib),
                took * 1e3);
  }
  std::filesystem::remove_all(dir);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path source = VARNEL_SOURCE_DIR;
  const std::filesystem::path pdf =
      argc > 1 ? std::filesystem::path(argv[1]) : source / "tests/documents/statement_50_pages.pdf";
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::uint32_t render_pages = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 10;
  const std::array<std::filesystem::path, 1> dirs = {source / "resources/engine"};
  if (!print_read_peaks()) return 1;

  std::ifstream file(pdf, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};

  // Page sizes, as the extraction reads them before the text layer.
  std::vector<PageSize> sizes;
  {
    varnel::extract::PdfiumLock lock;
    auto pdfium = varnel::extract::bind_pdfium(lock, dirs);
    if (!pdfium) {
      std::fprintf(stderr, "%s\n", pdfium.error().c_str());
      return 1;
    }
    auto document = varnel::extract::PdfDocument::open_bytes(lock, **pdfium, bytes);
    if (!document) {
      std::fprintf(stderr, "could not open the PDF: %s\n", document.error().c_str());
      return 1;
    }
    sizes = varnel::extract::pdf_page_sizes(*document);
  }
  const double pages = static_cast<double>(sizes.size());
  std::printf("%s: %zu pages\n", pdf.c_str(), sizes.size());

  // Classification (from the bytes in memory) and the text layer into rows, best of the passes.
  double classify_best = 1e9, rows_best = 1e9, pdftotext_best = 1e9;
  double classify_first = 0, rows_first = 0;  // the first pass pays PDFium's font set-up once
  std::size_t row_count = 0;
  for (int pass = 0; pass < passes; ++pass) {
    auto start = Clock::now();
    auto classes = varnel::extract::classify_pdf(dirs, bytes);
    classify_best = std::min(classify_best, seconds_since(start));
    if (pass == 0) classify_first = seconds_since(start);
    if (!classes) {
      std::fprintf(stderr, "classification: %s\n", classes.error().text.c_str());
      return 1;
    }

    start = Clock::now();
    auto rows = varnel::extract::text_layer_rows(dirs, bytes, {}, sizes, {});
    rows_best = std::min(rows_best, seconds_since(start));
    if (pass == 0) rows_first = seconds_since(start);
    if (!rows) {
      std::fprintf(stderr, "%s\n", rows.error().c_str());
      return 1;
    }
    row_count = 0;
    for (const auto& [page, page_rows] : *rows) row_count += page_rows.size();

    start = Clock::now();
    const int status = std::system(("pdftotext -layout " + quoted(pdf.string()) + " /dev/null").c_str());
    pdftotext_best = std::min(pdftotext_best, seconds_since(start));
    if (status != 0) {
      std::fprintf(stderr, "pdftotext -layout failed (is poppler-utils installed?)\n");
      return 1;
    }
  }
  std::printf("classification:          %8.2f ms  (%6.3f ms/page)\n", classify_best * 1e3,
              classify_best * 1e3 / pages);
  std::printf("text layer into rows:     %8.2f ms  (%6.3f ms/page, %zu rows)\n", rows_best * 1e3,
              rows_best * 1e3 / pages, row_count);
  std::printf("pdftotext -layout:        %8.2f ms  (%6.3f ms/page)\n", pdftotext_best * 1e3,
              pdftotext_best * 1e3 / pages);
  std::printf("first pass (cold process): classification %.2f ms, text layer %.2f ms\n",
              classify_first * 1e3, rows_first * 1e3);
  std::printf("rows / pdftotext ratio:   %8.3f  (below 1 is faster; best of %d passes)\n",
              rows_best / pdftotext_best, passes);

  // Rendering at 200 dpi, as the OCR engine receives pages (PNG encoding included).
  const std::uint32_t count = std::min<std::uint32_t>(render_pages, static_cast<std::uint32_t>(sizes.size()));
  if (count > 0) {
    double total = 0, worst = 0;
    std::size_t png_bytes = 0;
    for (std::uint32_t page = 0; page < count; ++page) {
      const auto start = Clock::now();
      auto png = varnel::extract::render_pdf_page(dirs, bytes, page, 200.0f / 72.0f);
      const double took = seconds_since(start);
      if (!png) {
        std::fprintf(stderr, "%s\n", png.error().c_str());
        return 1;
      }
      total += took;
      worst = std::max(worst, took);
      png_bytes += png->size();
    }
    std::printf("render at 200/72:         %8.2f ms/page (worst %.2f ms, %u pages, %.0f KB PNG/page)\n",
                total * 1e3 / count, worst * 1e3, count, png_bytes / 1024.0 / count);
    // How much of that is the PNG encoding: encode the first page's pixels again.
    auto png = varnel::extract::render_pdf_page(dirs, bytes, 0, 200.0f / 72.0f);
    auto image = varnel::ppocr::decode_image(*png);
    const auto start = Clock::now();
    auto again = varnel::ppocr::encode_png(*image);
    std::printf("  of which PNG encoding:  %8.2f ms/page (%ux%u RGB)\n", seconds_since(start) * 1e3,
                image->width, image->height);
    if (!again) return 1;
  }
  return 0;
}
