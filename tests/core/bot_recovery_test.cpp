// The bot's way back from faults with a scripted device: progress is a home or a battle, one
// fault is one error, an unreadable screen is waited for, long waits watch the game, windows
// get a fresh budget after a relaunch.
#include <atomic>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "core/bot.h"
#include "core/bot_faults.h"
#include "core/bot_fakes.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using Clock = std::chrono::steady_clock;

cv::Mat home() { return screen_with({{"home_village", {1100, 600}}}); }
Value recovery_cfg(const std::string& text = "") { return text.empty() ? Value(ValueMap{}) : yaml::parse(text); }

// HOME -> CHECK_ARMY -> HOME for ever changes the state all the time and is still stuck.
TEST(Watchdog, StateChangesAreNoProgress) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(recovery_cfg("bot: {watchdog: {stuck_timeout: 0.3}}\n"));
  auto& h = fb.bot->handlers();
  h.set(State::HOME, [](BotContext& b) {
    b._interruptible_sleep(0.02);
    b.set_state(State::CHECK_ARMY);
  });
  h.set(State::CHECK_ARMY, [](BotContext& b) { b.set_state(State::HOME); });
  h.set(State::ERROR_RECOVERY, [](BotContext& b) { b.stop(); });
  fb.bot->run();
  EXPECT_TRUE(logs.has("soniya ilgarilash yo'q"));
  EXPECT_EQ(fb.bot->stats_snapshot().recoveries, 1);
}

// A relaunched game brings its own windows: the budget spent before is given back.
TEST(PopupBudget, RelaunchGivesTheWindowsTheirAttemptsBack) {
  WorkDir dir({"home_village", "event_continue_button"});
  auto fb = make_fake_bot(recovery_cfg());
  const cv::Mat covered = screen_with({{"event_continue_button", {700, 500}}});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fb.bot->_dismiss_blocking_popup(covered));
  EXPECT_FALSE(fb.bot->_dismiss_blocking_popup(covered));
  fb.adb->foreground = "com.android.launcher3";
  EXPECT_TRUE(fb.bot->_maybe_relaunch_game(true));
  EXPECT_EQ(fb.adb->restarts, 1);
  EXPECT_TRUE(fb.bot->_dismiss_blocking_popup(covered));
}

// The attack path that comes back without a battle is a problem: the second forced continue
// in a row goes to recovery and costs one error.
TEST(HomeNotFound, SecondForcedContinueWithoutABattleGoesToRecovery) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(recovery_cfg("bot: {home_recover_retries: 1, foreground_relaunch: {enabled: false}}\n"));
  fb.adb->on_screencap = [] { return screen_with({}); };
  fb.bot->_handle_home();
  EXPECT_EQ(fb.bot->state(), State::CHECK_ARMY);
  fb.bot->set_state(State::HOME);
  fb.bot->_handle_home();
  EXPECT_EQ(fb.bot->state(), State::ERROR_RECOVERY);
  EXPECT_TRUE(logs.has("majburan davom natija bermadi"));
  fb.bot->_handle_error_recovery();
  EXPECT_EQ(fb.bot->error_count(), 1);
}

TEST(Screenshot, OneBrokenTransferIsAskedAgainTwoAreUnreadable) {
  WorkDir dir({"home_village"});
  auto fb = make_fake_bot(recovery_cfg());
  fb.bot->connect();
  int calls = 0;
  fb.adb->on_screencap = [&]() -> cv::Mat {
    if (++calls == 1) throw device::ScreencapDecodeError("buzuq");
    return home();
  };
  EXPECT_FALSE(fb.bot->screenshot().empty());
  EXPECT_EQ(calls, 2);
  fb.adb->on_screencap = []() -> cv::Mat { throw device::ScreencapDecodeError("buzuq"); };
  EXPECT_THROW(fb.bot->screenshot(), ScreenUnreadable);
  // A frame of another size while the device keeps its own: never judged from.
  fb.adb->on_screencap = [] { return cv::Mat(400, 600, CV_8UC3, cv::Scalar(1, 2, 3)); };
  EXPECT_THROW(fb.bot->screenshot(), ScreenUnreadable);
}

// Screenshots unreadable for a while: one error, the pass waits for the screen instead of
// failing on every tick, and the bot is home again as soon as it can see.
TEST(Recovery, UnreadableScreenIsWaitedForAndCountsOnce) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(recovery_cfg(), {}, {}, {}, 0.05);
  const auto until = std::make_shared<std::atomic<double>>(0.0);
  auto now = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
  fb.adb->on_screencap = [until, now]() -> cv::Mat {
    if (now() < until->load()) throw device::ScreencapDecodeError("buzuq");
    return home();
  };
  int homes = 0;
  int errors_seen = -1;
  const StateHandler home_handler = *fb.bot->handlers().find(State::HOME);
  fb.bot->handlers().set(State::HOME, [&, home_handler](BotContext& b) {
    if (++homes == 2) until->store(now() + 1.2);  // 1.2 s of broken screenshots
    home_handler(b);
    if (b.state() == State::CHECK_ARMY) b.set_state(State::HOME);
    if (homes == 3) errors_seen = b.error_count();
    if (homes >= 4) b.stop();
  });
  fb.bot->run();
  EXPECT_EQ(logs.count("ERROR Kutilmagan xato"), 1);
  EXPECT_TRUE(logs.has("Xato tiklash: ekran yana o'qilmoqda"));
  EXPECT_EQ(fb.bot->stats_snapshot().errors, 1);
  EXPECT_EQ(errors_seen, 0);  // home confirmed right after the pass
  EXPECT_EQ(fb.bot->run_end(), RunEnd::UserStop);
}

// A long wait notices the game leaving at once and hands over without an error; the next
// HOME relaunches the game without waiting for failures.
TEST(LongWait, GameLeavingHandsOverAndRelaunches) {
  WorkDir dir({"home_village"});
  LogCapture logs;
  auto fb = make_fake_bot(recovery_cfg());
  fb.adb->on_screencap = [] { return home(); };
  int waits = 0;
  double waited = -1;
  auto& h = fb.bot->handlers();
  h.set(State::CHECK_ARMY, [&](BotContext& b) {
    b.set_state(State::WAIT_ARMY);
  });
  h.set(State::WAIT_ARMY, [&](BotContext& b) {
    if (++waits == 2) {
      b.stop();
      return;
    }
    fb.adb->foreground = "com.android.launcher3";
    const auto t0 = Clock::now();
    try {
      b._watchful_sleep(30);
    } catch (...) {
      waited = std::chrono::duration<double>(Clock::now() - t0).count();
      throw;
    }
  });
  fb.bot->run();
  EXPECT_GE(waited, 0);
  EXPECT_LT(waited, 8.0);
  EXPECT_TRUE(logs.has("Kutish paytida o'yin oldinda emas (foreground='com.android.launcher3')"));
  EXPECT_EQ(fb.adb->restarts, 1);
  EXPECT_EQ(fb.bot->stats_snapshot().errors, 0);
  EXPECT_EQ(waits, 2);
}

}  // namespace
}  // namespace sarvik
