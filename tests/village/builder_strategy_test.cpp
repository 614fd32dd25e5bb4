// The builder's decisions: criteria ranking with its tie-breaks, next levels, the wall rules
// and the priority list.
#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "village/builder_strategy.h"

namespace sarvik::village {
namespace {

// Leaves `cost` itself unset when no gold is given, which is not the same as a cost map whose gold
// amount is unknown; the ranking tests build that second form by hand.
Candidate job(const std::string& id, std::optional<double> gold, std::optional<double> seconds) {
  Candidate c;
  c.id = id;
  if (gold) c.cost = CandidateCost{{"gold", *gold}};
  c.time_seconds = seconds;
  return c;
}

// Every listed key is enabled and the list order is kept, because ranking applies the criteria one
// after another in that order.
Criteria only(std::initializer_list<const char*> keys) {
  Criteria c;
  for (const char* k : keys) c.push_back({k, true});
  return c;
}

// The cost and time of an entry belong to the step that reaches level `n`. The default "1h" parses
// to 3600 seconds, so a test that passes "0s" can tell which entry a time was taken from.
LevelEntry level(int n, Cost cost, std::string time = "1h") { return {n, std::move(cost), time, {}, {}, {}}; }

// Number and unit pairs are summed: "1d6h30m5s" is 86400 + 21600 + 1800 + 5 = 109805. Letter case,
// spaces and unrelated symbols in front do not matter, but a number without a unit, a unit without
// a number or an unknown unit gives no value. "0s" must stay a real 0, since an instant upgrade is
// not the same as an unknown time.
TEST(UpgradeTimeForms, EveryFormTheDataUsesAndGarbage) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<int64_t>>> cases = {
      {"1d 6h", 108000}, {"10s", 10},   {"0s", 0},       {"2h 30m", 9000}, {"3h", 10800}, {"1d", 86400},
      {"45m", 2700},     {"1D 2H", 93600}, {"N/A", {}},  {"n/A", {}},      {"na", {}},    {"-", {}},
      {" - ", {}},       {"", {}},     {std::nullopt, {}}, {"soon", {}},   {"h", {}},     {"12", {}},
      {"5x", {}},        {"🙂 3h", 10800}, {"2 h 15 m", 8100}, {"1d6h30m5s", 109805}};
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_upgrade_time(text), seconds) << text.value_or("<null>");
}

// The result is the entry one above the current level, so level 5 of 5 and the unlisted level 9
// both yield null, as does an empty table. Callers have to test the pointer before reading it.
TEST(NextLevel, FollowsTheCurrentLevel) {
  const std::vector<LevelEntry> levels = {level(1, {}), level(2, {}), level(3, {}), level(4, {}), level(5, {})};
  EXPECT_EQ(next_upgrade_entry(levels, 5), nullptr);
  EXPECT_EQ(next_upgrade_entry(levels, 2)->level, 3);
  EXPECT_EQ(next_upgrade_entry(levels, std::nullopt)->level, 1);  // level unknown: the first entry
  EXPECT_EQ(next_upgrade_entry({}, 1), nullptr);
  EXPECT_EQ(next_upgrade_entry(levels, 9), nullptr);
}

// A missing setting and an empty list both fall back to the defaults, where only the first of
// eleven criteria is switched on.
TEST(Criteria, DefaultsAndConfiguredLists) {
  const Criteria d = default_criteria();
  ASSERT_EQ(d.size(), 11u);
  EXPECT_EQ(d[0], (Criterion{"recommended", true}));
  for (size_t i = 1; i < d.size(); ++i) EXPECT_FALSE(d[i].enabled) << d[i].key;
  EXPECT_EQ(CRITERIA_LABELS_UZ().at("least_gold"), "Eng kam gold talab qiladigan");
  EXPECT_EQ(criteria_from_value(nullptr), d);
  const Value empty = Value::list();
  EXPECT_EQ(criteria_from_value(&empty), d);
  // Entries are filtered by shape, not by name: the bare 7 and the map without a key are dropped,
  // while the unknown key "bogus" is kept.
  const Value given = yaml::parse("[{key: least_gold, enabled: true}, {key: bogus, enabled: true}, 7, {enabled: true}]");
  EXPECT_EQ(criteria_from_value(&given), (Criteria{{"least_gold", true}, {"bogus", true}}));
}

