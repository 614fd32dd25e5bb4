// Whole battles on the simulated game, judged by the world's record: every unit and hero of
// the army deployed, none refused its ground, no press after the battle is over, at two
// screen sizes, by taps and by holds, with the bundled army, a small army under the shipped
// configuration and armies drawn from a seed (3 to 11 cards of every kind, several bar orders).
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "battle_record.h"
#include "core/bot_fakes.h"
#include "farm_world.h"
#include "support/random_army.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;

// Bases that never fall and a clock that never runs out: the battle ends when the army is
// spent, spells included (a loaded machine may take longer over the deploy than the troops
// live), after every card had its chance. The army retrains at once.
std::string army_deploy_world(const std::string& army_line, const std::string& bases = "") {
  return "source: game\nseed: 7\ntime_scale: 8\nsearch_s: 0.5\nplayer: {trophies: 1000}\n" + army_line +
         "battle: {scout_s: 100000, time_limit_s: 100000, unit_life_s: 24, walk_s: 1, spells_keep_battle: true}\n" +
         (bases.empty() ? "bases: {generate: {gold: [400000, 500000], elixir: [400000, 500000], dead_ratio: 1,"
                          " hp: [100000000, 100000000]}}\n"
                        : bases);
}

// The bundled army (the simulated game's default): four troop cards one of them a siege,
// four heroes, rage and heal.
const std::map<std::string, int> BUNDLED_ARMY = {
    {"super_goblin", 36}, {"valkyrie", 10}, {"wall_breaker", 6}, {"log_launcher", 1},  {"barbarian_king", 1},
    {"archer_queen", 1},  {"grand_warden", 1}, {"royal_champion", 1}, {"rage", 6}, {"heal", 5}};

struct BattleRun {
  std::vector<BattleTruth> battles;
  int attacks = 0;
  int errors = 0;
  int gate_looks = 0;                       // army screens opened
  bool gate_looked_while_training = false;  // one of them before the army was whole again
};

// The army screens the bot opened, and whether one of them came after the first battle and
// before the retraining that followed it was done (device time, from the world's record).
void read_gate_looks(const std::vector<nlohmann::json>& record, BattleRun& r) {
  double first_end = -1, trained_again = -1;
  std::vector<double> looks;
  for (const nlohmann::json& j : record) {
    if (j.value("kind", "") != "world" || !j["event"].is_object()) continue;
    const nlohmann::json& e = j["event"];
    const std::string ev = e.value("event", "");
    const double at = e.value("at", j.value("t", 0.0));
    if (ev == "screen_changed" && e.value("screen", "") == "army") looks.push_back(at);
    if (ev == "battle_ended" && first_end < 0) first_end = at;
    if (ev == "trained" && first_end >= 0) trained_again = at;
    if (ev == "battle_started" && first_end >= 0) break;
  }
  r.gate_looks = int(looks.size());
  for (double t : looks)
    if (first_end >= 0 && t > first_end && t < trained_again) r.gate_looked_while_training = true;
}

// One bot run on the world until `battles` battles are over (FINISH returned).
BattleRun fight(const std::string& scenario, const std::string& size, Value config_over, int battles, LogCapture& logs,
          const std::string& dump_name) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = scenario;
  device.extra_args = {"--size", size};
  AdbFixture fx(device);
  Value config = farm_config(fx, "");
  lay_settings(config, config_over);
  config.set_path("adb.serial", fx.device_address());
  config.set_path("adb.binary_path", fx.server().adb_path());
  config.set_path("adb.package", Value(std::string("com.vellgames.vell")));
  auto bot = make_farm_bot(fx, config);
  int finished = 0;
  after_handler(*bot, State::FINISH, [&](BotContext& b) {
    if (++finished >= battles) b.stop();
  });
  bot->run();
  BattleRun r;
  const std::vector<nlohmann::json> record = read_record(fx.device());
  r.battles = battle_truths(record);
  read_gate_looks(record, r);
  r.attacks = bot->attack_count();
  r.errors = bot->error_count();
  dump_run(logs, fx, dump_name);  // only when SARVIK_E2E_DUMP names a folder
  return r;
}

