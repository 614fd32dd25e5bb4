// One desktop window per machine: the first copy listens on a loopback port; a later copy
// connects, sends "FOCUS" and exits, and the first raises its window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace sarvik::gui {

inline constexpr const char* LOCK_HOST = "127.0.0.1";
inline constexpr int LOCK_PORT = 52413;
inline constexpr const char* FOCUS_MESSAGE = "FOCUS";

// The port of the lock: LOCK_PORT, or $SARVIK_GUI_LOCK_PORT when it names another (tests run
// several copies side by side).
int lock_port();

class SingleInstanceLock;

struct SingleInstance {
  enum class Outcome { First, Second, Unprotected };
  Outcome outcome = Outcome::Unprotected;
  std::unique_ptr<SingleInstanceLock> lock;  // set for First
};

// Binds the port (first copy); else connects within 1.5 s and sends FOCUS (second copy); else
// goes on without protection (another program holds the port and does not answer).
SingleInstance acquire_single_instance(int port = lock_port());

// The listening socket's descriptor (a SOCKET on Windows); -1 when closed.
using LockSocket = intptr_t;

class SingleInstanceLock {
 public:
  explicit SingleInstanceLock(LockSocket fd) : fd_(fd) {}
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // Starts the thread FocusListener: every connection (its first 16 bytes read and ignored)
  // calls `raise`. Ends when the lock is closed.
  void start_focus_listener(std::function<void()> raise);
  // Closes the port; the listener ends.
  void close();

 private:
  std::atomic<LockSocket> fd_;
  std::thread listener_;
};

}  // namespace sarvik::gui
