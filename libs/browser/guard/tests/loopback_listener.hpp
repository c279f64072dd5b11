#pragma once

// A listening TCP socket on 127.0.0.1 on a port the system picks, for the loopback servers of the
// guard's real-browser tests and benchmark.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace brindlecrest::browser::guard::testing {

struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

inline LoopbackListener listen_on_loopback() {
  LoopbackListener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(l.fd, 64);
  socklen_t len = sizeof addr;
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  l.port = ntohs(addr.sin_port);
  return l;
}

}  // namespace brindlecrest::browser::guard::testing
