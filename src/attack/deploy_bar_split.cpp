/*
 * Assigns a card kind to each occupied deploy-bar slot. classify_deploy_bar first tries the
 * composition's counts: partition_bar_by_counts deals the slots out from left to right, and
 * hero_conflict_slots checks the result against the hero template hits. If the totals differ or a
 * hit contradicts the split, it gathers per-card evidence and hands that to split_bar_by_evidence.
 * Each outcome is recorded as log notes in the result, so nothing is logged here. The word and
 * order helpers turn configured names into the kinds used by both routes.
 */
#include "attack/deploy_bar_split.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>

#include "app/text_format.h"
#include "attack/card_kinds.h"

namespace sarvik::attack {
namespace {

std::string split_lower_trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  s = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes of non-ASCII text can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<CardKind> card_kind_from_word(std::string word) {
  word = split_lower_trim(std::move(word));
  if (word == "troop" || word == "troops") return CardKind::Troop;
  if (word == "siege" || word == "sieges" || word == "workshop" || word == "masterskaya") return CardKind::Siege;
  if (word == "hero" || word == "heroes" || word == "geroy") return CardKind::Hero;
  if (word == "spell" || word == "spells") return CardKind::Spell;
  return std::nullopt;
}

// Unknown words are dropped one by one, so a partly valid order keeps its valid part. Repeated or
// missing kinds may remain; partition_bar_by_counts settles those.
std::vector<CardKind> normalize_bar_order(const Value& order) {
  std::vector<CardKind> out;
  for (const auto& w : army::normalize_order(order)) {
    if (const auto kind = card_kind_from_word(w)) out.push_back(*kind);
  }
  return out.empty() ? DEFAULT_BAR_ORDER : out;
}

int64_t slot_count(const SlotCounts& counts, CardKind kind) {
  switch (kind) {
    case CardKind::Troop: return counts.troop;
    case CardKind::Siege: return counts.siege;
    case CardKind::Hero: return counts.hero;
    case CardKind::Spell: return counts.spell;
  }
  return 0;
}

// Returns the list itself, not a copy, so callers append through it. A value outside the
// enumerators falls to the troop list.
std::vector<int>& BarParts::of(CardKind kind) {
  switch (kind) {
    case CardKind::Troop: return troop;
    case CardKind::Siege: return siege;
    case CardKind::Hero: return hero;
    case CardKind::Spell: return spell;
  }
  return troop;
}

// The cast lets both overloads share one switch. It is harmless because the other overload only
// picks a member and writes nothing.
const std::vector<int>& BarParts::of(CardKind kind) const { return const_cast<BarParts*>(this)->of(kind); }

// Keeps the order of xs. For 100, 200, 300 with the flags false, true, only 100 is returned.
std::vector<int> detect_occupied_slots(const std::vector<int>& xs, const std::vector<bool>& empty_flags) {
  std::vector<int> out;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i < empty_flags.size() && !empty_flags[i]) out.push_back(xs[i]);
  }
  return out;
}

// Six slots from 100 to 600 with 3 troops, 1 siege, 1 hero and 1 spell in the default order give
// troops 100 to 300, siege 400, hero 500 and spell 600. Negative counts are taken as 0, both in
// the total and when dealing.
std::optional<BarParts> partition_bar_by_counts(std::vector<int> occupied_xs, const SlotCounts& counts,
                                                const std::vector<CardKind>& bar_order) {
  std::sort(occupied_xs.begin(), occupied_xs.end());
  auto count_of = [&](CardKind k) { return std::max<int64_t>(0, slot_count(counts, k)); };
  int64_t total = 0;
  for (CardKind k : DEFAULT_BAR_ORDER) total += count_of(k);
  // This equality is what keeps next inside occupied_xs below: as many slots are dealt out as
  // exist.
  if (total == 0 || total != static_cast<int>(occupied_xs.size())) return std::nullopt;
  std::vector<CardKind> order;
  for (CardKind k : bar_order) {
    // A kind listed twice would be dealt its count twice and read past the last slot, so only its
    // first place in the order counts.
    if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
  }
  if (order.empty()) order = DEFAULT_BAR_ORDER;
  // Kinds the order leaves out go to the end; otherwise their cards would be counted in the total
  // but never placed.
  for (CardKind k : DEFAULT_BAR_ORDER) {
    if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
  }
  BarParts parts;
  size_t next = 0;
  for (CardKind k : order) {
    for (int64_t i = 0; i < count_of(k); ++i) parts.of(k).push_back(occupied_xs[next++]);
  }
  return parts;
}

// A hit is consistent when some hero slot lies within tol. Otherwise the closest slot of another
// kind within tol is reported, the earlier kind winning a tie. A hit with no slot nearby is no
// conflict. The set merges hits that land on the same slot and sorts the result.
std::vector<int> hero_conflict_slots(const std::optional<BarParts>& parts, const std::vector<int>& hero_xs, int tol) {
  std::set<int> conflicts;
  if (!parts) return {};
  for (int h : hero_xs) {
    const bool consistent =
        std::any_of(parts->hero.begin(), parts->hero.end(), [&](int x) { return std::abs(x - h) <= tol; });
    if (consistent) continue;
    std::optional<int> nearest;
    for (CardKind k : {CardKind::Troop, CardKind::Siege, CardKind::Spell}) {
      for (int x : parts->of(k)) {
        const int d = std::abs(x - h);
        if (d <= tol && (!nearest || d < std::abs(*nearest - h))) nearest = x;
      }
    }
    if (nearest) conflicts.insert(*nearest);
  }
  return {conflicts.begin(), conflicts.end()};
}

