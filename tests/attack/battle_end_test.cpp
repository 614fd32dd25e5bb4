/*
 * Checks the rules that decide when a battle is over, when to end it early and what to do next.
 * Loot totals are appended over time and tested for a plateau; that answer, the elapsed time and
 * the settings then decide whether to look for the surrender button. A separate path turns
 * template matches into an over or running verdict, which is cached for a short interval.
 * BattleState holds the samples, the cache and the deploy progress, and must be reset between
 * battles. Times are passed in as plain numbers, so no test waits on a clock.
 */
#include "attack/battle_end.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/yaml_io.h"

namespace sarvik::attack {
namespace {

// Each pair is a time and a loot total; nullopt stands for a moment when no total could be read.
std::vector<LootSample> samples(std::initializer_list<std::pair<double, std::optional<int64_t>>> list) {
  std::vector<LootSample> out;
  for (const auto& [t, v] : list) out.push_back({t, v});
  return out;
}

TEST(LootPlateau, Cases) {
  struct Case {
    std::vector<LootSample> s;
    double window;
    bool plateau;
  };
  // The newest total is compared with the newest readable one at or before the newest time minus
  // the window. In the first row that cutoff is 16 - 15 = 1, so the reference is 1000 and loot
  // still grew. In the second it is 26 - 15 = 11, the reference is 5000 and nothing was gained. A
  // drop to 4900 is also a plateau, while an unreadable newest total proves nothing.
  const Case cases[] = {
      {samples({{0, 1000}, {10, 5000}, {16, 5000}}), 15, false},            // reference 1000
      {samples({{0, 1000}, {10, 5000}, {16, 5000}, {26, 5000}}), 15, true},  // reference 5000
      {samples({{0, 1000}, {10, 5000}, {16, 5000}, {26, 4900}}), 15, true},
      {samples({{0, 1000}, {10, 5000}, {16, 5000}, {26, std::nullopt}}), 15, false},
      {samples({{0, std::nullopt}, {5, std::nullopt}, {30, 5000}}), 15, false},  // only nulls before the window
      {samples({{0, 5000}, {5, std::nullopt}, {30, 5000}}), 15, true},           // newest non-null reference
      {samples({{30, 5000}}), 15, false},
      {samples({{0, 5000}, {30, 5000}}), 0, false},
      {samples({{0, 5000}, {30, 5000}}), -1, false},
      {samples({{0, 5000}, {15, 5000}}), 15, true},   // time <= newest - window
      {samples({{0.5, 5000}, {15, 5000}}), 15, false},
      {samples({{std::nan(""), 5000}, {30, 5000}}), 15, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(loot_has_plateaued(cases[i].s, cases[i].window), cases[i].plateau) << "case " << i;
  }
  // These two samples would pass with the default arguments, since 20 - 15 = 5 makes the first one
  // the reference; asking for three samples rejects them.
  EXPECT_FALSE(loot_has_plateaued(samples({{0, 5000}, {20, 5000}}), 15, 3));
  EXPECT_FALSE(loot_has_plateaued(samples({{0, 5000}, {20, 5000}}), std::nan("")));
}

TEST(LootSamples, OldestDroppedPast200AndTotals) {
  std::vector<LootSample> s;
  // Samples 0 to 200 make 201, one more than the list keeps. The one at time 0 goes, so the front
  // is at 4.0 and the back holds total 200.
  for (int i = 0; i < 201; ++i) append_loot_sample(s, i * 4.0, i);
  ASSERT_EQ(s.size(), 200u);
  EXPECT_DOUBLE_EQ(s.front().t, 4.0);
  EXPECT_EQ(s.back().total, 200);
  // Readable parts are added and unreadable ones skipped. With no readable part the total is null,
  // not 0, so a failed reading cannot pass for empty loot.
  EXPECT_EQ(loot_total({1200, std::nullopt}), 1200);
  EXPECT_EQ(loot_total({1200, 800}), 2000);
  EXPECT_EQ(loot_total({std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(loot_total({}), std::nullopt);
  EXPECT_EQ(loot_total({0}), 0);
}

TEST(BattleOverCache, CachedOnlyWithoutAFrameWithinTheInterval) {
  BattleOverCache c;
  store_battle_over(c, true, 100.0);
  EXPECT_EQ(cached_battle_over(c, false, 2.0, 101.0), true);  // 1.0 s later: cached
  EXPECT_EQ(cached_battle_over(c, true, 2.0, 101.0), std::nullopt);  // a frame: always a real test
  // An age of exactly 2.0 s is already stale: the age must stay below the interval.
  EXPECT_EQ(cached_battle_over(c, false, 2.0, 102.0), std::nullopt);
  EXPECT_EQ(cached_battle_over(c, false, 0.0, 100.5), std::nullopt);  // interval 0: never cached
  // The real test with a frame refreshes the cache.
  store_battle_over(c, false, 101.5);
  // A stored false is a valid cached answer, 1.0 s old here, and differs from nullopt, which tells
  // the caller to run the real test.
  EXPECT_EQ(cached_battle_over(c, false, 2.0, 102.5), false);
  // After the per-battle reset (time 0) the first call is real.
  EXPECT_EQ(cached_battle_over(BattleOverCache{}, false, 2.0, 1e9), std::nullopt);
}

TEST(BattleOverDecision, RunningTemplatesWinThenEndTemplatesThenHome) {
  // All three signs are present at once, and the running one still wins, so a stray end template
  // cannot stop a live battle.
  auto v = decide_battle_over(true, std::string("return_home_button"), true);
  EXPECT_FALSE(v.over);
  EXPECT_EQ(v.reason, BattleOverReason::Running);
  v = decide_battle_over(false, std::string("victory_stars"), false);
  EXPECT_TRUE(v.over);
  EXPECT_EQ(v.end_template, "victory_stars");
  v = decide_battle_over(false, std::nullopt, true);
  EXPECT_TRUE(v.over);
  EXPECT_EQ(v.reason, BattleOverReason::HomeVillage);
  // With no sign at all the battle counts as still going.
  EXPECT_FALSE(decide_battle_over(false, std::nullopt, false).over);
}

TEST(BattleOverRoi, BottomHalf) {
  EXPECT_EQ(battle_over_roi(1600, 900), cv::Rect(0, 450, 1600, 450));
  // An odd height rounds the top down to 450, and the crop takes the extra row, so it still
  // reaches the bottom edge. The 19 px wide frame below is not halved but used whole.
  EXPECT_EQ(battle_over_roi(1600, 901), cv::Rect(0, 450, 1600, 451));
  EXPECT_EQ(battle_over_roi(19, 900), cv::Rect(0, 0, 19, 900));
}

TEST(EarlyEnd, ElapsedPlateauAndSettings) {
  FinishSettings s;  // 15 s wait, 15 s plateau window
  EXPECT_FALSE(should_use_end_battle(14.9));
  EXPECT_TRUE(should_use_end_battle(15.0));
  // NaN compares false with the wait, so an unknown elapsed time does not end the battle.
  EXPECT_FALSE(should_use_end_battle(std::nan("")));
  // A plateau counts once the minimum wait has passed: at 10 s it is ignored, at 20 s it triggers.
  // With a window set and no plateau the battle goes on, however long past the wait. A battle
  // already surrendered or a disabled setting blocks the search.
  struct Case {
    bool enabled, surrendered;
    double elapsed, window;
    bool plateaued, look, by_plateau;
  } cases[] = {
      {true, false, 20, 15, true, true, true},
      {true, false, 20, 15, false, false, false},
      {true, false, 10, 15, true, false, false},
      {true, true, 40, 15, true, false, false},
      {false, false, 40, 15, true, false, false},
      {true, false, 15, 0, false, true, false},  // window 0: time alone
  };
  for (const auto& c : cases) {
    s.end_battle_enabled = c.enabled;
    s.loot_plateau_seconds = c.window;
    const auto d = decide_early_end(s, c.surrendered, c.elapsed, c.plateaued);
    EXPECT_EQ(d.look_for_surrender, c.look);
    EXPECT_EQ(d.by_plateau, c.by_plateau);
  }
  // The loop left the window at 0, so the settings start afresh before the log lines are checked.
  s = FinishSettings{};
  // Seconds are rounded, 31.6 to 32 and 15.2 to 15. The loot part, with its last total, appears
  // when the plateau was the cause.
  EXPECT_EQ(early_end_log_line(s, 31.6, true, 5000),
            "Jang erta yakunlanmoqda (Сдаться) — 32s kutildi · o'lja 15s o'smadi (oxirgi: 5000)");
  EXPECT_EQ(early_end_log_line(s, 15.2, false, std::nullopt), "Jang erta yakunlanmoqda (Сдаться) — 15s kutildi");
  EXPECT_TRUE(should_sample_battle_loot(s));
  s.loot_plateau_seconds = 0;
  EXPECT_FALSE(should_sample_battle_loot(s));
}

// Collecting needs both a strategy other than attack_only and the switch turned on.
TEST(AfterFinish, CollectUnlessAttackOnlyOrSwitchedOff) {
  EXPECT_EQ(state_after_finish("mixed", true), AfterFinish::Collect);
  EXPECT_EQ(state_after_finish("farming_only", true), AfterFinish::Collect);
  EXPECT_EQ(state_after_finish("attack_only", true), AfterFinish::Home);
  EXPECT_EQ(state_after_finish("mixed", false), AfterFinish::Home);
}

TEST(FinishSettings, NullsDisableCacheAndPlateau) {
  // An explicit null (~) turns the feature off by giving 0, whereas a missing key takes the
  // default of 2.0 or 15.0 checked further down.
  auto s = FinishSettings::from_config(yaml::parse(
      "deploy: {battle_over_min_interval: ~, loot_plateau_seconds: ~, end_battle_min_wait: 20}\n"
      "strategy: attack_only\nbot: {collect_after_attack: false}\ntrophy: {target_high: 1500}\n"));
  EXPECT_DOUBLE_EQ(s.battle_over_min_interval, 0.0);
  EXPECT_DOUBLE_EQ(s.loot_plateau_seconds, 0.0);
  EXPECT_DOUBLE_EQ(s.end_battle_min_wait, 20.0);
  EXPECT_FALSE(s.collect_after_attack);
  EXPECT_EQ(s.trophy_target_high, 1500);
  s = FinishSettings::from_config(Value::map());
  EXPECT_DOUBLE_EQ(s.battle_over_min_interval, 2.0);
  EXPECT_DOUBLE_EQ(s.loot_plateau_seconds, 15.0);
  EXPECT_TRUE(s.end_battle_enabled);
}

TEST(BattleState, ResetClearsEverything) {
  BattleState st;
  // The fields are first moved off their defaults, so a field the reset forgot would show up
  // below.
  st.spent_slots = {150, 268};
  st.deploy_phase_done["troop"] = true;
  st.hero_deployed = st.siege_deployed = true;
  store_battle_over(st.battle_over_cache, true, 50);
  append_loot_sample(st.loot_samples, 1, 100);
  st.deploy_variation = DeployVariation{"side", 0.3, false};
  reset_battle_state(st);
  EXPECT_TRUE(st.spent_slots.empty());
  EXPECT_TRUE(st.deploy_phase_done.empty());
  EXPECT_FALSE(st.hero_deployed || st.siege_deployed);
  // Time 0 makes the stored verdict too old to be used, so the next battle cannot inherit the last
  // one's result.
  EXPECT_DOUBLE_EQ(st.battle_over_cache.ts, 0.0);
  EXPECT_FALSE(st.battle_over_cache.value);
  EXPECT_TRUE(st.loot_samples.empty());
  EXPECT_FALSE(st.deploy_variation.has_value());
}

}  // namespace
}  // namespace sarvik::attack
