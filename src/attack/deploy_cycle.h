// The battle itself: the DEPLOY state (reading the bar, the ring of drop points, troops in
// waves by taps or holds, siege, heroes with abilities, spells) and the FINISH state (waiting
// for the result, the early end on a loot plateau, the trophy-dump surrender, return home),
// with the battle-over test that guards every deploy tap and the per-battle reset.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "attack/battle_end.h"
#include "attack/deploy_bar_split.h"
#include "attack/deploy_plan.h"
#include "attack/deploy_points.h"
#include "attack/hold_deploy.h"
#include "core/bot_context.h"

namespace sarvik::army {
class ArmyCycle;
}

namespace sarvik::attack {

class DeployCycle {
 public:
  // `army` (the active composition and the deploy settings that follow it) may be null.
  DeployCycle(const Value& config, const army::ArmyCycle* army);

  void _handle_deploy(BotContext& bot);
  void _handle_finish(BotContext& bot);
  // Run by the attack press right after the attack button was found.
  void _reset_battle_state(BotContext& bot);

  // Battle over: cached for calls without a frame, a real test otherwise.
  bool _battle_over(BotContext& bot, const cv::Mat& screen = cv::Mat());
  bool _battle_over_uncached(BotContext& bot, const cv::Mat& screen = cv::Mat());

  // Deploy pieces.
  void _deploy_full_army(BotContext& bot, const cv::Mat& screen);
  void _deploy_troops_in_waves(BotContext& bot, const std::vector<int>& troop_slots, int slot_y,
                               const std::vector<Point>& ring);
  void _deploy_ring_slot(BotContext& bot, int sx, int slot_y, const std::vector<Point>& points, int max_rounds,
                         int radius = TROOP_TAP_RADIUS);
  void _mark_slot_spent(int sx) { battle_.spent_slots.insert(sx); }
  void _deploy_siege(BotContext& bot, const std::vector<int>& siege_slots, int slot_y, const std::vector<Point>& ring);
  void _deploy_heroes(BotContext& bot, const cv::Mat& screen, const std::optional<std::vector<int>>& hero_slots = std::nullopt,
                      std::optional<int> slot_y = std::nullopt, const std::vector<Point>& ring = {});
  std::vector<Point> _hero_card_points(BotContext& bot, const cv::Mat& screen,
                                       const std::optional<std::vector<int>>& hero_slots, std::optional<int> slot_y);
  void _deploy_spells(BotContext& bot, const std::vector<int>& spell_slots, int slot_y, const std::vector<Point>& base_pts);
  void _deploy_spread4(BotContext& bot, const cv::Mat& screen);
  bool _deploy_target(BotContext& bot, const cv::Mat& screen);
  std::optional<Point> _select_troop_card(BotContext& bot, const cv::Mat& screen);

  // Bar reading.
  std::optional<std::vector<int>> _detect_bar_card_slots(const cv::Mat& screen, int slot_y);
  std::pair<BarParts, std::vector<int>> _classify_deploy_bar(BotContext& bot, const cv::Mat& screen,
                                                             const std::vector<int>& all_x, int slot_y, int step);
  std::optional<int> _read_card_troop_count(BotContext& bot, int sx, int slot_y);
  cv::Mat _safe_bar_strip(BotContext& bot, int slot_y, std::optional<int> card_x = std::nullopt);

  // Points.
  std::vector<Point> _deploy_points(BotContext& bot, const cv::Mat& screen);
  std::optional<DeployVariation> _pick_deploy_variation();
  std::vector<Point> _vary_deploy_points(BotContext& bot, const std::vector<Point>& points);

  // Hold deploy.
  bool _hold_deploy_enabled() const;
  bool _deploy_slot_by_hold(BotContext& bot, int sx, int slot_y, const std::vector<Point>& points,
                            int radius = TROOP_TAP_RADIUS);

  void _sample_battle_loot(BotContext& bot, const cv::Mat& screen, double elapsed);

  const BattleState& battle() const { return battle_; }
  const HoldDeployState& hold_state() const { return hold_state_; }
  const DeploySettings& deploy_settings() const { return deploy_; }

 private:
  bool card_empty_on_fresh_frame(BotContext& bot, int sx, int slot_y);
  bool template_present(BotContext& bot, const std::string& name);
  std::optional<cv::Point> match(BotContext& bot, const cv::Mat& screen, const std::string& name,
                                 std::optional<double> confidence = std::nullopt);
  void tap_points(BotContext& bot, const std::vector<Point>& points, int radius);
  void surrender(BotContext& bot, cv::Point button);
  void apply_comp_settings();

  const army::ArmyCycle* army_;
  DeploySettings deploy_;
  HoldSettings hold_;
  FinishSettings finish_;
  DeployRandomizeSettings randomize_;
  DeployRng deploy_rng_;
  DeployRng hold_rng_;

  BattleState battle_;
  HoldDeployState hold_state_;
  bool dump_missing_warned_ = false;
};

}  // namespace sarvik::attack
