// SHA-256 of a byte stream that arrives in pieces of any size, so that a download can check a
// file of gigabytes as it is written, without reading it again. Pure code: it touches no file,
// and one object belongs to one thread at a time. It uses the processor's SHA instructions where
// there are any (x86-64), since the plain code alone is slower than `sha256sum`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  enum class Code {
    Fastest,   // the processor's SHA instructions where it has them
    Portable,  // the plain code every processor runs (what tests of it ask for)
  };
  explicit Sha256(Code code = Code::Fastest);

  // Adds `bytes` to the stream. Pieces of any size, empty ones included, give the digest of
  // their concatenation.
  void update(std::string_view bytes);
  // The digest of everything added so far. The object then starts again on an empty stream.
  Sha256Digest finish();

 private:
  std::array<std::uint32_t, 8> state_;
  // Runs the compression function over whole 64-byte blocks.
  void (*compress_)(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks,
                    std::size_t count);
  std::array<std::uint8_t, 64> pending_{};  // the bytes of an unfinished block
  std::size_t pending_length_ = 0;
  std::uint64_t total_length_ = 0;  // bytes added, for the closing length field
};

// The digest in lowercase hexadecimal, 64 characters: the form `sha256sum` prints.
std::string sha256_hex(const Sha256Digest& digest);

}  // namespace varnel::platform