// None of these candidates carries a recommendation, so the one enabled criterion cannot separate
// them. It leaves a trace line saying that it was not applied for lack of data, the pool stays
// whole and input order decides. Disabled criteria leave no trace, hence a single entry.
TEST(Ranking, DefaultCriteriaKeepTheInputOrder) {
  const std::vector<Candidate> c = {job("a", 5, 1), job("b", 1, 1), job("c", 3, 1)};
  const UpgradeChoice choice = select_upgrade(c, default_criteria());
  EXPECT_EQ(choice.id, "a");
  ASSERT_EQ(choice.trace.size(), 1u);
  EXPECT_EQ(choice.trace[0], (std::pair<std::string, std::string>{"recommended", "qo'llab bo'lmadi — ma'lumot yo'q"}));
  EXPECT_EQ(rank_by_criteria(c, default_criteria()), (std::vector<std::string>{"a", "b", "c"}));
  // With no candidates there is no id to return, so the caller must check for one before acting on
  // the choice.
  EXPECT_FALSE(select_upgrade({}, default_criteria()).id);
  EXPECT_TRUE(rank_by_criteria({}, default_criteria()).empty());
}

// Gold is settled first: 1000 is the minimum, so "first" and "second" survive and the trace reads
// 3 to 2. Time then splits those two, 30 seconds against 60. "third" ranks last although it is the
// fastest, because a later criterion only breaks ties left by an earlier one.
TEST(Ranking, LeastGoldThenShortestTime) {
  const std::vector<Candidate> c = {job("first", 1000, 60), job("second", 1000, 30), job("third", 5000, 10)};
  const Criteria criteria = only({"least_gold", "shortest_time"});
  const UpgradeChoice choice = select_upgrade(c, criteria);
  EXPECT_EQ(choice.id, "second");
  EXPECT_EQ(choice.trace, (Trace{{"least_gold", "3 nomzoddan 2 tanlandi"}, {"shortest_time", "2 nomzoddan 1 tanlandi"}}));
  EXPECT_EQ(rank_by_criteria(c, criteria), (std::vector<std::string>{"second", "first", "third"}));
}

TEST(Ranking, UnknownValuesComeAfterEveryKnownOne) {
  Candidate none = job("none", std::nullopt, 5);
  Candidate zero = job("zero", 0, 5);
  Candidate text = job("text", std::nullopt, 5);
  text.cost = CandidateCost{{"gold", std::nullopt}};  // an amount that was not a number
  const std::vector<Candidate> c = {none, text, zero, job("big", 900, 5)};
  // Known amounts come first, 900 and then 0, so a real zero outranks a missing price. "none" and
  // "text" are equally unknown and keep their input order.
  EXPECT_EQ(rank_by_criteria(c, only({"most_gold"})), (std::vector<std::string>{"big", "zero", "none", "text"}));
  EXPECT_EQ(select_upgrade(c, only({"most_gold"})).id, "big");
  // The winner is always the ranking's first, whatever the criteria.
  for (const Criteria& cr : {only({"least_gold"}), only({"instant", "longest_time"}), only({"dark_elixir"})})
    EXPECT_EQ(select_upgrade(c, cr).id, rank_by_criteria(c, cr).front());
}

// Each criterion becomes a number where larger is better, so the "least" kinds are negated: 50
// elixir scores -50. Flags score 1 or 0, and a price that is absent from the cost map gives no
// value instead of 0.
TEST(Ranking, EveryCriterionReadsItsField) {
  Candidate a;
  a.category = "troops";  // identity from the category when there is no id
  a.cost = CandidateCost{{"elixir", 50}, {"dark_elixir", 10}};
  a.time_seconds = 0;
  a.is_free = false;
  a.uses_gems = true;
  a.recommended = true;
  EXPECT_EQ(a.identity(), "troops");
  EXPECT_EQ(criterion_value("recommended", a), 1);
  EXPECT_EQ(criterion_value("instant", a), 1);
  EXPECT_EQ(criterion_value("shortest_time", a), 0);
  EXPECT_EQ(criterion_value("most_elixir", a), 50);
  EXPECT_EQ(criterion_value("least_elixir", a), -50);
  EXPECT_EQ(criterion_value("dark_elixir", a), 1);  // "dark_elixir" when there is no "dark" key
  EXPECT_EQ(criterion_value("free", a), 0);
  EXPECT_EQ(criterion_value("gems", a), 1);
  EXPECT_EQ(criterion_value("most_gold", a), std::nullopt);
  EXPECT_EQ(criterion_value("nonsense", a), std::nullopt);
  // The "dark_elixir" amount of 10 is still in the map, so a result of 0 shows that the "dark" key
  // is read first and that its zero is not skipped.
  a.cost->emplace("dark", 0);
  EXPECT_EQ(criterion_value("dark_elixir", a), 0);  // "dark" wins when present
}

