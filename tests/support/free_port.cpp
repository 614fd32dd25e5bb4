/*
 * Finds a loopback TCP port by really binding candidates: random draws from a window just under
 * the kernel's outgoing range come first, and after 200 misses the kernel picks one itself. The
 * probe socket is closed before the number is returned, so the port is not reserved for the
 * caller.
 */
#include "support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace sarvik::testing {

namespace {

// 0 when the port can be bound now, else errno-like failure.
bool can_bind(int port, int* bound_port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  // Read back from the socket, because a request for port 0 leaves the choice to the kernel.
  if (ok) *bound_port = ntohs(addr.sin_port);
  ::close(fd);
  return ok;
}

// The first port the kernel hands to outgoing connections (32768 unless configured).
int ephemeral_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (in >> low >> high && low > 2048) return low;
  return 32768;
}

}  // namespace

int free_loopback_port() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  const int high = ephemeral_low();
  // A low end of 32768 gives draws from 22768 to 32767; at 12000 or less the window starts at 1025
  // instead.
  const int low = high > 12000 ? high - 10000 : 1025;
  std::uniform_int_distribution<int> pick(low, high - 1);
  int port = 0;
  for (int attempt = 0; attempt < 200; ++attempt)
    if (can_bind(pick(rng), &port)) return port;
  if (can_bind(0, &port)) return port;
  throw std::runtime_error("no free loopback port");
}

}  // namespace sarvik::testing
