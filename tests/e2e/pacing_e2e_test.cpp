// The work/break schedule on the simulated game with breaks of seconds: breaks begin only with
// the game at home (the world's record says where it was), and a stop during a break ends the
// run at once.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/bot_fakes.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

// Where the game was when a break began: its last screen and whether a battle was open.
struct Where {
  std::string screen;
  bool in_battle = false;
};

Where where_now(const VdeviceProcess& device) {
  Where w{"home", false};
  for (const std::string& line : device.record_lines()) {
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("kind", "") != "world") continue;
    const std::string ev = j["event"].value("event", "");
    if (ev == "screen_changed") w.screen = j["event"].value("screen", "");
    if (ev == "unit_dropped") w.in_battle = true;
    if (ev == "battle_ended") w.in_battle = false;
  }
  return w;
}

class BreakWatch : public NotifierPort {
 public:
  std::function<void()> on_break;
  void send(const std::string& text, const std::string&, bool) override {
    if (text.rfind("⏸ Bot tanaffusga chiqdi (scheduled_break)", 0) == 0 && on_break) on_break();
  }
};

TEST(PacingE2E, BreaksOnlyAtHomeAndAStopEndsABreakAtOnce) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = SMALL_ARMY_WORLD;
  AdbFixture fx(device);
  LogCapture logs;
  auto bot = make_farm_bot(
      fx, farm_config(fx, "deploy: {spell_count: 1, end_battle_min_wait: 60, hold_deploy: false}\n"
                          "humanize: {schedule: {enabled: true, work_min: 0.1, break_min: 0.05, jitter_pct: 0}}\n"));
  auto watch = std::make_shared<BreakWatch>();
  std::vector<Where> at_breaks;
  std::thread stopper;
  std::chrono::steady_clock::time_point stop_at;
  watch->on_break = [&] {
    at_breaks.push_back(where_now(fx.device()));
    if (at_breaks.size() == 2) {
      // Half a second into the second break (three seconds long), the user stops the bot.
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop_at = std::chrono::steady_clock::now();
        bot->stop();
      });
    }
  };
  bot->set_notifier(watch);
  bot->run();
  const double stop_took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_at).count();
  if (stopper.joinable()) stopper.join();
  dump_run(logs, fx, "pacing");
  ASSERT_EQ(at_breaks.size(), 2u);
  for (const Where& w : at_breaks) {
    EXPECT_EQ(w.screen, "home");
    EXPECT_FALSE(w.in_battle);
  }
  EXPECT_LT(stop_took, 1.0);
  EXPECT_EQ(logs.count("Inson-simon tanaffus: scheduled_break"), 2);
  EXPECT_EQ(logs.count("Tanaffus tugadi — ish davom etadi."), 1);  // the first; the second was cut short
}

}  // namespace
}  // namespace sarvik
