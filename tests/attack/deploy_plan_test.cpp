/*
 * Checks the planning part of a deploy, which works on plain numbers and settings without a device
 * or a frame. Slots become an ordered list of waves, phase words become card kinds, and screen
 * sizes become drop points. Target hits become a capped list of taps, or none if there are too
 * few. The settings tests pin how missing, null, negative and zero values are replaced before
 * those values reach the planning. The tests share no state and can run in any order.
 */
#include "attack/deploy_plan.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik::attack {
namespace {

// Each entry holds the wave, the slot and the rounds. Index 7 of the 15 entries is wave 7 / 5 = 1
// and slot 7 % 5 = 2, which is 386.
TEST(WaveSchedule, EverySlotOncePerWaveInOrder) {
  const auto s = plan_wave_schedule({150, 268, 386, 504, 622}, 3, 1);
  ASSERT_EQ(s.size(), 15u);
  const std::vector<int> order = {150, 268, 386, 504, 622};
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i], (WaveEntry{static_cast<int>(i / 5), order[i % 5], 1}));
  }
  // Zero waves are raised to one, so the slots are still played once.
  EXPECT_EQ(plan_wave_schedule({150, 268}, 0, 2),
            (std::vector<WaveEntry>{{0, 150, 2}, {0, 268, 2}}));
  EXPECT_TRUE(plan_wave_schedule({}, 3, 1).empty());
}

TEST(WaveSchedule, RoundsPerWave) {
  struct Case {
    int rounds, waves, expected;
  } cases[] = {{3, 3, 1}, {2, 3, 1}, {9, 3, 3}, {7, 2, 3}, {3, 0, 3}, {0, 3, 1}};
  for (const auto& c : cases) EXPECT_EQ(rounds_per_wave(c.rounds, c.waves), c.expected) << c.rounds << "/" << c.waves;
}

TEST(DeployPhases, OrderNamesAndUnknownWords) {
  EXPECT_EQ(deploy_phase("Spell"), CardKind::Spell);
  EXPECT_EQ(deploy_phase("siege"), CardKind::Siege);
  EXPECT_EQ(deploy_phase("troops"), std::nullopt);  // no synonyms in the phase order
  EXPECT_EQ(deploy_phase("heroes"), std::nullopt);
  // Words are lower-cased but unknown ones are kept in the settings, so code that walks this order
  // has to expect deploy_phase to return no value.
  auto s = DeploySettings::from_config(yaml::parse("deploy: {deploy_order: [spell, Troop, rocket]}"));
  EXPECT_EQ(s.deploy_order, (std::vector<std::string>{"spell", "troop", "rocket"}));
  // An empty list gives the full default order, not a deploy without phases.
  s = DeploySettings::from_config(yaml::parse("deploy: {deploy_order: []}"));
  EXPECT_EQ(s.deploy_order, (std::vector<std::string>{"troop", "siege", "hero", "spell"}));
}

TEST(DeployFinish, EitherReasonEndsTheDeploy) {
  EXPECT_FALSE(should_finish_deploy(false, false));
  EXPECT_TRUE(should_finish_deploy(true, false));
  EXPECT_TRUE(should_finish_deploy(false, true));
  EXPECT_TRUE(should_finish_deploy(true, true));
}

TEST(DeployGeometry, DropPointsAt1600x900) {
  // The points are fixed shares of the screen, the first one 0.42 of the width and 0.42 of the
  // height.
  EXPECT_EQ(spell_base_points(1600, 900), (std::vector<Point>{{672, 378}, {896, 450}, {768, 522}, {992, 396}}));
  // The element at index size / 2 is taken: index 2 of four points, index 1 of three. Without
  // points it is half the width and 0.8 of the height.
  EXPECT_EQ(single_drop_point({{1, 1}, {2, 2}, {3, 3}, {4, 4}}, 1600, 900), (Point{3, 3}));
  EXPECT_EQ(single_drop_point({{1, 1}, {2, 2}, {3, 3}}, 1600, 900), (Point{2, 2}));
  EXPECT_EQ(single_drop_point({}, 1600, 900), (Point{800, 720}));
  // Heroes apart: 0.08 w = 128 per hero, never past 0.92 w = 1472.
  EXPECT_EQ(hero_apart_drop_point({1200, 500}, 0, 1600), (Point{1200, 500}));
  // 1200 + 2 x 128 = 1456 fits; a third step would reach 1584 and is held at 1472.
  EXPECT_EQ(hero_apart_drop_point({1200, 500}, 2, 1600), (Point{1456, 500}));
  EXPECT_EQ(hero_apart_drop_point({1200, 500}, 3, 1600), (Point{1472, 500}));
}

