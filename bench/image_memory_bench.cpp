// The peak memory of one large page image read on the image road when no model is installed,
// so that the only answer is "MODEL_REQUIRED": the file's bytes are let go once decoded, and
// nothing is encoded for an engine that cannot start.
//
//   build/release/bench/image_memory_bench [side]
//
// Writes a PNG of `side` x `side` pixels of noise (default 10000: 300,000,000 bytes of pixels,
// a 286 MiB file that does not compress) into a temporary folder from a child process, then
// reads it with extract_file in another child, which prints its own peak resident memory
// (getrusage: the high-water mark of that process alone). The file is removed afterwards.
// Goal: the reading process's peak under 600 MB for the 286 MiB file, near the image's decoded
// size (the issue this answers measured 1.09 GB).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "bench/bench_util.h"
#include "extract/extract_file.h"
#include "ppocr/image.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux reports kilobytes
}

// Runs `work` in a child process and waits for it; its exit code.
template <class Work>
int in_child(Work work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const int code = work();
    std::fflush(stdout);  // _exit flushes nothing
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t side = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 10000;
  const fs::path folder = fs::temp_directory_path() / ("image-memory-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path png = folder / "noise.png";

  const int made = in_child([&] {
    varnel::ppocr::RgbImage image = varnel::ppocr::RgbImage::unfilled(side, side);
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= image.pixels.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(image.pixels.data() + i, &value, 8);
    }
    auto bytes = varnel::ppocr::encode_png(image);
    if (!bytes) return 1;
    auto written = varnel::platform::write_file_replacing(
        png, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return written ? 0 : 1;
  });
  if (made != 0) {
    std::fprintf(stderr, "could not write %s\n", png.c_str());
    return 1;
  }
  std::printf("%s: %.1f MiB, %u x %u pixels, %.1f MB decoded\n", png.c_str(),
              static_cast<double>(fs::file_size(png)) / (1024.0 * 1024.0), side, side,
              3.0 * side * side / 1e6);

  const int read = in_child([&] {
    varnel::extract::EngineConfig config;
    config.model = folder / "no-model.gguf";
    config.mmproj = folder / "no-mmproj.gguf";
    varnel::extract::EngineSlot engine;
    varnel::ppocr::PpOcrSlot ppocr;
    const auto started = varnel::bench::Clock::now();
    auto result = varnel::extract::extract_file(1, png, config, engine, ppocr, {}, std::nullopt, {});
    std::printf("answer: %s in %.2f s; peak resident memory of the reading process: %.0f MB\n",
                result ? "a result" : result.error().c_str(),
                varnel::bench::seconds_since(started), peak_megabytes() * 1.048576);
    return 0;
  });
  fs::remove_all(folder);
  return read;
}
