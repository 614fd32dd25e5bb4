// The lock itself; the sockets are in single_instance_posix.cpp and single_instance_win32.cpp.
#include "gui/single_instance.h"

#include <cstdlib>

#include "app/log.h"
#include "gui/gui_log.h"
#include "gui/single_instance_socket.h"

namespace sarvik::gui {

int lock_port() {
  if (const char* env = std::getenv("SARVIK_GUI_LOCK_PORT")) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    // The whole text has to be a number in range: "5000x" stops at the x and "70000" is too large,
    // so both fall back to LOCK_PORT.
    if (end && *end == '\0' && v > 0 && v < 65536) return static_cast<int>(v);
  }
  return LOCK_PORT;
}

SingleInstance acquire_single_instance(int port) {
  SingleInstance out;
  // Binding is tried first; only when it fails does this copy look for another one to signal.
  const LockSocket fd = lock_socket::listen_on(port);
  if (fd >= 0) {
    out.outcome = SingleInstance::Outcome::First;
    // The lock takes over the descriptor, so the port stays held only while the caller keeps
    // `out.lock`.
    out.lock = std::make_unique<SingleInstanceLock>(fd);
  } else if (lock_socket::send_focus(port, 1500)) {
    out.outcome = SingleInstance::Outcome::Second;
  } else {
    out.outcome = SingleInstance::Outcome::Unprotected;
  }
  return out;
}

SingleInstanceLock::~SingleInstanceLock() {
  // Closing comes first because it is what ends the listener's loop; the join would otherwise keep
  // waiting.
  close();
  if (listener_.joinable()) listener_.join();
}

void SingleInstanceLock::start_focus_listener(std::function<void()> raise) {
  // A second call keeps the first thread and drops the new `raise`.
  if (listener_.joinable()) return;
  listener_ = std::thread([this, raise = std::move(raise)] {
    logging::set_thread_name("FocusListener");
    while (true) {
      const LockSocket fd = fd_.load();
      if (fd < 0) break;
      // Waits in slices so that a close from another thread ends the loop.
      const bool ready = lock_socket::readable(fd, 200);
      if (fd_.load() < 0) break;
      if (!ready) continue;
      const lock_socket::Accepted a = lock_socket::accept_one(fd);
      if (a == lock_socket::Accepted::Broken) break;
      if (a == lock_socket::Accepted::Retry) continue;
      try {
        if (raise) raise();
      } catch (const std::exception& e) {
        gui_log().debug("Oynani oldinga chiqarib bo'lmadi: %s", e.what());
      }
    }
  });
}

void SingleInstanceLock::close() {
  // The exchange hands the descriptor to one caller, so close() followed by the destructor closes
  // the socket once.
  const LockSocket fd = fd_.exchange(-1);
  if (fd >= 0) lock_socket::close(fd);
}

}  // namespace sarvik::gui
