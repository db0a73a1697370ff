// Text appended to a buffer the caller owns, without allocating: for code that runs in a signal
// handler or in a failing program, where the heap may be broken. What does not fit is dropped
// without a word, so the text is always a prefix of what was put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnel::platform {

struct FixedText {
  char* data;
  std::size_t capacity;
  std::size_t length = 0;

  void put(char c) {
    if (length < capacity) data[length++] = c;
  }
  void put(std::string_view text) {
    for (const char c : text) put(c);
  }
  // Nothing for a null pointer (symbol and file names the system may not have).
  void put(const char* text) {
    while (text && *text) put(*text++);
  }
  // "0x" and lowercase hexadecimal digits.
  void hex(std::uintptr_t value) {
    put("0x");
    char digits[2 * sizeof value];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value != 0);
    while (count > 0) put(digits[--count]);
  }
  void decimal(unsigned long value) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) put(digits[--count]);
  }
  std::string_view view() const { return {data, length}; }
};

}  // namespace varnel::platform
