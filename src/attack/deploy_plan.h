// Deploy execution rules: settings, the phase order, the troop wave schedule, drop points
// and the single-card modes' choices.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/value.h"
#include "attack/deploy_bar_split.h"
#include "attack/deploy_points.h"

namespace sarvik::attack {

// Tap jitter radii in pixels.
inline constexpr int TROOP_TAP_RADIUS = 12;
inline constexpr int SPELL_TAP_RADIUS = 25;
inline constexpr int HERO_TOGETHER_RADIUS = 18;
inline constexpr int HERO_APART_RADIUS = 15;
inline constexpr int TARGET_TAP_RADIUS = 10;
inline constexpr int TARGET_MAX_TAPS = 8;

struct HeroTemplate {
  const char* hero;
  const char* templ;
};
inline const std::vector<HeroTemplate> HERO_TEMPLATES = {{"barbarian_king", "hero_barbarian_king"},
                                                         {"archer_queen", "hero_archer_queen"},
                                                         {"grand_warden", "hero_grand_warden"},
                                                         {"royal_champion", "hero_royal_champion"}};
std::optional<std::string> hero_template_for(const std::string& hero);

// super_goblin and goblin -> super_goblin_card, valkyrie -> valkyrie_card, else super_goblin_card.
std::string troop_card_template(const std::string& primary);

// gold_collector, elixir_collector, [dark_elixir_drill], gold_storage, elixir_storage.
std::vector<std::string> target_templates(bool dark_elixir_enabled);

struct DeploySettings {
  // troops section (no built-in defaults) and top level
  bool use_full_army = true;
  std::string primary = "super_goblin";
  std::vector<std::string> heroes;
  bool hero_enabled = false;
  std::string deploy_mode = "auto";
  double target_confidence = 0.75;
  bool dark_elixir_enabled = true;
  // deploy section
  bool send_hero = true;
  bool send_siege = false;
  int siege_count = 0;
  std::optional<int> spell_count;  // "auto" (absent, null or text): told from what the bar shows
  double hero_confidence = 0.7;
  int troop_rounds = 3;
  int spell_rounds = 2;
  int spread_rounds = 3;
  bool early_exit_check = true;
  int min_targets = 3;
  bool comp_hero_crosscheck = true;
  std::vector<std::string> deploy_order = {"troop", "siege", "hero", "spell"};  // lower-cased, as given
  std::vector<CardKind> bar_order = DEFAULT_BAR_ORDER;
  int hero_count = 0;
  int troop_waves = 3;
  bool heroes_together = true;
  bool hero_ability = true;
  bool troop_count_ocr = true;

  static DeploySettings from_config(const Value& config);
  bool heroes_enabled() const { return hero_enabled && send_hero; }
  ClassifySettings classify_settings() const;
};

// A phase name of the order; nullopt for an unknown word (which the deploy skips).
std::optional<CardKind> deploy_phase(const std::string& name);

struct WaveEntry {
  int wave;
  int slot_x;
  int rounds;
  bool operator==(const WaveEntry&) const = default;
};
int rounds_per_wave(int troop_rounds, int troop_waves);
// Every troop slot once per wave, slots in order within a wave, waves in order.
std::vector<WaveEntry> plan_wave_schedule(const std::vector<int>& troop_slots, int waves = 3, int rounds_per_wave = 1);

bool should_finish_deploy(bool battle_ended, bool army_depleted);

// Spell targets inside the opponent base.
std::vector<Point> spell_base_points(int screen_w, int screen_h);
// The ring's middle entry; without a ring (w / 2, 0.8 h).
Point single_drop_point(const std::vector<Point>& ring, int screen_w, int screen_h);
// Heroes dropped apart: the k-th (0-based) shifted right by k x 0.08 w, never past 0.92 w.
Point hero_apart_drop_point(Point drop, int k, int screen_w);

struct TargetHit {
  int x, y;
  double score;
};
struct TargetPlan {
  bool enough = false;            // false: "too few targets" (auto falls back to spread4)
  std::vector<TargetHit> taps;    // the first 8 hits when enough
};
TargetPlan plan_target_taps(const std::vector<TargetHit>& hits_in_template_order, int min_targets);

// Every `every`-th attack (at least 1) sends the milestone notification.
bool is_attack_milestone(int attack_count, int every);
// "⚔️ 10-hujum boshlandi.\n\n" + summary
std::string attack_milestone_message(int attack_count, const std::string& summary);

}  // namespace sarvik::attack