// The pair is builders on walls, then builders on everything else. At most one goes to walls, so 3
// splits into 1 and 2, and a zero or negative count gives 0 and 0.
TEST(WallBuilder, OneBuilderOnWallsOnlyWhenAllHold) {
  EXPECT_EQ(decide_wall_builder_assignment(3, true, true, false), (BuilderAssignment{1, 2}));
  EXPECT_EQ(decide_wall_builder_assignment(3, true, true, true), (BuilderAssignment{0, 3}));
  EXPECT_EQ(decide_wall_builder_assignment(3, false, true, false), (BuilderAssignment{0, 3}));
  EXPECT_EQ(decide_wall_builder_assignment(0, true, true, false), (BuilderAssignment{0, 0}));
  EXPECT_EQ(decide_wall_builder_assignment(-2, true, true, false), (BuilderAssignment{0, 0}));
  EXPECT_TRUE(is_wall_job_still_active(true, 100.0, 150.0, 60.0));
  // The window is open at its end: 50 elapsed of 60 is still active, exactly 60 is not. An unknown
  // start also counts as inactive, so a wall job without a start time cannot block forever.
  EXPECT_FALSE(is_wall_job_still_active(true, 100.0, 160.0, 60.0));
  EXPECT_FALSE(is_wall_job_still_active(true, std::nullopt, 150.0, 60.0));
  EXPECT_FALSE(is_wall_job_still_active(false, 100.0, 101.0, 60.0));
}

TEST(Walls, CheapestSegmentEachLevelOnceAndNeverAtTheTop) {
  const std::vector<LevelEntry> data = {level(7, {{"gold", 100000}}), level(8, {{"gold", 200000}}, "0s"),
                                        level(9, {{"gold", 300000}}), level(10, {{"gold", 50000}, {"elixir", 50000}})};
  // A step is priced by the entry of the level it leads to, with all resources added up. The hour
  // comes from the level 10 entry in the same way.
  auto w = select_cheapest_wall_level({7, 7, 9}, data);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->level, 9);  // 9 -> 10 costs 100 000 together, 7 -> 8 costs 200 000
  EXPECT_EQ(w->next_level, 10);
  EXPECT_EQ(w->time_seconds, 3600);
  w = select_cheapest_wall_level({7, 7.5, 10}, data);  // 7.5 is no level; 10 is the top
  ASSERT_TRUE(w);
  EXPECT_EQ(w->level, 7);
  EXPECT_EQ(w->time_seconds, 0);
  // A wall at the top level has no entry to move to, so having only such walls is the same as
  // having no walls or no data.
  EXPECT_FALSE(select_cheapest_wall_level({10}, data));
  EXPECT_FALSE(select_cheapest_wall_level({}, data));
  EXPECT_FALSE(select_cheapest_wall_level({7}, {}));
  // Equal totals: the lower level stays.
  EXPECT_EQ(select_cheapest_wall_level({9, 7}, {level(8, {{"gold", 5}}), level(10, {{"gold", 5}})})->level, 7);
  // A level without any price is passed over.
  EXPECT_EQ(select_cheapest_wall_level({7, 9}, {level(8, {}), level(10, {{"gold", 5}})})->level, 9);
}

