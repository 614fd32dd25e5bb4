/*
 * Turns error counts and elapsed times into recovery decisions: which step to take, how long to
 * wait, how often to try and when to give up. Apart from RecoveryTracker nothing here keeps state,
 * so the caller holds the counters and passes them in.
 */
#include "core/recovery_rules.h"

#include <algorithm>
#include <cmath>

namespace sarvik {

std::string decide_recovery_escalation(int count, int extra_back_at, int restart_at, int stop_at) {
  // Tested from the harshest step down, because a high count passes the lower thresholds too: with
  // 2, 4 and 6, a count of 5 gives restart_game.
  if (count >= stop_at) return "stop_bot";
  if (count >= restart_at) return "restart_game";
  if (count >= extra_back_at) return "extra_back";
  return "normal";
}

double recovery_backoff_seconds(int error_count) {
  // Counts 1 to 5 give 3, 6, 12, 24 and 48 s.
  int exponent = std::max(0, error_count - 1);
  // Beyond 2^5 the cap applies anyway; avoid overflowing the shift.
  if (exponent >= 5) return 60.0;
  return std::min(60.0, 3.0 * static_cast<double>(1 << exponent));
}

int connect_attempts(int connect_retries) { return std::max(1, connect_retries); }

double connect_retry_sleep_seconds(int attempt) { return std::min(2.0 * attempt, 6.0); }

int adb_reconnect_attempts(int adb_max_reconnect) { return std::max(1, adb_max_reconnect); }

double adb_reconnect_wait_seconds(int attempt) { return std::min(30.0, 2.0 * attempt); }

bool max_retries_reached(int error_count, int max_retries) { return error_count >= max_retries; }

bool should_warn_many_errors(int error_count, int max_retries) {
  return error_count == std::max(1, max_retries - 1);
}

bool unreadable_wait_over(double fault_age_s, double waited_s, double backoff_s, double grace_s) {
  return fault_age_s >= grace_s && waited_s >= backoff_s;
}

bool watchdog_is_stuck(bool enabled, double stuck_timeout, double seconds_since_progress) {
  // The negated comparison also turns the watchdog off for a NaN time-out.
  if (!enabled || !(stuck_timeout > 0)) return false;
  return seconds_since_progress > stuck_timeout;
}

std::string exception_signature(const std::string& state_name, const std::string& exception_type) {
  return state_name + ":" + exception_type;
}

std::string watchdog_signature(const std::string& state_name) { return "WATCHDOG_STUCK:" + state_name; }

int RecoveryTracker::register_event(const std::string& signature) {
  // reset_repeats zeroes the count but keeps signature_, so the next event starts at 1 even if it
  // is the same one.
  if (repeats_ > 0 && signature == signature_) {
    ++repeats_;
  } else {
    signature_ = signature;
    repeats_ = 1;
  }
  return repeats_;
}

}  // namespace sarvik
