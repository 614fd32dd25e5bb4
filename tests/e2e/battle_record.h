// The world's record of battles, as the deploy tests judge them: units dropped per card,
// refused drops, the army the battle began with, and every press that began after the battle
// was over (beyond the time one battle-over check takes) other than the one that left the
// result screen.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sarvik::testing {

struct BattleTruth {
  std::map<std::string, int> dropped;  // unit_dropped per card
  int refused = 0;
  std::string end_reason;
  double end_t = -1;  // device seconds of the end
  int troop_space = -1, troop_capacity = -1, spell_space = -1, spell_capacity = -1;  // at the start
  int hero_abilities = 0;
  std::vector<std::string> stray_presses;  // "hold at 3.412 s after the end (battle screen gone)"
  bool army_full() const { return troop_space == troop_capacity && spell_space == spell_capacity; }
};

// Battles fought, in order. A press counts as stray when it began more than `latency_s` after
// the end and before the return home (the return-home press excepted) and the bot could know
// better: a frame taken after the end came before it, or another press after the end without a
// frame between them. A hold begun after the return home and before the next base is stray too.
std::vector<BattleTruth> battle_truths(const std::vector<nlohmann::json>& record, double latency_s = 0.35);

// "super_goblin 36/36, rage 5/6, ..." for the cards whose drops differ from `army`.
std::string drop_shortfall(const std::map<std::string, int>& army, const std::map<std::string, int>& dropped);

}  // namespace sarvik::testing
