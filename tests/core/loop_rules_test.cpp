/*
 * Pins the rules around the main loop: which strategy a setting selects, when a run limit may end
 * the run, how often statistics are saved, and how states map to names.
 */
#include "core/loop_rules.h"

#include <gtest/gtest.h>

namespace sarvik {
namespace {

TEST(ResolveStrategy, TrimmedLowerCasedOrMixed) {
  struct Case { Value v; const char* want; bool known; };
  // Only the known flag separates a chosen "mixed" from the fallback. "farm" is not accepted as a
  // short form of "farming_only".
  const Case cases[] = {
      {Value("mixed"), "mixed", true},        {Value(" Attack_Only "), "attack_only", true},
      {Value("FARMING_ONLY"), "farming_only", true}, {Value("farm"), "mixed", false},
      {Value(""), "mixed", false},            {Value(3), "mixed", false},
  };
  for (const auto& c : cases) {
    auto r = resolve_strategy(&c.v);
    EXPECT_EQ(r.strategy, c.want) << c.v.to_display();
    EXPECT_EQ(r.known, c.known) << c.v.to_display();
  }
  Value farm("farm");
  EXPECT_EQ(resolve_strategy(&farm).raw, "farm");
  EXPECT_EQ(resolve_strategy(nullptr).strategy, "mixed");
}

TEST(RunLimit, OnlyInSafeStatesAfterDeadline) {
  EXPECT_FALSE(run_limit_reached(std::nullopt, 1e9, State::HOME));
  EXPECT_FALSE(run_limit_reached(100.0, 99.9, State::HOME));
  // Going through ALL_STATES means a newly added state must wait out the deadline unless it is
  // listed as safe here.
  for (State s : ALL_STATES) {
    bool safe = s == State::HOME || s == State::RECONNECT || s == State::WAIT_ARMY;
    EXPECT_EQ(run_limit_reached(100.0, 100.0, s), safe) << state_name(s);
  }
}

TEST(StatsSaveDue, ThrottleAndForce) {
  EXPECT_FALSE(stats_save_due(false, 10.0, 14.9));
  // The default interval is 5, counted inclusively: 15.0 - 10.0 is due, 14.9 - 10.0 is not.
  EXPECT_TRUE(stats_save_due(false, 10.0, 15.0));
  EXPECT_TRUE(stats_save_due(true, 10.0, 10.0));
  EXPECT_TRUE(stats_save_due(false, 10.0, 12.0, 1.0));
}

TEST(States, NamesRoundTripInOrder) {
  const char* names[] = {"HOME",     "CHECK_ARMY", "WAIT_ARMY", "ATTACK",    "FIND_MATCH",     "CHECK_LOOT",
                         "DEPLOY",   "FINISH",     "COLLECT",   "RECONNECT", "ERROR_RECOVERY", "SWITCH_ACCOUNT"};
  // The index ties both lists together, so a state added to ALL_STATES needs its name at the same
  // position above.
  for (size_t i = 0; i < ALL_STATES.size(); ++i) {
    EXPECT_EQ(state_name(ALL_STATES[i]), names[i]);
    EXPECT_EQ(state_from_name(names[i]), ALL_STATES[i]);
  }
  EXPECT_FALSE(state_from_name("home"));
}

}  // namespace
}  // namespace sarvik