Value bot_yaml(const std::string& text) { return yaml::parse(text); }

void expect_whole_army(const BattleTruth& b, const std::map<std::string, int>& army, const std::string& what) {
  EXPECT_EQ(b.dropped, army) << what << ": " << drop_shortfall(army, b.dropped);
  EXPECT_EQ(b.refused, 0) << what;
  EXPECT_TRUE(b.stray_presses.empty()) << what << ": " << b.stray_presses.front();
}

struct FullArmyCase {
  const char* size;
  bool hold;
};

class FullArmy : public ::testing::TestWithParam<FullArmyCase> {};

TEST_P(FullArmy, EveryUnitAndHeroDeployedNoneRefused) {
  const FullArmyCase c = GetParam();
  LogCapture logs;
  const BattleRun r = fight(army_deploy_world(""), c.size,
                      bot_yaml(std::string("deploy: {end_battle_min_wait: 60, hold_deploy: ") + (c.hold ? "true" : "false") +
                               "}\nbot: {collect_after_attack: false}\n"),
                      1, logs, std::string("full_army_") + c.size + (c.hold ? "_hold" : "_tap"));
  ASSERT_EQ(r.attacks, 1);
  EXPECT_EQ(r.errors, 0);
  ASSERT_EQ(r.battles.size(), 1u);
  expect_whole_army(r.battles[0], BUNDLED_ARMY, c.size);
  EXPECT_EQ(r.battles[0].hero_abilities, 4);
  EXPECT_EQ(r.battles[0].end_reason, "army_spent");
  // The bar was seen as drawn: ten cards from their frames, the spells right of the heroes
  // (by the bar order, confirmed by the spell counter of the review screen).
  EXPECT_TRUE(logs.has("Deploy bar (kartalar): 10 karta, qadam"));
  EXPECT_TRUE(logs.has("): 10 karta → 4 voin / 0 qamal / 4 geroy / 2 spell"));
  if (c.hold) {
    EXPECT_TRUE(logs.has("Hold-deploy: tezlik o'lchandi"));
    EXPECT_FALSE(logs.has("Hold-deploy TA'SIR QILMADI"));
  }
}

INSTANTIATE_TEST_SUITE_P(SizesAndRoutes, FullArmy,
                         ::testing::Values(FullArmyCase{"1600x900", false}, FullArmyCase{"1280x720", false},
                                           FullArmyCase{"1600x900", true}, FullArmyCase{"1280x720", true}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.size) + (info.param.hold ? "_holds" : "_taps");
                           for (char& ch : n)
                             if (ch == 'x') ch = '_';
                           return n;
                         });

TEST(HoldDeployStopsWithTheBattle, NoPressOnTheResultScreenOrTheVillage) {
  // A base that falls within seconds: the battle ends while the holds are still going.
  LogCapture logs;
  const BattleRun r = fight(army_deploy_world("", "bases: {generate: {gold: [400000, 500000], elixir: [400000, 500000], dead_ratio: 1,"
                                " hp: [900, 900]}}\n"),
                      "1600x900", bot_yaml("deploy: {end_battle_min_wait: 60, hold_deploy: true}\n"), 2, logs,
                      "hold_stops_with_battle");
  ASSERT_EQ(r.attacks, 2);
  ASSERT_EQ(r.battles.size(), 2u);
  for (const BattleTruth& b : r.battles) {
    EXPECT_EQ(b.end_reason, "destroyed");
    EXPECT_TRUE(b.stray_presses.empty()) << b.stray_presses.size() << " stray, first: " << b.stray_presses.front();
    EXPECT_EQ(b.refused, 0);
  }
  EXPECT_EQ(logs.count("Natija ekrani — Домой bosildi"), 2);
}

