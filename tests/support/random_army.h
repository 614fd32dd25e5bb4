// Armies for the simulated game drawn from a seed: 3 to 11 cards of every kind (troops,
// sieges, heroes, spells), the kinds in one of several bar orders, with the camp capacities
// the counters then read as full. Tests and the deploy benchmark use the same draws.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sarvik::testing {

struct ArmyUnit {
  std::string name;
  std::string kind;  // troop, siege, hero, spell
  int count = 1;     // heroes 1
  int space = 1;     // housing per unit
};

struct RandomArmy {
  std::vector<ArmyUnit> units;          // bar order, left to right
  std::vector<std::string> kind_order;  // the bar's kind order, e.g. troop, siege, hero, spell
  int troop_capacity = 0;               // troop and siege housing of the army
  int spell_capacity = 0;

  // The scenario's `army:` entry (one line, flow style).
  std::string scenario_army(const std::string& extra_keys = "") const;
  // "[troop, siege, hero, spell]"
  std::string bar_order_yaml() const;
  // Units per card name, heroes as 1: what the world's record must show dropped.
  std::map<std::string, int> units_by_card() const;
  int total_units() const;
  int cards_of(const std::string& kind) const;
  std::string describe() const;  // "super_goblin×12 barbarian_king rage×3 | troop,hero,spell"
};

struct ArmyDraw {
  int min_cards = 3;
  int max_cards = 11;
  int max_troop_count = 40;  // units per troop card
  bool vary_order = true;    // false: always troop, siege, hero, spell
};

RandomArmy draw_army(uint64_t seed, const ArmyDraw& draw = {});

}  // namespace sarvik::testing
