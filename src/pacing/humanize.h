// Human-like pacing: a short bell-shaped pause after every tick of the main loop with an
// occasional longer micro break, and a work/break cycle with optional active hours. The
// clocks, the sleep and the random source are injected, so the schedule can be tested
// without waiting.
#pragma once

#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "app/value.h"

namespace sarvik::pacing {

// The random source of the pacing; the process-wide one unless a test injects its own.
using Rng = std::mt19937_64;
Rng& process_rng();

// A normal draw with mean (lo+hi)/2 and sd (hi-lo)/6, clamped to [lo, hi]; lo when hi <= lo.
double gauss_clamped(double lo, double hi, Rng* rng = nullptr);
// base * (1 + u), u uniform in [-pct, pct], never below 0; base when pct <= 0.
double apply_jitter_pct(double base, double pct, Rng* rng = nullptr);

// Local hours [start, end) in which the bot works; a window wrapping midnight ([22, 6]) and
// one with equal ends (always) are allowed. Absent: always active.
using ActiveHours = std::optional<std::pair<int, int>>;
bool in_active_hours(int hour, const ActiveHours& active_hours);
// `active_hours` from the configuration: a list of two whole numbers, else absent.
ActiveHours active_hours_from(const Value* setting);
// Seconds from the local time (hour, minute, second) to the window's start; at least 60.
double seconds_until_active(int hour, int minute, int second, const ActiveHours& active_hours);

bool break_is_safe_now(const std::string& state_name, const std::set<std::string>& safe_states);

class Humanizer {
 public:
  using SleepFn = std::function<void(double seconds)>;
  // Settings from the `humanize` section of `config`.
  Humanizer(const Value& config, SleepFn sleep, Rng* rng = nullptr);

  bool enabled() const { return enabled_; }
  double action_delay();       // seconds; does not sleep
  double maybe_micro_break();  // seconds or 0; does not sleep
  void pace();                 // sleeps both

 private:
  bool enabled_ = true;
  double jitter_min_ = 0.05, jitter_max_ = 0.4;
  double micro_chance_ = 0.03, micro_min_ = 1.5, micro_max_ = 6.0;
  SleepFn sleep_;
  Rng* rng_;
};

struct BreakState {
  bool working = true;
  double next_switch_at = 0;  // monotonic seconds at which the current work period ends
  std::string last_reason = "start";
};

struct BreakVerdict {
  bool needed = false;
  double duration_s = 0;
  std::string reason;  // "disabled", "night_sleep", "scheduled_break" or "working"
};

// Local wall-clock time of day.
struct LocalClock {
  int hour = 0, minute = 0, second = 0;
};

class BreakScheduler {
 public:
  using MonotonicFn = std::function<double()>;
  using WallClockFn = std::function<LocalClock()>;
  // Settings from `humanize.schedule`; the first work period starts now.
  BreakScheduler(const Value& config, MonotonicFn monotonic = {}, WallClockFn wall_clock = {}, Rng* rng = nullptr);

  bool enabled() const { return enabled_; }
  BreakVerdict should_break(std::optional<double> now = std::nullopt);
  const BreakState& state() const { return state_; }

 private:
  double work_duration();

  bool enabled_ = false;
  double work_min_ = 45, break_min_ = 12, jitter_pct_ = 0.2;
  ActiveHours active_hours_;
  MonotonicFn monotonic_;
  WallClockFn wall_clock_;
  Rng* rng_;
  BreakState state_;
};

}  // namespace sarvik::pacing
