// Collection on the simulated game, judged by the world's record: a bubble is tapped only for
// the type whose colour it has, every tap collects something, and the log claims a type only
// when its bubble was seen to go.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/bot_fakes.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

// The village of seed 1: the dark bubble template's shape also fits its elixir bubbles (0.79).
// Dark is not ready; the elixir storage is full, so its bubbles stay after a tap.
const char* VILLAGE =
    "source: game\n"
    "seed: 1\n"
    "time_scale: 4\n"
    "player: {resources: {gold: 100000, elixir: 2000000, dark: 1000}, storage: {gold: 2000000, elixir: 2000000,"
    " dark: 30000}}\n"
    "collectors: {gold: {count: 3, start: 20000}, elixir: {count: 3, start: 20000}, dark: {count: 1, start: 0},"
    " bubble_min: 500}\n";

TEST(Collect, TapsOnlyReadyBubblesOfTheTypeClaimed) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = VILLAGE;
  AdbFixture fx(device);
  LogCapture logs;
  Value config = farm_config(fx, "village: {collect_on_startup: true}\nbot: {collect: {tour_enabled: false}}\n");
  config.set_path("adb.package", Value(std::string("com.vellgames.vell")));
  auto bot = make_farm_bot(fx, config);
  after_handler(*bot, State::COLLECT, [](BotContext& b) { b.stop(); });
  bot->run();
  dump_run(logs, fx, "collect_types");

  // Taps on the village and what each of them collected.
  std::string screen = "home";
  int taps = 0;
  std::multiset<std::string> collected;
  for (const json& j : read_record(fx.device())) {
    const std::string kind = j.value("kind", "");
    if (kind == "tap" && screen == "home") ++taps;
    if (kind != "world") continue;
    const json& e = j["event"];
    if (e.value("event", "") == "screen_changed") screen = e.value("screen", "");
    if (e.value("event", "") == "collected") collected.insert(e.value("type", ""));
  }
  EXPECT_EQ(collected, (std::multiset<std::string>{"elixir", "gold"}));  // no tap for dark, one per type
  EXPECT_EQ(taps, int(collected.size()));
  // Gold went into its storage; the full elixir storage left the elixir bubbles standing.
  EXPECT_TRUE(logs.has("Kollektor-yig'ish tugadi: 2 tap, yig'ildi: gold"));
  EXPECT_FALSE(logs.has("yig'ildi: gold, elixir"));
  EXPECT_TRUE(logs.has("Kollektor 'elixir' pufakchasi bosilgandan keyin ham turibdi"));
  EXPECT_FALSE(logs.has("dark turidan"));
  EXPECT_EQ(bot->error_count(), 0);
}

}  // namespace
}  // namespace sarvik
