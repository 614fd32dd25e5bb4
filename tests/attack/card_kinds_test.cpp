// Telling the bar's cards apart without a composition: heroes by their templates, the rest by
// the bar order around them, the spell border by the army screen's spell counter or the
// user's count, and troops whenever nothing tells.
#include "attack/card_kinds.h"

#include <gtest/gtest.h>

namespace sarvik::attack {
namespace {

using K = CardKind;
// Shorthand for "not known", used both for unread counts and for evidence that is absent, to keep
// the table rows short.
constexpr std::optional<int> N = std::nullopt;

// Cards at 100, 200, ... with the given hero flags and counts.
std::vector<CardReading> cards(const std::string& heroes, const std::vector<std::optional<int>>& counts) {
  // The hero string sets how many cards there are, and counts is indexed alongside it, so a row
  // needs at least as many counts as characters.
  std::vector<CardReading> out;
  for (size_t i = 0; i < heroes.size(); ++i) out.push_back({int(100 * (i + 1)), heroes[i] == 'H', counts[i]});
  return out;
}

// One row: the bar as seen, the evidence about spells and sieges, and the split expected from it.
// The expected lists hold card x positions, so 300 means the third card.
struct Case {
  const char* name;
  std::string heroes;  // 'H' hero template on the card, '.' none
  std::vector<std::optional<int>> counts;
  std::vector<K> order;
  std::optional<int64_t> spell_units;
  std::optional<int> spell_cards;
  int siege_cards;
  BarParts expected;
  SpellBasis basis;
};

// With the usual order, cards right of the heroes are spells unless the counter says otherwise;
// without heroes the counter is tried first, then the user's count, and the cards stay troops if
// neither helps.
TEST(SplitBarByEvidence, Table) {
  const std::vector<K> usual = {K::Troop, K::Siege, K::Hero, K::Spell};
  // The counter is matched by adding counts from the spell end of the bar. With 20, 10, 3, 2 and a
  // counter of 5, 2 + 3 fits, so the last two cards are spells; a counter of 4 falls between the
  // sums 2 and 5 and matches nothing. With 3, 2, 1 and a counter of 6 the sum would take every
  // card, so the match is refused and they stay troops. Where spells come first in the order, the
  // adding starts at the left.
  const std::vector<Case> cases = {
      // The bundled army: four troop cards (one a siege), four heroes, two spells.
      {"spells right of the heroes", "....HHHH..", {36, 10, 6, 1, N, N, N, N, 6, 5}, usual, N, N, 0,
       {{100, 200, 300, 400}, {}, {500, 600, 700, 800}, {900, 1000}}, SpellBasis::Order},
      {"the user's old spell count does not cast troops", "....HHHH..", {36, 10, 6, 1, N, N, N, N, 6, 5}, usual, N, 4,
       0, {{100, 200, 300, 400}, {}, {500, 600, 700, 800}, {900, 1000}}, SpellBasis::Order},
      {"counter agrees with the cards right of the heroes", "..H..", {8, 12, N, 3, 2}, usual, 5, N, 0,
       {{100, 200}, {}, {300}, {400, 500}}, SpellBasis::Counter},
      {"counter says no spells: right of the heroes are troops", "..H..", {8, 12, N, 3, 2}, usual, 0, N, 0,
       {{100, 200, 400, 500}, {}, {300}, {}}, SpellBasis::Counter},
      {"no heroes, nothing known: all troops", "....", {20, 10, 3, 2}, usual, N, N, 0, {{100, 200, 300, 400}, {}, {}, {}},
       SpellBasis::Unknown},
      {"no heroes, the counter picks the cards from the right", "....", {20, 10, 3, 2}, usual, 5, N, 0,
       {{100, 200}, {}, {}, {300, 400}}, SpellBasis::Counter},
      {"no heroes, counter matches no suffix: all troops", "....", {20, 10, 3, 2}, usual, 4, N, 0,
       {{100, 200, 300, 400}, {}, {}, {}}, SpellBasis::Unknown},
      {"no heroes, counter zero", "....", {20, 10, 3, 2}, usual, 0, N, 0, {{100, 200, 300, 400}, {}, {}, {}},
       SpellBasis::Counter},
      {"no heroes, the counter wins over the user's count", "....", {20, 10, 3, 2}, usual, 2, 3, 0,
       {{100, 200, 300}, {}, {}, {400}}, SpellBasis::Counter},
      {"no heroes, the user's count", "....", {20, 10, 3, 2}, usual, N, 1, 0, {{100, 200, 300}, {}, {}, {400}},
       SpellBasis::Setting},
      {"a troop card always stays", "...", {3, 2, 1}, usual, 6, N, 0, {{100, 200, 300}, {}, {}, {}},
       SpellBasis::Unknown},
      {"spells first in the bar order", "...H", {4, 20, 10, N}, {K::Spell, K::Troop, K::Siege, K::Hero}, 4, N, 0,
       {{200, 300}, {}, {400}, {100}}, SpellBasis::Counter},
      {"heroes first, spells last", "HH...", {N, N, 30, 12, 2}, {K::Hero, K::Troop, K::Siege, K::Spell}, 2, N, 0,
       {{300, 400}, {}, {100, 200}, {500}}, SpellBasis::Counter},
      {"spells between troops and heroes", "...H", {30, 1, 4, N}, {K::Troop, K::Siege, K::Spell, K::Hero}, 4, N, 1,
       {{100}, {200}, {400}, {300}}, SpellBasis::Counter},
      {"a card between two heroes is a hero", "H.H..", {N, N, N, 6, 5}, usual, N, N, 0, {{}, {}, {100, 200, 300}, {400, 500}},
       SpellBasis::Order},
      {"the user's siege sits right of the troops", "...H.", {20, 10, 1, N, 3}, usual, N, N, 1,
       {{100, 200}, {300}, {400}, {500}}, SpellBasis::Order},
  };
  for (const Case& c : cases) {
    // The evidence is built anew for each row, so nothing carries over from the one before.
    KindEvidence e;
    e.cards = cards(c.heroes, c.counts);
    e.bar_order = c.order;
    e.spell_units = c.spell_units;
    e.spell_cards = c.spell_cards;
    e.siege_cards = c.siege_cards;
    const KindSplit r = split_bar_by_evidence(e);
    // The four kinds are compared one by one with the row's name, so a failure shows which list is
    // wrong.
    EXPECT_EQ(r.parts.troop, c.expected.troop) << c.name;
    EXPECT_EQ(r.parts.siege, c.expected.siege) << c.name;
    EXPECT_EQ(r.parts.hero, c.expected.hero) << c.name;
    EXPECT_EQ(r.parts.spell, c.expected.spell) << c.name;
    // The basis is checked too, because different evidence can give the same split: four troop
    // cards follow both from a counter of 0 and from a counter that fits nothing.
    EXPECT_EQ(r.basis, c.basis) << c.name;
  }
}

// An empty bar reports None, which differs from Unknown, where cards exist but nothing tells the
// spells apart.
TEST(SplitBarByEvidence, NoCardsNoParts) {
  const KindSplit r = split_bar_by_evidence({});
  EXPECT_EQ(r.parts, BarParts{});
  EXPECT_EQ(r.basis, SpellBasis::None);
}

TEST(SplitBarByEvidence, LogLines) {
  KindSplit s;
  // The numbers in the log line are list lengths, 3 + 1 + 4 + 2 = 10, and not the positions stored
  // in the lists.
  s.parts = {{1, 2, 3}, {4}, {5, 6, 7, 8}, {9, 10}};
  s.basis = SpellBasis::Order;
  EXPECT_EQ(kind_split_log_line(s, 10), "Deploy bar (dalil, spell=tartib): 10 karta → 3 voin / 1 qamal / 4 geroy / 2 spell");
  // Just the card count is searched for, so the rest of the warning can be reworded without
  // touching this test.
  EXPECT_NE(spells_unknown_warning(4).find("4 kartadan"), std::string::npos);
}

}  // namespace
}  // namespace sarvik::attack
