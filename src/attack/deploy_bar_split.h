// Splitting the occupied deploy-bar slots into card kinds: exactly by the army
// composition's card counts (checked against the hero templates), or heuristically.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/value.h"
#include "army/army_comps.h"
#include "attack/deploy_bar.h"

namespace sarvik::attack {

inline const std::vector<CardKind> DEFAULT_BAR_ORDER = {CardKind::Troop, CardKind::Siege, CardKind::Hero,
                                                       CardKind::Spell};

// The army module's order words as card kinds; an empty result is the default order.
std::vector<CardKind> normalize_bar_order(const Value& order);
std::optional<CardKind> card_kind_from_word(std::string word);

struct BarParts {
  std::vector<int> troop, siege, hero, spell;
  std::vector<int>& of(CardKind kind);
  const std::vector<int>& of(CardKind kind) const;
  bool operator==(const BarParts&) const = default;
};

// Card counts per kind that a composition puts on the bar (`army::comp_slot_counts`).
using SlotCounts = army::SlotCounts;
int64_t slot_count(const SlotCounts& counts, CardKind kind);

// Slots whose empty flag is false; a slot without a flag counts as empty.
std::vector<int> detect_occupied_slots(const std::vector<int>& xs, const std::vector<bool>& empty_flags);

// Consecutive runs from the left in bar order; nullopt when the counts do not add up to the
// number of occupied slots (or add up to 0).
std::optional<BarParts> partition_bar_by_counts(std::vector<int> occupied_xs, const SlotCounts& counts,
                                                const std::vector<CardKind>& bar_order);

// Slots of another kind that a hero-template hit falls on; ascending.
std::vector<int> hero_conflict_slots(const std::optional<BarParts>& parts, const std::vector<int>& hero_xs,
                                     int tol = HERO_SLOT_TOL_PX);

BarParts parts_from_sequence(const std::vector<DeployEntry>& sequence);

struct ClassifySettings {
  bool comp_hero_crosscheck = true;
  std::vector<CardKind> bar_order = DEFAULT_BAR_ORDER;
  std::optional<int> spell_count;  // the user's spell card count; none: from the evidence
  int siege_count = 0;
  bool send_siege = false;
};

struct ClassifyInput {
  std::vector<int> all_x;
  int step = 1;
  std::vector<bool> empty_flags;          // per slot of all_x; none given: every slot holds a card
  std::optional<SlotCounts> comp_counts;  // active composition, if any
  std::string comp_label;                 // "" prints as "?"
  std::vector<int> hero_xs;               // hero template hits (their cards' centres) in template order
  std::vector<std::optional<int>> counts; // per slot of all_x: the count badge, when read
  std::optional<int64_t> spell_units;     // trained spell housing from the army screen's counter
};

struct LogNote {
  bool warning = false;
  std::string text;
};

struct BarClassification {
  BarParts parts;
  std::vector<int> hero_xs;
  bool by_composition = false;
  std::vector<int> occupied;    // composition path: occupied slots
  std::vector<int> conflicts;   // hero cross-check conflicts that discarded the split
  bool spells_unknown = false;  // no evidence told spells from troops: all went to the troops
  std::vector<LogNote> notes;   // in the order the handler logs them
};

// The composition's counts when they match the cards found (and the hero templates agree),
// else the split from what the bar shows (`split_bar_by_evidence`).
BarClassification classify_deploy_bar(const ClassifyInput& input, const ClassifySettings& settings);

}  // namespace sarvik::attack
