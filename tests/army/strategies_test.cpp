/*
 * Checks how a named attack preset is folded into a user's config: the name is normalised, the
 * preset is looked up, and its values are merged beneath what the user already set. Most tests
 * pass a small YAML document to apply_attack_strategy and read the result through dotted paths;
 * the last one runs _deep_merge_under alone. That merge changes its first argument in place, while
 * apply_attack_strategy returns a new Value and leaves its input as it was.
 */
#include "army/strategies.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik {
namespace {

TEST(Strategies, AvailableSorted) {
  EXPECT_EQ(available_strategies(),
            (std::vector<std::string>{"bam", "barcher", "dragon", "edragon", "gibarch", "loonion", "mass_goblin",
                                      "super_goblin", "valkyrie_4side"}));
}

// Case, hyphens, inner spaces and outer blanks are folded, so both spellings reach the key
// mass_goblin. Blank text, a number and null give no name instead of an error.
TEST(Strategies, NormalizeName) {
  EXPECT_EQ(normalize_strategy_name(Value("Mass-Goblin")), "mass_goblin");
  EXPECT_EQ(normalize_strategy_name(Value("  mass goblin ")), "mass_goblin");
  EXPECT_FALSE(normalize_strategy_name(Value("   ")));
  EXPECT_FALSE(normalize_strategy_name(Value(5)));
  EXPECT_FALSE(normalize_strategy_name(Value()));
}

// A name outside the preset list returns the config as it came, without the metadata key. A null
// config becomes an empty map, so path lookups on the result still work.
TEST(Strategies, UnknownLeavesConfigUnchanged) {
  Value cfg = yaml::parse("attack_strategy: pekka_bowler\ndeploy_mode: auto\n");
  Value out = apply_attack_strategy(cfg);
  EXPECT_EQ(out, cfg);
  EXPECT_FALSE(out.find("_attack_strategy_meta"));
  EXPECT_EQ(apply_attack_strategy(Value()), Value(ValueMap{}));
}

TEST(Strategies, FillsMissingTroops) {
  Value cfg = yaml::parse("attack_strategy: gibarch\n");
  Value out = apply_attack_strategy(cfg);
  EXPECT_EQ(out.get_string("troops.primary", ""), "giant");
  EXPECT_TRUE(out.get_bool("troops.hero_enabled", false));
  EXPECT_EQ(out.get_string("deploy_mode", ""), "spread4");
  EXPECT_FALSE(cfg.find("troops"));  // input untouched
}

TEST(Strategies, NeverOverridesUserValues) {
  Value cfg = yaml::parse("attack_strategy: mass_goblin\ntroops: {primary: valkyrie}\n");
  Value out = apply_attack_strategy(cfg);
  EXPECT_EQ(out.get_string("troops.primary", ""), "valkyrie");
  // The type is checked first, then the value is read with the opposite fallback: if the key had
  // not been filled in, the fallback true would fail the next line.
  EXPECT_TRUE(out.find_path("troops.hero_enabled")->is_bool());
  EXPECT_FALSE(out.get_bool("troops.hero_enabled", true));
}

TEST(Strategies, DefaultsWinUnlessNull) {
  Value cfg = yaml::parse("attack_strategy: barcher\ndeploy_mode: auto\ndeploy: {spell_count: 4, send_hero: true}\n");
  Value out = apply_attack_strategy(cfg);
  EXPECT_EQ(out.get_string("deploy_mode", ""), "auto");
  EXPECT_EQ(out.get_int("deploy.spell_count", -1), 4);
  // An explicit null counts as absent, so the preset's spread4 and 0 come through. The fallback -1
  // tells a filled-in 0 from a missing key.
  Value nulled = yaml::parse("attack_strategy: barcher\ndeploy_mode: null\ndeploy: {spell_count: null}\n");
  Value out2 = apply_attack_strategy(nulled);
  EXPECT_EQ(out2.get_string("deploy_mode", ""), "spread4");
  EXPECT_EQ(out2.get_int("deploy.spell_count", -1), 0);
}

TEST(Strategies, MetadataAndTableIntact) {
  Value out = apply_attack_strategy(yaml::parse("attack_strategy: Loonion\n"));
  const Value* meta = out.find("_attack_strategy_meta");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->get_string("name", ""), "loonion");
  EXPECT_EQ(meta->get_int("air_width", 0), 300);
  EXPECT_EQ(meta->get_string("notes", ""), "Balloon + Minion — havo hujumi (loon+onion)");
  // Keys that describe the preset go under the metadata entry and must not leak into the top level
  // of the config.
  EXPECT_FALSE(out.find("air_width"));
  EXPECT_FALSE(out.find("notes"));
  EXPECT_TRUE(STRATEGY_PRESETS().find_path("loonion.air_width"));
  // The resolved preset is a copy: erasing a key from it must leave the shared table whole for the
  // next caller.
  auto r = resolve_attack_strategy(Value("loonion"));
  r->as_map().erase("notes");
  EXPECT_TRUE(STRATEGY_PRESETS().find_path("loonion.notes"));
  EXPECT_EQ(STRATEGY_PRESETS().get_int("dragon.deploy.siege_count", 0), 1);
  EXPECT_FALSE(STRATEGY_PRESETS().find_path("mass_goblin.deploy.siege_count"));
}

TEST(DeepMergeUnder, Rule) {
  Value base = yaml::parse("a: 1\nb: null\nc: {x: 1}\nd: 5\n");
  Value overlay = yaml::parse("a: 2\nb: 3\nc: {x: 9, y: [1, 2]}\nd: {z: 1}\ne: e\n");
  // The base wins key by key: a stays 1, null b takes 3, and c is merged inside, so x stays 1 and
  // y is added. The scalar d is not replaced by a map, and the missing e is copied over.
  _deep_merge_under(base, overlay);
  EXPECT_EQ(base, yaml::parse("a: 1\nb: 3\nc: {x: 1, y: [1, 2]}\nd: 5\ne: e\n"));
}

}  // namespace
}  // namespace sarvik
