#pragma once
// Raw bytes to a loopback server, the way any local client can send them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz/common/fuzz.h"

namespace kolv::fuzz {

// Each connection comes from the next of 250 loopback addresses: a closed
// connection holds its pair of addresses and ports for a minute, and
// thousands a second would otherwise use up the ports of one address.
inline int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Broken("socket", __FILE__, __LINE__);
  static unsigned next = 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + (next++ % 250));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) Broken("bind", __FILE__, __LINE__);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    // libFuzzer's timer interrupts calls; the connection goes on meanwhile.
    if (err == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) return fd;
    }
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// A port nobody listens on now.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Broken("bind", __FILE__, __LINE__);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline void WaitForListener(int port) {
  for (int i = 0; i < 500; ++i) {
    const int fd = Connect(port);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Broken("the server never listened", __FILE__, __LINE__);
}

// Sends the request, ends the sending side, and reads the answer until the
// server closes. A server that neither answers nor closes is left to
// libFuzzer's -timeout.
inline std::string Exchange(int port, std::string_view request) {
  int fd = Connect(port);
  // Ports the machine has run short of (other programs use the loopback too)
  // are no finding; a server that refuses is one.
  for (int tries = 0; fd < 0 && errno == EADDRNOTAVAIL && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fd = Connect(port);
  }
  if (fd < 0) Broken(("connect: " + std::string(std::strerror(errno))).c_str(), __FILE__, __LINE__);
  while (!request.empty()) {
    const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close before reading everything
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

}  // namespace kolv::fuzz