// Within each kind the x values keep their order in the sequence.
BarParts parts_from_sequence(const std::vector<DeployEntry>& sequence) {
  BarParts parts;
  for (const auto& e : sequence) parts.of(e.kind).push_back(e.x);
  return parts;
}

BarClassification classify_deploy_bar(const ClassifyInput& input, const ClassifySettings& settings) {
  BarClassification out;
  out.hero_xs = input.hero_xs;
  std::vector<bool> flags = input.empty_flags;
  // An absent list must be filled in here, because detect_occupied_slots takes a slot without a
  // flag as empty and would return nothing.
  if (flags.empty()) flags.assign(input.all_x.size(), false);
  out.occupied = detect_occupied_slots(input.all_x, flags);
  if (input.comp_counts) {
    const std::string label = input.comp_label.empty() ? "?" : input.comp_label;
    auto split = partition_bar_by_counts(out.occupied, *input.comp_counts, settings.bar_order);
    if (split && !input.hero_xs.empty() && settings.comp_hero_crosscheck) {
      // The tolerance follows the slot spacing and stays under half a step on wide bars, so a hit
      // does not reach the next card: a step of 118 gives 53. A step of 40 gives 18, which is
      // raised to 20.
      const int tol = std::max(20, static_cast<int>(0.45 * input.step));
      out.conflicts = hero_conflict_slots(split, input.hero_xs, tol);
      if (!out.conflicts.empty()) {
        out.notes.push_back({true, sarvik::format("Deploy bar: sostav '%s' tasnifi GEROY kartasi bilan ZID (geroy "
                                                  "topilgan x=%s, tasnifda geroy emas: %s) — evristik tasnifga "
                                                  "o'tildi (v1.4.8 bugi qaytmasin)",
                                                  label, format_int_list(input.hero_xs),
                                                  format_int_list(out.conflicts))});
        // Clearing the split sends control past the composition result to the evidence route; the
        // conflicts stay in the output.
        split.reset();
      }
    }
    if (split) {
      out.parts = *split;
      out.by_composition = true;
      out.notes.push_back({false, sarvik::format("Deploy bar (SOSTAV-asosli, %s): %d karta → %d voin / %d qamal / "
                                                 "%d geroy / %d spell",
                                                 label, static_cast<int>(out.occupied.size()),
                                                 static_cast<int>(out.parts.troop.size()),
                                                 static_cast<int>(out.parts.siege.size()),
                                                 static_cast<int>(out.parts.hero.size()),
                                                 static_cast<int>(out.parts.spell.size()))});
      return out;
    }
    int64_t expected = 0;
    for (CardKind k : DEFAULT_BAR_ORDER) expected += std::max<int64_t>(0, slot_count(*input.comp_counts, k));
    out.notes.push_back({true, sarvik::format("Deploy bar: ekranда %d karta topildi, sostav %d ta kutgan edi — "
                                              "evristik tasnifga o'tildi",
                                              static_cast<int>(out.occupied.size()), expected)});
  }
  // From the evidence: heroes where their templates matched, the rest by the bar order, the
  // spell border by the counter or the user's count. A composition that did not fit still
  // knows how many spell cards it brings.
  KindEvidence e;
  e.bar_order = settings.bar_order;
  e.spell_units = input.spell_units;
  e.spell_cards = settings.spell_count;
  // The user's spell count wins and the composition only fills a gap: a setting of 2 against a
  // composition of 3 stays 2.
  if (input.comp_counts && !e.spell_cards) e.spell_cards = static_cast<int>(std::max<int64_t>(0, input.comp_counts->spell));
  e.siege_cards = settings.send_siege ? settings.siege_count : 0;
  // For sieges the priority is reversed: the composition replaces the user's setting even when it
  // brings 0.
  if (input.comp_counts) e.siege_cards = static_cast<int>(std::max<int64_t>(0, input.comp_counts->siege));
  const int tol = std::max(20, static_cast<int>(0.45 * input.step));
  // Flags and counts are looked up by position in all_x, so empty slots are skipped in place;
  // looping over the occupied list would pair cards with the wrong counts.
  for (size_t i = 0; i < input.all_x.size(); ++i) {
    if (i < flags.size() && flags[i]) continue;
    CardReading c;
    c.x = input.all_x[i];
    c.hero = std::any_of(input.hero_xs.begin(), input.hero_xs.end(), [&](int h) { return std::abs(h - c.x) <= tol; });
    if (i < input.counts.size()) c.count = input.counts[i];
    e.cards.push_back(c);
  }
  const KindSplit split = split_bar_by_evidence(e);
  out.parts = split.parts;
  out.spells_unknown = split.basis == SpellBasis::Unknown;
  // The warning goes in before the summary line, since notes are logged in list order.
  if (out.spells_unknown) out.notes.push_back({true, spells_unknown_warning(static_cast<int>(e.cards.size()))});
  out.notes.push_back({false, kind_split_log_line(split, static_cast<int>(e.cards.size()))});
  return out;
}

}  // namespace sarvik::attack
