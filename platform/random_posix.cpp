/*
 * Fills buffers from getrandom, retrying when a signal interrupts it and finishing any remainder
 * from std::random_device if getrandom fails; random_hex draws its bytes this way and spells each
 * as two hex digits.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <vector>

namespace varnel::platform {

void random_bytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // a kernel without getrandom: the library's device below
    filled += static_cast<std::size_t>(n);
  }
  // Only the bytes getrandom left unfilled come from the device, one call per byte, keeping the
  // low eight bits.
  if (filled < out.size()) {
    std::random_device device;
    for (; filled < out.size(); ++filled) out[filled] = static_cast<unsigned char>(device());
  }
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<unsigned char> random(bytes);
  random_bytes(random);
  std::string text;
  text.reserve(2 * bytes);
  for (const unsigned char byte : random) {
    // High nibble first, so byte 0x3c becomes "3c".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace varnel::platform
