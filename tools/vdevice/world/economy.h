// The simulated game's economy: what buildings cost and how long they take (the element data
// file the bot reads too, so both sides price a building alike), and the scenario's `economy:`
// section with walls, gems, the shop's opening tab, the laboratory and the clan castle.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/value.h"

namespace vdevice::world {

// One level of a building as the element data gives it.
struct ElementLevel {
  int level = 0;
  std::string currency = "gold";  // the first resource of the cost with an amount above 0
  long long cost = 0;
  double time_s = 0;  // game seconds
  int th_required = 0;
};

class ElementTable {
 public:
  // A missing, unreadable or malformed file gives an empty table: the world then prices every
  // upgrade with the scenario's flat `upgrade_cost`.
  static ElementTable load(const std::string& path);
  static ElementTable parse(const std::string& json_text);
  bool empty() const { return by_id_.empty(); }
  // Level `level` of a world building kind; null when the data has none.
  const ElementLevel* find(const std::string& kind, int level) const;
  int max_level(const std::string& kind) const;
  // The element data's category of a kind ("mudofaa", ...); empty when unknown.
  std::string category(const std::string& kind) const;

 private:
  std::map<std::string, std::vector<ElementLevel>> by_id_;
  std::map<std::string, std::string> category_;
};

// Element id of a world building kind (the village draws gold mines as "gold_collector").
std::string element_id(const std::string& kind);
// The other way: the village's kind of an element id ("gold_mine" -> "gold_collector").
std::string world_kind(const std::string& element);
// "2h 50m" -> 10200 game seconds, "0s" -> 0; absent for a text without a number-unit pair.
std::optional<double> parse_duration(const std::string& text);
// "1:02:03" style countdown of the timers over buildings, the laboratory and the clan castle.
std::string countdown_text(double seconds);

struct ResearchSpec {
  std::string unit;
  long long cost = 50000;
  std::string currency = "elixir";
  double time_s = 3600;
  int level = 1;      // the level being researched next
  int max_level = 10;
};

struct EconomySpec {
  std::string elements_file;      // empty: data/vell-elements.json of the program data folder; "none": no data
  bool upgrade_confirm = true;    // false: the confirmation window never opens (a broken screen)
  int walls = 0;                  // wall segments drawn in the village
  int wall_level = 5;
  long long gems = 0;
  std::string shop_opens_on = "treasure";  // treasure or buildings: the tab the shop opens on
  std::vector<ResearchSpec> researches;    // default: the troops and spells of the army
  double lab_busy_s = 0;                   // a research already running at start (game seconds)
  double request_cooldown_s = 1200;        // the game's own wait between two troop requests
  int clan_capacity = 30;
};
EconomySpec parse_economy_spec(const sarvik::Value* section);

// What the economy adds to the world's state.
struct EconomyState {
  ElementTable table;
  long long gems = 0;
  int shop_tab = 0;             // 0: treasure, 1: buildings and traps
  int shop_scroll = 0;          // index of the first card shown in the category
  std::vector<ResearchSpec> researches;
  int lab_selected = -1;        // research chosen, waiting for its confirmation
  int lab_running = -1;         // research under way
  double lab_busy_until = 0;    // game time
  double request_ready_at = 0;  // game time the clan castle takes the next troop request
  int placed = 0;               // buildings placed from the shop
};

}  // namespace vdevice::world
