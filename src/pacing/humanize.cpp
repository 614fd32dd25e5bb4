#include "pacing/humanize.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace sarvik::pacing {

namespace {

double setting(const Value& config, const std::string& dotted, double fallback) {
  const Value* v = config.find_path(dotted);
  if (v == nullptr || !v->is_number()) return fallback;
  const double d = v->as_double();
  return std::isfinite(d) ? d : fallback;
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

LocalClock local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return {tm.tm_hour, tm.tm_min, tm.tm_sec};
}

double uniform(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

int wrap24(int h) { return ((h % 24) + 24) % 24; }

}  // namespace

Rng& process_rng() {
  static Rng rng(std::random_device{}());
  return rng;
}

double gauss_clamped(double lo, double hi, Rng* rng) {
  if (!(hi > lo)) return lo;
  Rng& r = rng ? *rng : process_rng();
  const double v = std::normal_distribution<double>((lo + hi) / 2.0, (hi - lo) / 6.0)(r);
  return std::clamp(v, lo, hi);
}

double apply_jitter_pct(double base, double pct, Rng* rng) {
  if (!(pct > 0)) return base;
  Rng& r = rng ? *rng : process_rng();
  return std::max(0.0, base * (1.0 + uniform(r, -pct, pct)));
}

bool in_active_hours(int hour, const ActiveHours& window) {
  if (!window) return true;
  const int start = wrap24(window->first);
  const int end = window->second == 24 ? 24 : wrap24(window->second);
  if (start < end) return hour >= start && hour < end;
  return hour >= start || hour < end;
}

ActiveHours active_hours_from(const Value* v) {
  if (v == nullptr || !v->is_list() || v->as_list().size() != 2) return std::nullopt;
  const Value& a = v->as_list()[0];
  const Value& b = v->as_list()[1];
  if (!a.is_number() || !b.is_number()) return std::nullopt;
  const double x = a.as_double(), y = b.as_double();
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return std::nullopt;
  return std::make_pair(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

double seconds_until_active(int hour, int minute, int second, const ActiveHours& window) {
  const int start = window ? wrap24(window->first) : hour;
  int ahead = wrap24(start - hour);
  if (ahead == 0) ahead = 24;
  const double s = ahead * 3600.0 - minute * 60.0 - second;
  return std::max(60.0, s);
}

bool break_is_safe_now(const std::string& state_name, const std::set<std::string>& safe_states) {
  if (state_name.empty() || safe_states.empty()) return false;
  return safe_states.count(state_name) > 0;
}

Humanizer::Humanizer(const Value& config, SleepFn sleep, Rng* rng) : sleep_(std::move(sleep)), rng_(rng) {
  enabled_ = config.get_bool("humanize.enabled", true);
  jitter_min_ = setting(config, "humanize.action_jitter_min", 0.05);
  jitter_max_ = setting(config, "humanize.action_jitter_max", 0.4);
  micro_chance_ = setting(config, "humanize.micro_break_chance", 0.03);
  micro_min_ = setting(config, "humanize.micro_break_min", 1.5);
  micro_max_ = setting(config, "humanize.micro_break_max", 6.0);
}

double Humanizer::action_delay() {
  if (!enabled_) return 0;
  return gauss_clamped(jitter_min_, jitter_max_, rng_);
}

double Humanizer::maybe_micro_break() {
  if (!enabled_) return 0;
  Rng& r = rng_ ? *rng_ : process_rng();
  if (uniform(r, 0.0, 1.0) >= micro_chance_) return 0;
  return gauss_clamped(micro_min_, micro_max_, rng_);
}

void Humanizer::pace() {
  if (!enabled_ || !sleep_) return;
  const double delay = action_delay();
  if (delay > 0) sleep_(delay);
  const double micro = maybe_micro_break();
  if (micro > 0) sleep_(micro);
}

BreakScheduler::BreakScheduler(const Value& config, MonotonicFn monotonic, WallClockFn wall_clock, Rng* rng)
    : monotonic_(monotonic ? std::move(monotonic) : MonotonicFn(steady_seconds)),
      wall_clock_(wall_clock ? std::move(wall_clock) : WallClockFn(local_now)),
      rng_(rng) {
  enabled_ = config.get_bool("humanize.schedule.enabled", false);
  work_min_ = setting(config, "humanize.schedule.work_min", 45);
  break_min_ = setting(config, "humanize.schedule.break_min", 12);
  jitter_pct_ = setting(config, "humanize.schedule.jitter_pct", 0.2);
  active_hours_ = active_hours_from(config.find_path("humanize.schedule.active_hours"));
  state_.next_switch_at = monotonic_() + work_duration();
  state_.last_reason = "work";
}

double BreakScheduler::work_duration() { return apply_jitter_pct(work_min_ * 60.0, jitter_pct_, rng_); }

BreakVerdict BreakScheduler::should_break(std::optional<double> now) {
  if (!enabled_) return {false, 0, "disabled"};
  const double t = now ? *now : monotonic_();
  const LocalClock clock = wall_clock_();
  if (!in_active_hours(clock.hour, active_hours_)) {
    const double sleep = seconds_until_active(clock.hour, clock.minute, clock.second, active_hours_);
    state_.next_switch_at = t + sleep + work_duration();
    state_.last_reason = "night_sleep";
    return {true, sleep, "night_sleep"};
  }
  if (t >= state_.next_switch_at) {
    const double duration = apply_jitter_pct(break_min_ * 60.0, jitter_pct_, rng_);
    state_.next_switch_at = t + duration + work_duration();
    state_.last_reason = "scheduled_break";
    return {true, duration, "scheduled_break"};
  }
  return {false, 0, "working"};
}

}  // namespace sarvik::pacing
