#include "attack/deploy_bar_split.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik::attack {
namespace {

using K = CardKind;

TEST(BarOrder, SynonymsUnknownWordsAndRepeats) {
  struct Case {
    const char* yaml;
    std::vector<CardKind> expected;
  } cases[] = {
      {"[spells, geroy, masterskaya, troops]", {K::Spell, K::Hero, K::Siege, K::Troop}},
      {"'hero, troop  workshop'", {K::Hero, K::Troop, K::Siege}},
      {"[Hero, HEROES, catapult, spell]", {K::Hero, K::Spell}},
      {"[]", DEFAULT_BAR_ORDER},
      {"[banana]", DEFAULT_BAR_ORDER},
      {"~", DEFAULT_BAR_ORDER},
      {"5", DEFAULT_BAR_ORDER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_bar_order(yaml::parse(c.yaml)), c.expected) << c.yaml;
  }
}

TEST(OccupiedSlots, FlagFalseMeansOccupiedMissingFlagMeansEmpty) {
  EXPECT_EQ(detect_occupied_slots({150, 268, 386, 504}, {false, true, false}), (std::vector<int>{150, 386}));
  EXPECT_EQ(detect_occupied_slots({150}, {}), std::vector<int>{});
}

TEST(PartitionByCounts, RunsFromTheLeftInBarOrder) {
  const SlotCounts counts{2, 1, 2, 2};  // troop, siege, hero, spell
  const std::vector<int> xs = {870, 150, 268, 386, 504, 622, 740};
  auto parts = partition_bar_by_counts(xs, counts, DEFAULT_BAR_ORDER);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->troop, (std::vector<int>{150, 268}));
  EXPECT_EQ(parts->siege, (std::vector<int>{386}));
  EXPECT_EQ(parts->hero, (std::vector<int>{504, 622}));
  EXPECT_EQ(parts->spell, (std::vector<int>{740, 870}));

  // Missing kinds are appended in the default order: hero, spell given -> hero, spell, troop, siege.
  parts = partition_bar_by_counts(xs, counts, {K::Hero, K::Spell});
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->hero, (std::vector<int>{150, 268}));
  EXPECT_EQ(parts->spell, (std::vector<int>{386, 504}));
  EXPECT_EQ(parts->troop, (std::vector<int>{622, 740}));
  EXPECT_EQ(parts->siege, (std::vector<int>{870}));

  EXPECT_EQ(partition_bar_by_counts({150, 268}, counts, DEFAULT_BAR_ORDER), std::nullopt);  // 7 expected
  EXPECT_EQ(partition_bar_by_counts({}, SlotCounts{}, DEFAULT_BAR_ORDER), std::nullopt);  // sum 0
  EXPECT_EQ(partition_bar_by_counts({150}, SlotCounts{1, 0, 0, 0}, {}), (BarParts{{150}, {}, {}, {}}));
}

TEST(HeroCrossCheck, ConflictsOnlyWhereAHeroHitLandsOnAnotherKind) {
  const BarParts parts{{150, 268, 386}, {}, {504}, {622}};
  struct Case {
    std::vector<int> hits;
    int tol;
    std::vector<int> conflicts;
  } cases[] = {
      {{510}, 55, {}},                  // consistent with the hero slot
      {{270}, 55, {268}},               // hero card where a troop is expected
      {{630, 160, 150}, 55, {150, 622}},
      {{327}, 55, {}},                  // 268 and 386 both 59 away
      {{330}, 60, {386}},               // 268 is 62 away, 386 is 56
      {{900}, 55, {}},
      {{}, 55, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hero_conflict_slots(parts, c.hits, c.tol), c.conflicts);
  }
  EXPECT_EQ(hero_conflict_slots(std::nullopt, {270}), std::vector<int>{});
  // A hero slot without any template hit is never a conflict.
  EXPECT_EQ(hero_conflict_slots(BarParts{{}, {}, {150}, {}}, {}), std::vector<int>{});
}

