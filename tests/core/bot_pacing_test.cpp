// The bot's pacing against the handler test context: breaks only in the safe states, the
// break's texts, a stop ending a break, and a failing part switching itself off.
#include "app/compose/bot_pacing.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "core/bot_fakes.h"
#include "support/fake_bot_context.h"
#include "support/offline_adb.h"

namespace sarvik {
namespace {

// Holds what BotPacing needs, with clocks that a test sets by hand. The lambdas from clocks()
// capture this, so changing mono or wall moves the time of a BotPacing already built, and the Rig
// must stay in place while they are used. bot is built from adb and vision, so those two are
// declared before it. The fixed seed makes the random draws repeatable.
struct Rig {
  device::AdbClient adb{Value::map(), testing::offline_adb_options()};
  vision::Vision vision{Value::map(), "no_templates_here"};
  testing::FakeBotContext bot;
  double mono = 0;
  pacing::LocalClock wall{12, 0, 0};
  pacing::Rng rng{5};
  explicit Rig(const std::string& yaml) : bot(yaml::parse(yaml), adb, vision) {}
  BotPacing::Clocks clocks() {
    return {[this] { return mono; }, [this] { return wall; }, &rng};
  }
};

// One minute of work, then a two-minute break; zero jitter makes both exact. humanize.enabled is
// false, so the schedule is shown to work without the short pauses.
const char* const SCHEDULE =
    "humanize: {enabled: false, schedule: {enabled: true, work_min: 1, break_min: 2, jitter_pct: 0}}\n";

TEST(BotPacing, BreaksOnlyInSafeStatesWithItsTexts) {
  Rig rig(SCHEDULE);
  testing::LogCapture logs;
  BotPacing pacing(rig.bot, rig.clocks());
  EXPECT_FALSE(pacing.take_break_if_due());  // still working
  rig.mono = 60;
  // At 60 s the work period is over and a break is due, so the refusals here come from the state
  // alone. The break stays due and is taken once the state is WAIT_ARMY.
  for (State busy : {State::FIND_MATCH, State::CHECK_LOOT, State::DEPLOY, State::FINISH, State::SWITCH_ACCOUNT}) {
    rig.bot.set_state(busy);
    EXPECT_FALSE(pacing.take_break_if_due()) << state_name(busy);
  }
  EXPECT_TRUE(rig.bot.sleeps.empty());
  rig.bot.set_state(State::WAIT_ARMY);
  ASSERT_TRUE(pacing.take_break_if_due());
  ASSERT_EQ(rig.bot.sleeps.size(), 1u);
  // break_min 2 gives 2 x 60 = 120 s, requested as a single sleep.
  EXPECT_EQ(rig.bot.sleeps[0], 120);
  EXPECT_EQ(rig.bot.statuses, (std::vector<std::string>{"Tanaffus", "Ishlamoqda"}));
  ASSERT_EQ(rig.bot.notes.size(), 1u);
  EXPECT_EQ(rig.bot.notes[0].text, "⏸ Bot tanaffusga chiqdi (scheduled_break): ~2 daqiqa.");
  EXPECT_EQ(rig.bot.notes[0].event, "schedule");
  EXPECT_EQ(rig.bot.progress_marks, 1);
  EXPECT_TRUE(logs.has("INFO Inson-simon tanaffus: scheduled_break — 2 daqiqa dam (holat: WAIT_ARMY)"));
  EXPECT_TRUE(logs.has("INFO Tanaffus tugadi — ish davom etadi."));
  EXPECT_FALSE(pacing.take_break_if_due());  // the next work period runs
}

TEST(BotPacing, NoBreakBeginsOnceAStopIsRequested) {
  // work_min 0 makes the break due at once, which leaves the stop request as the reason for the
  // refusal.
  Rig rig("humanize: {enabled: false, schedule: {enabled: true, work_min: 0, break_min: 10, jitter_pct: 0}}\n");
  BotPacing pacing(rig.bot, rig.clocks());
  rig.bot.stop();
  EXPECT_FALSE(pacing.take_break_if_due());
  EXPECT_TRUE(rig.bot.sleeps.empty());
  EXPECT_TRUE(rig.bot.notes.empty());
}

TEST(BotPacing, NightSleepAndThePausesAfterATick) {
  Rig rig("humanize: {enabled: true, action_jitter_min: 0.1, action_jitter_max: 0.2, micro_break_chance: 0,"
          " schedule: {enabled: true, active_hours: [8, 24]}}\n");
  // Active hours begin at 8 and the clock says 7:30, so the sleep lasts the missing 30 minutes,
  // 1800 s.
  rig.wall = {7, 30, 0};
  BotPacing pacing(rig.bot, rig.clocks());
  ASSERT_TRUE(pacing.take_break_if_due());
  EXPECT_EQ(rig.bot.sleeps.back(), 1800);
  EXPECT_EQ(rig.bot.notes.back().text, "⏸ Bot tanaffusga chiqdi (night_sleep): ~30 daqiqa.");
  rig.bot.sleeps.clear();
  // A zero micro-break chance leaves the action jitter as the one pause, drawn from 0.1 to 0.2 s.
  pacing.pace();
  ASSERT_EQ(rig.bot.sleeps.size(), 1u);
  EXPECT_GE(rig.bot.sleeps[0], 0.1);
  EXPECT_LE(rig.bot.sleeps[0], 0.2);
  rig.bot.stop();
  pacing.pace();  // nothing once a stop is requested
  EXPECT_EQ(rig.bot.sleeps.size(), 1u);
}

TEST(BotPacing, AFailingScheduleSwitchesItselfOff) {
  Rig rig(SCHEDULE);
  testing::LogCapture logs;
  bool broken = true;
  BotPacing::Clocks clocks = rig.clocks();
  clocks.wall_clock = [&]() -> pacing::LocalClock {
    if (broken) throw std::runtime_error("soat yo'q");
    return {};
  };
  BotPacing pacing(rig.bot, clocks);
  EXPECT_FALSE(pacing.take_break_if_due());
  EXPECT_TRUE(logs.has("WARNING Tanaffus rejasi yiqildi — O'CHIRILDI, farm sikli davom etadi: soat yo'q"));
  // The clock works again and far more than a work period has passed, so a schedule that was still
  // on would have a fresh chance to give a break.
  broken = false;
  rig.mono = 1e6;
  EXPECT_FALSE(pacing.take_break_if_due());  // off for the rest of the run
  EXPECT_FALSE(pacing.enabled());
}

TEST(BotPacing, NothingWhenBothPartsAreOff) {
  Rig rig("humanize: {enabled: false, schedule: {enabled: false}}\n");
  // With neither part on, the factory returns no object at all, so its caller has to accept a null
  // pointer.
  EXPECT_EQ(make_bot_pacing(rig.bot), nullptr);
}

}  // namespace
}  // namespace sarvik
