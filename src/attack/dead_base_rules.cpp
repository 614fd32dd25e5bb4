/*
 * Decides what to do about a base, the trophy count and an active shield, using readings and
 * settings passed in as arguments. A badge crop becomes a grey or coloured flag, which can
 * override the loot verdict in either direction. Trophy advice arms or releases a dump, and the
 * armed flag later permits a surrender. No state is kept between calls, so the caller must carry
 * the armed flag from one update to the next.
 */
#include "attack/dead_base_rules.h"
#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "vision/saturation.h"

namespace sarvik::attack {

bool shield_is_grey(const cv::Mat& crop, int sat_diff, double max_saturated_ratio) {
  const std::optional<double> ratio = vision::saturated_ratio(crop, sat_diff);
  // A crop without a measurable ratio reads as not grey. The limit itself is excluded: at 0.1, a
  // ratio of 0.08 is grey and 0.1 is not.
  return ratio && *ratio < max_saturated_ratio;
}

LootDecision normalize_loot_verdict(std::string_view verdict) {
  std::string word(verdict);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
  if (word == "attack" || word == "lootdecision.attack") return LootDecision::ATTACK;
  // Anything unrecognised, including an empty word or one with stray spaces, becomes SKIP, so a
  // garbled verdict never starts an attack.
  return LootDecision::SKIP;
}

LootDecision decide_dead_base_action(std::optional<bool> shield_grey, LootDecision loot_decision,
                                     bool prefer_dead, bool skip_live) {
  // An unknown shield leaves the loot verdict alone. Otherwise prefer_dead can turn SKIP into
  // ATTACK on a grey badge, and skip_live can turn ATTACK into SKIP on a coloured one.
  if (!shield_grey) return loot_decision;
  if (*shield_grey) return prefer_dead ? LootDecision::ATTACK : loot_decision;
  return skip_live ? LootDecision::SKIP : loot_decision;
}

LootDecision decide_dead_base_action(std::optional<bool> shield_grey, std::string_view loot_decision,
                                     bool prefer_dead, bool skip_live) {
  return decide_dead_base_action(shield_grey, normalize_loot_verdict(loot_decision), prefer_dead, skip_live);
}

std::string_view badge_word(bool grey) { return grey ? "kulrang(o'lik)" : "rangli(faol)"; }

std::string_view trophy_advice_word(TrophyAdvice advice) {
  switch (advice) {
    case TrophyAdvice::DUMP: return "dump";
    case TrophyAdvice::PUSH: return "push";
    case TrophyAdvice::HOLD: return "hold";
  }
  return "hold";
}

std::optional<TrophyAdvice> decide_trophy_action(std::optional<int64_t> current, int64_t target_low,
                                                 int64_t target_high) {
  // An inverted band gives no advice, just like an unread count. Both ends of the band belong to
  // HOLD: with 0 to 1200, a count of 1200 holds and 1201 dumps.
  if (!current || target_high < target_low) return std::nullopt;
  if (*current > target_high) return TrophyAdvice::DUMP;
  if (*current < target_low) return TrophyAdvice::PUSH;
  return TrophyAdvice::HOLD;
}

TrophyDumpUpdate update_trophy_dump(bool dump_armed, std::optional<TrophyAdvice> advice, bool dump_by_surrender) {
  TrophyDumpUpdate u;
  // Arming is worked out afresh on each call, not latched: nullopt advice compares unequal to
  // DUMP, so an unread count releases an armed dump. became_armed and released mark only the
  // change, and both stay false while the state persists.
  u.armed = advice == TrophyAdvice::DUMP && dump_by_surrender;
  u.became_armed = u.armed && !dump_armed;
  u.released = dump_armed && !u.armed;
  return u;
}

bool should_surrender_for_dump(bool dump_armed, bool deploy_complete, bool battle_over) {
  // The surrender waits for the deploy to finish and is dropped once the battle is already over.
  return dump_armed && deploy_complete && !battle_over;
}

std::string_view shield_action_word(ShieldAction action) {
  return action == ShieldAction::REMOVE ? "remove" : "dismiss";
}

std::optional<ShieldAction> decide_shield_block_action(bool shield_visible, bool allow_remove) {
  if (!shield_visible) return std::nullopt;
  // Removing a shield cannot be undone and it may have been bought.
  return allow_remove ? ShieldAction::REMOVE : ShieldAction::DISMISS;
}

namespace {
ScreenPoint fraction_point(double fx, double fy, int w, int h) {
  // The casts cut off the fraction: 0.292 and 0.339 on a 1600 x 900 screen give (467, 305).
  return {static_cast<int>(fx * w), static_cast<int>(fy * h)};
}
}  // namespace

ScreenPoint shield_remove_point(int screen_w, int screen_h) { return fraction_point(0.292, 0.339, screen_w, screen_h); }
ScreenPoint shield_confirm_fallback_point(int screen_w, int screen_h) {
  return fraction_point(0.606, 0.639, screen_w, screen_h);
}
ScreenPoint shield_close_point(int screen_w, int screen_h) { return fraction_point(0.501, 0.855, screen_w, screen_h); }

// The army check interval can shorten the pause but not stretch it past a minute: 20 stays 20, 300
// becomes 60.
double shield_block_pause_s(double army_check_interval) { return std::min(60.0, army_check_interval); }

DeadBaseSettings DeadBaseSettings::from_config(const Value& config) {
  DeadBaseSettings s;
  s.enabled = config.get_bool("dead_base.enabled", true);
  s.prefer = config.get_bool("dead_base.prefer", true);
  s.skip_live = config.get_bool("dead_base.skip_live", false);
  s.sat_diff = static_cast<int>(read_int_setting(config, "dead_base.sat_diff", 25, 0, 255));
  s.max_saturated_ratio = read_number_setting(config, "dead_base.max_saturated_ratio", 0.1, 0.0, 1.0);
  return s;
}

TrophySettings TrophySettings::from_config(const Value& config) {
  TrophySettings s;
  s.enabled = config.get_bool("trophy.enabled", true);
  // The two targets are read independently and not compared here; a low above the high is left for
  // decide_trophy_action, which then answers nullopt.
  s.target_low = read_int_setting(config, "trophy.target_low", 0, 0);
  s.target_high = read_int_setting(config, "trophy.target_high", 1200, 0);
  s.dump_by_surrender = config.get_bool("trophy.dump_by_surrender", true);
  return s;
}

ShieldSettings ShieldSettings::from_config(const Value& config) {
  ShieldSettings s;
  s.remove_shield_for_attack = config.get_bool("attack_control.remove_shield_for_attack", false);
  return s;
}

}  // namespace sarvik::attack