TEST(Walls, OverflowAndTheDecision) {
  // The limit is inclusive: 0.9 of 2000000 is 1800000, and one unit less fails. A zero capacity or
  // an unread amount counts as not near capacity.
  EXPECT_TRUE(resource_is_near_capacity(1800000, 2000000, 0.9));
  EXPECT_FALSE(resource_is_near_capacity(1799999, 2000000, 0.9));
  EXPECT_FALSE(resource_is_near_capacity(1800000, 0, 0.9));
  EXPECT_FALSE(resource_is_near_capacity(std::nullopt, 2000000, 0.9));
  EXPECT_TRUE(resource_is_near_capacity(1800000, 2000000, std::nan("")));  // unreadable ratio: 0.9
  const Amounts resources = {{"gold", 1900000}, {"elixir", 10}};
  const Amounts capacities = {{"gold", 2000000}, {"elixir", 2000000}, {"dark", std::nullopt}};
  // Gold stands at 1900000 of 2000000, or 0.95, and is in surplus. "dark" appears only among the
  // capacities, yet still gets an entry, set to false.
  const auto surplus = wall_spend_priority(resources, capacities);
  EXPECT_EQ(surplus, (std::map<std::string, bool>{{"dark", false}, {"elixir", false}, {"gold", true}}));
  EXPECT_TRUE(any_resource_overflowing(surplus));
  EXPECT_FALSE(any_resource_overflowing({}));
  EXPECT_TRUE(wall_upgrade_uses_overflowing_resource({{"gold", 5}}, surplus));
  // A zero price does not count as using a resource, so overflowing gold does not help an upgrade
  // that is paid in elixir.
  EXPECT_FALSE(wall_upgrade_uses_overflowing_resource({{"gold", 0}, {"elixir", 5}}, surplus));
  EXPECT_FALSE(wall_upgrade_uses_overflowing_resource({}, surplus));

  EXPECT_EQ(cost_is_covered({{"gold", 500000}}, Amounts{{"gold", 499999}}), false);
  EXPECT_EQ(cost_is_covered({{"gold", 500000}}, Amounts{{"gold", 500000}}), true);
  EXPECT_EQ(cost_is_covered({}, Amounts{}), true);
  // Unknown resources give an unknown answer, not a refusal. Callers must keep the three results
  // apart.
  EXPECT_EQ(cost_is_covered({{"gold", 1}}, std::nullopt), std::nullopt);
  // Zero prices are skipped before the balance is looked up, so the unread gold does not turn the
  // answer into unknown.
  EXPECT_EQ(cost_is_covered({{"gold", 0}, {"elixir", 10}}, Amounts{{"elixir", 10}, {"gold", std::nullopt}}), true);

  const std::vector<LevelEntry> data = {level(8, {{"gold", 3200}}, "0s")};
  auto d = decide_wall_priority({7}, data, resources, capacities);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->affordable, true);
  EXPECT_TRUE(d->surplus_priority);
  // Without resource readings the wall is still chosen, but affordability stays unknown and no
  // surplus is claimed.
  d = decide_wall_priority({7}, data);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->affordable, std::nullopt);
  EXPECT_FALSE(d->surplus_priority);
  EXPECT_FALSE(decide_wall_priority({8}, data));
}

TEST(PriorityList, NextBuildAndTheBuildAction) {
  // The first list sets the order and the second says what is available, so "defense" is passed
  // over. If either list is empty, nothing is chosen.
  EXPECT_EQ(select_next_build({"defense", "troops"}, {"troops"}), "troops");
  EXPECT_EQ(select_next_build({}, {"troops"}), std::nullopt);
  EXPECT_EQ(select_next_build({"defense"}, {}), std::nullopt);
  // The free builder check comes before everything else, so it wins even with both wall flags on
  // and a building available.
  EXPECT_EQ(decide_build_action(false, true, true, {"troops"}, {"troops"}).reason, "bo'sh usta yo'q");
  const BuildAction wall = decide_build_action(true, true, true, {"troops"}, {"troops"});
  EXPECT_EQ(wall.action, "wall");
  EXPECT_EQ(wall.reason, "devor (wall_first)");
  // Walls go first only when both wall flags are on; with either one off, the decision falls
  // through to the priority list.
  const BuildAction troops = decide_build_action(true, false, true, {"defense", "troops"}, {"troops"});
  EXPECT_EQ(troops.action, "troops");
  EXPECT_EQ(troops.reason, "ustuvorlik: troops");
  const BuildAction none = decide_build_action(true, true, false, {"defense"}, {});
  EXPECT_FALSE(none.action);
  EXPECT_EQ(none.reason, "mos/arzon bino topilmadi");
}

}  // namespace
}  // namespace sarvik::village
