// Test support: whether a process has ended, read from /proc. Tests only.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace varnel::testing {

// True when process `pid` no longer runs: gone, or a zombie nobody has reaped yet.
inline bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace varnel::testing
