/*
 * Holds the troop tables and the calculations on army compositions: looking them up by name or
 * town hall level, checking and scaling their housing, laying them over a configuration and
 * working out what is left to train. Lookups take an optional table and use the built-in one when
 * given null. Housing checks and scaling both rest on comp_housing_total, which reports troops it
 * does not know instead of guessing their size. merge_comp_into_config takes its values from
 * comp_deploy_overlay, first filling gaps in the configuration and then overriding the keys that
 * must follow the composition.
 */
#include "army/army_comps.h"
#include "app/text_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace sarvik::army {

namespace {

// Returns a reference, so a table passed in must outlive the use of the result.
const CompTable& table_or_builtin(const CompTable* comps) { return comps ? *comps : ARMY_COMPS(); }

Value comps_string_list(const std::vector<std::string>& items) {
  ValueList out;
  for (const auto& s : items) out.emplace_back(s);
  return Value(std::move(out));
}

Value unit_list(const std::vector<Unit>& units) {
  ValueList out;
  for (const auto& u : units) out.push_back(Value::map({{"name", u.name}, {"count", u.count}}));
  return Value(std::move(out));
}

// Fills `base` with keys of `overlay` that it lacks or holds as null; maps merge recursively.
void merge_missing(Value& base, const Value& overlay) {
  // Both arguments must be maps. A value already present wins, even when its type differs from the
  // one in the overlay: a list or a number in `base` is left as it is.
  for (const auto& [key, value] : overlay.as_map()) {
    Value* existing = base.find(key);
    if (!existing || existing->is_null()) {
      base.as_map().set(key, value);
    } else if (existing->is_map() && value.is_map()) {
      merge_missing(*existing, value);
    }
  }
}

}  // namespace

const std::map<std::string, int64_t>& HOUSING_SPACE() {
  static const std::map<std::string, int64_t> table = {
      {"barbarian", 1},      {"archer", 1},       {"goblin", 1},      {"wall_breaker", 2},  {"giant", 5},
      {"balloon", 5},        {"hog_rider", 5},    {"miner", 6},       {"wizard", 4},        {"healer", 14},
      {"witch", 12},         {"super_archer", 12}, {"baby_dragon", 10}, {"yeti", 18},       {"dragon", 20},
      {"root_rider", 20},    {"golem", 30},       {"electro_dragon", 30}, {"lava_hound", 30}, {"pekka", 25},
      {"super_goblin", 3},   {"minion", 2},       {"valkyrie", 8},    {"bowler", 6},
  };
  return table;
}

// Town hall level to camp space. Levels outside 8 to 18 have no entry, and camp_capacity then
// returns nothing.
const std::map<int64_t, int64_t>& CAMP_CAPACITY() {
  static const std::map<int64_t, int64_t> table = {
      {8, 150}, {9, 180}, {10, 200}, {11, 220}, {12, 240}, {13, 260},
      {14, 280}, {15, 300}, {16, 320}, {17, 340}, {18, 352},
  };
  return table;
}

std::optional<std::string> normalize_comp_name(std::string_view name) {
  // `" Hog-Rider Mix "` becomes `hog_rider_mix`. Each dash or space is replaced on its own, so two
  // in a row give two underscores.
  std::string key = trim_lower(name);
  for (char& c : key) {
    if (c == '-' || std::isspace(static_cast<unsigned char>(c))) c = '_';
  }
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<int64_t> unit_housing(std::string_view name) {
  const auto& table = HOUSING_SPACE();
  // The name is trimmed and lower-cased but its separators are kept: `Hog_Rider` is found, `hog
  // rider` is not.
  auto it = table.find(trim_lower(name));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> camp_capacity(std::optional<int64_t> th_level) {
  if (!th_level) return std::nullopt;
  const auto& table = CAMP_CAPACITY();
  auto it = table.find(*th_level);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Counts troops only, not spells or sieges. A troop without a known size adds its name to
// `unknown` and nothing to the total, so the total is a lower bound while that list is not empty.
HousingTotal comp_housing_total(const Composition& comp) {
  HousingTotal result;
  for (const Unit& u : comp.troops) {
    if (auto h = unit_housing(u.name)) {
      result.total += *h * u.count;
    } else {
      result.unknown.push_back(u.name);
    }
  }
  return result;
}

CompValidation validate_comp(const Composition& comp, std::optional<int64_t> th_level) {
  CompValidation v;
  HousingTotal housing = comp_housing_total(comp);
  v.total = housing.total;
  v.unknown = std::move(housing.unknown);
  std::optional<int64_t> level = th_level;
  // The level asked for comes first, then the reference level of the composition, then the lower
  // end of its range.
  if (!level) level = comp.th_ref;
  if (!level && !comp.th_range.empty()) level = comp.th_range.front();
  v.capacity = camp_capacity(level);
  // `fits` is set only when both sides of the comparison are known; an unknown level or troop
  // leaves it untouched.
  if (v.capacity && v.unknown.empty()) v.fits = v.total <= *v.capacity;
  return v;
}

Composition scale_comp_to_capacity(const Composition& comp, std::optional<int64_t> capacity) {
  Composition scaled = comp;
  if (!capacity || *capacity <= 0) return scaled;
  const HousingTotal housing = comp_housing_total(scaled);
  // With an unknown troop the total is incomplete and a factor taken from it would be wrong, so
  // the counts are returned unchanged.
  if (housing.total <= 0 || !housing.unknown.empty()) return scaled;
  // Scales up as well as down. Ten giants and ten wizards take 50 + 40 = 90; for a capacity of 240
  // the factor is about 2.67, both counts become 26 and the total is 234.
  const double factor = static_cast<double>(*capacity) / static_cast<double>(housing.total);
  if (std::abs(factor - 1.0) <= 1e-9) return scaled;

  // A troop never vanishes: every count stays at least 1.
  for (Unit& u : scaled.troops) {
    u.count = std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<double>(u.count) * factor)));
  }
  int64_t total = comp_housing_total(scaled).total;
  // Rounding down cannot exceed the capacity by itself, but counts raised to 1 can. One wizard,
  // one healer and four golems take 138; halved for 69 they become 1, 1 and 2 with a total of 78,
  // and taking one golem away brings it to 48.
  while (total > *capacity) {
    Unit* biggest = nullptr;
    int64_t biggest_housing = -1;
    for (Unit& u : scaled.troops) {
      // The lookup cannot come back empty, because compositions with unknown troops returned
      // earlier.
      const int64_t h = *unit_housing(u.name);
      if (h > biggest_housing) {
        biggest = &u;
        biggest_housing = h;
      }
    }
    if (!biggest || biggest->count <= 1) break;
    --biggest->count;
    total -= biggest_housing;
  }
  return scaled;
}

