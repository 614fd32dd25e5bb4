// Polls a condition until it holds or the time runs out, for tests of work done on other
// threads or in other processes.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sarvik::testing {

// True as soon as `cond` holds; false when it still does not after `timeout_s`.
inline bool wait_until(const std::function<bool()>& cond, double timeout_s, int poll_ms = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return cond();
}

}  // namespace sarvik::testing
