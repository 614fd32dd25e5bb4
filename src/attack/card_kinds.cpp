#include "attack/card_kinds.h"

#include <algorithm>

#include "app/text_format.h"

namespace sarvik::attack {
namespace {

std::vector<CardKind> full_order(const std::vector<CardKind>& order) {
  std::vector<CardKind> out;
  for (CardKind k : order)
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  for (CardKind k : DEFAULT_BAR_ORDER)
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
  return out;
}

bool has(const std::vector<CardKind>& kinds, CardKind k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); }

// Sum of the badge counts of cards [from, to); nullopt when one is unread.
std::optional<int64_t> count_sum(const std::vector<CardReading>& cards, size_t from, size_t to) {
  int64_t sum = 0;
  for (size_t i = from; i < to; ++i) {
    if (!cards[i].count) return std::nullopt;
    sum += *cards[i].count;
  }
  return sum;
}

struct Segment {
  size_t from = 0, to = 0;       // card indexes [from, to)
  std::vector<CardKind> kinds;   // the kinds the bar order allows here, left to right
  size_t size() const { return to - from; }
};

void assign_ground(const KindEvidence& e, const Segment& seg, size_t from, size_t to, BarParts& parts) {
  const bool siege_only = seg.kinds.size() == 1 && seg.kinds.front() == CardKind::Siege;
  std::vector<int> xs;
  for (size_t i = from; i < to; ++i) xs.push_back(e.cards[i].x);
  if (siege_only) {
    parts.siege.insert(parts.siege.end(), xs.begin(), xs.end());
    return;
  }
  int sieges = has(seg.kinds, CardKind::Siege) ? std::clamp(e.siege_cards, 0, int(xs.size())) : 0;
  // Sieges sit on the side of the troops the bar order puts them.
  const auto troop_at = std::find(seg.kinds.begin(), seg.kinds.end(), CardKind::Troop);
  const auto siege_at = std::find(seg.kinds.begin(), seg.kinds.end(), CardKind::Siege);
  const bool sieges_right = troop_at == seg.kinds.end() || siege_at > troop_at;
  for (size_t i = 0; i < xs.size(); ++i) {
    const bool siege = sieges_right ? i + size_t(sieges) >= xs.size() : i < size_t(sieges);
    (siege ? parts.siege : parts.troop).push_back(xs[i]);
  }
}

}  // namespace

const char* spell_basis_name(SpellBasis basis) {
  switch (basis) {
    case SpellBasis::None: return "yo'q";
    case SpellBasis::Order: return "tartib";
    case SpellBasis::Counter: return "hisoblagich";
    case SpellBasis::Setting: return "sozlama";
    case SpellBasis::Unknown: return "noma'lum";
  }
  return "yo'q";
}

