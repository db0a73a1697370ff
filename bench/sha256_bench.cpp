// How fast a model download can check its bytes: SHA-256 over a large buffer, fed in the 16 KiB
// pieces a transfer hands over, against `sha256sum` on the same bytes as a file (read from the
// page cache, so both figures are the hash's alone). Both are given in processor time too, which
// a machine busy with other work inflates less than the time on the clock. A download that
// arrives slower than the first figure is not slowed by its checksum.
// Usage: sha256_bench [MiB, default 1024] [folder for the file, default the temporary folder]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bench/bench_util.h"
#include "platform/sha256.h"

namespace {

using varnel::bench::Clock;
using varnel::bench::quoted;
using varnel::bench::seconds_since;

// Processor time in user mode, in seconds, of this process or of its waited-for children.
double user_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::filesystem::path folder =
      argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  std::string bytes(mib << 20, '\0');
  std::uint32_t x = 1;
  for (auto& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<char>(x);
  }

  const double megabytes = static_cast<double>(bytes.size()) / 1e6;
  using Code = varnel::platform::Sha256::Code;
  for (const Code code : {Code::Fastest, Code::Portable}) {
    varnel::platform::Sha256 hash(code);
    const auto start = Clock::now();
    const double start_user = user_seconds(RUSAGE_SELF);
    constexpr std::size_t kPiece = 16 * 1024;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kPiece)
      hash.update(std::string_view(bytes).substr(offset, kPiece));
    const std::string digest = varnel::platform::sha256_hex(hash.finish());
    const double ours = seconds_since(start);
    const double ours_user = user_seconds(RUSAGE_SELF) - start_user;
    std::printf("Sha256 (%s) %zu MiB in 16 KiB pieces: %.2f s, %.0f MB/s; processor %.2f s, "
                "%.0f MB/s\n  %s\n",
                code == Code::Fastest ? "fastest" : "portable", mib, ours, megabytes / ours,
                ours_user, megabytes / ours_user, digest.c_str());
  }

  const std::filesystem::path file = folder / "sha256_bench.bin";
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string command = "sha256sum " + quoted(file.string()) + " >/dev/null";
  if (std::system(command.c_str()) == 0) {  // once to fill the page cache
    const auto again = Clock::now();
    const double again_user = user_seconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) == 0) {
      const double theirs = seconds_since(again);
      const double theirs_user = user_seconds(RUSAGE_CHILDREN) - again_user;
      std::printf("sha256sum on the same bytes: %.2f s, %.0f MB/s; processor %.2f s, %.0f MB/s\n",
                  theirs, megabytes / theirs, theirs_user, megabytes / theirs_user);
    }
  }
  std::filesystem::remove(file);
  return 0;
}
