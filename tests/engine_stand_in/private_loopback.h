// For tests that start an engine on the fixed port 14310. Where it may (as root), the test
// process moves into a network namespace of its own with only a loopback interface, so engines
// of other test runs on the same machine can neither answer our probes nor hold our port; the
// engines it starts inherit that namespace. Elsewhere the tests share the machine's loopback
// and rely on one test at a time holding the port.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

// True when the process now has a private loopback interface. Call before starting threads.
inline bool use_private_loopback() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return up;
}
