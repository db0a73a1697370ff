// Prints what extract_file makes of each document, one JSON line per file (or its error), so
// that two builds can be compared byte for byte when a change must not alter any output.
//
//   build/release/bench/extract_dump file... > outputs.txt
//
// Needs resources/engine/libpdfium.so and, for scans and images, tests/models (scripts/setup).
#include <cstdio>
#include <filesystem>
#include <string>

#include "extract/extract_file.h"

int main(int argc, char** argv) {
  const std::filesystem::path source = VARNEL_SOURCE_DIR;
  varnel::extract::EngineConfig config;
  config.pdfium_dirs = {source / "resources/engine"};
  for (int index = 1; index < argc; ++index) {
    varnel::extract::EngineSlot engine;
    varnel::ppocr::PpOcrSlot ppocr;
    const auto result = varnel::extract::extract_file(1, argv[index], config, engine, ppocr, {},
                                                      std::nullopt, {});
    const std::string text = result ? result->dump() : "error: " + result.error();
    std::printf("%s\n%s\n", argv[index], text.c_str());
  }
  return 0;
}