TEST(ClassifyDeployBar, CompositionSplitSurvivesCrossCheck) {
  ClassifyInput in;
  in.all_x = {188, 309, 430};
  in.step = 121;
  in.empty_flags = {false, false, false};
  in.comp_counts = SlotCounts{2, 0, 1, 0};
  in.comp_label = "goblin_farm";
  in.hero_xs = {432};
  const auto r = classify_deploy_bar(in, {});
  EXPECT_TRUE(r.by_composition);
  EXPECT_EQ(r.parts, (BarParts{{188, 309}, {}, {430}, {}}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_FALSE(r.notes[0].warning);
  EXPECT_EQ(r.notes[0].text, "Deploy bar (SOSTAV-asosli, goblin_farm): 3 karta → 2 voin / 0 qamal / 1 geroy / 0 spell");
}

TEST(ClassifyDeployBar, HeroConflictDiscardsTheCompositionSplit) {
  // Three troops expected, but the barbarian king's card sits on the first slot.
  ClassifyInput in;
  in.all_x = {188, 309, 430};
  in.step = 121;
  in.empty_flags = {false, false, false};
  in.comp_counts = SlotCounts{3, 0, 0, 0};
  in.hero_xs = {190};
  ClassifySettings s;
  s.spell_count = 1;
  const auto r = classify_deploy_bar(in, s);
  EXPECT_FALSE(r.by_composition);
  EXPECT_EQ(r.conflicts, std::vector<int>{188});
  EXPECT_EQ(r.parts, (BarParts{{309}, {}, {188}, {430}}));
  ASSERT_EQ(r.notes.size(), 3u);
  EXPECT_TRUE(r.notes[0].warning);
  EXPECT_EQ(r.notes[0].text,
            "Deploy bar: sostav '?' tasnifi GEROY kartasi bilan ZID (geroy topilgan x=[190], tasnifda geroy emas: "
            "[188]) — evristik tasnifga o'tildi (v1.4.8 bugi qaytmasin)");
  EXPECT_EQ(r.notes[1].text, "Deploy bar: ekranда 3 karta topildi, sostav 3 ta kutgan edi — evristik tasnifga o'tildi");
  // Right of the hero only spells may stand, but the user counts one spell card: the far one.
  EXPECT_EQ(r.notes[2].text, "Deploy bar (dalil, spell=tartib): 3 karta → 1 voin / 0 qamal / 1 geroy / 1 spell");

  s.comp_hero_crosscheck = false;
  EXPECT_TRUE(classify_deploy_bar(in, s).by_composition);
}

TEST(ClassifyDeployBar, CountMismatchAndNoCompositionSplitByTheEvidence) {
  // Four cards on a grid of six slots; the composition expected two.
  ClassifyInput in;
  in.all_x = {150, 268, 386, 504, 622, 740};
  in.step = 118;
  in.empty_flags = {false, false, false, false, true, true};
  in.comp_counts = SlotCounts{1, 0, 0, 1};
  ClassifySettings s;
  s.spell_count = 2;
  s.siege_count = 1;
  s.send_siege = true;
  auto r = classify_deploy_bar(in, s);
  EXPECT_FALSE(r.by_composition);
  EXPECT_EQ(r.occupied, (std::vector<int>{150, 268, 386, 504}));
  EXPECT_EQ(r.notes[0].text, "Deploy bar: ekranда 4 karta topildi, sostav 2 ta kutgan edi — evristik tasnifga o'tildi");
  // The user's two spell cards from the right of the cards found (never on empty slots); the
  // composition brings no siege.
  EXPECT_EQ(r.parts, (BarParts{{150, 268}, {}, {}, {386, 504}}));

  in.comp_counts.reset();  // the user's siege sits right of the troops, as the bar order has it
  r = classify_deploy_bar(in, s);
  EXPECT_EQ(r.parts, (BarParts{{150}, {268}, {}, {386, 504}}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].text, "Deploy bar (dalil, spell=sozlama): 4 karta → 1 voin / 1 qamal / 0 geroy / 2 spell");

  s.spell_count.reset();  // nothing tells the spells: every card goes to the open ground
  s.send_siege = false;
  r = classify_deploy_bar(in, s);
  EXPECT_EQ(r.parts, (BarParts{{150, 268, 386, 504}, {}, {}, {}}));
  EXPECT_TRUE(r.spells_unknown);
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_TRUE(r.notes[0].warning);

  in.spell_units = 5;  // the army screen counted five spells: the cards from the right that make five
  in.counts = {20, 12, 3, 2, std::nullopt, std::nullopt};
  r = classify_deploy_bar(in, s);
  EXPECT_EQ(r.parts, (BarParts{{150, 268}, {}, {}, {386, 504}}));
  EXPECT_FALSE(r.spells_unknown);
}

}  // namespace
}  // namespace sarvik::attack
