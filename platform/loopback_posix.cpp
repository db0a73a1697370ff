#include "platform/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace varnel::platform {
namespace {

// The inodes of the sockets listening on `port` of 127.0.0.1, read from the kernel's tables for
// this network namespace: IPv4 listeners on 127.0.0.1 or on every address, and IPv6 listeners on
// every address or on ::ffff:127.0.0.1, which take IPv4 connections too. Only listeners count:
// connections of an engine that was just ended linger on the port for a while, but take no new
// connections and do not keep a new server from listening there. Nothing when the tables cannot
// be read.
std::expected<std::set<std::string>, std::string> listening_socket_inodes(std::uint16_t port) {
  // The tables print addresses as 32-bit words in memory order and the port as a number.
  char port_text[8];
  std::snprintf(port_text, sizeof port_text, ":%04X", unsigned{port});
  char loopback_word[9];
  std::snprintf(loopback_word, sizeof loopback_word, "%08X", htonl(INADDR_LOOPBACK));
  const std::string any_word = "00000000";
  char mapped_prefix_word[9];
  std::snprintf(mapped_prefix_word, sizeof mapped_prefix_word, "%08X", htonl(0xFFFFu));
  const std::set<std::string> addresses = {
      loopback_word + std::string(port_text),
      any_word + port_text,
      any_word + any_word + any_word + any_word + port_text,
      any_word + any_word + mapped_prefix_word + loopback_word + port_text,
  };
  constexpr std::string_view kListen = "0A";

  std::set<std::string> inodes;
  for (const char* name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(name);
    if (!table) {
      if (std::string_view(name).ends_with("6")) continue;  // a system without IPv6
      return std::unexpected(std::string("cannot read ") + name);
    }
    std::string line;
    std::getline(table, line);  // the column heads
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode))
        continue;
      if (state == kListen && addresses.contains(local)) inodes.insert(inode);
    }
  }
  return inodes;
}

}  // namespace

std::expected<bool, std::string> loopback_port_free(std::uint16_t port) {
  auto inodes = listening_socket_inodes(port);
  if (!inodes) return std::unexpected(inodes.error());
  return inodes->empty();
}

bool process_listens_on_loopback_port(std::uint32_t pid, std::uint16_t port) {
  const auto inodes = listening_socket_inodes(port);
  if (!inodes || inodes->empty()) return false;
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator entry(fds, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string target = std::filesystem::read_symlink(entry->path(), error).string();
    if (error) {  // closed since it was listed
      error.clear();
      continue;
    }
    if (target.starts_with("socket:[") && target.ends_with("]") &&
        inodes->contains(target.substr(8, target.size() - 9)))
      return true;
  }
  return false;
}

}  // namespace varnel::platform
