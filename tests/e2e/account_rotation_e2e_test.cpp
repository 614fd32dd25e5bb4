// Account rotation on the simulated game with three saved accounts, checked against the
// world's record (which names the account in front on every line) and the rotation state file.
#include <gtest/gtest.h>

#include <map>

#include "accounts/account_switch_rules.h"
#include "app/file_util.h"
#include "app/yaml_io.h"
#include "core/bot_fakes.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

// Farmer01's storages are full from the start; the other two have room.
const std::string ACCOUNTS_WORLD = std::string(SMALL_ARMY_WORLD) +
                                   "load_s: 2\n"
                                   "accounts:\n"
                                   "  list:\n"
                                   "    - {name: Sardor, trophies: 1000}\n"
                                   "    - {name: Farmer01, trophies: 900, resources: {gold: 1990000, elixir: 1990000}}\n"
                                   "    - {name: Farmer02, trophies: 800}\n";

// `full_ratio`: the fill share at which the home screen's check calls the storages full.
std::string rotation_config(int attacks, double full_ratio) {
  return "deploy: {spell_count: 1, end_battle_min_wait: 60, hold_deploy: false}\n"
         "attack_control: {gold_capacity: 2000000, elixir_capacity: 2000000}\n"
         "account_switch: {enabled: true, switch_after: {attacks: " + std::to_string(attacks) +
         ", storage_full_ratio: " + std::to_string(full_ratio) + "}}\n";
}

// The player's name on the village of the simulated game (the bot's region file gets it as a
// user's calibration would).
void add_name_region() {
  Value roi = yaml::load_file("roi_config.yaml");
  roi.set_path("account_name_roi", yaml::parse("{x: 212, y: 20, w: 320, h: 40}"));
  write_file_atomic("roi_config.yaml", yaml::dump(roi));
}

struct Truth {
  std::vector<std::pair<std::string, std::string>> switches;  // from, to
  std::map<std::string, int> battles;                          // per account
  int switches_during_battle = 0;
};

Truth truth_of(const std::vector<json>& record) {
  Truth t;
  bool in_battle = false;
  for (const auto& j : record) {
    if (j.value("kind", "") != "world") continue;
    const json& e = j["event"];
    const std::string ev = e.value("event", "");
    if (ev == "unit_dropped") in_battle = true;
    if (ev == "battle_ended") {
      if (in_battle) t.battles[e.value("account", "")]++;
      in_battle = false;
    }
    if (ev == "account_switched") {
      t.switches.emplace_back(e.value("from", ""), e.value("to", ""));
      if (in_battle) ++t.switches_during_battle;
    }
  }
  return t;
}

TEST(AccountRotationE2E, FarmsEachAccountInTurnPassesFullOnesAndStopsWhenAllAreFull) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  add_name_region();
  VdeviceProcess::Options device;
  device.scenario_yaml = ACCOUNTS_WORLD;
  AdbFixture fx(device);
  LogCapture logs;

  // Run 1: two attacks on Sardor, Farmer01 full (passed on at its first home), a /switch asked
  // for during Farmer02's battle, taken once the battle is over.
  {
    auto bot = make_farm_bot(fx, farm_config(fx, rotation_config(2, 0.95)));
    VellBot* raw = bot.get();
    int switches = 0;
    bool asked = false;
    after_handler(*bot, State::SWITCH_ACCOUNT, [&](BotContext& b) {
      if (b.state() == State::HOME && ++switches == 3) b.stop();
    });
    after_handler(*bot, State::DEPLOY, [&](BotContext&) {
      if (switches == 2 && !asked) asked = raw->request_account_switch().first;
    });
    bot->run();
    dump_run(logs, fx, "rotation_run1");
    ASSERT_EQ(switches, 3) << "errors: " << bot->error_count();
    EXPECT_TRUE(asked);
    EXPECT_EQ(bot->error_count(), 0);
  }
  Truth t = truth_of(read_record(fx.device()));
  const std::vector<std::pair<std::string, std::string>> order = {
      {"Sardor", "Farmer01"}, {"Farmer01", "Farmer02"}, {"Farmer02", "Sardor"}};
  EXPECT_EQ(t.switches, order);
  EXPECT_EQ(t.battles["Sardor"], 2);
  EXPECT_EQ(t.battles["Farmer01"], 0);
  EXPECT_EQ(t.battles["Farmer02"], 1);
  EXPECT_EQ(t.switches_during_battle, 0);
  EXPECT_TRUE(logs.has("Masofaviy `/switch` so'rovi bajarilmoqda"));
  EXPECT_TRUE(logs.has("account_switch: 3 ta akkaunt topildi (ro'yxat yangilandi)"));

  Value state = yaml::parse(read_file("logs/rotation_state.json").value_or("{}"));  // JSON is YAML
  ASSERT_TRUE(state.find("current_account") && state.find("current_account")->is_string());
  EXPECT_TRUE(accounts::names_match(state.get_string("current_account", ""), "Sardor"));
  EXPECT_EQ(state.get_int("attacks_since_switch", -1), 0);
  EXPECT_EQ(state.get_int("rotation_index", -1), 0);
  ASSERT_TRUE(state.find("known_accounts") && state.find("known_accounts")->is_list());
  EXPECT_EQ(state.find("known_accounts")->as_list().size(), 3u);

  // Run 2, a restart with every storage full: the rotation goes on from the account the game
  // is on (Sardor), passes through the two others and stops with its message.
  {
    auto bot = make_farm_bot(fx, farm_config(fx, rotation_config(0, 0.2)));
    after_handler(*bot, State::ATTACK, [](BotContext& b) { b.stop(); });  // no account has room to farm
    bot->run();
    dump_run(logs, fx, "rotation_run2");
    EXPECT_EQ(bot->run_end(), RunEnd::StorageFull);
  }
  t = truth_of(read_record(fx.device()));
  ASSERT_EQ(t.switches.size(), 5u);
  EXPECT_EQ(t.switches[3], std::make_pair(std::string("Sardor"), std::string("Farmer01")));
  EXPECT_EQ(t.switches[4], std::make_pair(std::string("Farmer01"), std::string("Farmer02")));
  EXPECT_TRUE(logs.has("Ombor to'la, ammo rotatsiya uchun boshqa akkaunt yo'q — to'xtatiladi."));
}

}  // namespace
}  // namespace sarvik
