// The states an unattended bot used to get stuck in, each on the simulated game and checked
// against the world's record: a bot restarted on the result screen, the device offline in a
// battle, a chain of windows after a relaunch, a crash and a lost connection in the middle of a
// battle, a home screen that is never recognised, and screenshots that cannot be read in the
// middle of a deploy. (Broken screenshots at home and a restart in the middle of a battle are
// the shortened fault campaign's, fault_campaign_e2e_test.cpp.)
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "campaign/fault_campaign.h"
#include "core/bot_fakes.h"
#include "core/screenshot_archive.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// These runs end by themselves; the guard only keeps a hung bot from holding the suite (a loaded
// machine runs them several times slower than an idle one).
constexpr double HANG_GUARD_S = 400;

const char* STUCK_BOT = "deploy: {spell_count: 1, hold_deploy: false}\nbot: {collect_after_attack: false}\n";

// Time (device seconds) of the first record line after `from` whose world event or input kind
// is `name`.
std::optional<double> first_after(const std::vector<json>& record, const std::string& name, double from = -1) {
  for (const auto& j : record) {
    const double t = j.value("t", 0.0);
    if (t < from) continue;
    const std::string kind = j.value("kind", "");
    if (kind == name || (kind == "world" && j["event"].value("event", "") == name)) return t;
  }
  return std::nullopt;
}

// Battles that ended with units dropped, in the record.
int battles_fought(const std::vector<json>& record) {
  int fought = 0, drops = 0;
  for (const auto& j : record) {
    if (j.value("kind", "") != "world") continue;
    const std::string ev = j["event"].value("event", "");
    if (ev == "base_shown") drops = 0;
    if (ev == "unit_dropped") ++drops;
    if (ev == "battle_ended") {
      fought += drops > 0;
      drops = 0;
    }
  }
  return fought;
}

// Keys pressed while the result screen was up (BACK does nothing there).
int keys_on_result(const std::vector<json>& record) {
  std::string screen;
  int keys = 0;
  for (const auto& j : record) {
    if (j.value("kind", "") == "world" && j["event"].value("event", "") == "screen_changed")
      screen = j["event"].value("screen", "");
    if (j.value("kind", "") == "key" && screen == "result") ++keys;
  }
  return keys;
}

// A working folder with the game's calibration set, the simulated game on a device, the log.
struct World {
  explicit World(const std::string& scenario) : dir({}) {
    install_world_calibration(dir.path());
    VdeviceProcess::Options device;
    device.scenario_yaml = scenario;
    fx = std::make_unique<AdbFixture>(device);
  }
  WorkDir dir;
  std::unique_ptr<AdbFixture> fx;
  LogCapture logs;
};

bool wait_until(const std::function<bool()>& done, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// A bot restarted once the result screen waits for a tap gets home by the result's own button
// (never BACK there) and farms on. (A restart in the middle of the battle is the fault
// campaign's, tests/e2e/fault_campaign_e2e_test.cpp.)
TEST(StuckStates, RestartedOnTheResultScreenGetsHomeAndFarmsOn) {
  World w(campaign_world());
  AdbFixture& fx = *w.fx;
  LogCapture& logs = w.logs;
  {
    auto first = make_farm_bot(fx, farm_config(fx, STUCK_BOT));
    after_handler(*first, State::DEPLOY, [](BotContext& b) { b.stop(); });
    first->run();
    ASSERT_EQ(first->attack_count(), 1);
  }
  // The game's clock moves when somebody looks at the screen: look until the result is up.
  auto looker = fx.connected_client();
  ASSERT_TRUE(wait_until(
      [&] {
        looker->screencap();
        return !world_events(read_record(fx.device()), "battle_ended").empty();
      },
      40));
  const double restart_t = read_record(fx.device()).back().value("t", 0.0);
  auto second = make_farm_bot(fx, farm_config(fx, STUCK_BOT));
  after_handler(*second, State::FINISH, [](BotContext& b) {
    if (b.attack_count() >= 1) b.stop();
  });
  second->run();
  const auto record = read_record(fx.device());
  EXPECT_EQ(battles_fought(record), 2);
  EXPECT_EQ(second->attack_count(), 1);
  EXPECT_EQ(keys_on_result(record), 0);
  EXPECT_TRUE(first_after(record, "resources_credited", restart_t)) << "the first battle's loot was taken home";
  EXPECT_TRUE(logs.has("Ekran 'result': o'z tugmasi bosiladi"));
  dump_run(logs, fx, "restart_result");
}

// The device goes offline for seconds while FINISH waits on the battle: one error, the device
// is reconnected and the result screen is left by its own button (never BACK), home again.
TEST(StuckStates, DeviceOfflineInABattleComesBackAndLeavesTheResultByItsButton) {
  World w(campaign_world(8, 30));
  AdbFixture& fx = *w.fx;
  LogCapture& logs = w.logs;
  auto bot = make_farm_bot(fx, farm_config(fx, std::string(STUCK_BOT) + "deploy: {end_battle_min_wait: 3, loot_plateau_seconds: 3}\n"));
  std::thread offline;
  bool cut = false;
  const StateHandler finish = *bot->handlers().find(State::FINISH);
  bot->handlers().set(State::FINISH, [&, finish](BotContext& b) {
    if (!cut) {
      cut = true;
      offline = std::thread([&] {
        fx.device().control("fault silent on");
        std::this_thread::sleep_for(std::chrono::seconds(8));
        fx.device().control("fault silent off");
      });
    }
    finish(b);
  });
  bot->handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
    if (cut) b.stop();
    else b.set_state(State::ATTACK);
  });
  std::thread guard([&] {
    wait_until([&] { return bot->run_end() != RunEnd::None; }, HANG_GUARD_S);
    bot->stop();
  });
  bot->run();
  guard.join();
  if (offline.joinable()) offline.join();
  const auto record = read_record(fx.device());
  EXPECT_EQ(bot->attack_count(), 1);
  EXPECT_EQ(battles_fought(record), 1);
  EXPECT_TRUE(first_after(record, "resources_credited")) << "the battle's loot was taken home";
  EXPECT_EQ(keys_on_result(record), 0);
  EXPECT_TRUE(logs.has("WATCHDOG: ADB qayta ulandi"));
  EXPECT_EQ(bot->error_count(), 0);
  EXPECT_FALSE(logs.has("Maksimal xato soni"));
  dump_run(logs, fx, "offline_in_battle");
}

