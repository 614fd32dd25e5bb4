// Closing the window while the bot is in a battle: the window's clean-up (stop the bot, wait
// for the bridge's threads) ends the run through the bot's own clean-up within its budget, with
// the statistics saved, on the simulated game through the real adb.
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/file_util.h"
#include "app/compose/bot_assembly.h"
#include "app/yaml_io.h"
#include "farm_world.h"
#include "gui/api.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;
using Json = gui::Json;

TEST(GuiClose, ClosingDuringABattleStopsTheBotThroughItsCleanUp) {
  TempDir work;
  copy_shipped_calibration(work.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = SMALL_ARMY_WORLD;
  device.extra_args = {"--size", "1600x900"};
  AdbFixture fx(device);
  Value config = yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml");
  config.set_path("adb.serial", Value(fx.device_address()));
  config.set_path("adb.binary_path", Value(fx.server().adb_path()));
  config.set_path("deploy.hold_deploy", Value(false));
  config.set_path("humanize.enabled", Value(false));
  config.set_path("village.collect_on_startup", Value(false));
  config.set_path("bot.tap_delay_min", Value(0.0));
  config.set_path("bot.tap_delay_max", Value(0.0));
  config.set_path("bot.next_delay", Value(0.5));
  config.set_path("telemetry.enabled", Value(false));
  write_file_atomic(work.file("config.yaml"), yaml::dump(config));
  const fs::path old_cwd = fs::current_path();
  fs::current_path(work.path());  // the bot's files are relative to the base folder

  logging::set_level(logging::Level::INFO);  // as the GUI's own logging set-up: INFO reaches the page
  gui::ApiServices services = gui::default_api_services();
  const auto options = fx.client_options();
  services.list_devices = [options](const Value& c, bool probe) { return device::AdbClient(c, options).list_devices(probe); };
  services.make_bot = [options](const Value& c, VellBot::LogCallback l, VellBot::StatusCallback s, VellBot::StatsCallback st) {
    BotOptions o;
    o.adb_factory = [options](const Value& cc, device::AdbClientOptions given) {
      given.env = options.env;
      return std::make_unique<device::AdbClient>(cc, given);
    };
    return build_bot(c, std::move(l), std::move(s), std::move(st), o);
  };
  {
    gui::Api api(work.path(), services, "1.7.0");
    // As the page does at load: the full device list (with port probing) first.
    ASSERT_EQ(api.list_devices(fx.device_address())["gate"]["code"], "ok");
    Json started = api.start_bot(Json{{"adb", {{"serial", fx.device_address()}}}});
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
    std::string seen;
    const bool in_battle = wait_until(
        [&] {
          const Json poll = api.poll_events();
          for (const auto& e : poll["logs"]) seen += e["msg"].get<std::string>() + "\n";
          return !world_events(read_record(fx.device()), "unit_dropped").empty();
        },
        120, 100);
    ASSERT_TRUE(in_battle) << seen.substr(0, 8000);

    const auto t0 = std::chrono::steady_clock::now();
    api.stop_bot();  // what the window's closing hook does
    EXPECT_TRUE(api.shutdown(20));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 20.0);
    EXPECT_FALSE(api.bot_running());
    const Json last = api.poll_events();
    for (const auto& e : last["logs"]) seen += e["msg"].get<std::string>() + "\n";
    EXPECT_NE(seen.find("Bot tugatildi."), std::string::npos) << seen.substr(seen.size() > 6000 ? seen.size() - 6000 : 0);
    auto stats = read_file(work.file("logs/stats.json"));
    EXPECT_TRUE(stats.has_value());
    // After the close nothing may start again.
    EXPECT_FALSE(api.start_bot(Json{{"adb", {{"serial", fx.device_address()}}}})["ok"].get<bool>());
  }
  fs::current_path(old_cwd);
}

}  // namespace
}  // namespace sarvik
