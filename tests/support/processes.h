// Test support: whether a process has ended, read from /proc. Tests only.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace varnel::testing {

// True when process `pid` no longer runs: gone, dead, or a zombie nobody has reaped yet. A
// process that ends between the open and the read fails the read with ESRCH, which the stream
// reports by throwing: that process is gone too.
inline bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::exception&) {
    return true;
  }
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() &&
         (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

}  // namespace varnel::testing
