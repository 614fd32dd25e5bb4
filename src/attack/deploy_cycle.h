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

#include "attack/bar_cards.h"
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

  // Bar reading (deploy_cards.cpp). The bar is read once per battle, on the deploy's first
  // frame; the cards found give every box (badge, change strip, used-up test) its place.
  const BarLayout& _read_deploy_bar(BotContext& bot, const cv::Mat& screen, int slot_y);
  std::optional<std::vector<int>> _detect_bar_card_slots(const cv::Mat& screen, int slot_y);
  std::pair<BarParts, std::vector<int>> _classify_deploy_bar(BotContext& bot, const cv::Mat& screen,
                                                             const BarLayout& layout);
  // The card at x on this battle's bar (the 90 x 80 box around (x, slot_y) off the bar).
  cv::Rect _card_rect(BotContext& bot, int sx, int slot_y) const;
  bool _card_used_up(BotContext& bot, const cv::Mat& frame, int sx, int slot_y) const;
  std::optional<int> _read_card_troop_count(BotContext& bot, int sx, int slot_y, const cv::Mat& frame);
  // A fresh frame; empty when the screenshot failed (logged at debug level).
  cv::Mat _fresh_frame(BotContext& bot, const char* what);

  // Points.
  std::vector<Point> _deploy_points(BotContext& bot, const cv::Mat& screen);
  std::optional<DeployVariation> _pick_deploy_variation();
  std::vector<Point> _vary_deploy_points(BotContext& bot, const std::vector<Point>& points);

  // Hold deploy (deploy_hold.cpp).
  bool _hold_deploy_enabled() const;
  bool _deploy_slot_by_hold(BotContext& bot, int sx, int slot_y, const std::vector<Point>& points,
                            int radius = TROOP_TAP_RADIUS);

  void _sample_battle_loot(BotContext& bot, const cv::Mat& screen, double elapsed);

  const BattleState& battle() const { return battle_; }
  const std::optional<BarLayout>& bar() const { return bar_; }
  const std::optional<double>& measured_hold_rate() const { return hold_rate_; }
  const HoldDeployState& hold_state() const { return hold_state_; }
  const DeploySettings& deploy_settings() const { return deploy_; }

 private:
  // A fresh frame before a card is tapped: the battle-over test (uncached) and, with
  // early_exit_check, whether the card is used up.
  enum class CardCheck { Ready, UsedUp, BattleOver };
  CardCheck check_card(BotContext& bot, int sx, int slot_y);
  // The frame a card's deploy ended on, taken after its last input: the next card's check
  // may use it instead of a new screenshot while it is this fresh.
  void keep_recent_frame(const cv::Mat& frame);
  cv::Mat take_recent_frame();
  bool template_present(BotContext& bot, const std::string& name);
  std::optional<cv::Point> match(BotContext& bot, const cv::Mat& screen, const std::string& name,
                                 std::optional<double> confidence = std::nullopt);
  // One tap round; a battle seen over between its shell calls ends the rest.
  void tap_points(BotContext& bot, const std::vector<Point>& points, int radius);
  // Troop cards still holding units after the waves get further rounds.
  void sweep_troop_cards(BotContext& bot, const std::vector<int>& troop_slots, int slot_y,
                         const std::vector<Point>& ring);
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
  // This battle's bar and measured hold rate; the bar geometry outlives the battle for the grid.
  std::optional<BarLayout> bar_;
  std::optional<BarParts> battle_parts_;
  std::optional<double> hold_rate_;
  cv::Mat recent_frame_;
  double recent_frame_t_ = 0;
  std::optional<BarGeometry> bar_memory_;
  cv::Size bar_memory_size_;
  HoldDeployState hold_state_;
  bool dump_missing_warned_ = false;
};

}  // namespace sarvik::attack
