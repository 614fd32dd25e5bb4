// The lock on Winsock. SO_EXCLUSIVEADDRUSE keeps another program from binding the port over
// ours (Windows lets a socket with SO_REUSEADDR take a port in use otherwise).
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#define NOGDI  // its ERROR macro would clash with the log level
#include <winsock2.h>
#include <ws2tcpip.h>

#include "app/log.h"
#include "gui/single_instance.h"

namespace sarvik::gui {

namespace {
const logging::Logger& log() {
  static const logging::Logger l("gui");
  return l;
}

bool winsock_ready() {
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
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (::select(0, nullptr, &writable, &failed, &tv) <= 0 || FD_ISSET(s, &failed)) return false;
  }
  u_long blocking = 0;
  ::ioctlsocket(s, FIONBIO, &blocking);
  return true;
}
}  // namespace

SingleInstance acquire_single_instance(int port) {
  SingleInstance out;
  if (!winsock_ready()) return out;  // unprotected
  const sockaddr_in a = loopback(port);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0) {
      out.outcome = SingleInstance::Outcome::First;
      out.lock = std::make_unique<SingleInstanceLock>(static_cast<LockSocket>(s));
      return out;
    }
    ::closesocket(s);
  }
  SOCKET c = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (c != INVALID_SOCKET) {
    if (connect_within(c, a, 1500)) {
      ::send(c, FOCUS_MESSAGE, 5, 0);
      ::closesocket(c);
      out.outcome = SingleInstance::Outcome::Second;
      return out;
    }
    ::closesocket(c);
  }
  out.outcome = SingleInstance::Outcome::Unprotected;
  return out;
}

SingleInstanceLock::~SingleInstanceLock() {
  close();
  if (listener_.joinable()) listener_.join();
}

void SingleInstanceLock::start_focus_listener(std::function<void()> raise) {
  if (listener_.joinable()) return;
  listener_ = std::thread([this, raise = std::move(raise)] {
    logging::set_thread_name("FocusListener");
    while (true) {
      const LockSocket fd = fd_.load();
      if (fd < 0) break;
      // Waits in slices so that a close from another thread ends the loop.
      WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
      const int ready = ::WSAPoll(&p, 1, 200);
      if (fd_.load() < 0) break;
      if (ready <= 0) continue;
      SOCKET conn = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
      if (conn == INVALID_SOCKET) {
        if (::WSAGetLastError() == WSAEINTR) continue;
        break;
      }
      DWORD timeout_ms = 300;
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
      char buf[16];
      ::recv(conn, buf, sizeof buf, 0);
      ::closesocket(conn);
      try {
        if (raise) raise();
      } catch (const std::exception& e) {
        log().debug("Oynani oldinga chiqarib bo'lmadi: %s", e.what());
      }
    }
  });
}

void SingleInstanceLock::close() {
  const LockSocket fd = fd_.exchange(-1);
  if (fd >= 0) {
    ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
    ::closesocket(static_cast<SOCKET>(fd));
  }
}

}  // namespace sarvik::gui

#endif  // _WIN32
