// Army compositions: the preset table, housing arithmetic, scaling to the camp capacity,
// deploy-bar card counts, the configuration overlay and the training plan.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/value.h"

namespace sarvik::army {

struct Unit {
  std::string name;  // lower case
  int64_t count = 0;
  bool operator==(const Unit&) const = default;
};

struct CompDeploy {
  int64_t waves = 3;
  std::string spell_points = "base";
  std::vector<std::string> order;      // deploy phase order: troop, siege, hero, spell
  std::vector<std::string> bar_order;  // card order on the deploy bar
  std::optional<std::string> deploy_mode;
  ValueMap extra;  // any other keys as given (external presets carry `steps`)
};

// A normalised composition.
struct Composition {
  std::string key;  // set by resolve_comp (and after scaling at start-up)
  std::string label;
  std::vector<Unit> troops;
  std::vector<Unit> spells;
  std::vector<Unit> sieges;
  std::vector<std::string> heroes;
  CompDeploy deploy;
  std::string notes;
  std::vector<int64_t> th_range;  // empty or {min, max}
  std::optional<int64_t> th_ref;
  std::string difficulty;
  bool verified = false;
  bool bot_suitable = true;
  std::vector<std::string> best_for;
};

// Presets by normalised key; iteration is in sorted key order.
using CompTable = std::map<std::string, Composition>;

inline const std::vector<std::string> DEFAULT_BAR_ORDER = {"troop", "siege", "hero", "spell"};
inline const std::vector<std::string> DEFAULT_DEPLOY_ORDER = {"troop", "siege", "hero", "spell"};
inline const std::vector<std::string> ALL_HEROES = {"barbarian_king", "archer_queen", "grand_warden",
                                                    "royal_champion"};
inline const std::vector<std::string> RECOMMENDED_COMPS = {"barch", "root_rider", "edrag_spam"};
inline const std::vector<std::string> ROTATION_MODES = {"round_robin", "random"};
inline const std::vector<std::string> DEFAULT_COMP_SOURCES = {"docs/ARMY_COMPS.md", "data/army_comps.yaml"};

// Camp space per troop; spells and sieges live in their own buildings.
const std::map<std::string, int64_t>& HOUSING_SPACE();
// Town-hall level -> total army-camp space.
const std::map<int64_t, int64_t>& CAMP_CAPACITY();
// The built-in presets, normalised, without `key`.
const CompTable& ARMY_COMPS();

// Lower case, trimmed, '-' and blanks turned into '_'; empty -> absent.
std::optional<std::string> normalize_comp_name(std::string_view name);

std::optional<int64_t> unit_housing(std::string_view name);
std::optional<int64_t> camp_capacity(std::optional<int64_t> th_level);

struct HousingTotal {
  int64_t total = 0;
  std::vector<std::string> unknown;  // troops whose housing is unknown, left out of the sum
};
HousingTotal comp_housing_total(const Composition& comp);

struct CompValidation {
  int64_t total = 0;
  std::optional<int64_t> capacity;
  std::optional<bool> fits;  // absent when the capacity or any troop's housing is unknown
  std::vector<std::string> unknown;
};
// The level comes from the argument, else th_ref, else the lower bound of th_range.
CompValidation validate_comp(const Composition& comp, std::optional<int64_t> th_level = std::nullopt);

Composition scale_comp_to_capacity(const Composition& comp, std::optional<int64_t> capacity);

// Input forms of the composition files and the configuration (lists or maps of units,
// hero strings, town-hall ranges as numbers, texts or lists, order words).
Composition normalize_comp(const Value& comp);
std::vector<std::string> normalize_order(const Value& order);  // empty: the default applies
std::vector<int64_t> normalize_th_range(const Value& range);

std::vector<std::string> available_comps(const CompTable* comps = nullptr);
std::vector<std::string> recommended_comps(const CompTable* comps = nullptr);
std::vector<std::string> comps_for_th(std::optional<int64_t> th_level, const CompTable* comps = nullptr,
                                      bool bot_suitable_only = true);
std::optional<Composition> resolve_comp(std::string_view name, const CompTable* comps = nullptr);

struct SlotCounts {
  int64_t troop = 0;
  int64_t siege = 0;
  int64_t hero = 0;
  int64_t spell = 0;
  bool operator==(const SlotCounts&) const = default;
};
// Deploy-bar cards: one per unit type with count > 0, one per hero.
SlotCounts comp_slot_counts(const Composition& comp);

// {deploy: {...}, troops: {...}, deploy_mode} built from the card counts and deploy map;
// an absent composition gives an empty map.
Value comp_deploy_overlay(const Composition* comp);
// The overlay under the configuration, then the card counts and deploy order forced.
Value merge_comp_into_config(const Value& config, const Composition* comp);

struct TrainingEntry {
  std::string name;
  std::string kind;  // "troop", "spell", "siege"
  int64_t need = 0;
  bool operator==(const TrainingEntry&) const = default;
};
// Holdings: name -> count (names are trimmed and lower-cased here).
using Holdings = std::map<std::string, int64_t>;
std::vector<TrainingEntry> plan_training(const Composition& comp, const Holdings& current = {});
bool training_is_complete(const Composition& comp, const Holdings& current = {});
// "barbarian×50, archer×80" for the training log line.
std::string format_training_plan(const std::vector<TrainingEntry>& plan);

// Normalised form as a configuration-style map (for logs, telemetry and tests).
Value comp_to_value(const Composition& comp);

}  // namespace sarvik::army