// After a relaunch the game brings a welcome window and three event windows in a row: every
// one is closed (the budget is given back by the relaunch and by each new window).
TEST(StuckStates, FourWindowsInARowAfterARelaunchAreAllClosed) {
  World w(campaign_world() + "welcome_back_on_launch: true\n");
  AdbFixture& fx = *w.fx;
  LogCapture& logs = w.logs;
  auto bot = make_farm_bot(fx, farm_config(fx, STUCK_BOT));
  int armies = 0;
  bot->handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
    if (++armies == 1) {
      // The game crashes; three windows wait for the village after the relaunch.
      fx.device().control("game crash");
      for (const char* kind : {"continue", "tap_prompt", "reward"}) fx.device().control(std::string("game popup ") + kind);
      b.set_state(State::HOME);
      return;
    }
    b.stop();
  });
  bot->run();
  const auto record = read_record(fx.device());
  const double launched = first_after(record, "game_launched").value_or(1e9);
  int closed = 0;
  for (const auto& e : world_events(record, "popup_closed"))
    if (e.value("t", 0.0) > launched) ++closed;
  EXPECT_EQ(closed, 4);
  EXPECT_EQ(armies, 2) << "home confirmed after the windows";
  EXPECT_EQ(bot->error_count(), 0);
  dump_run(logs, fx, "four_windows");
}

// A crash or a lost connection 5 s into a battle is seen within seconds (not after FINISH's
// four minutes): the game is relaunched / reconnected and the bot farms on.
TEST(StuckStates, CrashOrLostConnectionInABattleIsSeenInSeconds) {
  struct Case {
    std::string interruption, event, answer;
  } cases[] = {{"crash", "game_crashed", "launch"}, {"connection_lost", "connection_lost", "reconnected"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interruption);
    // Troops that fight on after the deploy: the interruption comes while FINISH waits.
    World w(campaign_world(8, 60) + "interruptions: [{type: " + c.interruption + ", in_battle: 5, every: 100000}]\n");
    AdbFixture& fx = *w.fx;
    LogCapture& logs = w.logs;
    auto bot = make_farm_bot(fx, farm_config(fx, STUCK_BOT));
    // Home again after the answer: the army check is where the next attack would begin.
    bool home_after = false;
    bot->handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
      if (first_after(read_record(fx.device()), c.answer)) {
        home_after = true;
        b.stop();
        return;
      }
      b.set_state(State::ATTACK);
    });
    std::thread guard([&] {
      wait_until([&] { return home_after; }, 90);
      bot->stop();
    });
    bot->run();
    guard.join();
    dump_run(logs, fx, "in_battle_" + c.interruption);
    const auto record = read_record(fx.device());
    const auto hit = first_after(record, c.event);
    ASSERT_TRUE(hit);
    const auto answered = first_after(record, c.answer, *hit);
    ASSERT_TRUE(answered);
    EXPECT_LT(*answered - *hit, 10.0);
    EXPECT_TRUE(home_after);
    EXPECT_EQ(bot->attack_count(), 1);
    EXPECT_TRUE(logs.has(c.interruption == "crash" ? "Kutish paytida o'yin oldinda emas"
                                                   : "Kutish paytida aloqa uzildi oynasi ko'rindi"));
    EXPECT_EQ(bot->error_count(), 0);
  }
}

