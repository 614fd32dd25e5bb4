// Time to max: element levels, jobs per building, builders in parallel, the next town hall.
#include <gtest/gtest.h>

#include "inventory/base_estimator.h"

namespace sarvik::inventory {
namespace {

// Without a town hall the level carries no requirement; without a cost it adds nothing to a cost
// sum.
LevelEntry entry(int level, const char* time, Cost cost = {}, std::optional<int> th = std::nullopt) {
  LevelEntry e;
  e.level = level;
  e.time = time;
  e.cost = std::move(cost);
  e.th_required = th;
  return e;
}

UpgradeJob job(const std::string& id, int64_t hours) {
  UpgradeJob j;
  j.id = id;
  j.seconds = hours * 3600;
  return j;
}

// With requirements 1, 3 and 5, town hall 4 allows level 2. An unknown town hall ignores the
// requirements, while no levels, or none allowed yet, gives no value instead of 0.
TEST(BaseEstimator, MaxLevelAtATownHall) {
  const std::vector<LevelEntry> free_levels = {entry(1, "1m"), entry(2, "1h"), entry(3, "2h")};
  EXPECT_EQ(max_level_for_th(free_levels, 1), 3);  // no requirement named: the highest
  EXPECT_EQ(max_level_for_th({}, 5), std::nullopt);
  const std::vector<LevelEntry> gated = {entry(1, "1m", {}, 1), entry(2, "1h", {}, 3), entry(3, "2h", {}, 5)};
  EXPECT_EQ(max_level_for_th(gated, std::nullopt), 3);
  EXPECT_EQ(max_level_for_th(gated, 4), 2);
  EXPECT_EQ(max_level_for_th(gated, 5), 3);
  const std::vector<LevelEntry> later = {entry(1, "1m", {}, 6), entry(2, "1h", {}, 7)};
  EXPECT_EQ(max_level_for_th(later, 5), std::nullopt);
}

TEST(BaseEstimator, SumsTimesAndCostsWithDiscounts) {
  const std::vector<LevelEntry> levels = {entry(1, "0s", {{"gold", 100}}), entry(2, "1h", {{"gold", 1000}}),
                                          entry(3, "1d 6h", {{"gold", 5000}, {"elixir", 7}}), entry(5, "N/A", {{"gold", 3}})};
  // The starting level is already built, so 1 to 3 adds levels 2 and 3: 1 h plus 30 h, 111600 s.
  // Level 1's 100 gold is left out of the cost sum in the same way.
  EXPECT_EQ(sum_upgrade_seconds(levels, 1, 3), 3600 + 108000);
  EXPECT_EQ(sum_upgrade_seconds(levels, 1, 5), 3600 + 108000);  // level 4 is missing, 5 has no time
  // A quarter off: 111600 * 0.75 = 83700.
  EXPECT_EQ(sum_upgrade_seconds(levels, 1, 3, 0.25), 83700);
  EXPECT_EQ(sum_upgrade_seconds(levels, 1, 3, 7), 0);           // clamped to 1
  EXPECT_EQ(sum_upgrade_cost(levels, 1, 3), (Cost{{"gold", 6000}, {"elixir", 7}}));
  EXPECT_EQ(sum_upgrade_cost(levels, 1, 3, 0.5), (Cost{{"gold", 3000}, {"elixir", 4}}));  // 3.5 to even
  EXPECT_EQ(apply_gold_pass(1000, 0.2), 800);
  // A negative amount becomes 0, and a negative discount counts as none, so it cannot raise the
  // price.
  EXPECT_EQ(apply_gold_pass(-5, 0.2), 0);
  EXPECT_EQ(apply_gold_pass(1000, -1), 1000);
}

TEST(BaseEstimator, InstancesOfABuildingBecomeJobs) {
  const std::vector<LevelEntry> levels = {entry(1, "1h"), entry(2, "1h"), entry(3, "1h"), entry(4, "1h"),
                                          entry(5, "1h"), entry(6, "1h"), entry(7, "1h"), entry(8, "1h")};
  // Only "cannon" has levels; another id gets an empty list, which the resolver treats as a type
  // it cannot plan.
  const LevelsLookup get = [&](const std::string& id) { return id == "cannon" ? levels : std::vector<LevelEntry>{}; };
  InventoryItem item;
  item.count = 6;
  item.level_counts = {{5, 3}, {7, 1}};
  item.unknown_level_count = 2;
  const ResolvedJobs r = resolve_jobs_from_inventory({{"zambarak", item}}, {{"zambarak", "cannon"}}, get, 9);
  // Three at level 5, one at 7 and two of unknown level make six jobs in that order. Unknown ones
  // are planned from level 1, the longest case: 7 h to level 8, against 3 h from level 5.
  ASSERT_EQ(r.jobs.size(), 6u);
  EXPECT_EQ(r.jobs[0].id, "zambarak#1");
  EXPECT_EQ(r.jobs[3].from_level, 7);
  EXPECT_EQ(r.jobs[4].from_level, 1);
  EXPECT_EQ(r.jobs[5].from_level, 1);
  EXPECT_EQ(r.jobs[5].to_level, 8);
  EXPECT_EQ(r.jobs[0].seconds, 3 * 3600);
  EXPECT_EQ(r.jobs[5].seconds, 7 * 3600);

  // The count exceeds the listed levels, so the three instances without a level are also planned
  // from level 1.
  InventoryItem padded;
  padded.count = 4;
  padded.levels = {3};
  const ResolvedJobs p = resolve_jobs_from_inventory({{"zambarak", padded}}, {{"zambarak", "cannon"}}, get, 9);
  ASSERT_EQ(p.jobs.size(), 4u);
  EXPECT_EQ(p.jobs[0].from_level, 3);
  EXPECT_EQ(p.jobs[1].from_level, 1);

  InventoryItem at_max;
  at_max.count = 2;
  at_max.level_counts = {{8, 2}};
  const ResolvedJobs m = resolve_jobs_from_inventory({{"zambarak", at_max}, {"unknown", padded}, {"minomyot", padded}},
                                                     {{"zambarak", "cannon"}, {"minomyot", "mortar"}}, get, 9);
  // Instances at the top level make no job but are counted, here 2. "unknown" has no mapping and
  // "minomyot" maps to an id without levels; both are reported under their scan names.
  EXPECT_TRUE(m.jobs.empty());
  EXPECT_EQ(m.already_max, 2);
  EXPECT_EQ(m.skipped_types, (std::vector<std::string>{"unknown", "minomyot"}));

  // No level allowed at this town hall: skipped.
  const std::vector<LevelEntry> late = {entry(1, "1h", {}, 10)};
  const ResolvedJobs s = resolve_jobs_from_inventory({{"zambarak", padded}}, {{"zambarak", "cannon"}},
                                                     [&](const std::string&) { return late; }, 9);
  EXPECT_EQ(s.skipped_types, std::vector<std::string>{"zambarak"});
}

TEST(BaseEstimator, LongestJobsFirstToTheLeastLoadedBuilder) {
  // Builder 0 takes a (10 h), builder 1 takes b (8 h) and then c, being less loaded (14 h), and d
  // goes to builder 0 (14 h). The zero-hour job z appears in neither list.
  const BuilderSchedule s = schedule_builders({job("a", 10), job("b", 8), job("c", 6), job("d", 4), job("z", 0)}, 2);
  EXPECT_EQ(s.makespan_seconds, 14 * 3600);
  // The bound is the larger of the average load, 28 h / 2 = 14 h, and the longest job, 10 h.
  EXPECT_EQ(s.lower_bound_seconds, 14 * 3600);
  EXPECT_EQ(s.serial_seconds, 28 * 3600);
  ASSERT_EQ(s.builders.size(), 2u);
  EXPECT_EQ(s.builders[0].jobs, (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(s.builders[1].jobs, (std::vector<std::string>{"b", "c"}));
  const BuilderSchedule none = schedule_builders({}, 0);
  // A builder count of 0 is raised to 1, so an empty plan still has one idle builder and no
  // division by zero.
  EXPECT_EQ(none.n_builders, 1);
  EXPECT_EQ(none.makespan_seconds, 0);
  ASSERT_EQ(none.builders.size(), 1u);
  // One long job dominates: the bound is the job, not the average.
  EXPECT_EQ(schedule_builders({job("a", 30), job("b", 1)}, 5).lower_bound_seconds, 30 * 3600);
}

TEST(BaseEstimator, DurationTexts) {
  EXPECT_EQ(format_duration(90000), "1 kun 1 soat");
  // A positive time under a minute shows as 1 minute, so only zero or no value reads as 0.
  EXPECT_EQ(format_duration(59), "1 daqiqa");
  EXPECT_EQ(format_duration(0), "0 daqiqa");
  EXPECT_EQ(format_duration(std::nullopt), "0 daqiqa");
  EXPECT_EQ(format_duration(2 * 86400 + 6 * 3600 + 30 * 60), "2 kun 6 soat");
  EXPECT_EQ(format_duration(3 * 3600 + 5 * 60), "3 soat 5 daqiqa");
  // Once there are days, only hours are added, so the odd minute is dropped.
  EXPECT_EQ(format_duration(86400 + 60), "1 kun");
}

TEST(BaseEstimator, NextTownHall) {
  const std::vector<LevelEntry> th = {entry(8, "4d", {{"gold", 2000000}}), entry(9, "5d", {{"gold", 3000000}}),
                                      entry(10, "unknown", {{"gold", 4000000}})};
  const NextTownHall n = estimate_time_to_next_th(th, 8, 0.1, 0.5);
  EXPECT_EQ(n.target_th, 9);
  // 432000 s * 0.5 * 0.9 = 194400 s, or 54 h. The cost below stays at the full 3000000: these two
  // discounts touch only the time.
  EXPECT_EQ(n.seconds, 194400);  // 5 days, half for the event, then 10 % off
  EXPECT_EQ(n.text, "2 kun 6 soat");
  EXPECT_EQ(n.cost, (Cost{{"gold", 3000000}}));
  // Level 10 exists but its time cannot be parsed, so the target is still named while the text
  // says unknown. That differs from standing at the last level, where there is no target at all.
  EXPECT_EQ(estimate_time_to_next_th(th, 9).text, "noma'lum");
  EXPECT_EQ(estimate_time_to_next_th(th, 9).target_th, 10);
  EXPECT_EQ(estimate_time_to_next_th(th, 10).text, "maksimal (keyingi yo'q)");
  EXPECT_FALSE(estimate_time_to_next_th(th, 10).target_th.has_value());
  EXPECT_EQ(estimate_time_to_next_th({}, 8).text, "noma'lum");
  EXPECT_EQ(estimate_time_to_next_th(th, std::nullopt).text, "noma'lum");
}

TEST(BaseEstimator, TownHallFromTheScan) {
  InventoryItem th;
  th.count = 1;
  th.levels = {9};
  th.max_level = 9;
  const TypeMap map{{"markaz", "town_hall"}, {"shahar_markazi", "town_hall"}};
  // The scan's name is matched through the type map, and several names may stand for the town
  // hall. Without a mapping the name alone is not enough.
  EXPECT_EQ(derive_town_hall_level({{"shahar_markazi", th}}, map), 9);
  EXPECT_EQ(derive_town_hall_level({{"devor", th}}, map), std::nullopt);
  EXPECT_EQ(derive_town_hall_level({{"shahar_markazi", th}}, {}), std::nullopt);
}

}  // namespace
}  // namespace sarvik::inventory
