// The lock on POSIX sockets.
#ifndef _WIN32

#include "gui/single_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/log.h"

namespace sarvik::gui {

namespace {
const logging::Logger& log() {
  static const logging::Logger l("gui");
  return l;
}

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

SingleInstance acquire_single_instance(int port) {
  SingleInstance out;
  const sockaddr_in a = loopback(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // No SO_REUSEADDR: a second copy must fail to bind while the first listens.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0) {
      out.outcome = SingleInstance::Outcome::First;
      out.lock = std::make_unique<SingleInstanceLock>(fd);
      return out;
    }
    ::close(fd);
  }
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c >= 0) {
    if (connect_within(c, a, 1500)) {
      ssize_t sent = ::send(c, FOCUS_MESSAGE, 5, MSG_NOSIGNAL);
      (void)sent;
      ::close(c);
      out.outcome = SingleInstance::Outcome::Second;
      return out;
    }
    ::close(c);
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
      const int fd = static_cast<int>(fd_.load());
      if (fd < 0) break;
      // Waits in slices so that a close from another thread ends the loop.
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 200);
      if (fd_.load() < 0) break;
      if (ready <= 0) continue;
      const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      timeval tv{0, 300000};
      ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[16];
      ssize_t got = ::recv(conn, buf, sizeof buf, 0);
      (void)got;
      ::close(conn);
      try {
        if (raise) raise();
      } catch (const std::exception& e) {
        log().debug("Oynani oldinga chiqarib bo'lmadi: %s", e.what());
      }
    }
  });
}

void SingleInstanceLock::close() {
  const int fd = static_cast<int>(fd_.exchange(-1));
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

}  // namespace sarvik::gui

#endif  // !_WIN32
