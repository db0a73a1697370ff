// Real sockets on 127.0.0.1, on ports the system picks, so tests never meet another program.
#include "platform/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel::platform {
namespace {

// A socket bound to 127.0.0.1 on a port the system picks; listening when asked.
struct Socket {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Socket(bool listening, std::uint32_t address = INADDR_LOOPBACK) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(address);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    if (listening) {
      EXPECT_EQ(listen(fd, 4), 0);
    }
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    port = ntohs(bound.sin_port);
  }
  ~Socket() { close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
};

TEST(LoopbackPortFree, ATakenPortIsNotFree) {
  std::uint16_t port = 0;
  {
    Socket listener(true);
    port = listener.port;
    EXPECT_EQ(loopback_port_free(port), false);
  }
  EXPECT_EQ(loopback_port_free(port), true);  // closed: free again
  Socket everywhere(true, INADDR_ANY);  // a listener on every address holds 127.0.0.1 too
  EXPECT_EQ(loopback_port_free(everywhere.port), false);
  Socket bound_only(false);  // bound but not listening: nobody answers there
  EXPECT_EQ(loopback_port_free(bound_only.port), true);
}

TEST(LoopbackPortFree, AnIpv6ListenerOnEveryAddressHoldsThePort) {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 here";
  sockaddr_in6 bound{};
  bound.sin6_family = AF_INET6;
  bound.sin6_addr = in6addr_any;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t size = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  EXPECT_EQ(loopback_port_free(ntohs(bound.sin6_port)), false);
  EXPECT_TRUE(process_listens_on_loopback_port(static_cast<std::uint32_t>(getpid()),
                                               ntohs(bound.sin6_port)));
  close(fd);
}

TEST(ProcessListensOnLoopbackPort, OnlyTheListeningProcess) {
  Socket listener(true);
  const auto self = static_cast<std::uint32_t>(getpid());
  EXPECT_TRUE(process_listens_on_loopback_port(self, listener.port));
  EXPECT_FALSE(process_listens_on_loopback_port(static_cast<std::uint32_t>(getppid()),
                                                listener.port));
  Socket everywhere(true, INADDR_ANY);
  EXPECT_TRUE(process_listens_on_loopback_port(self, everywhere.port));
  Socket bound_only(false);  // bound but not listening: nobody answers there
  EXPECT_FALSE(process_listens_on_loopback_port(self, bound_only.port));
  EXPECT_FALSE(process_listens_on_loopback_port(0, listener.port));
}

}  // namespace
}  // namespace varnel::platform
