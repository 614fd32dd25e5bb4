/*
 * Describes which buildings a simulated village owns and at which levels, and groups them into
 * tray entries. A scenario section is parsed into a VillageSpec, apply_village_levels writes its
 * levels onto the placed buildings, and tray_groups then counts these together with the extra
 * items. Levels must therefore be applied before grouping. One fixed table supplies the type
 * names, the tray order and the levels at which an icon changes.
 */
#include "village_inventory.h"

#include <algorithm>

#include "scenery.h"

namespace vdevice::world {

namespace {

struct KindInfo {
  const char* kind;
  const char* type;
  std::vector<int> tier_starts;  // levels where a new look begins (after level 1)
};

// The row order is the tray order, since tray_kinds copies it and tray_groups sorts by it. Moving
// a row moves its group in the tray.
const std::vector<KindInfo>& kind_table() {
  static const std::vector<KindInfo> table{
      {"town_hall", "shahar_markazi", {}},
      {"clan_castle", "klan_qalasi", {}},
      {"laboratory", "laboratoriya", {}},
      {"builder_hut", "usta_kulbasi", {}},
      {"army_camp", "armiya_lageri", {}},
      {"barracks", "kazarma", {}},
      {"gold_collector", "oltin_koni", {}},
      {"elixir_collector", "eliksir_yiggich", {}},
      {"dark_elixir_drill", "qora_eliksir_burgu", {}},
      {"gold_storage", "oltin_ombori", {}},
      {"elixir_storage", "eliksir_ombori", {}},
      {"dark_storage", "qora_eliksir_ombori", {}},
      {"cannon", "zambarak", {}},
      {"archer_tower", "kamonchi_minorasi", {}},
      {"mortar", "minomyot", {}},
      {"wall", "devor", {5, 9}},
      {"bomb", "bomba", {5}},
      {"spring_trap", "prujina_tuzoq", {}},
      {"giant_bomb", "katta_bomba", {}},
      {"air_bomb", "havo_bombasi", {4}},
  };
  return table;
}

const KindInfo* info_of(const std::string& kind) {
  for (const KindInfo& k : kind_table())
    if (kind == k.kind) return &k;
  return nullptr;
}

}  // namespace

std::vector<InventoryExtra> default_village_extra() {
  return {{"cannon", 7, 1},       {"cannon", 8, 1},     {"archer_tower", 8, 2}, {"mortar", 5, 1},
          {"wall", 4, 4},         {"wall", 6, 12},      {"wall", 7, 10},        {"wall", 8, 6},
          {"bomb", 4, 2},         {"bomb", 5, 2},       {"spring_trap", 3, 2},  {"giant_bomb", 2, 1},
          {"air_bomb", 2, 1},     {"air_bomb", 4, 1}};
}

// Anything missing or of the wrong type keeps its default, and levels below 1 are raised to 1.
VillageSpec parse_village_spec(const sarvik::Value* section) {
  VillageSpec s;
  s.extra = default_village_extra();
  if (section == nullptr || !section->is_map()) return s;
  if (const sarvik::Value* th = section->find("town_hall"); th && th->is_number())
    s.town_hall = std::max(1, int(th->as_double()));
  if (const sarvik::Value* lv = section->find("levels"); lv && lv->is_map()) {
    for (const auto& [kind, v] : lv->as_map()) {
      std::vector<int> levels;
      if (v.is_number()) levels.push_back(std::max(1, int(v.as_double())));
      if (v.is_list())
        for (const sarvik::Value& l : v.as_list())
          if (l.is_number()) levels.push_back(std::max(1, int(l.as_double())));
      // A single number becomes a list of one. An entry with no usable number is stored empty, and
      // apply_village_levels then leaves that kind alone.
      s.levels[kind] = levels;
    }
  }
  if (const sarvik::Value* ex = section->find("extra"); ex && ex->is_list()) {
    // A given list replaces the default extras instead of adding to them, so an empty list means
    // no extras.
    s.extra.clear();
    for (const sarvik::Value& item : ex->as_list()) {
      if (!item.is_map()) continue;
      InventoryExtra e;
      e.kind = item.get_string("kind", "");
      e.level = std::max(1, int(item.get_int("level", 1)));
      e.count = int(item.get_int("count", 1));
      if (!e.kind.empty() && e.count > 0) s.extra.push_back(e);
    }
  }
  return s;
}

// Hands out levels by order of appearance within each kind, and the last one repeats: levels 7, 8
// for three cannons give 7, 8, 8. A levels entry for town_hall overrides the separate town_hall
// value, because it is applied second.
void apply_village_levels(const VillageSpec& spec, std::vector<Building>& village) {
  std::map<std::string, size_t> seen;
  for (Building& b : village) {
    if (b.kind == "town_hall" && spec.town_hall) b.level = *spec.town_hall;
    auto it = spec.levels.find(b.kind);
    if (it == spec.levels.end() || it->second.empty()) continue;
    const size_t i = seen[b.kind]++;
    b.level = it->second[std::min(i, it->second.size() - 1)];
  }
}

std::string tray_type_of(const std::string& kind) {
  const KindInfo* k = info_of(kind);
  // A kind missing from the table serves as its own type name.
  return k ? k->type : kind;
}

const std::vector<std::string>& tray_kinds() {
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> out;
    for (const KindInfo& k : kind_table()) out.push_back(k.kind);
    return out;
  }();
  return kinds;
}

// Counts the look changes reached so far. For walls, which change at 5 and 9, level 4 gives tier
// 0, level 5 gives 1 and level 9 gives 2.
int icon_tier(const std::string& kind, int level) {
  const KindInfo* k = info_of(kind);
  if (!k) return 0;
  int tier = 0;
  for (int start : k->tier_starts)
    if (level >= start) ++tier;
  return tier;
}

// Gives the lowest level of each tier, so the position in the list equals the icon_tier of that
// level.
std::vector<int> tier_sample_levels(const std::string& kind) {
  std::vector<int> out{1};
  if (const KindInfo* k = info_of(kind))
    for (int start : k->tier_starts) out.push_back(start);
  return out;
}

std::vector<TrayGroup> tray_groups(const std::vector<Building>& village, const std::vector<InventoryExtra>& extra) {
  // Keyed by kind and level, so a placed building and an extra of the same kind and level end up
  // in one group.
  std::map<std::pair<std::string, int>, int> counts;
  for (const Building& b : village) counts[{b.kind, b.level}] += 1;
  for (const InventoryExtra& e : extra) counts[{e.kind, e.level}] += e.count;
  auto rank = [](const std::string& kind) {
    const auto& kinds = tray_kinds();
    // An unlisted kind gets the rank just past the last row, so such kinds come at the end, where
    // the name comparison below keeps them apart.
    return int(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
  };
  std::vector<TrayGroup> out;
  for (const auto& [key, n] : counts) out.push_back({tray_type_of(key.first), key.first, key.second, n});
  std::stable_sort(out.begin(), out.end(), [&](const TrayGroup& a, const TrayGroup& b) {
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind);
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.level < b.level;
  });
  return out;
}

}  // namespace vdevice::world