KindSplit split_bar_by_evidence(const KindEvidence& e) {
  KindSplit out;
  const size_t n = e.cards.size();
  if (n == 0) return out;
  const std::vector<CardKind> order = full_order(e.bar_order);

  // Heroes by their templates; a card between two hero cards is a hero too (the kinds stand
  // in blocks), even when its own template did not answer.
  std::optional<size_t> first_hero, last_hero;
  for (size_t i = 0; i < n; ++i)
    if (e.cards[i].hero) {
      if (!first_hero) first_hero = i;
      last_hero = i;
    }
  std::vector<Segment> segments;
  auto kinds_where = [&](bool before_hero, bool after_hero) {
    std::vector<CardKind> ks;
    const auto hero_at = std::find(order.begin(), order.end(), CardKind::Hero);
    for (auto it = order.begin(); it != order.end(); ++it) {
      if (*it == CardKind::Hero) continue;
      const bool before = it < hero_at;
      if ((before && before_hero) || (!before && after_hero)) ks.push_back(*it);
    }
    return ks;
  };
  if (first_hero) {
    for (size_t i = *first_hero; i <= *last_hero; ++i) out.parts.hero.push_back(e.cards[i].x);
    segments.push_back({0, *first_hero, kinds_where(true, false)});
    segments.push_back({*last_hero + 1, n, kinds_where(false, true)});
  } else {
    segments.push_back({0, n, kinds_where(true, true)});
  }

  // Spell cards the evidence gives outside the mixed segments, and the mixed segments left.
  int64_t spell_units_left = e.spell_units.value_or(0);
  bool units_known = e.spell_units.has_value();
  int spell_cards_left = e.spell_cards.value_or(0);
  std::vector<const Segment*> mixed;
  for (const Segment& seg : segments) {
    if (seg.size() == 0) continue;
    const bool spells_here = has(seg.kinds, CardKind::Spell);
    const bool ground_here = has(seg.kinds, CardKind::Troop) || has(seg.kinds, CardKind::Siege);
    if (spells_here && !ground_here) {
      // Only spells may stand here by the bar order. The counter has the last word (cards
      // whose counts do not make the trained spells are not spells), then the spell count the
      // composition or the user gives: cards beyond it are taken as troops, nearest first.
      const auto sum = count_sum(e.cards, seg.from, seg.to);
      if (units_known && (*e.spell_units == 0 || (sum && *sum != spell_units_left))) {
        Segment as_troops{seg.from, seg.to, {CardKind::Troop}};
        assign_ground(e, as_troops, seg.from, seg.to, out.parts);
        out.basis = SpellBasis::Counter;
        continue;
      }
      size_t spells = seg.size();
      if (e.spell_cards && !(units_known && sum)) spells = size_t(std::clamp<int64_t>(spell_cards_left, 0, int64_t(spells)));
      // The spells are the far end of the segment from the heroes.
      const bool far_right = seg.from > 0 || !first_hero;
      for (size_t k = 0; k < seg.size(); ++k) {
        const size_t i = far_right ? seg.to - 1 - k : seg.from + k;
        if (k < spells) out.parts.spell.push_back(e.cards[i].x);
        else out.parts.troop.push_back(e.cards[i].x);
      }
      if (sum && spells == seg.size()) spell_units_left -= *sum;
      else units_known = false;
      spell_cards_left -= int(spells);
      if (out.basis == SpellBasis::None) out.basis = units_known && sum ? SpellBasis::Counter : SpellBasis::Order;
      continue;
    }
    if (!spells_here) {
      assign_ground(e, seg, seg.from, seg.to, out.parts);
      continue;
    }
    mixed.push_back(&seg);
  }

  for (const Segment* seg : mixed) {
    const auto spell_at = std::find(seg->kinds.begin(), seg->kinds.end(), CardKind::Spell);
    const bool spells_left = spell_at == seg->kinds.begin();
    // Cards from the spell end of the segment, nearest first.
    auto spell_end = [&](size_t k) { return spells_left ? seg->from + k : seg->to - 1 - k; };
    std::optional<size_t> spells;
    SpellBasis basis = SpellBasis::Unknown;
    if (units_known) {
      // The cards from the spell end whose counts make the trained spells exactly.
      int64_t sum = 0;
      for (size_t k = 0; k <= seg->size(); ++k) {
        if (sum == spell_units_left) {
          spells = k;
          break;
        }
        if (k == seg->size() || sum > spell_units_left) break;
        const CardReading& c = e.cards[spell_end(k)];
        if (!c.count) break;
        sum += *c.count;
      }
      // At least one troop card stays: every mixed segment has ground kinds.
      if (spells && *spells >= seg->size()) spells.reset();
      if (spells) basis = SpellBasis::Counter;
    }
    if (!spells && e.spell_cards) {
      spells = size_t(std::clamp<int64_t>(spell_cards_left, 0, int64_t(seg->size()) - 1));
      basis = SpellBasis::Setting;
    }
    const size_t s = spells.value_or(0);
    if (!spells) out.basis = SpellBasis::Unknown;
    else if (out.basis == SpellBasis::None || out.basis == SpellBasis::Order) out.basis = basis;
    const size_t ground_from = spells_left ? seg->from + s : seg->from;
    const size_t ground_to = spells_left ? seg->to : seg->to - s;
    for (size_t k = 0; k < s; ++k) out.parts.spell.push_back(e.cards[spell_end(k)].x);
    assign_ground(e, *seg, ground_from, ground_to, out.parts);
  }
  for (std::vector<int>* list : {&out.parts.troop, &out.parts.siege, &out.parts.hero, &out.parts.spell})
    std::sort(list->begin(), list->end());
  return out;
}

std::string kind_split_log_line(const KindSplit& split, int cards) {
  return sarvik::format("Deploy bar (dalil, spell=%s): %d karta → %d voin / %d qamal / %d geroy / %d spell",
                        spell_basis_name(split.basis), cards, int(split.parts.troop.size()),
                        int(split.parts.siege.size()), int(split.parts.hero.size()), int(split.parts.spell.size()));
}

std::string spells_unknown_warning(int cards) {
  return sarvik::format(
      "Deploy bar: %d kartadan qaysilari spell ekani aniqlanmadi (sostav yo'q, qo'shin ekrani hisoblagichi "
      "o'qilmagan) — hammasi voin sifatida ochiq joyga tushiriladi (bazaga voin tashlanmaydi)",
      cards);
}

}  // namespace sarvik::attack
