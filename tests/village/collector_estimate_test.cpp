// What the collectors have produced: one collector's fill, the sum over a village, the loot
// verdict, records from inventories of every shape, and the bot's advisory line.
#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "support/log_capture.h"
#include "village/collector_estimate.h"

namespace sarvik::village {
namespace {

CollectorRecord mine(std::optional<double> rate, std::optional<double> count = 1.0) { return {"gold_mine", rate, count, {}}; }

TEST(CollectorFill, RateTimesHoursCapped) {
  EXPECT_EQ(collector_fill(2000, 3), 6000);
  EXPECT_EQ(collector_fill(2000, 3, 5000), 5000);
  EXPECT_EQ(collector_fill(2000, -1), std::nullopt);
  EXPECT_EQ(collector_fill(-5, 1), std::nullopt);
  EXPECT_EQ(collector_fill(std::nullopt, 1), std::nullopt);
  EXPECT_EQ(collector_fill(std::nan(""), 1), std::nullopt);
  EXPECT_EQ(collector_fill(2000, 3, std::nan("")), 6000);  // a cap that is no number: no cap
  EXPECT_EQ(collector_fill(2000, 3, -1), 6000);
}

TEST(CollectorLoot, SevenMinesCappedAfterTwelveHours) {
  const std::vector<CollectorRecord> seven = {mine(2000, 7)};
  EXPECT_EQ(estimate_collector_loot(seven, 3, 1.0, 12).gold, 42000);
  EXPECT_EQ(estimate_collector_loot(seven, 20, 1.0, 12).gold, 168000);
  EXPECT_EQ(estimate_collector_loot(seven, 20).gold, 280000);  // no cap
  EXPECT_EQ(estimate_collector_loot({}, 5), LootEstimate{});
  // Unknown type, count 0, count that is no number (1), rate that is no number (skipped), fraction.
  const std::vector<CollectorRecord> mixed = {{"barracks", 100, 1.0, {}}, mine(100, 0), mine(100, std::nullopt),
                                              mine(std::nullopt, 3), {"dark_elixir_drill", 20, 2.0, 30}};
  const LootEstimate e = estimate_collector_loot(mixed, 2, 0.5);
  EXPECT_EQ(e.gold, 100);
  EXPECT_EQ(e.dark, 30);  // two drills, each capped at 30, half of it
  EXPECT_EQ(estimate_collector_loot({mine(100)}, 2, -1).gold, 200);  // a negative fraction counts as 1
}

TEST(CollectorLoot, RaidVerdict) {
  const LootEstimate e{250000, 0, 0};
  const std::map<std::string, double> t = {{"gold", 200000}, {"elixir", 200000}};
  EXPECT_EQ(collector_raid_decision(e, t, false, "or"), "attack");
  EXPECT_EQ(collector_raid_decision(e, t, false, "AND"), "skip");
  EXPECT_EQ(collector_raid_decision(e, t, false, "whatever"), "attack");  // anything else is "or"
  EXPECT_EQ(collector_raid_decision(LootEstimate{250000, 250000, 0}, t, true, "and"), "attack");  // no dark threshold
  EXPECT_EQ(collector_raid_decision(LootEstimate{}, t), "skip");
}

TEST(CollectorRecords, EveryInventoryShape) {
  const ElementsDB db = ElementsDB::parse(R"({"elements": [
    {"id": "gold_mine", "levels": [{"level": 11, "production_per_hour": 2500}, {"level": 12, "production_per_hour": 3000}]},
    {"id": "elixir_collector", "levels": [{"level": 1, "production_per_hour": 200}, {"level": 2, "production_per_hour": 400}]}]})");
  // The snapshot's items: per level with texts as keys; an unknown level takes the highest rate.
  auto records = collectors_from_inventory(
      yaml::parse(R"({"items": {"oltin_koni": {"level_counts": {"11": 2, "12": 5}}, "eliksir_yiggich": {"max_level": 9, "count": 3},
                                "zambarak": {"max_level": 4}}})"),
      &db);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].production_per_hour, 2500);
  EXPECT_EQ(records[0].count, 2);
  EXPECT_EQ(records[1].production_per_hour, 3000);
  EXPECT_EQ(records[1].count, 5);
  EXPECT_EQ(records[2].production_per_hour, 400);  // elixir collector level 9 unknown: level 2's rate
  EXPECT_EQ(records[2].count, 3);
  // A list of records with their own rates; records without a rate and without data are dropped.
  records = collectors_from_inventory(yaml::parse("collectors: [{type: gold_mine, production_per_hour: 10, count: 4, cap: 7},"
                                                  " {type: dark_elixir_drill, level: 3}, 5]"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].cap, 7);
  // By type with levels.
  records = collectors_from_inventory(yaml::parse("by_type: {elixir_collector: {levels: {'1': 2}}, barracks: {levels: {'1': 1}}}"),
                                      &db);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].production_per_hour, 200);
  EXPECT_TRUE(collectors_from_inventory(Value::map()).empty());
  EXPECT_TRUE(collectors_from_inventory(Value("text")).empty());
}

TEST(CollectorEstimateLine, LoggedOnlyWhenOnAndFromTheSnapshot) {
  auto db = std::make_shared<const ElementsDB>(ElementsDB::parse(
      R"({"elements": [{"id": "gold_mine", "levels": [{"level": 12, "production_per_hour": 3000}]}]})"));
  const Value snapshot = yaml::parse("{scanned_at: 1000, items: {oltin_koni: {level_counts: {'12': 2}}}}");
  auto loader = [&](const std::string& account) -> std::optional<Value> {
    if (account == "default") return snapshot;
    return std::nullopt;
  };
  auto clock = [] { return 1000.0 + 2 * 3600; };
  const Value on = yaml::parse("collector_estimate: {enabled: true, raidable_fraction: 1.0, cap_hours: 12}");
  CollectorEstimator est(on, db, loader, {}, clock);
  // Since the scan (no collection yet): 2 hours of two mines.
  EXPECT_EQ(est.estimate_own_collector_loot(std::nullopt)->gold, 12000);
  // Since the last collection one hour ago.
  EXPECT_EQ(est.estimate_own_collector_loot(1000.0 + 3600)->gold, 6000);
  {
    testing::LogCapture logs;
    est._log_collector_estimate(std::nullopt);
    EXPECT_TRUE(logs.has(logging::Level::INFO, "Kollektor-baholash (taxminiy): oltin≈12000 eliksir≈0 dark≈0"));
  }
  {
    testing::LogCapture logs;
    CollectorEstimator none(on, db, {}, {}, clock);
    none._log_collector_estimate(std::nullopt);
    EXPECT_TRUE(logs.has(logging::Level::DEBUG, "Kollektor-baholash: inventar/production ma'lumoti yo'q (NO-OP)"));
    CollectorEstimator off(yaml::parse("collector_estimate: {enabled: false}"), db, loader, {}, clock);
    off._log_collector_estimate(std::nullopt);
    EXPECT_FALSE(logs.has(logging::Level::INFO, "Kollektor-baholash"));
  }
}

}  // namespace
}  // namespace sarvik::village