// A home screen nobody recognises no longer loops for ever: each forced attack that comes back
// without a battle is an error, the run ends at the error limit, and the diagnostics it writes
// stay within their cap.
TEST(StuckStates, UnrecognisedHomeEndsAtTheErrorLimitWithCappedScreenshots) {
  World w(campaign_world());
  AdbFixture& fx = *w.fx;
  LogCapture& logs = w.logs;
  for (const auto& e : fs::directory_iterator("templates")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("home_village", 0) == 0 || name.rfind("attack_button", 0) == 0) fs::remove(e.path());
  }
  auto bot = make_farm_bot(
      fx, farm_config(fx, std::string(STUCK_BOT) + "bot: {max_retries: 2, home_recover_retries: 1}\n"
                                             "logging: {screenshots_max_files: 3}\n"));
  std::thread guard([&] {
    wait_until([&] { return bot->run_end() != RunEnd::None; }, HANG_GUARD_S);
    bot->stop();
  });
  bot->run();
  guard.join();
  EXPECT_EQ(bot->run_end(), RunEnd::ErrorLimit);
  EXPECT_TRUE(logs.has("majburan davom natija bermadi — xato tiklashga o'tiladi"));
  EXPECT_TRUE(logs.has("Maksimal xato soni (2) oshdi. Bot to'xtatildi."));
  int shots = 0;
  for (const auto& e : fs::directory_iterator("screenshots")) shots += is_diagnostic_shot(e.path().filename().string());
  EXPECT_LE(shots, 3);
  EXPECT_GE(logs.count("Ekran topilmadi [HOME urinish"), 3);
  dump_run(logs, fx, "unrecognised_home");
}

// Screenshots that cannot be read for several seconds in the middle of a deploy are one fault,
// one error, and no verdict (no card "emptied", no hold switched off): the bot waits for the
// screen, sees the battle through and is home again, and the attack counts once, in the log,
// in stats.json and in the world alike.
TEST(StuckStates, UnreadableScreenshotsInADeployAreOneFaultAndNoVerdict) {
  World w(campaign_world());
  AdbFixture& fx = *w.fx;
  LogCapture& logs = w.logs;
  // Holding on, so a wrong "the bar did not change" would switch it off; a battle cut short by
  // the fault ends early once its loot stops growing.
  auto bot = make_farm_bot(fx,
                           farm_config(fx, "deploy: {spell_count: 1, end_battle_min_wait: 3, loot_plateau_seconds: 3}\n"
                                           "bot: {collect_after_attack: false}\n"),
                           nullptr, 0.15);
  std::thread breaker([&] {
    if (!wait_until([&] { return !world_events(read_record(fx.device()), "unit_dropped").empty(); }, 60)) return;
    fx.device().control("fault screencap corrupt");
    std::this_thread::sleep_for(std::chrono::seconds(5));  // within the scaled grace of 9 s
    fx.device().control("fault screencap off");
  });
  // Home again after the battle: the army check is where the next attack would begin.
  bot->handlers().set(State::CHECK_ARMY, [&](BotContext& b) {
    if (b.attack_count() >= 1) b.stop();
    else b.set_state(State::ATTACK);
  });
  std::thread guard([&] {
    wait_until([&] { return bot->run_end() != RunEnd::None; }, HANG_GUARD_S);
    bot->stop();
  });
  bot->run();
  breaker.join();
  guard.join();
  const auto record = read_record(fx.device());
  EXPECT_EQ(bot->attack_count(), 1);
  EXPECT_EQ(logs.count("Hujum #"), 1);
  Value stats = yaml::parse(read_file("logs/stats.json").value_or("{}"));
  EXPECT_EQ(stats.get_int("attacks", -1), 1);
  EXPECT_EQ(stats.get_int("errors", -1), 1);  // one fault, one recovery pass
  EXPECT_EQ(battles_fought(record), 1);
  EXPECT_EQ(logs.count("ERROR Kutilmagan xato"), 1);
  EXPECT_FALSE(logs.has("Hold-deploy shu sessiyada BUTUNLAY o'chirildi"));
  EXPECT_FALSE(logs.has("Maksimal xato soni"));
  EXPECT_TRUE(logs.has("Xato tiklash: ekran yana o'qilmoqda"));
  dump_run(logs, fx, "unreadable_deploy");
}

}  // namespace
}  // namespace sarvik
