// Hold deploy on the simulated game: a card is emptied by a few stationary presses; where
// holds release nothing the bot falls back to taps and gives holding up after two misses.
#include <map>

#include <gtest/gtest.h>

#include "core/bot_fakes.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

std::string hold_deploy_world(bool hold_drops) {
  return std::string(
             "source: game\n"
             "seed: 3\n"
             "time_scale: 8\n"
             "search_s: 1\n"
             "player: {trophies: 1000}\n"
             "army: {troop_capacity: 30, spell_capacity: 0, units: [{name: barbarian, count: 12}, "
             "{name: archer, count: 10}, {name: goblin, count: 8}]}\n"
             "battle: {unit_life_s: 40, walk_s: 1, time_limit_s: 100000, hold_drops: ") +
         (hold_drops ? "true" : "false") +
         "}\n"
         "bases: {generate: {gold: [300000, 400000], elixir: [300000, 400000], dead_ratio: 0}}\n";
}

// Short holds keep the test fast: 1 s releases 7 units in the world, and the rate says so.
const char* HOLD_BOT =
    "deploy: {spell_count: 0, end_battle_min_wait: 60, hold_deploy: true, hold_ms: 1000, hold_rate_per_sec: 7,"
    " hold_chunk: 2, hold_max_points: 4}\n"
    "bot: {collect_after_attack: false}\n";

struct HoldBattleRun {
  std::map<std::string, int> dropped;
  int holds = 0;           // hold gestures on the battle screen
  int battle_taps = 0;     // tap gestures on the battle screen
  int drop_refused = 0;
};

HoldBattleRun one_battle(AdbFixture& fx, LogCapture& logs) {
  auto bot = make_farm_bot(fx, farm_config(fx, HOLD_BOT));
  after_handler(*bot, State::FINISH, [](BotContext& b) { b.stop(); });
  bot->run();
  HoldBattleRun r;
  std::string screen = "home";
  for (const json& j : read_record(fx.device())) {
    const std::string kind = j.value("kind", "");
    if (kind == "world") {
      const json& e = j["event"];
      if (e.value("event", "") == "screen_changed") screen = e.value("screen", "");
      if (e.value("event", "") == "unit_dropped") r.dropped[e.value("card", "")]++;
      if (e.value("event", "") == "drop_refused") ++r.drop_refused;
    } else if (screen == "battle") {
      if (kind == "hold") ++r.holds;
      if (kind == "tap") ++r.battle_taps;
    }
  }
  EXPECT_EQ(bot->attack_count(), 1);
  EXPECT_EQ(bot->error_count(), 0);
  (void)logs;
  return r;
}

const std::map<std::string, int> ARMY = {{"barbarian", 12}, {"archer", 10}, {"goblin", 8}};

TEST(HoldDeploy, EmptiesCardsWithFewHolds) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = hold_deploy_world(true);
  AdbFixture fx(device);
  LogCapture logs;
  HoldBattleRun r = one_battle(fx, logs);
  dump_run(logs, fx, "hold_ok");
  EXPECT_EQ(r.dropped, ARMY);
  EXPECT_EQ(r.drop_refused, 0);
  // Three cards of 8 to 12 units (30 taps' worth): per card one hold sized from its count and
  // one top-up piece that finds it empty, or the four fixed holds when the count is unread.
  EXPECT_GE(r.holds, 3);
  EXPECT_LE(r.holds, 4 * 3);
  EXPECT_TRUE(logs.has("Hold-deploy: karta bo'shadi"));
  EXPECT_FALSE(logs.has("Hold-deploy TA'SIR QILMADI"));
  // Card selections and the hero-free deploy: no unit was dropped by a tap on the ground.
  EXPECT_LE(r.battle_taps, 3 * 3);
}

TEST(HoldDeploy, FallsBackToTapsAndTurnsOffAfterTwoMisses) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = hold_deploy_world(false);
  AdbFixture fx(device);
  LogCapture logs;
  HoldBattleRun r = one_battle(fx, logs);
  dump_run(logs, fx, "hold_none");
  EXPECT_EQ(r.dropped, ARMY);
  // The first piece of each of the first two cards, then never again: sized from the unit
  // count on the card, that piece is a single hold.
  EXPECT_EQ(r.holds, 2);
  EXPECT_EQ(logs.count("Hold-deploy TA'SIR QILMADI"), 2);
  EXPECT_TRUE(logs.has("ketma-ket 1-marta"));
  EXPECT_TRUE(logs.has("ketma-ket 2-marta"));
  EXPECT_EQ(logs.count("Hold-deploy shu sessiyada BUTUNLAY o'chirildi (2 marta ta'sir qilmadi)"), 1);
}

}  // namespace
}  // namespace sarvik
