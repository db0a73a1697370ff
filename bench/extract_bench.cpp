// The whole extraction of text PDFs, extract_file from the file to the finished accounts, set
// against poppler's `pdftotext -layout` on the same file in the same run, with the process's
// peak memory after each document.
//
//   build/release/bench/extract_bench [passes] [pdf...]
//
// Defaults: 7 passes; resources/sample-statement.pdf (3 pages),
// tests/documents/statement_50_pages.pdf and a 400-page statement drawn the same way
// (bench/make_statement.py, written to a temporary folder; needs Debian's python3-reportlab).
// Each pass runs extract_file and then pdftotext, so a machine busy with other work slows both
// alike; the figures are the minimum and the median over the passes, and the ratio is taken of
// each. Wall time is printed, and CPU time as well (this process's for extract_file,
// pdftotext's own from the kernel), which a loaded machine distorts far less. Peak memory is the process's high-water mark (getrusage), so it is read after each
// document and covers everything before it as well; the larger documents go last. Needs
// resources/engine/libpdfium.so (scripts/setup) and pdftotext (Debian poppler-utils).
// Each pass also runs extract_file with a preview folder, as the desktop program does, into a
// fresh folder each time: "previews: <ms> per page" is that whole call's median wall time over
// the page count; beside it, what the previews add to the call without them (wall and CPU time
// of all threads).
// Goals: at most 1.0 times the time of pdftotext -layout at 50 pages (1.5 for any document);
// under 150 MB peak for 50 pages; previews at most 8 ms per page at 50 pages.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "extract/document_file.h"
#include "extract/extract_file.h"
#include "extract/pdfium.h"
#include "platform/folder.h"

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
  auto bytes = varnel::extract::read_document(pdf);
  if (!bytes) return 0;
  auto document = varnel::extract::PdfDocument::open_bytes(lock, **pdfium, *bytes);
  if (!document) return 0;
  return varnel::extract::pdf_page_sizes(*document).size();
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `pdftotext -layout pdf /dev/null` without a shell; its exit status, or -1 when it could
// not be started. `cpu` receives the child's user and system time.
int run_pdftotext(const fs::path& pdf, double& cpu) {
  std::string program = "pdftotext", layout = "-layout", input = pdf.string(), output = "/dev/null";
  char* arguments[] = {program.data(), layout.data(), input.data(), output.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, arguments, environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  const auto seconds = [](const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) * 1e-6;
  };
  cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double minimum(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A statement of `pages` pages in `dir`, drawn by bench/make_statement.py; empty on failure.
fs::path generated_statement(const fs::path& source, const fs::path& dir, int pages) {
  const fs::path pdf = dir / ("statement_" + std::to_string(pages) + "_pages.pdf");
  const std::string command = "/usr/bin/python3 " + quoted((source / "bench/make_statement.py").string()) +
                              " " + std::to_string(pages) + " " + quoted(pdf.string());
  if (std::system(command.c_str()) != 0) return {};
  return pdf;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = VARNEL_SOURCE_DIR;
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<fs::path> pdfs(argv + std::min(argc, 2), argv + argc);
  fs::path scratch;
  if (pdfs.empty()) {
    char pattern[] = "/tmp/extract_bench.XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      return 1;
    }
    scratch = pattern;
    const fs::path large = generated_statement(source, scratch, 400);
    if (large.empty()) {
      std::fprintf(stderr, "bench/make_statement.py failed (is python3-reportlab installed?)\n");
      fs::remove_all(scratch);
      return 1;
    }
    pdfs = {source / "resources/sample-statement.pdf",
            source / "tests/documents/statement_50_pages.pdf", large};
  }

  char preview_pattern[] = "/tmp/extract_bench_previews.XXXXXX";
  if (!mkdtemp(preview_pattern)) {
    std::perror("mkdtemp");
    if (!scratch.empty()) fs::remove_all(scratch);
    return 1;
  }
  const fs::path scratch_previews = preview_pattern;

  varnel::extract::EngineConfig config;
  config.pdfium_dirs = {source / "resources/engine"};
  std::printf("peak memory before the first document: %.1f MB\n", peak_megabytes());

  int status = 0;
  for (const fs::path& pdf : pdfs) {
    const double pages = static_cast<double>(page_count(pdf, config.pdfium_dirs));
    std::vector<double> extract_times, pdftotext_times, extract_cpu, pdftotext_cpu;
    std::vector<double> preview_times, preview_cpu;
    std::size_t transactions = 0;
    for (int pass = 0; pass < passes; ++pass) {
      varnel::extract::EngineSlot engine;
      varnel::ppocr::PpOcrSlot ppocr;
      auto start = Clock::now();
      const double cpu_start = cpu_seconds();
      auto result =
          varnel::extract::extract_file(1, pdf, config, engine, ppocr, {}, std::nullopt, {});
      extract_cpu.push_back(cpu_seconds() - cpu_start);
      extract_times.push_back(seconds_since(start));
      if (!result) {
        std::fprintf(stderr, "%s: %s\n", pdf.c_str(), result.error().c_str());
        status = 1;
        break;
      }
      transactions = 0;
      for (const auto& account : (*result)["accounts"])
        transactions += account["statement"]["transactions"].size();

      start = Clock::now();
      double child_cpu = 0;
      const int exit = run_pdftotext(pdf, child_cpu);
      pdftotext_times.push_back(seconds_since(start));
      pdftotext_cpu.push_back(child_cpu);
      if (exit != 0) {
        std::fprintf(stderr, "pdftotext -layout failed (is poppler-utils installed?)\n");
        status = 1;
        break;
      }

      const fs::path previews = scratch_previews / std::to_string(pass);
      auto parent = varnel::platform::Folder::create(scratch_previews);
      if (!parent) {
        std::fprintf(stderr, "%s: %s\n", scratch_previews.c_str(), parent.error().c_str());
        status = 1;
        break;
      }
      start = Clock::now();
      const double preview_cpu_start = cpu_seconds();
      auto with_previews = varnel::extract::extract_file(
          1, pdf, config, engine, ppocr, {},
          varnel::extract::PreviewPlace{&*parent, std::to_string(pass), {}}, {});
      preview_cpu.push_back(cpu_seconds() - preview_cpu_start);
      preview_times.push_back(seconds_since(start));
      std::error_code ignored;
      fs::remove_all(previews, ignored);
      if (!with_previews) {
        std::fprintf(stderr, "%s with previews: %s\n", pdf.c_str(), with_previews.error().c_str());
        status = 1;
        break;
      }
    }
    if (status == 1) break;
    const double ratio_min = minimum(extract_times) / minimum(pdftotext_times);
    const double ratio_median = median(extract_times) / median(pdftotext_times);
    const double peak = peak_megabytes();
    std::printf("\n%s: %.0f pages, %zu transactions, %d alternating passes\n", pdf.c_str(), pages,
                transactions, passes);
    std::printf("  extract_file:      min %8.2f ms  median %8.2f ms  (%6.3f ms/page at the median)\n",
                minimum(extract_times) * 1e3, median(extract_times) * 1e3,
                median(extract_times) * 1e3 / pages);
    std::printf("  pdftotext -layout: min %8.2f ms  median %8.2f ms  (process start included)\n",
                minimum(pdftotext_times) * 1e3, median(pdftotext_times) * 1e3);
    std::printf("  ratio:             min %8.3f     median %8.3f     (goal: at most %.1f)\n",
                ratio_min, ratio_median, pages == 50 ? 1.0 : 1.5);
    std::printf("  CPU time:          extract_file min %.2f ms, median %.2f ms; pdftotext min %.2f ms, "
                "median %.2f ms\n",
                minimum(extract_cpu) * 1e3, median(extract_cpu) * 1e3,
                minimum(pdftotext_cpu) * 1e3, median(pdftotext_cpu) * 1e3);
    std::printf("  CPU ratio:         min %8.3f     median %8.3f\n",
                minimum(extract_cpu) / minimum(pdftotext_cpu),
                median(extract_cpu) / median(pdftotext_cpu));
    const double preview_per_page = median(preview_times) * 1e3 / pages;
    std::printf("  with previews:     min %8.2f ms  median %8.2f ms  CPU min %.2f ms, median %.2f ms "
                "(all threads)\n",
                minimum(preview_times) * 1e3, median(preview_times) * 1e3,
                minimum(preview_cpu) * 1e3, median(preview_cpu) * 1e3);
    std::printf("  previews: %.2f ms per page  (goal at 50 pages: at most 8; the previews add "
                "%.2f ms per page, %.2f ms CPU)\n",
                preview_per_page, (median(preview_times) - median(extract_times)) * 1e3 / pages,
                (median(preview_cpu) - median(extract_cpu)) * 1e3 / pages);
    std::printf("  peak memory so far:  %8.1f MB  (goal for 50 pages: under 150 MB)\n", peak);
    if (ratio_median > (pages == 50 ? 1.0 : 1.5)) status = 2;
    if (pages == 50 && preview_per_page > 8) status = 2;
    if (pages >= 50 && pages <= 60 && peak >= 150) status = 2;
  }
  if (!scratch.empty()) fs::remove_all(scratch);
  fs::remove_all(scratch_previews);
  if (status == 2) std::printf("\na goal was missed\n");
  return status;
}
