// Which card on the bar is a troop, a siege, a hero or a spell when no army composition says
// so: heroes by their templates on the card, the rest from the bar's kind order around them,
// and the troop/spell border from the army screen's spell counter or the user's spell count.
// Without evidence a card is a troop: a spell dropped on open ground is wasted, a troop cast
// onto the base is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "attack/deploy_bar.h"
#include "attack/deploy_bar_split.h"

namespace sarvik::attack {

struct CardReading {
  int x = 0;                 // card centre
  bool hero = false;         // a hero template matched on this card
  std::optional<int> count;  // its count badge, when read
};

struct KindEvidence {
  std::vector<CardReading> cards;  // the cards on the bar, left to right
  std::vector<CardKind> bar_order = DEFAULT_BAR_ORDER;
  std::optional<int64_t> spell_units;  // trained spell housing from the army screen's counter
  std::optional<int> spell_cards;      // deploy.spell_count given as a number
  int siege_cards = 0;                 // deploy.siege_count while deploy.send_siege is on
};

enum class SpellBasis { None, Order, Counter, Setting, Unknown };
const char* spell_basis_name(SpellBasis basis);  // "yo'q", "tartib", "hisoblagich", "sozlama", "noma'lum"

struct KindSplit {
  BarParts parts;
  SpellBasis basis = SpellBasis::None;  // what decided the troop/spell border
};

KindSplit split_bar_by_evidence(const KindEvidence& evidence);

// "Deploy bar (dalil, spell=hisoblagich): 10 karta → 3 voin / 1 qamal / 4 geroy / 2 spell"
std::string kind_split_log_line(const KindSplit& split, int cards);
// The warning when spells could not be told from troops.
std::string spells_unknown_warning(int cards);

}  // namespace sarvik::attack
