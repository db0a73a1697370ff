// Test support: a whole file's bytes read or written in one call, and what stands at a path, for
// tests that set up or check files the code under test reads or writes. Tests only.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace varnel::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Creates or truncates the file and writes exactly `bytes`.
inline void write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// What stands at `path`, without following a link: "file", "link", "folder", "fifo",
// "device 1:3", "other" or "nothing".
inline std::string entry_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "nothing";
  if (S_ISREG(info.st_mode)) return "file";
  if (S_ISLNK(info.st_mode)) return "link";
  if (S_ISDIR(info.st_mode)) return "folder";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (S_ISCHR(info.st_mode))
    return "device " + std::to_string(major(info.st_rdev)) + ":" +
           std::to_string(minor(info.st_rdev));
  return "other";
}

}  // namespace varnel::testing
