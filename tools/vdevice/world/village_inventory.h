// What the player's village holds for the layout editor's tray: the drawn buildings with
// their levels plus what the village view does not draw (walls, traps, further buildings),
// grouped the way the editor shows them, one slot per type and level.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/value.h"

namespace vdevice::world {

struct Building;

// Buildings of one kind and level that the village view does not draw.
struct InventoryExtra {
  std::string kind;
  int level = 1;
  int count = 1;
};

// Scenario section `village:`.
struct VillageSpec {
  std::optional<int> town_hall;                     // level of the town hall
  std::map<std::string, std::vector<int>> levels;   // kind -> levels of the drawn buildings, in order
  std::vector<InventoryExtra> extra;                // default: walls and traps of a town hall 9 village
};
VillageSpec parse_village_spec(const sarvik::Value* section);
std::vector<InventoryExtra> default_village_extra();

// Applies the town-hall and per-kind levels to the drawn buildings.
void apply_village_levels(const VillageSpec& spec, std::vector<Building>& village);

// One slot of the tray.
struct TrayGroup {
  std::string type;  // the type name the game's icon stands for (the template stem)
  std::string kind;  // the world's building kind
  int level = 1;
  int count = 1;
};
// The tray's slots in the editor's order: by kind, then level.
std::vector<TrayGroup> tray_groups(const std::vector<Building>& village, const std::vector<InventoryExtra>& extra);
// The type name of a building kind ("wall" -> "devor"); the kind itself when it has none.
std::string tray_type_of(const std::string& kind);
// The kinds the editor knows, in tray order.
const std::vector<std::string>& tray_kinds();
// Icon variants: the look of a kind changes at these levels (walls, traps); 0 for one look.
int icon_tier(const std::string& kind, int level);
// A level that shows each tier of a kind (the first is tier 0).
std::vector<int> tier_sample_levels(const std::string& kind);

}  // namespace vdevice::world