TEST(ShippedConfig, SmallArmyDeploysAllOfIt) {
  // The shipped configuration as it stands, pointed at the device; only what concerns the
  // test's own speed and files changes.
  LogCapture logs;
  Value shipped = yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml");
  for (const char* key : {"bot.tap_delay_min", "bot.tap_delay_max"}) shipped.set_path(key, Value(0.0));
  shipped.set_path("bot.collect_after_attack", Value(false));
  shipped.set_path("village.collect_on_startup", Value(false));
  shipped.set_path("humanize.enabled", Value(false));
  shipped.set_path("telemetry.enabled", Value(false));
  shipped.set_path("trophy.enabled", Value(false));
  const std::map<std::string, int> army = {{"barbarian", 12}, {"archer", 8}, {"barbarian_king", 1}, {"rage", 1}};
  const BattleRun r = fight(army_deploy_world("army: {troop_capacity: 20, spell_capacity: 1, units: [{name: barbarian, count: 12},"
                            " {name: archer, count: 8}, {name: barbarian_king}, {name: rage, count: 1}]}\n"),
                      "1600x900", shipped, 1, logs, "shipped_small_army");
  ASSERT_EQ(r.battles.size(), 1u);
  expect_whole_army(r.battles[0], army, "shipped config");
}

TEST(RandomArmies, EveryCardOfEveryKindInSeveralOrders) {
  // Drawn with a seed: the three cover 3 to 11 cards, sieges, heroes, spells, several bar orders.
  for (uint64_t seed : {4u, 6u, 12u}) {
    const RandomArmy army = draw_army(seed);
    LogCapture logs;
    const BattleRun r = fight(army_deploy_world(army.scenario_army("train_s_per_space: 0.1")), seed == 6 ? "1280x720" : "1600x900",
                        bot_yaml("deploy: {end_battle_min_wait: 60, hold_deploy: false, bar_order: " + army.bar_order_yaml() +
                                 "}\nbot: {collect_after_attack: false}\n"),
                        1, logs, "random_army_" + std::to_string(seed));
    ASSERT_EQ(r.battles.size(), 1u) << army.describe();
    expect_whole_army(r.battles[0], army.units_by_card(), army.describe());
  }
}

TEST(ArmyGate, EveryAttackStartsWithAFullArmy) {
  // The army retrains for about 5 s after every battle; with the gate on the bot waits.
  LogCapture logs;
  const std::map<std::string, int> army = {{"barbarian", 10}, {"archer", 8}, {"rage", 2}};
  std::string scenario = army_deploy_world("army: {troop_capacity: 18, spell_capacity: 2, train_s_per_space: 6, units: [{name: barbarian,"
                               " count: 10}, {name: archer, count: 8}, {name: rage, count: 2}]}\n");
  scenario.replace(scenario.find("time_scale: 8"), 13, "time_scale: 24");  // 120 game seconds of training: 5 s
  const BattleRun r = fight(scenario,
                      "1600x900",
                      bot_yaml("attack_control: {skip_army_check: false}\n"
                               "deploy: {end_battle_min_wait: 60, hold_deploy: false}\n"
                               "bot: {collect_after_attack: false, army_check_interval: 1}\n"),
                      2, logs, "army_gate");
  ASSERT_EQ(r.battles.size(), 2u);
  for (const BattleTruth& b : r.battles) {
    EXPECT_TRUE(b.army_full()) << b.troop_space << "/" << b.troop_capacity << " " << b.spell_space << "/"
                               << b.spell_capacity;
    expect_whole_army(b, army, "gate");
  }
  EXPECT_TRUE(logs.has("Armiya-gate: hisoblagichlar qo'shin ekranida o'qiladi"));
  // Where the gate looked at the army screen while the world was still training, it waited.
  if (r.gate_looked_while_training) {
    EXPECT_TRUE(logs.has("Qo'shin hali tayyor emas"));
  }
  EXPECT_GE(r.gate_looks, 2);
}

}  // namespace
}  // namespace sarvik
