// The army in the loop: the readiness gate (CHECK_ARMY, WAIT_ARMY and the verdict the army
// review screen uses), training the composition, and rotating compositions between attacks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "army/army_comps.h"
#include "army/army_ready.h"
#include "army/army_settings.h"
#include "army/comp_rotation.h"
#include "core/bot_context.h"

namespace sarvik::army {

// The deploy settings that follow the active composition; a rotation changes them for the
// following battles. The deploy reads them from here.
struct DeployFromComp {
  int64_t spell_count = 0;
  int64_t siege_count = 0;
  int64_t hero_count = 0;
  int64_t troop_waves = 3;
  std::vector<std::string> deploy_order;
  std::vector<std::string> bar_order;
};

class ArmyCycle {
 public:
  // `config` is the bot's configuration with the composition merged in; `startup` what the
  // bot applied at construction.
  ArmyCycle(const Value& config, const StartupArmy& startup);

  void _handle_check_army(BotContext& bot);
  void _handle_wait_army(BotContext& bot);
  // The verdict of the "X/Y" counters on `screen` (empty: nothing is read).
  ArmyVerdict _read_army_verdict(BotContext& bot, const cv::Mat& screen);
  // Reads only the spell counter of an army screen for the deploy (gate off).
  void _note_army_counters(BotContext& bot, const cv::Mat& screen);
  // Trained spell housing from the last army screen read; absent when unread.
  const std::optional<int64_t>& last_spell_units() const { return last_spell_units_; }
  // Called by the attack press, right before the attack button is tapped.
  void _maybe_rotate_army_comp(BotContext& bot);
  bool _maybe_train_army(BotContext& bot);
  void _apply_army_comp_runtime(const Composition& comp);
  // Per-type counts are not read from the screen: the plan asks for the whole composition.
  Holdings _known_troop_counts() const { return {}; }

  const ArmyGateSettings& gate() const { return gate_; }
  bool skip_army_check() const { return gate_.skip_army_check; }
  const std::optional<Composition>& army_comp() const { return army_comp_; }
  const std::string& army_comp_name() const { return army_comp_name_; }
  const DeployFromComp& deploy_from_comp() const { return deploy_; }
  int64_t ocr_unknown_streak() const { return army_ocr_unknown_streak_; }
  bool comp_rotation_enabled() const { return comp_rotation_enabled_; }
  const std::vector<std::string>& comp_rotation_candidates() const { return comp_rotation_candidates_; }

 private:
  void _init_comp_rotation(const Value& config, std::optional<int64_t> snapshot_th);

  ArmyCompSettings comp_settings_;
  ArmyGateSettings gate_;
  std::optional<Composition> army_comp_;
  std::string army_comp_name_;
  DeployFromComp deploy_;
  int64_t army_ocr_unknown_streak_ = 0;
  std::optional<int64_t> last_spell_units_;
  bool train_warned_ = false;

  bool comp_rotation_enabled_ = false;
  int64_t comp_rotation_every_ = 1;
  std::string comp_rotation_mode_ = "round_robin";
  RotationRng comp_rotation_rng_;
  std::optional<int64_t> comp_rotation_th_;
  std::string comp_rotation_th_source_;
  bool comp_rotation_scale_ = true;
  int64_t attacks_since_comp_rotation_ = 0;
  bool comp_rotation_warned_ = false;
  CompTable comp_table_;
  std::vector<std::string> comp_rotation_candidates_;
};

}  // namespace sarvik::army
