/*
 * Checks how pauses and breaks are worked out: random draws within bounds, the daily window of
 * active hours, the states that allow a break, and the two classes that turn these into sleeps and
 * verdicts. Nothing here waits for real time. Generators get fixed seeds, sleeps are recorded in a
 * vector, and the scheduler reads its clocks from a struct the test changes. The scheduler
 * remembers when its next break is due, so the order of the calls to it matters.
 */
#include "pacing/humanize.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/yaml_io.h"

namespace sarvik::pacing {
namespace {

TEST(GaussClamped, DegenerateRangesAndBounds) {
  Rng rng(7);
  EXPECT_EQ(gauss_clamped(2, 2, &rng), 2);
  // A reversed range gives back its first argument, 3, and does not swap the bounds.
  EXPECT_EQ(gauss_clamped(3, 1, &rng), 3);
  double sum = 0;
  for (int i = 0; i < 2000; ++i) {
    const double v = gauss_clamped(0.05, 0.4, &rng);
    ASSERT_GE(v, 0.05);
    ASSERT_LE(v, 0.4);
    sum += v;
  }
  // The expected mean is the midpoint of the range, (0.05 + 0.4) / 2 = 0.225.
  EXPECT_NEAR(sum / 2000, 0.225, 0.01);  // clustered round the middle
}

TEST(ApplyJitterPct, SpreadAndFloor) {
  Rng rng(3);
  EXPECT_EQ(apply_jitter_pct(600, 0, &rng), 600);
  // A negative share counts as no jitter, just like zero.
  EXPECT_EQ(apply_jitter_pct(600, -1, &rng), 600);
  for (int i = 0; i < 500; ++i) {
    // A share of 0.2 moves 600 by at most 120 either way, hence the bounds 480 and 720.
    const double v = apply_jitter_pct(600, 0.2, &rng);
    ASSERT_GE(v, 480);
    ASSERT_LE(v, 720);
    // A share of 3 could take 10 down to 10 - 30 = -20, so this holds only because the result is
    // floored at zero.
    ASSERT_GE(apply_jitter_pct(10, 3, &rng), 0);
  }
}

TEST(InActiveHours, Table) {
  // The start hour belongs to the window and the end hour does not. From 22 to 6 the window runs
  // over midnight, so 23 and 5 are inside and 6 is outside. Equal hours, like a missing window,
  // mean active at any time.
  const ActiveHours day = std::make_pair(8, 24), night = std::make_pair(22, 6), same = std::make_pair(5, 5);
  struct Case {
    int hour;
    ActiveHours window;
    bool active;
  } cases[] = {{7, day, false},   {8, day, true},    {23, day, true},      {23, night, true}, {5, night, true},
               {6, night, false}, {12, night, false}, {3, std::nullopt, true}, {3, same, true}};
  for (const auto& c : cases) EXPECT_EQ(in_active_hours(c.hour, c.window), c.active) << c.hour;
  // A null pointer, a list of one and a non-numeric hour give no window at all, which
  // in_active_hours treats as active.
  EXPECT_FALSE(active_hours_from(nullptr));
  const Value bad = yaml::parse("[8]");
  EXPECT_FALSE(active_hours_from(&bad));
  const Value text = yaml::parse("[a, 9]");
  EXPECT_FALSE(active_hours_from(&text));
  const Value ok = yaml::parse("[22, 6]");
  EXPECT_EQ(active_hours_from(&ok), night);
}

TEST(BreakIsSafeNow, OnlyNamedStates) {
  const std::set<std::string> safe = {"HOME", "RECONNECT", "WAIT_ARMY"};
  EXPECT_TRUE(break_is_safe_now("HOME", safe));
  EXPECT_FALSE(break_is_safe_now("DEPLOY", safe));
  EXPECT_FALSE(break_is_safe_now("", safe));
  EXPECT_FALSE(break_is_safe_now("HOME", {}));
}

TEST(Humanizer, SleepsTheDelayAndMicroBreaks) {
  Rng rng(11);
  std::vector<double> slept;
  // A chance of 1.0 makes the micro break certain, so one pace() sleeps exactly twice: first the
  // action delay, then the break.
  const Value config = yaml::parse("humanize: {enabled: true, micro_break_chance: 1.0, micro_break_min: 2, micro_break_max: 3}");
  Humanizer h(config, [&](double s) { slept.push_back(s); }, &rng);
  h.pace();
  ASSERT_EQ(slept.size(), 2u);
  EXPECT_GE(slept[0], 0.05);
  EXPECT_LE(slept[0], 0.4);
  EXPECT_GE(slept[1], 2);
  EXPECT_LE(slept[1], 3);
  const Value never = yaml::parse("humanize: {micro_break_chance: 0}");
  Humanizer calm(never, [&](double s) { slept.push_back(s); }, &rng);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(calm.maybe_micro_break(), 0);
  const Value off = yaml::parse("humanize: {enabled: false}");
  Humanizer idle(off, [&](double s) { slept.push_back(s); }, &rng);
  // The recorder is shared by the three objects, so it is emptied before checking that the
  // disabled one adds nothing.
  slept.clear();
  idle.pace();
  EXPECT_TRUE(slept.empty());
  EXPECT_EQ(idle.action_delay(), 0);
}

// The lambdas given to the scheduler read these fields by reference, so a change takes effect at
// its next call.
struct FakeClocks {
  double mono = 1000;
  LocalClock wall{12, 0, 0};
};

TEST(BreakScheduler, WorkThenBreakOnTheMonotonicClock) {
  FakeClocks c;
  const Value config = yaml::parse("humanize: {schedule: {enabled: true, work_min: 45, break_min: 12, jitter_pct: 0}}");
  BreakScheduler s(config, [&] { return c.mono; }, [&] { return c.wall; });
  // Work is counted from the clock value at construction, 1000. The 45 minutes are 2700 seconds,
  // so 2699.9 is still work and 2700 is not.
  EXPECT_EQ(s.should_break(1000 + 2699.9).reason, "working");
  const BreakVerdict due = s.should_break(1000 + 2700);
  EXPECT_TRUE(due.needed);
  EXPECT_EQ(due.reason, "scheduled_break");
  EXPECT_EQ(due.duration_s, 720);
  // The next break is due one work period after this break ends.
  EXPECT_FALSE(s.should_break(1000 + 2700 + 720 + 2699).needed);
  // The verdict at 3700 has already moved the schedule on: 3700 + 720 of break + 2700 of work
  // makes 7120 the next due time.
  EXPECT_TRUE(s.should_break(1000 + 2700 + 720 + 2700).needed);
  c.mono = 50000;  // the injected monotonic clock is read when no time is given
  EXPECT_TRUE(s.should_break().needed);
}

TEST(BreakScheduler, NightSleepUntilTheWindowOpens) {
  FakeClocks c;
  c.wall = {7, 30, 0};
  const Value config = yaml::parse("humanize: {schedule: {enabled: true, jitter_pct: 0, active_hours: [8, 24]}}");
  BreakScheduler s(config, [&] { return c.mono; }, [&] { return c.wall; });
  BreakVerdict v = s.should_break();
  EXPECT_EQ(v.reason, "night_sleep");
  EXPECT_EQ(v.duration_s, 1800);
  c.wall = {7, 59, 30};
  // Only 30 seconds are left until 8:00, yet the sleep comes back as 60.
  EXPECT_EQ(s.should_break().duration_s, 60);
  c.wall = {8, 0, 0};
  EXPECT_EQ(s.should_break().reason, "working");
  // At 23:00 the window is already open, and the result is the 23 hours to its next opening at
  // 22:00, not zero.
  EXPECT_EQ(seconds_until_active(23, 0, 0, std::make_pair(22, 6)), 23 * 3600);
}

TEST(BreakScheduler, DisabledByDefault) {
  const Value empty{ValueMap()};
  BreakScheduler s(empty);
  EXPECT_FALSE(s.enabled());
  EXPECT_EQ(s.should_break().reason, "disabled");
}

}  // namespace
}  // namespace sarvik::pacing
