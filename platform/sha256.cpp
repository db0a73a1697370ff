/*
 * Computes SHA-256 incrementally: update gathers input into 64-byte blocks and hands whole blocks
 * to a compression function chosen once at construction, either the portable code or, on x86-64
 * processors reporting SHA, SSSE3 and SSE4.1, the SHA-instruction path. finish appends the padding
 * through update itself, writes the eight state words out big-endian and resets the state, pending
 * bytes and length, leaving the object ready for a new message. Both compression functions take
 * the running state and a count of consecutive blocks, and must leave the state in the same
 * layout.
 */
#include "platform/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace varnel::platform {

namespace {

// The starting state, restored by finish after each digest.
constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                        0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                        0x1f83d9ab, 0x5be0cd19};

// One constant per round; the SHA-instruction path loads them four at a time from index 4*i, so
// all 64 must stay contiguous and in this order.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// Callers pass n from 1 to 31; n of 0 would shift a 32-bit value by 32.
constexpr std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Message words are big-endian whatever the host's order: bytes 01 02 03 04 give 0x01020304.
std::uint32_t load_big_endian(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// Works on a copy and writes it back once after all `count` blocks; a count of 0 leaves the state
// unchanged.
void compress_portable(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks,
                       std::size_t count) {
  std::array<std::uint32_t, 8> h = state;
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load_big_endian(blocks + 4 * i);
    // Each later schedule word mixes four earlier ones: w[16] draws on w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^
                               (w[i - 15] >> 3);
      const std::uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^
                               (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // `k` holds the eighth working word, as `h` is taken by the state copy.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                  k = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
      const std::uint32_t choice = (e & f) ^ (~e & g);
      const std::uint32_t t1 = k + s1 + choice + kRoundConstants[i] + w[i];
      const std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
      const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + majority;
      // Each round shifts the eight words down one place, adding t1 into e and t1 + t2 into a.
      k = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added word by word to the state it started from, wrapping modulo 2^32.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
  }
  state = h;
}

#if defined(__x86_64__)
// The processor's SHA instructions: about four times the speed of the plain code, which matters
// when a resumed download first hashes the gigabytes it already has (bench/sha256_bench).
bool has_sha_instructions() {
  // __get_cpuid returns false when a leaf is not supported; the SHA path also needs SSSE3 for its
  // byte shuffle and SSE4.1 for its blends, so all three are checked.
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & bit_SSSE3, sse41 = c & bit_SSE4_1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & bit_SHA);
}

// The target attribute lets only this function use these instructions; fastest_compress calls it
// only after has_sha_instructions confirmed them.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_with_sha_instructions(
    std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t count) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // The instructions keep the eight words as ABEF and CDGH.
  __m128i swapped =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(&state[0])), 0xB1);
  __m128i cdgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(swapped, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, swapped, 0xF0);
  // Each of the 16 steps below covers four schedule words and four rounds, two per rnds2 call; the
  // second call takes the other two inputs, moved down by the shuffle.
  for (; count > 0; --count, blocks += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i words[4];  // the last sixteen words of the message schedule, four at a time
    for (int i = 0; i < 16; ++i) {
      __m128i next;
      // Steps 0 to 3 load the block's own sixteen words; later steps build four new words from the
      // last sixteen, kept in a ring of four registers indexed by i % 4.
      if (i < 4) {
        next = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byte_swap);
      } else {
        next = _mm_sha256msg1_epu32(words[i % 4], words[(i + 1) % 4]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(words[(i + 3) % 4], words[(i + 2) % 4], 4));
        next = _mm_sha256msg2_epu32(next, words[(i + 3) % 4]);
      }
      words[i % 4] = next;
      const __m128i input = _mm_add_epi32(
          next, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * i])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(input, 0x0E));
    }
    // As in the portable code, each block's result is added to the state it started from.
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Converts ABEF/CDGH back to the A-to-H order of state_, so either path can continue from what
  // the other left.
  swapped = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(swapped, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(cdgh, swapped, 8));
}
#endif

using Compress = void (*)(std::array<std::uint32_t, 8>&, const std::uint8_t*, std::size_t);

Compress fastest_compress() {
#if defined(__x86_64__)
  // Probed once, on first use; every later Sha256 reuses the answer.
  static const bool sha_instructions = has_sha_instructions();
  if (sha_instructions) return compress_with_sha_instructions;
#endif
  return compress_portable;
}

}  // namespace

// Code::Portable always selects the plain function; any other value takes whichever
// fastest_compress finds.
Sha256::Sha256(Code code)
    : state_(kInitialState),
      compress_(code == Code::Portable ? compress_portable : fastest_compress()) {}

void Sha256::update(std::string_view bytes) {
  // An empty view may have no data at all, and memcpy must never be handed a null pointer, even
  // for no bytes.
  if (bytes.empty()) return;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t size = bytes.size();
  // Counted before any buffering, as finish needs the whole message length.
  total_length_ += size;
  // Bytes left from an earlier call are topped up to a full block first; if the new bytes don't
  // fill it, they wait for the next call.
  if (pending_length_ > 0) {
    const std::size_t taken = std::min(size, pending_.size() - pending_length_);
    std::memcpy(pending_.data() + pending_length_, data, taken);
    pending_length_ += taken;
    data += taken;
    size -= taken;
    if (pending_length_ < pending_.size()) return;
    compress_(state_, pending_.data(), 1);
    pending_length_ = 0;
  }
  // Whole blocks go straight from the caller's memory without a copy: 150 bytes with nothing
  // pending compress two blocks (128 bytes) and keep 22 pending.
  compress_(state_, data, size / 64);
  data += size / 64 * 64;
  size %= 64;
  std::memcpy(pending_.data(), data, size);
  pending_length_ = size;
}

Sha256Digest Sha256::finish() {
  // The padding: a 1 bit, zeros up to 8 bytes short of a block's end, then the length in bits.
  const std::uint64_t bit_length = total_length_ * 8;
  // At most 72 bytes (after 56 pending ones); two whole blocks leave room to spare.
  std::array<std::uint8_t, 128> padding{0x80};
  // With fewer than 56 bytes pending the padding ends this block; otherwise the length no longer
  // fits and spills into a second: 3 pending gives 56 - 3 + 8 = 61 bytes, filling 64; 60 pending
  // gives 120 - 60 + 8 = 68, filling 128.
  const std::size_t zeros_to = pending_length_ < 56 ? 56 : 120;
  const std::size_t padding_length = zeros_to - pending_length_ + 8;
  // The bit length fills the last eight padding bytes, most significant first.
  for (int i = 0; i < 8; ++i)
    padding[padding_length - 1 - static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(bit_length >> (8 * i));
  // Passing the padding through update also adds it to total_length_, which is harmless since the
  // bit length was taken above.
  update(std::string_view(reinterpret_cast<const char*>(padding.data()), padding_length));

  Sha256Digest digest;
  // Each state word is written big-endian, four bytes apiece.
  for (std::size_t i = 0; i < state_.size(); ++i)
    for (std::size_t j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
  // Only compress_ survives the reset.
  state_ = kInitialState;
  pending_length_ = 0;
  total_length_ = 0;
  return digest;
}

// Two lowercase digits per byte, high nibble first.
std::string sha256_hex(const Sha256Digest& digest) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

}  // namespace varnel::platform
