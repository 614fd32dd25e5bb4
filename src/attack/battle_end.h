// When a battle is over and how FINISH ends it: the cached battle-over test, the loot
// plateau, the early surrender, the trophy-dump surrender and the per-battle reset.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/value.h"
#include "attack/deploy_points.h"

namespace sarvik::attack {

inline const std::vector<std::string> BATTLE_RUNNING_TEMPLATES = {"surrender_button", "end_battle_button"};
inline const std::vector<std::string> BATTLE_END_TEMPLATES = {"return_home_button", "return_home_claim",
                                                             "victory_stars"};
// Result-screen buttons FINISH presses, in matching order.
inline const std::vector<std::string> RESULT_BUTTON_TEMPLATES = {"return_home_button", "return_home_claim"};
// Templates named in the FINISH timeout diagnostics.
inline const std::vector<std::string> FINISH_TIMEOUT_TEMPLATES = {"return_home_button", "return_home_claim",
                                                                 "surrender_button",  "end_battle_button",
                                                                 "home_village",      "attack_button"};

inline constexpr size_t BATTLE_LOOT_MAX_SAMPLES = 200;
inline constexpr double FINISH_TIMEOUT_S = 240.0;
inline constexpr double FINISH_POLL_S = 4.0;
inline constexpr double FINISH_AFTER_SURRENDER_S = 2.0;
inline constexpr double FINISH_AFTER_POPUP_S = 1.5;
inline constexpr double FINISH_AFTER_RETURN_S = 3.0;

struct LootRoi {
  const char* kind;
  cv::Rect rect;  // pixels, not scaled; a calibrated "battle_loot_<kind>" region wins
};
inline const std::vector<LootRoi> BATTLE_LOOT_ROIS = {{"gold", {1350, 28, 180, 40}}, {"elixir", {1350, 83, 180, 40}}};

// Bottom half of the frame; frames under 20 px on a side are searched whole.
cv::Rect battle_over_roi(int frame_w, int frame_h);

struct BattleOverCache {
  double ts = 0.0;  // time of the last real test
  bool value = false;
};
// The cached answer for a call without a frame, when the last real test is younger than
// the interval (> 0); nullopt means: run a real test.
std::optional<bool> cached_battle_over(const BattleOverCache& cache, bool frame_given, double min_interval,
                                       double now);
void store_battle_over(BattleOverCache& cache, bool value, double now);

enum class BattleOverReason { Running, EndTemplate, HomeVillage, Unknown };
// Running templates are tested first: any of them means the battle still runs.
struct BattleOverVerdict {
  bool over = false;
  BattleOverReason reason = BattleOverReason::Unknown;
  std::string end_template;  // the battle-end template that matched
};
BattleOverVerdict decide_battle_over(bool running_template_seen, const std::optional<std::string>& end_template_seen,
                                     bool home_village_seen);

bool should_use_end_battle(double elapsed_seconds, double min_wait = 15.0);

struct LootSample {
  double t = 0.0;                // seconds since FINISH began
  std::optional<int64_t> total;  // collected gold + elixir, nullopt when unreadable
};
// Keeps the newest BATTLE_LOOT_MAX_SAMPLES.
void append_loot_sample(std::vector<LootSample>& samples, double t, std::optional<int64_t> total);
// Sum of the readable values, nullopt when none was read.
std::optional<int64_t> loot_total(const std::vector<std::optional<int64_t>>& readings);
bool loot_has_plateaued(const std::vector<LootSample>& samples, double plateau_seconds = 15.0, int min_samples = 2);

struct FinishSettings {
  double battle_over_min_interval = 2.0;  // 0 disables the cache (null reads as 0)
  bool end_battle_enabled = true;
  double end_battle_min_wait = 15.0;
  double loot_plateau_seconds = 15.0;     // <= 0 ends on time alone (null reads as 0)
  int trophy_target_high = 1200;
  bool collect_after_attack = true;  // the strategy comes from the bot, normalised once

  static FinishSettings from_config(const Value& config);
};

// Whether to sample loot on this pass.
bool should_sample_battle_loot(const FinishSettings& s);

struct EarlyEndDecision {
  bool look_for_surrender = false;
  bool by_plateau = false;
};
EarlyEndDecision decide_early_end(const FinishSettings& s, bool surrendered, double elapsed, bool plateaued);
// "Jang erta yakunlanmoqda (Сдаться) — 17s kutildi · o'lja 15s o'smadi (oxirgi: 5000)"
std::string early_end_log_line(const FinishSettings& s, double elapsed, bool by_plateau,
                               std::optional<int64_t> newest_total);

enum class AfterFinish { Collect, Home };
AfterFinish state_after_finish(const std::string& strategy, bool collect_after_attack);

// Per-battle fields of the deploy and FINISH; reset when an attack begins.
struct BattleState {
  std::set<int> spent_slots;
  std::map<std::string, bool> deploy_phase_done;
  bool hero_deployed = false;
  bool siege_deployed = false;
  BattleOverCache battle_over_cache;
  std::vector<LootSample> loot_samples;
  std::optional<DeployVariation> deploy_variation;
  bool redeployed = false;  // FINISH found the base still on offer once and deployed again
};
// Clears every per-battle field; the caller also forgets the battle zoom view and picks
// the new variation.
void reset_battle_state(BattleState& state);

}  // namespace sarvik::attack
