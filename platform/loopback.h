// TCP ports of the loopback interface: whether one is free for a new listener, and whether a
// given process is the one listening on it. For a child server on a fixed local port: a port
// that another program holds must not be mistaken for the child answering there.
//
// Safe to call from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace varnel::platform {

// Whether nothing listens on 127.0.0.1:`port` now: false while a listener of any program takes
// connections there (on 127.0.0.1 or on every address, IPv4 or IPv6). Connections that linger
// after their server ended do not count. Error: "cannot read /proc/net/tcp" when the system's
// table of sockets cannot be read.
std::expected<bool, std::string> loopback_port_free(std::uint16_t port);

// Whether process `pid` holds a socket listening on `port` of 127.0.0.1 (IPv4, also a listener
// on every address). False when nothing listens there, when another process does, or when the
// system's tables cannot be read.
bool process_listens_on_loopback_port(std::uint32_t pid, std::uint16_t port);

}  // namespace varnel::platform
