// Small helpers shared by the benchmark programs.
#pragma once

#include <chrono>
#include <string>

namespace varnel::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `text` quoted for the shell, so a path with spaces or quotes reaches the command intact.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace varnel::bench
