// The settings readers against the shipped defaults: every key path they read must exist
// there, with the values the merged tree carries.
#include <gtest/gtest.h>

#include "app/config.h"
#include "attack/battle_end.h"
#include "attack/deploy_plan.h"
#include "attack/hold_deploy.h"

namespace sarvik::attack {
namespace {

TEST(SettingsFromDefaults, DeployHoldFinishRandomize) {
  const Value config = config_with_defaults(Value::map());
  const auto d = DeploySettings::from_config(config);
  EXPECT_TRUE(d.send_hero);
  EXPECT_FALSE(d.send_siege);
  EXPECT_EQ(d.siege_count, 0);
  EXPECT_FALSE(d.spell_count);  // "auto": told from the bar
  EXPECT_DOUBLE_EQ(d.hero_confidence, 0.7);
  EXPECT_EQ(d.troop_rounds, 3);
  EXPECT_EQ(d.spell_rounds, 2);
  EXPECT_EQ(d.spread_rounds, 3);
  EXPECT_EQ(d.min_targets, 3);
  EXPECT_EQ(d.deploy_order, (std::vector<std::string>{"troop", "siege", "hero", "spell"}));
  EXPECT_EQ(d.bar_order, DEFAULT_BAR_ORDER);
  EXPECT_EQ(d.troop_waves, 3);
  EXPECT_EQ(d.deploy_mode, "auto");
  EXPECT_DOUBLE_EQ(d.target_confidence, 0.75);

  const auto h = HoldSettings::from_config(config);
  EXPECT_TRUE(h.hold_deploy);
  EXPECT_EQ(h.hold_ms, 3000);
  EXPECT_EQ(h.hold_rounds, 2);  // the shipped 2, not the reader's own 3
  EXPECT_EQ(h.hold_max_points, 4);
  EXPECT_EQ(h.hold_chunk, 2);
  EXPECT_DOUBLE_EQ(h.hold_rate_per_sec, 1.7);

  const auto f = FinishSettings::from_config(config);
  EXPECT_DOUBLE_EQ(f.battle_over_min_interval, 2.0);
  EXPECT_TRUE(f.end_battle_enabled);
  EXPECT_DOUBLE_EQ(f.end_battle_min_wait, 15.0);
  EXPECT_DOUBLE_EQ(f.loot_plateau_seconds, 15.0);
  EXPECT_EQ(f.trophy_target_high, 1200);
  EXPECT_TRUE(f.collect_after_attack);

  const auto r = DeployRandomizeSettings::from_config(config);
  EXPECT_TRUE(r.filter_points);
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.patterns, DEPLOY_PATTERNS);
  EXPECT_DOUBLE_EQ(r.arc, 0.45);
  EXPECT_EQ(r.seed, std::nullopt);
}

}  // namespace
}  // namespace sarvik::attack
