/*
 * Holds the rules for ending a battle: whether it is over, when to stop it early, and where to go
 * afterwards. Nothing here reads the screen or a clock; template hits, loot readings and times
 * arrive as arguments. The loot rules build on each other: loot_total makes the kind of total
 * append_loot_sample stores, loot_has_plateaued compares the stored totals, and decide_early_end
 * takes such a plateau result together with the elapsed time. store_battle_over and
 * cached_battle_over share one timestamp, so both need times from the same clock.
 */
#include "attack/battle_end.h"
#include "app/settings.h"

#include <cmath>

#include "app/text_format.h"

namespace sarvik::attack {

cv::Rect battle_over_roi(int w, int h) {
  if (w < 20 || h < 20) return {0, 0, std::max(0, w), std::max(0, h)};
  // Taking h - h / 2 keeps the last row when the height is odd: h = 901 gives y = 450 and height
  // 451.
  return {0, h / 2, w, h - h / 2};
}

std::optional<bool> cached_battle_over(const BattleOverCache& cache, bool frame_given, double min_interval,
                                       double now) {
  // Writing the test as !(min_interval > 0) also turns the cache off for NaN, which an ordinary <=
  // 0 check would let through.
  if (frame_given || !(min_interval > 0)) return std::nullopt;
  // The interval is half-open: stamped at 10 with an interval of 2, the answer is reused at 11.5
  // but not at 12. A fresh cache has ts 0, so it answers false while now is below the interval.
  if (now - cache.ts < min_interval) return cache.value;
  return std::nullopt;
}

void store_battle_over(BattleOverCache& cache, bool value, double now) {
  cache.ts = now;
  cache.value = value;
}

// The order of the tests is the precedence, so a running template outweighs an end template seen
// with it. Seeing nothing also gives over = false, and only the reason Unknown tells that apart
// from a battle seen running.
BattleOverVerdict decide_battle_over(bool running_template_seen, const std::optional<std::string>& end_template_seen,
                                     bool home_village_seen) {
  if (running_template_seen) return {false, BattleOverReason::Running, {}};
  if (end_template_seen) return {true, BattleOverReason::EndTemplate, *end_template_seen};
  if (home_village_seen) return {true, BattleOverReason::HomeVillage, {}};
  return {false, BattleOverReason::Unknown, {}};
}

bool should_use_end_battle(double elapsed_seconds, double min_wait) {
  if (!std::isfinite(elapsed_seconds) || std::isnan(min_wait)) return false;
  return elapsed_seconds >= min_wait;
}

void append_loot_sample(std::vector<LootSample>& samples, double t, std::optional<int64_t> total) {
  samples.push_back({t, total});
  if (samples.size() > BATTLE_LOOT_MAX_SAMPLES) {
    samples.erase(samples.begin(), samples.end() - BATTLE_LOOT_MAX_SAMPLES);
  }
}

std::optional<int64_t> loot_total(const std::vector<std::optional<int64_t>>& readings) {
  std::optional<int64_t> sum;
  // Unread values are skipped rather than voiding the sum: {3000, nullopt} gives 3000, and {0,
  // nullopt} gives 0, not nullopt.
  for (const auto& r : readings) {
    if (r) sum = sum.value_or(0) + *r;
  }
  return sum;
}

bool loot_has_plateaued(const std::vector<LootSample>& samples, double plateau_seconds, int min_samples) {
  for (const auto& s : samples) {
    // NaN fails every comparison, so such a sample would silently drop out of the cutoff test
    // below; one bad time withholds the whole answer instead.
    if (std::isnan(s.t)) return false;
  }
  if (static_cast<int>(samples.size()) < std::max(2, min_samples)) return false;
  const auto& newest = samples.back();
  if (!newest.total) return false;
  if (std::isnan(plateau_seconds) || plateau_seconds <= 0) return false;
  // The newest total is compared with the last readable one at least plateau_seconds older. With
  // 15 s and samples (0, 1000), (4, 5000), (20, 5000) the cutoff is 5, the reference is 5000 and
  // the loot has plateaued; a newest total of 5200 would not count. Without a readable sample that
  // old the answer is false.
  const double cutoff = newest.t - plateau_seconds;
  std::optional<int64_t> reference;
  for (const auto& s : samples) {
    if (s.t <= cutoff && s.total) reference = s.total;  // later list entries are newer
  }
  return reference && *newest.total <= *reference;
}

FinishSettings FinishSettings::from_config(const Value& c) {
  FinishSettings s;
  auto seconds = [&](std::string_view key, double fallback) {
    const Value* v = c.find_path(key);
    // An explicit null means 0, which switches the feature off, while a key that is not found
    // takes the fallback.
    if (v && v->is_null()) return 0.0;
    return read_number_setting(c, key, fallback, 0.0, 86400);
  };
  s.battle_over_min_interval = seconds("deploy.battle_over_min_interval", 2.0);
  s.end_battle_enabled = c.get_bool("deploy.end_battle_enabled", true);
  s.end_battle_min_wait = read_number_setting(c, "deploy.end_battle_min_wait", 15.0, 0.0, 86400);
  s.loot_plateau_seconds = seconds("deploy.loot_plateau_seconds", 15.0);
  s.trophy_target_high = static_cast<int>(read_int_setting(c, "trophy.target_high", 1200, 0, 1000000));
  s.collect_after_attack = c.get_bool("bot.collect_after_attack", true);
  return s;
}

bool should_sample_battle_loot(const FinishSettings& s) { return s.end_battle_enabled && s.loot_plateau_seconds > 0; }

EarlyEndDecision decide_early_end(const FinishSettings& s, bool surrendered, double elapsed, bool plateaued) {
  EarlyEndDecision d;
  if (!s.end_battle_enabled || surrendered || !should_use_end_battle(elapsed, s.end_battle_min_wait)) return d;
  // With the plateau rule off, time alone is enough and by_plateau stays false whatever plateaued
  // says. With it on, 17 s elapsed against a wait of 15 still does nothing until the loot stops
  // growing.
  if (s.loot_plateau_seconds <= 0) {
    d.look_for_surrender = true;
  } else if (plateaued) {
    d.look_for_surrender = true;
    d.by_plateau = true;
  }
  return d;
}

std::string early_end_log_line(const FinishSettings& s, double elapsed, bool by_plateau,
                               std::optional<int64_t> newest_total) {
  std::string suffix;
  if (by_plateau) {
    suffix = sarvik::format(" · o'lja %ss o'smadi (oxirgi: %s)", static_cast<int64_t>(s.loot_plateau_seconds),
                            newest_total ? std::to_string(*newest_total) : std::string("None"));
  }
  return sarvik::format("Jang erta yakunlanmoqda (Сдаться) — %.0fs kutildi%s", elapsed, suffix);
}

AfterFinish state_after_finish(const std::string& strategy, bool collect_after_attack) {
  return strategy != "attack_only" && collect_after_attack ? AfterFinish::Collect : AfterFinish::Home;
}

// Assigning a fresh BattleState also resets fields added later, with no list to maintain here.
void reset_battle_state(BattleState& state) { state = BattleState{}; }

}  // namespace sarvik::attack