TEST(SingleCardModes, TemplatesAndTargets) {
  // Names without a card template of their own fall back to the super goblin card, whereas an
  // unknown hero gives no value.
  EXPECT_EQ(troop_card_template("super_goblin"), "super_goblin_card");
  EXPECT_EQ(troop_card_template("goblin"), "super_goblin_card");
  EXPECT_EQ(troop_card_template("valkyrie"), "valkyrie_card");
  EXPECT_EQ(troop_card_template("pekka"), "super_goblin_card");
  EXPECT_EQ(hero_template_for("grand_warden"), "hero_grand_warden");
  EXPECT_EQ(hero_template_for("minion_prince"), std::nullopt);
  EXPECT_EQ(target_templates(true), (std::vector<std::string>{"gold_collector", "elixir_collector", "dark_elixir_drill",
                                                              "gold_storage", "elixir_storage"}));
  EXPECT_EQ(target_templates(false).size(), 4u);

  std::vector<TargetHit> hits;
  // Twelve hits are more than the cap of eight; the first eight are kept in the given order, so
  // the last tap is hit 7 with x = 70.
  for (int i = 0; i < 12; ++i) hits.push_back({i * 10, i * 5, 0.9});
  auto plan = plan_target_taps(hits, 3);
  EXPECT_TRUE(plan.enough);
  ASSERT_EQ(plan.taps.size(), 8u);
  EXPECT_EQ(plan.taps[7].x, 70);
  // Below the minimum the plan has no taps at all, not a shorter list.
  plan = plan_target_taps({hits[0], hits[1]}, 3);
  EXPECT_FALSE(plan.enough);
  EXPECT_TRUE(plan.taps.empty());
  EXPECT_TRUE(plan_target_taps({hits[0]}, 0).enough);  // at least 1
}

TEST(DeploySettings, DefaultsFloorsAndNulls) {
  auto s = DeploySettings::from_config(Value::map());
  EXPECT_TRUE(s.use_full_army);
  EXPECT_EQ(s.primary, "super_goblin");
  EXPECT_FALSE(s.heroes_enabled());  // troops.hero_enabled falls back to false
  EXPECT_EQ(s.troop_rounds, 3);
  EXPECT_EQ(s.troop_waves, 3);
  EXPECT_DOUBLE_EQ(s.hero_confidence, 0.7);
  EXPECT_EQ(s.bar_order, DEFAULT_BAR_ORDER);

  // Replacements differ by field: zero troop_rounds rise to 1, but zero troop_waves and a zero
  // hero_confidence return to their defaults 3 and 0.7. Null or negative counts become 0, 2.9 is
  // cut to 2, and the number in the hero list is dropped.
  s = DeploySettings::from_config(yaml::parse(
      "troops: {hero_enabled: true, heroes: [archer_queen, 7], primary: valkyrie}\n"
      "deploy: {send_hero: true, siege_count: ~, spell_count: -2, troop_rounds: 0, spell_rounds: 2.9,\n"
      "  troop_waves: 0, hero_confidence: 0, min_targets: -1, hero_count: ~, bar_order: [spells, troops]}\n"
      "deploy_mode: target\n"));
  EXPECT_TRUE(s.heroes_enabled());
  EXPECT_EQ(s.heroes, std::vector<std::string>{"archer_queen"});
  EXPECT_EQ(s.primary, "valkyrie");
  EXPECT_EQ(s.siege_count, 0);
  EXPECT_EQ(s.spell_count, 0);
  EXPECT_EQ(s.troop_rounds, 1);
  EXPECT_EQ(s.spell_rounds, 2);
  EXPECT_EQ(s.troop_waves, 3);
  EXPECT_DOUBLE_EQ(s.hero_confidence, 0.7);
  EXPECT_EQ(s.min_targets, 1);
  EXPECT_EQ(s.hero_count, 0);
  EXPECT_EQ(s.bar_order, (std::vector<CardKind>{CardKind::Spell, CardKind::Troop}));
  EXPECT_EQ(s.deploy_mode, "target");
  const auto cs = s.classify_settings();
  EXPECT_EQ(cs.spell_count, 0);
  EXPECT_EQ(cs.bar_order, s.bar_order);

  // Both switches must be on: send_hero false overrides hero_enabled true.
  s = DeploySettings::from_config(yaml::parse("troops: {hero_enabled: true}\ndeploy: {send_hero: false}\n"));
  EXPECT_FALSE(s.heroes_enabled());
}

TEST(AttackMilestone, EveryNthAttack) {
  EXPECT_TRUE(is_attack_milestone(10, 10));
  EXPECT_TRUE(is_attack_milestone(20, 10));
  EXPECT_FALSE(is_attack_milestone(15, 10));
  // Zero is divisible by ten, yet no attack has been made, so it is not a milestone.
  EXPECT_FALSE(is_attack_milestone(0, 10));
  EXPECT_TRUE(is_attack_milestone(3, 0));  // at least 1: every attack
  EXPECT_EQ(attack_milestone_message(10, "Hujumlar: 10"), "⚔️ 10-hujum boshlandi.\n\nHujumlar: 10");
}

}  // namespace
}  // namespace sarvik::attack
