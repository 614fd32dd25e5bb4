// Ending a battle on the simulated game: the loot counter that stops growing ends it early
// with the surrender button, and an armed trophy dump surrenders on purpose.
#include <gtest/gtest.h>

#include "core/bot_fakes.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

// A battle clock far longer than a loaded machine needs for the deploy and the checks: a
// battle ends by the bot's surrender, never by the clock running out first (50 s here).
constexpr double TIME_LIMIT_S = 400;
constexpr double TIME_SCALE = 8;

std::string end_world(int trophies, int unit_life_s) {
  return "source: game\n"
         "seed: 9\n"
         "time_scale: " + std::to_string(int(TIME_SCALE)) + "\n"
         "search_s: 1\n"
         "player: {trophies: " +
         std::to_string(trophies) +
         "}\n"
         "army: {troop_capacity: 12, spell_capacity: 0, units: [{name: barbarian, count: 12}, {name: log_launcher, count: 1}]}\n"
         "battle: {unit_life_s: " + std::to_string(unit_life_s) + ", walk_s: 1, time_limit_s: " +
         std::to_string(int(TIME_LIMIT_S)) + "}\n"
         "bases: {generate: {gold: [300000, 400000], elixir: [300000, 400000], dead_ratio: 0}}\n";
}

struct BattleEnd {
  std::string reason;
  double seconds = -1;  // from the battle clock's start to its end, device time
};
BattleEnd battle_end(const std::vector<json>& record) {
  BattleEnd b;
  double started = -1;
  for (const json& j : record) {
    if (j.value("kind", "") != "world") continue;
    const json& e = j["event"];
    if (e.value("event", "") == "battle_started") started = j.value("t", 0.0);
    if (e.value("event", "") == "battle_ended") {
      b.reason = e.value("reason", "");
      b.seconds = started >= 0 ? j.value("t", 0.0) - started : -1;
      break;
    }
  }
  return b;
}

TEST(BattleEnd, LootPlateauEndsTheBattleEarly) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = end_world(1000, 8);
  AdbFixture fx(device);
  LogCapture logs;
  // Only the troop phase runs: the siege card left on the bar keeps the army from being spent,
  // so the game would run the battle to its time limit after the troops died.
  auto bot = make_farm_bot(fx, farm_config(fx, "deploy: {send_siege: true, siege_count: 1, hold_deploy: false,"
                                               " deploy_order: [troop],"
                                               " end_battle_min_wait: 3, loot_plateau_seconds: 3}\n"
                                               "bot: {collect_after_attack: false}\n"));
  after_handler(*bot, State::FINISH, [](BotContext& b) { b.stop(); });
  bot->run();
  dump_run(logs, fx, "plateau");

  const BattleEnd end = battle_end(read_record(fx.device()));
  EXPECT_EQ(end.reason, "surrender");
  EXPECT_GT(end.seconds, 3.0);
  EXPECT_LT(end.seconds, TIME_LIMIT_S / TIME_SCALE);
  EXPECT_TRUE(logs.has("Jang erta yakunlanmoqda (Сдаться) — "));
  EXPECT_TRUE(logs.has(" · o'lja 3s o'smadi (oxirgi: "));
  EXPECT_TRUE(logs.has("Natija ekrani — Домой bosildi"));
  EXPECT_EQ(bot->attack_count(), 1);
}

TEST(BattleEnd, ArmedTrophyDumpSurrenders) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  // Troops that outlive the deploy, and the siege card kept on the bar: the battle is still
  // running when FINISH begins.
  device.scenario_yaml = end_world(1300, 80);
  AdbFixture fx(device);
  LogCapture logs;
  auto bot = make_farm_bot(fx, farm_config(fx, "deploy: {send_siege: true, siege_count: 1, hold_deploy: false,"
                                               " deploy_order: [troop]}\n"
                                               "bot: {collect_after_attack: false}\n"));
  after_handler(*bot, State::FINISH, [](BotContext& b) { b.stop(); });
  bot->run();
  dump_run(logs, fx, "dump");

  EXPECT_TRUE(logs.has("Kubok DUMP armlandi"));
  EXPECT_TRUE(logs.has("Kubok DUMP: ataylab taslim bo'linmoqda (Сдаться) — kubok chegarasi 1200"));
  EXPECT_EQ(battle_end(read_record(fx.device())).reason, "surrender");
  EXPECT_FALSE(logs.has("Jang erta yakunlanmoqda"));  // one surrender per battle
  EXPECT_EQ(bot->attack_count(), 1);
}

}  // namespace
}  // namespace sarvik
