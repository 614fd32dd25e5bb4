// From the home village to a base worth attacking: the ATTACK, FIND_MATCH and CHECK_LOOT
// states, with the dead-base correction, the trophy dump read at home and the active-shield
// screen. Decisions come from loot_rules.h and dead_base_rules.h; this unit reads the screen
// and acts.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "attack/dead_base_rules.h"
#include "attack/loot_rules.h"
#include "core/bot_context.h"

namespace sarvik::army {
class ArmyCycle;
}
namespace sarvik::village {
class StorageWatch;
}

namespace sarvik::attack {

class SearchCycle {
 public:
  // `army` (rotation before the attack tap, the review-screen verdict) and `storage` (the
  // full-storage check before an attack) may be null: their steps are then left out.
  SearchCycle(const Value& config, army::ArmyCycle* army, village::StorageWatch* storage);

  // The per-battle reset of the deploy, run when the attack button has been found.
  std::function<void(BotContext&)> reset_battle_state;

  void _handle_attack(BotContext& bot);
  void _handle_find_match(BotContext& bot);
  void _handle_check_loot(BotContext& bot);

  // retries < 0: attack_control.scout_wait_retries.
  cv::Mat _screen_after_transition(BotContext& bot, int retries = -1);
  // `relooks`: fresh frames taken for a value left unread (0 judges `screen` alone).
  LootDecision _evaluate_loot(BotContext& bot, const cv::Mat& screen, int relooks = SCOUT_RELOOKS);
  // The OCR reading of a loot region through the sanity cap; absent when unread or rejected.
  LootReading _read_loot_value(BotContext& bot, const cv::Mat& screen, const std::string& roi_name,
                               std::optional<int64_t> max_reasonable = std::nullopt);
  // `next_visible`: the caller's next_button test on the same frame, when it made one.
  bool _battle_in_progress(BotContext& bot, const cv::Mat& screen, std::optional<bool> next_visible = std::nullopt);
  LootDecision _apply_dead_base_decision(BotContext& bot, const cv::Mat& screen, LootDecision decision);
  // On a confirmed home screen; arms or releases the surrender dump.
  std::optional<TrophyAdvice> trophy_action(BotContext& bot, const cv::Mat& screen);
  // The player's trophies on the village screen; absent when unread or not calibrated.
  std::optional<int64_t> read_trophies(BotContext& bot, const cv::Mat& screen);
  // True when the active-shield screen was handled (the state is set, the tick is over).
  bool _handle_shield_block(BotContext& bot);

  const LootSettings& loot_settings() const { return loot_; }

 private:
  LootReading raw_loot_value(BotContext& bot, const cv::Mat& screen, const std::string& roi_name);

  LootSettings loot_;
  DeadBaseSettings dead_base_;
  TrophySettings trophy_;
  ShieldSettings shield_;
  bool skip_army_check_ = true;
  double army_check_interval_ = 60;
  int milestone_every_ = 10;
  bool attack_counted_ = false;  // the base on screen was counted as an attack (reset by ATTACK)
  army::ArmyCycle* army_;
  village::StorageWatch* storage_;
  bool dead_base_warned_ = false;
  bool trophy_warned_ = false;
  bool shield_block_warned_ = false;
};

}  // namespace sarvik::attack
