// Dead-base correction of the loot verdict, the trophy range with its surrender dump, and
// the active-shield screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "attack/loot_rules.h"

namespace sarvik::attack {

// A badge is grey (inactive player) when fewer than `max_saturated_ratio` of its pixels are
// coloured. Anything but a non-empty 3-channel crop counts as live.
bool shield_is_grey(const cv::Mat& crop, int sat_diff = 25, double max_saturated_ratio = 0.1);

// "attack" (any case, also "LootDecision.ATTACK") is attack; every other word is skip.
LootDecision normalize_loot_verdict(std::string_view verdict);

// Absent badge result keeps the verdict; grey + prefer_dead attacks; coloured + skip_live skips.
LootDecision decide_dead_base_action(std::optional<bool> shield_grey, LootDecision loot_decision,
                                     bool prefer_dead = true, bool skip_live = false);
LootDecision decide_dead_base_action(std::optional<bool> shield_grey, std::string_view loot_decision,
                                     bool prefer_dead = true, bool skip_live = false);

// "kulrang(o'lik)" / "rangli(faol)" for the correction log line.
std::string_view badge_word(bool grey);

enum class TrophyAdvice { DUMP, PUSH, HOLD };
std::string_view trophy_advice_word(TrophyAdvice advice);  // "dump" / "push" / "hold"

// Absent count or an upper bound below the lower one: no advice. Both bounds are in range.
std::optional<TrophyAdvice> decide_trophy_action(std::optional<int64_t> current, int64_t target_low,
                                                 int64_t target_high);

struct TrophyDumpUpdate {
  bool armed = false;        // new value of the dump flag
  bool became_armed = false;  // log the arming line
  bool released = false;      // log the release line
};
// The dump is armed exactly when the advice is dump and dump_by_surrender is on; any other
// advice, an absent one included, releases it.
TrophyDumpUpdate update_trophy_dump(bool dump_armed, std::optional<TrophyAdvice> advice, bool dump_by_surrender);

bool should_surrender_for_dump(bool dump_armed, bool deploy_complete = true, bool battle_over = false);

enum class ShieldAction { REMOVE, DISMISS };
std::string_view shield_action_word(ShieldAction action);  // "remove" / "dismiss"
std::optional<ShieldAction> decide_shield_block_action(bool shield_visible, bool allow_remove = false);

struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};
// Tap points of the shield screen: fractions of the screen size, whole parts taken.
ScreenPoint shield_remove_point(int screen_w, int screen_h);
ScreenPoint shield_confirm_fallback_point(int screen_w, int screen_h);
ScreenPoint shield_close_point(int screen_w, int screen_h);
// Pause after handling the shield screen: min(60, army_check_interval) seconds.
double shield_block_pause_s(double army_check_interval);

struct DeadBaseSettings {
  bool enabled = true;
  bool prefer = true;
  bool skip_live = false;
  int sat_diff = 25;
  double max_saturated_ratio = 0.1;
  static DeadBaseSettings from_config(const Value& config);
};

struct TrophySettings {
  bool enabled = true;
  int64_t target_low = 0;
  int64_t target_high = 1200;
  bool dump_by_surrender = true;
  static TrophySettings from_config(const Value& config);
};

struct ShieldSettings {
  bool remove_shield_for_attack = false;
  static ShieldSettings from_config(const Value& config);
};

}  // namespace sarvik::attack
