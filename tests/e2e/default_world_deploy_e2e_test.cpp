// One battle on the bundled demo world (its army and its generated bases, sped up), with the
// deploy settings the demo runs it with (the shipped ones): every card reaches the ground it
// belongs on.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "core/bot_fakes.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

// The demo world unchanged but for its clock and search time.
std::string sped_up_default_world() {
  Value world = yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/tools/vdevice/examples/default_game.yaml");
  world.set_path("game.time_scale", Value(8.0));
  world.set_path("game.search_s", Value(1.0));
  return yaml::dump(world);
}

// Units dropped per card in the first battle of the record.
std::map<std::string, int> first_battle_drops(const std::vector<json>& record) {
  std::map<std::string, int> dropped;
  for (const auto& j : record) {
    if (j.value("kind", "") != "world") continue;
    const json& e = j["event"];
    const std::string ev = e.value("event", "");
    if (ev == "battle_ended") break;
    if (ev == "unit_dropped") dropped[e.value("card", "")]++;
  }
  return dropped;
}

TEST(DefaultWorldDeploy, NoCardIsRefusedItsGround) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = sped_up_default_world();
  device.extra_args = {"--size", "1600x900"};
  AdbFixture fx(device);
  LogCapture logs;

  // The demo's deploy settings (the shipped ones: the bar split is read from the screen). Taps
  // instead of holds keep the battle short; the split of the bar is the same either way.
  Value config = farm_config(fx, "deploy: {end_battle_min_wait: 60, hold_deploy: false}\n");
  config.set_path("adb.package", Value(std::string("com.vellgames.vell")));
  auto bot = make_farm_bot(fx, config);
  after_handler(*bot, State::FINISH, [](BotContext& b) { b.stop(); });
  bot->run();

  const auto record = read_record(fx.device());
  dump_run(logs, fx, "default_world_deploy");
  ASSERT_EQ(bot->attack_count(), 1) << "errors: " << bot->error_count();
  const auto refused = world_events(record, "drop_refused");
  EXPECT_TRUE(refused.empty()) << refused.size() << " refused, first: " << refused.front().dump();
  // The cards left of the heroes are troops and a siege: dropped on the ring, not cast on the base.
  const auto dropped = first_battle_drops(record);
  for (const char* card : {"super_goblin", "valkyrie", "wall_breaker", "log_launcher"})
    EXPECT_GT(dropped.count(card) ? dropped.at(card) : 0, 0) << card;
  EXPECT_EQ(bot->error_count(), 0);
}

}  // namespace
}  // namespace sarvik
