// The lock's sockets on POSIX.
#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "gui/single_instance_socket.h"

namespace sarvik::gui::lock_socket {

namespace {
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, LOCK_HOST, &a.sin_addr);
  return a;
}

// Connects within `timeout_ms`; true when the other side accepted.
bool connect_within(int fd, const sockaddr_in& a, int timeout_ms) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno != EINPROGRESS) return false;
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}
}  // namespace

LockSocket listen_on(int port) {
  const sockaddr_in a = loopback(port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // SO_REUSEADDR only lets the port be taken while connections the last copy answered are in
  // TIME_WAIT (a copy started right after the window closed was left unprotected otherwise);
  // a second copy still fails to bind while the first listens.
  const int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) return fd;
  ::close(fd);
  return -1;
}

bool send_focus(int port, int timeout_ms) {
  const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) return false;
  const bool connected = connect_within(c, loopback(port), timeout_ms);
  if (connected) {
    ssize_t sent = ::send(c, FOCUS_MESSAGE, 5, MSG_NOSIGNAL);
    (void)sent;
  }
  ::close(c);
  return connected;
}

bool readable(LockSocket fd, int timeout_ms) {
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

Accepted accept_one(LockSocket fd) {
  const int conn = ::accept4(static_cast<int>(fd), nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return errno == EINTR || errno == EAGAIN ? Accepted::Retry : Accepted::Broken;
  timeval tv{0, 300000};
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[16];
  ssize_t got = ::recv(conn, buf, sizeof buf, 0);
  (void)got;
  ::close(conn);
  return Accepted::Handled;
}

void close(LockSocket fd) {
  ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  ::close(static_cast<int>(fd));
}

}  // namespace sarvik::gui::lock_socket

#endif  // !_WIN32
