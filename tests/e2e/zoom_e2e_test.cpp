// The pinch zoom-out on the simulated game: verified by the world's transform at start, then
// repeated on periodic home visits and before every deploy; a touch screen without
// multi-touch slots turns the pinch into a pan, and zoom is switched off while farming goes on.
#include <gtest/gtest.h>

#include "core/bot_fakes.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

std::string zoom_world(const std::string& device_yaml) {
  return "source: game\n"
         "seed: 5\n"
         "time_scale: 8\n"
         "search_s: 1\n"
         "player: {trophies: 1000}\n"
         "camera: {start_zoom: 1.6}\n"
         "army: {troop_capacity: 10, spell_capacity: 0, units: [{name: barbarian, count: 10}]}\n"
         "battle: {unit_life_s: 8, walk_s: 1, time_limit_s: 60}\n"
         "bases: {generate: {gold: [300000, 400000], elixir: [300000, 400000], dead_ratio: 0}}\n" +
         device_yaml;
}

// Pinch gestures per screen, in order, with the world's zoom after each.
struct PinchSeen {
  std::string screen;
  double zoom_after = 0;
};
std::vector<PinchSeen> pinches_of(const std::vector<json>& record) {
  std::vector<PinchSeen> out;
  std::string screen = "home";
  for (const json& j : record) {
    const std::string kind = j.value("kind", "");
    if (kind == "world") {
      const json& e = j["event"];
      if (e.value("event", "") == "screen_changed") screen = e.value("screen", "");
      if (e.value("event", "") == "zoom_changed" && !out.empty()) out.back().zoom_after = e.value("to", 0.0);
    } else if (kind == "pinch") {
      out.push_back({screen, 0});
    }
  }
  return out;
}

TEST(ZoomOut, VerifiedAtStartThenAtPeriodicHomeAndBeforeEachDeploy) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = zoom_world("");
  AdbFixture fx(device);
  LogCapture logs;
  auto bot = make_farm_bot(fx, farm_config(fx, "deploy: {spell_count: 0, hold_deploy: false}\n"
                                               "zoom: {home_every: 2}\n"
                                               "bot: {collect_after_attack: false}\n"));
  int battles = 0;
  after_handler(*bot, State::FINISH, [&](BotContext& b) {
    if (++battles == 2) b.stop();
  });
  bot->run();
  dump_run(logs, fx, "zoom_ok");

  ASSERT_EQ(bot->attack_count(), 2);
  // Start: one probe pinch measured by the world transform (objects shrink by the pinch
  // factor 0.8), then the other two sent.
  EXPECT_TRUE(logs.has("Zoom-out TASDIQLANDI (/dev/input/event2, dunyo masshtabi 0.8"));
  const auto seen = pinches_of(read_record(fx.device()));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].screen, "home");
  EXPECT_DOUBLE_EQ(seen[2].zoom_after, 1.0);  // 1.6 -> 1.28 -> 1.024 -> the limit
  int battle_pinches = 0, later_home_pinches = 0;
  for (size_t i = 3; i < seen.size(); ++i) {
    if (seen[i].screen == "battle") ++battle_pinches;
    if (seen[i].screen == "home") ++later_home_pinches;
  }
  EXPECT_EQ(battle_pinches, 2 * 3);      // once per battle, three pinches
  EXPECT_GE(later_home_pinches, 3);      // the periodic re-zoom on the second home visit
  EXPECT_EQ(logs.count("kontekst=deploy"), 2);
  EXPECT_TRUE(logs.has("kontekst=home"));
}

TEST(ZoomOut, PanningTouchScreenIsMarkedBrokenAndZoomTurnedOff) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = zoom_world(
      "device:\n"
      "  input_devices:\n"
      "    - {path: /dev/input/event1, kind: touch, name: single_touch, slots: false,"
      " min_x: 0, max_x: 32767, min_y: 0, max_y: 32767}\n");
  AdbFixture fx(device);
  LogCapture logs;
  auto bot = make_farm_bot(fx, farm_config(fx, "deploy: {spell_count: 0, hold_deploy: false}\n"
                                               "bot: {collect_after_attack: false}\n"));
  after_handler(*bot, State::FINISH, [](BotContext& b) { b.stop(); });
  bot->run();
  dump_run(logs, fx, "zoom_pan");

  EXPECT_TRUE(logs.has("ZOOM-OUT ISHLAMADI (/dev/input/event1): gesture kamerani SURDI"));
  EXPECT_EQ(logs.count("Zoom shu sessiyada O'CHIRILDI"), 1);
  // Farming went on: the battle was fought and counted.
  EXPECT_EQ(bot->attack_count(), 1);
  EXPECT_EQ(bot->error_count(), 0);
  // Only the one probe went to the device; later call sites (deploy) sent nothing.
  int raw_gestures = 0;
  for (const json& j : read_record(fx.device()))
    if (j.value("via", "") == "sendevent") ++raw_gestures;
  EXPECT_EQ(raw_gestures, 1);
  EXPECT_TRUE(pinches_of(read_record(fx.device())).empty());
}

}  // namespace
}  // namespace sarvik
