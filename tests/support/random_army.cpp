/*
 * Draws an army from a seed and renders it as text and totals for scenarios and checks. draw_army
 * takes every choice from one generator in a fixed sequence: number of cards, cards per kind, bar
 * order, then the cards and their counts kind by kind. Adding, removing or moving a draw therefore
 * changes the armies that existing seeds give. The RandomArmy methods only read the finished
 * result.
 */
#include "random_army.h"

#include <algorithm>
#include <random>

namespace sarvik::testing {
namespace {

// `space` is the housing of one unit; the hero values are carried along but not added to a
// capacity.
struct Known {
  const char* name;
  int space;
};
// Names the simulated game knows, with its housing spaces.
const std::vector<Known> TROOPS = {{"barbarian", 1}, {"archer", 1},   {"goblin", 1},       {"giant", 5},
                                   {"wall_breaker", 2}, {"balloon", 5}, {"wizard", 4},     {"minion", 2},
                                   {"hog_rider", 5}, {"valkyrie", 8},  {"super_goblin", 3}, {"bowler", 6},
                                   {"miner", 6},     {"baby_dragon", 10}};
const std::vector<Known> SIEGES = {{"log_launcher", 1}, {"wall_wrecker", 1}, {"battle_blimp", 1}};
const std::vector<Known> HEROES = {{"barbarian_king", 1}, {"archer_queen", 1}, {"grand_warden", 1},
                                   {"royal_champion", 1}};
const std::vector<Known> SPELLS = {{"rage", 1}, {"heal", 1}, {"lightning", 1}, {"jump", 1}, {"freeze", 1},
                                   {"poison", 1}, {"haste", 1}};

// The bar orders the draws use: the usual one first.
const std::vector<std::vector<std::string>> KIND_ORDERS = {{"troop", "siege", "hero", "spell"},
                                                            {"troop", "siege", "spell", "hero"},
                                                            {"hero", "troop", "siege", "spell"},
                                                            {"spell", "troop", "siege", "hero"}};

// Uniform whole number in [lo, hi] from the raw generator (the same on every standard library).
int pick(std::mt19937_64& rng, int lo, int hi) { return lo + int(rng() % uint64_t(hi - lo + 1)); }

// Draws without repeats by erasing each pick from a working copy of the pool, so an army has no
// card twice. The result is shorter than n when the pool runs out.
std::vector<Known> choose(std::mt19937_64& rng, const std::vector<Known>& pool, int n) {
  std::vector<Known> left = pool, out;
  for (int i = 0; i < n && !left.empty(); ++i) {
    const int k = pick(rng, 0, int(left.size()) - 1);
    out.push_back(left[k]);
    left.erase(left.begin() + k);
  }
  return out;
}

}  // namespace

RandomArmy draw_army(uint64_t seed, const ArmyDraw& draw) {
  std::mt19937_64 rng(seed);
  RandomArmy army;
  // min_cards wins over both max_cards and the cap of 11: a minimum of 12 with a maximum of 20
  // always gives 12.
  const int n = pick(rng, std::max(1, draw.min_cards), std::max(draw.min_cards, std::min(11, draw.max_cards)));
  // Each upper bound leaves out the cards already handed out and one more, which keeps a place for
  // a troop card. With n = 5 and 4 heroes, spells and sieges can only be 0 and one troop card
  // remains.
  int heroes = pick(rng, 0, std::min(4, n - 1));
  int spells = pick(rng, 0, std::min(3, n - 1 - heroes));
  int sieges = pick(rng, 0, std::min(2, n - 1 - heroes - spells));
  const int troops = n - heroes - spells - sieges;
  // Without vary_order no number is drawn here, so the same seed generally goes on to different
  // cards than with it.
  army.kind_order = draw.vary_order ? KIND_ORDERS[size_t(pick(rng, 0, int(KIND_ORDERS.size()) - 1))] : KIND_ORDERS[0];
  // Walking the kinds in bar order is what puts `units` in bar order, left to right.
  for (const std::string& kind : army.kind_order) {
    if (kind == "troop")
      for (const Known& k : choose(rng, TROOPS, troops))
        army.units.push_back({k.name, kind, pick(rng, 1, std::max(1, draw.max_troop_count)), k.space});
    if (kind == "siege")
      for (const Known& k : choose(rng, SIEGES, sieges)) army.units.push_back({k.name, kind, 1, k.space});
    if (kind == "hero")
      for (const Known& k : choose(rng, HEROES, heroes)) army.units.push_back({k.name, kind, 1, k.space});
    if (kind == "spell")
      for (const Known& k : choose(rng, SPELLS, spells)) army.units.push_back({k.name, kind, pick(rng, 1, 6), k.space});
  }
  // The capacities are the exact housing of the drawn units, so the camps count as full: 12
  // super_goblin at 3 and one log_launcher at 1 make 37.
  for (const ArmyUnit& u : army.units) {
    if (u.kind == "troop" || u.kind == "siege") army.troop_capacity += u.count * u.space;
    if (u.kind == "spell") army.spell_capacity += u.count * u.space;
  }
  return army;
}

std::string RandomArmy::scenario_army(const std::string& extra_keys) const {
  // The floor of 1 covers an army with no troops or sieges, such as one filled in by hand.
  std::string s = "army: {troop_capacity: " + std::to_string(std::max(1, troop_capacity)) +
                  ", spell_capacity: " + std::to_string(spell_capacity);
  if (!extra_keys.empty()) s += ", " + extra_keys;
  s += ", units: [";
  for (size_t i = 0; i < units.size(); ++i) {
    if (i) s += ", ";
    s += "{name: " + units[i].name;
    // Heroes are written without a count, in line with the totals below, which take each hero as 1
    // whatever its count field says.
    if (units[i].kind != "hero") s += ", count: " + std::to_string(units[i].count);
    s += "}";
  }
  return s + "]}\n";
}

std::string RandomArmy::bar_order_yaml() const {
  std::string s = "[";
  for (size_t i = 0; i < kind_order.size(); ++i) s += (i ? ", " : "") + kind_order[i];
  return s + "]";
}

std::map<std::string, int> RandomArmy::units_by_card() const {
  std::map<std::string, int> out;
  // Adding instead of assigning keeps the sum right if a name is listed twice.
  for (const ArmyUnit& u : units) out[u.name] += u.kind == "hero" ? 1 : u.count;
  return out;
}

int RandomArmy::total_units() const {
  int n = 0;
  for (const ArmyUnit& u : units) n += u.kind == "hero" ? 1 : u.count;
  return n;
}

int RandomArmy::cards_of(const std::string& kind) const {
  return int(std::count_if(units.begin(), units.end(), [&](const ArmyUnit& u) { return u.kind == kind; }));
}

std::string RandomArmy::describe() const {
  std::string s;
  for (const ArmyUnit& u : units) {
    if (!s.empty()) s += " ";
    s += u.name;
    if (u.kind != "hero") s += "×" + std::to_string(u.count);
  }
  s += " |";
  for (size_t i = 0; i < kind_order.size(); ++i) s += (i ? "," : " ") + kind_order[i];
  return s;
}

}  // namespace sarvik::testing
