// Pure arithmetic of error recovery: the escalation ladder, back-off, retries and repeats.
#pragma once

#include <string>

namespace sarvik {

// "normal" | "extra_back" | "restart_game" | "stop_bot".
std::string decide_recovery_escalation(int count, int extra_back_at = 2, int restart_at = 4, int stop_at = 6);

// Back-off after a recovery pass: min(60, 3 * 2^max(0, error_count - 1)) seconds.
double recovery_backoff_seconds(int error_count);

// Connection attempts at start (at least one) and the pause after failed attempt k (1-based).
int connect_attempts(int connect_retries);
double connect_retry_sleep_seconds(int attempt);

// Reconnect attempts per ADB recovery (at least one) and the pause after failed attempt k.
int adb_reconnect_attempts(int adb_max_reconnect);
double adb_reconnect_wait_seconds(int attempt);

// The loop stops when an unexpected exception brings error_count to max_retries.
bool max_retries_reached(int error_count, int max_retries);

// The "many errors in a row" warning is due when a recovery pass brings the count here.
bool should_warn_many_errors(int error_count, int max_retries);

// While the screen cannot be read a recovery pass waits for it, probing. Within the first
// `grace_s` of the fault the wait costs nothing (a burst that clears within a minute leaves the
// bot farming); later the pass ends, one error dearer, after each back-off step.
inline constexpr double UNREADABLE_GRACE_S = 60.0;
bool unreadable_wait_over(double fault_age_s, double waited_s, double backoff_s, double grace_s = UNREADABLE_GRACE_S);

// The watchdog: stuck when enabled, the time-out is positive and exceeded.
bool watchdog_is_stuck(bool enabled, double stuck_timeout, double seconds_since_progress);

// Recovery signature: "<state>:<exception type>" or "WATCHDOG_STUCK:<state>".
std::string exception_signature(const std::string& state_name, const std::string& exception_type);
std::string watchdog_signature(const std::string& state_name);

// Counts how often the same problem was registered in a row.
class RecoveryTracker {
 public:
  // Returns the repeat count: the same signature as the last one adds 1, another starts at 1.
  int register_event(const std::string& signature);
  void reset_repeats() { repeats_ = 0; }
  const std::string& signature() const { return signature_; }
  int repeats() const { return repeats_; }

 private:
  std::string signature_;
  int repeats_ = 0;
};

}  // namespace sarvik
