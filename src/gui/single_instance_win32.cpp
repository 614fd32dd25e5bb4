// The lock's sockets on Winsock. SO_EXCLUSIVEADDRUSE keeps another program from binding the
// port over ours (Windows lets a socket with SO_REUSEADDR take a port in use otherwise).
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>

#include "gui/single_instance_socket.h"

namespace sarvik::gui::lock_socket {

namespace {
bool winsock_ready() {
  // The static runs WSAStartup once, on the first call; later calls reuse the result, even a
  // failed one.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  ::inet_pton(AF_INET, LOCK_HOST, &a.sin_addr);
  return a;
}

// Connects within `timeout_ms`; true when the other side accepted.
bool connect_within(SOCKET s, const sockaddr_in& a, int timeout_ms) {
  // A blocking connect could outlast `timeout_ms`; in non-blocking mode it returns WSAEWOULDBLOCK
  // at once and select does the waiting.
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // Winsock reports a completed connect in the write set and a failed one in the except set, so
    // both are watched.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Splits the milliseconds into two fields: 1500 gives 1 s and 500000 µs.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (::select(0, nullptr, &writable, &failed, &tv) <= 0 || FD_ISSET(s, &failed)) return false;
  }
  // Blocking mode is restored for the caller's send; after a failure the caller just closes the
  // socket.
  u_long blocking = 0;
  ::ioctlsocket(s, FIONBIO, &blocking);
  return true;
}
}  // namespace

LockSocket listen_on(int port) {
  if (!winsock_ready()) return -1;
  const sockaddr_in a = loopback(port);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Has to be set before bind to take effect.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0)
    return static_cast<LockSocket>(s);
  ::closesocket(s);
  return -1;
}

bool send_focus(int port, int timeout_ms) {
  if (!winsock_ready()) return false;
  SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (c == INVALID_SOCKET) return false;
  // The result tells whether the connection was made, not whether the message went out.
  const bool connected = connect_within(c, loopback(port), timeout_ms);
  if (connected) ::send(c, FOCUS_MESSAGE, 5, 0);
  ::closesocket(c);
  return connected;
}

bool readable(LockSocket fd, int timeout_ms) {
  WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, timeout_ms) > 0;
}

Accepted accept_one(LockSocket fd) {
  SOCKET conn = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
  // Broken ends the focus listener for good, so an interrupted call is told apart as Retry.
  if (conn == INVALID_SOCKET) return ::WSAGetLastError() == WSAEINTR ? Accepted::Retry : Accepted::Broken;
  // Winsock takes this timeout as a DWORD in milliseconds; without it a client that sends nothing
  // would hold up the listener thread.
  DWORD timeout_ms = 300;
  ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
  char buf[16];
  ::recv(conn, buf, sizeof buf, 0);
  ::closesocket(conn);
  return Accepted::Handled;
}

void close(LockSocket fd) {
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(fd));
}

}  // namespace sarvik::gui::lock_socket

#endif  // _WIN32
