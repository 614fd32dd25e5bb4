/*
 * Pins the arithmetic of recovery: how repeated failures escalate, how long to wait between
 * attempts, when to warn or give up, and when a state counts as stuck. Apart from RecoveryTracker,
 * which remembers the last signature and its repeat count, the rules are plain functions of their
 * arguments.
 */
#include "core/recovery_rules.h"

#include <gtest/gtest.h>

namespace sarvik {
namespace {

TEST(DecideRecoveryEscalation, Ladder) {
  const std::pair<int, const char*> cases[] = {
      {0, "normal"}, {1, "normal"}, {2, "extra_back"}, {3, "extra_back"},
      {4, "restart_game"}, {5, "restart_game"}, {6, "stop_bot"}, {9, "stop_bot"}, {-3, "normal"}};
  for (const auto& [count, want] : cases) EXPECT_EQ(decide_recovery_escalation(count), want) << count;
}

TEST(RecoveryBackoff, DoublesUpToSixty) {
  // The wait is 3 * 2^(count - 1): 5 gives 48, and 6 would give 96 but is capped at 60. The case
  // of 200 makes sure the doubling cannot overflow.
  const std::pair<int, double> cases[] = {{0, 3}, {1, 3}, {2, 6}, {3, 12}, {4, 24}, {5, 48}, {6, 60}, {7, 60}, {200, 60}};
  for (const auto& [count, want] : cases) EXPECT_DOUBLE_EQ(recovery_backoff_seconds(count), want) << count;
}

TEST(ConnectRetries, AtLeastOneAttemptAndCappedSleep) {
  EXPECT_EQ(connect_attempts(0), 1);
  EXPECT_EQ(connect_attempts(-2), 1);
  EXPECT_EQ(connect_attempts(3), 3);
  EXPECT_DOUBLE_EQ(connect_retry_sleep_seconds(1), 2);
  EXPECT_DOUBLE_EQ(connect_retry_sleep_seconds(2), 4);
  EXPECT_DOUBLE_EQ(connect_retry_sleep_seconds(3), 6);
  EXPECT_DOUBLE_EQ(connect_retry_sleep_seconds(4), 6);
}

TEST(AdbReconnect, WaitsAddUpTo110WithDefaults) {
  double total = 0;
  // Only the sum and the cap of 30 are pinned, not the single waits.
  for (int k = 1; k <= adb_reconnect_attempts(10); ++k) total += adb_reconnect_wait_seconds(k);
  EXPECT_DOUBLE_EQ(total, 110);
  EXPECT_DOUBLE_EQ(adb_reconnect_wait_seconds(20), 30);
  EXPECT_EQ(adb_reconnect_attempts(0), 1);
}

// error_count walk of the loop with no confirmed home: +1 per exception, +1 per recovery pass;
// the stop is decided right after an exception.
int exceptions_until_stop(int max_retries) {
  int error_count = 0;
  // The n-th exception sees a count of 2n - 1. With a limit of 5 the checks see 1, 3 and 5, so the
  // third one stops.
  for (int exceptions = 1;; ++exceptions) {
    ++error_count;
    if (max_retries_reached(error_count, max_retries)) return exceptions;
    ++error_count;  // recovery pass
  }
}

TEST(ErrorCount, MaxRetriesArithmetic) {
  EXPECT_EQ(exceptions_until_stop(1), 1);
  EXPECT_EQ(exceptions_until_stop(5), 3);
  EXPECT_EQ(exceptions_until_stop(2), 2);  // 1 < 2, pass -> 2, next exception -> 3
  EXPECT_EQ(exceptions_until_stop(3), 2);
}

TEST(ErrorCount, ManyErrorsWarning) {
  // The warning comes one step before the limit and not again at it; a limit of 1 still warns at
  // 1.
  EXPECT_TRUE(should_warn_many_errors(4, 5));
  EXPECT_FALSE(should_warn_many_errors(3, 5));
  EXPECT_FALSE(should_warn_many_errors(5, 5));
  EXPECT_TRUE(should_warn_many_errors(1, 1));
  EXPECT_TRUE(should_warn_many_errors(1, 2));
}

TEST(Watchdog, Stuck) {
  EXPECT_FALSE(watchdog_is_stuck(true, 0, 1e9));
  EXPECT_FALSE(watchdog_is_stuck(true, -5, 1e9));
  EXPECT_FALSE(watchdog_is_stuck(false, 600, 1e9));
  // The limit itself is not yet stuck, only more than it. A limit of 0 or less turns the watchdog
  // off.
  EXPECT_FALSE(watchdog_is_stuck(true, 600, 600));
  EXPECT_TRUE(watchdog_is_stuck(true, 600, 600.5));
}

TEST(RecoveryTracker, RepeatCounts) {
  RecoveryTracker t;
  EXPECT_EQ(t.register_event(exception_signature("HOME", "AdbError")), 1);
  EXPECT_EQ(t.register_event("HOME:AdbError"), 2);
  // A different signature starts counting from 1 again.
  EXPECT_EQ(t.register_event(watchdog_signature("CHECK_LOOT")), 1);
  EXPECT_EQ(t.signature(), "WATCHDOG_STUCK:CHECK_LOOT");
  t.reset_repeats();
  EXPECT_EQ(t.register_event("WATCHDOG_STUCK:CHECK_LOOT"), 1);
}

}  // namespace
}  // namespace sarvik