std::vector<std::string> available_comps(const CompTable* comps) {
  std::vector<std::string> keys;
  for (const auto& [key, comp] : table_or_builtin(comps)) keys.push_back(key);
  return keys;
}

std::vector<std::string> recommended_comps(const CompTable* comps) {
  const CompTable& table = table_or_builtin(comps);
  std::vector<std::string> keys;
  // Keeps the order of the recommendations and leaves out those that a custom table does not
  // contain.
  for (const auto& key : RECOMMENDED_COMPS) {
    if (table.count(key)) keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> comps_for_th(std::optional<int64_t> th_level, const CompTable* comps,
                                      bool bot_suitable_only) {
  std::vector<std::string> keys;
  for (const auto& [key, comp] : table_or_builtin(comps)) {
    if (bot_suitable_only && !comp.bot_suitable) continue;
    // Both ends of the range count. Without a level, or with a range of fewer than two entries,
    // the composition is listed for everyone.
    const bool listed = !th_level || comp.th_range.size() < 2 ||
                        (comp.th_range[0] <= *th_level && *th_level <= comp.th_range[1]);
    if (listed) keys.push_back(key);
  }
  return keys;
}

std::optional<Composition> resolve_comp(std::string_view name, const CompTable* comps) {
  const std::optional<std::string> key = normalize_comp_name(name);
  if (!key) return std::nullopt;
  const CompTable& table = table_or_builtin(comps);
  auto it = table.find(*key);
  if (it == table.end()) return std::nullopt;
  // The caller gets its own copy with `key` filled in and `label` falling back to the key, so the
  // table stays as it was.
  Composition comp = it->second;
  comp.key = *key;
  if (comp.label.empty()) comp.label = *key;
  return comp;
}

SlotCounts comp_slot_counts(const Composition& comp) {
  // Counts cards on the deploy bar, not units: ten giants are one card, and an entry with a count
  // of 0 is none.
  auto cards = [](const std::vector<Unit>& units) {
    return static_cast<int64_t>(std::count_if(units.begin(), units.end(), [](const Unit& u) { return u.count > 0; }));
  };
  return {cards(comp.troops), cards(comp.sieges), static_cast<int64_t>(comp.heroes.size()), cards(comp.spells)};
}

namespace {
// Returns one of its two arguments by reference, so neither may be a temporary that ends before
// the result is used.
const std::vector<std::string>& order_or_default(const std::vector<std::string>& order,
                                                 const std::vector<std::string>& fallback) {
  return order.empty() ? fallback : order;
}
}  // namespace

Value comp_deploy_overlay(const Composition* comp) {
  if (!comp) return Value::map();
  const SlotCounts slots = comp_slot_counts(*comp);
  Value deploy = Value::map({
      {"spell_count", slots.spell},
      {"siege_count", slots.siege},
      {"send_siege", slots.siege > 0},
      {"send_hero", slots.hero > 0},
      {"hero_count", slots.hero},
      {"troop_waves", comp->deploy.waves},
      {"deploy_order", comps_string_list(order_or_default(comp->deploy.order, DEFAULT_DEPLOY_ORDER))},
      {"bar_order", comps_string_list(order_or_default(comp->deploy.bar_order, DEFAULT_BAR_ORDER))},
      {"spell_points", comp->deploy.spell_points},
  });
  Value troops = Value::map({{"hero_enabled", slots.hero > 0}, {"heroes", comps_string_list(comp->heroes)}});
  // The troop listed first is the primary one, so the order of `troops` in a composition matters.
  if (!comp->troops.empty()) troops.as_map().set("primary", comp->troops.front().name);
  Value overlay = Value::map({{"deploy", std::move(deploy)}, {"troops", std::move(troops)}});
  // Stays out of the overlay when the composition does not name a mode, which leaves the
  // configured one alone.
  if (comp->deploy.deploy_mode) overlay.as_map().set("deploy_mode", *comp->deploy.deploy_mode);
  return overlay;
}

Value merge_comp_into_config(const Value& config, const Composition* comp) {
  Value merged = config.is_map() ? config : Value::map();
  const Value overlay = comp_deploy_overlay(comp);
  if (!comp) return merged;
  merge_missing(merged, overlay);
  // The card counts decide the deploy-bar split: a wrong count had heroes and sieges
  // tapped again and again as troops, so these always follow the composition.
  static const char* const forced[] = {"spell_count", "siege_count", "hero_count", "send_siege",
                                       "troop_waves", "deploy_order", "bar_order", "spell_points"};
  Value* deploy = merged.find("deploy");
  // merge_missing has already filled in a missing or null `deploy`, so this catches one that holds
  // something other than a map. The pointer is fetched again because the old one does not refer to
  // the new map.
  if (!deploy || !deploy->is_map()) {
    merged.as_map().set("deploy", Value::map());
    deploy = merged.find("deploy");
  }
  const Value& overlay_deploy = *overlay.find("deploy");
  // Each forced key must also be set by comp_deploy_overlay, as the result of find is dereferenced
  // unchecked. `send_hero` is not among them, so a configured value for it survives.
  for (const char* key : forced) deploy->as_map().set(key, *overlay_deploy.find(key));
  return merged;
}

std::vector<TrainingEntry> plan_training(const Composition& comp, const Holdings& current) {
  Holdings held;
  // Held names are normalised here but composition names are compared as they stand, so those must
  // already be trimmed and lower case. Of two held names that differ only in case, the later one
  // counts.
  for (const auto& [name, count] : current) held[trim_lower(name)] = count;
  std::vector<TrainingEntry> plan;
  auto add = [&](const std::vector<Unit>& units, const char* kind) {
    for (const Unit& u : units) {
      auto it = held.find(u.name);
      // With 10 wanted and 4 held, 6 are planned; a surplus gives no entry. Troops come first,
      // then spells, then sieges.
      const int64_t need = u.count - (it == held.end() ? 0 : it->second);
      if (need > 0) plan.push_back({u.name, kind, need});
    }
  };
  add(comp.troops, "troop");
  add(comp.spells, "spell");
  add(comp.sieges, "siege");
  return plan;
}

bool training_is_complete(const Composition& comp, const Holdings& current) {
  return plan_training(comp, current).empty();
}

std::string format_training_plan(const std::vector<TrainingEntry>& plan) {
  std::string out;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (i) out += ", ";
    // Gives text such as `giant×6, wizard×2`, and an empty string for an empty plan.
    out += plan[i].name + "×" + std::to_string(plan[i].need);
  }
  return out;
}

Value comp_to_value(const Composition& comp) {
  Value deploy = Value::map({
      {"waves", comp.deploy.waves},
      {"spell_points", comp.deploy.spell_points},
      {"order", comps_string_list(order_or_default(comp.deploy.order, DEFAULT_DEPLOY_ORDER))},
      {"bar_order", comps_string_list(order_or_default(comp.deploy.bar_order, DEFAULT_BAR_ORDER))},
  });
  if (comp.deploy.deploy_mode) deploy.as_map().set("deploy_mode", *comp.deploy.deploy_mode);
  for (const auto& [k, v] : comp.deploy.extra) deploy.as_map().set(k, v);
  ValueList range;
  for (int64_t level : comp.th_range) range.emplace_back(level);
  Value out = Value::map();
  if (!comp.key.empty()) out.as_map().set("key", comp.key);
  out.as_map().set("label", comp.label);
  out.as_map().set("troops", unit_list(comp.troops));
  out.as_map().set("spells", unit_list(comp.spells));
  out.as_map().set("sieges", unit_list(comp.sieges));
  out.as_map().set("heroes", comps_string_list(comp.heroes));
  out.as_map().set("deploy", std::move(deploy));
  out.as_map().set("notes", comp.notes);
  out.as_map().set("th_range", Value(std::move(range)));
  // An unset reference level is written as null, whereas an empty `key` is left out altogether.
  out.as_map().set("th_ref", comp.th_ref ? Value(*comp.th_ref) : Value());
  out.as_map().set("difficulty", comp.difficulty);
  out.as_map().set("verified", comp.verified);
  out.as_map().set("bot_suitable", comp.bot_suitable);
  out.as_map().set("best_for", comps_string_list(comp.best_for));
  return out;
}

}  // namespace sarvik::army
