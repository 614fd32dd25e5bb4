// Three simulated games farmed by one MultiBotRunner through one private adb server: each
// world's record shows its own battles, each instance's statistics file agrees with its world,
// the dashboard shows the three instances fresh, and a device killed mid-run leaves the other
// bots farming and its own bot reconnecting once the device is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/compose/multi_runner.h"
#include "app/file_util.h"
#include "app/yaml_io.h"
#include "core/bot_fakes.h"
#include "farm_world.h"
#include "reporting/dashboard_server.h"
#include "support/adb_server.h"
#include "support/vdevice_process.h"
#include "support/wait_until.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;

int battles(const VdeviceProcess& device) { return int(world_events(read_record(device), "battle_ended").size()); }
int bases_shown(const VdeviceProcess& device) { return int(world_events(read_record(device), "base_shown").size()); }

VdeviceProcess::Options multi_runner_world(int seed, int port = 0) {
  VdeviceProcess::Options o;
  std::string scenario = SMALL_ARMY_WORLD;
  scenario.replace(scenario.find("seed: 11"), 8, "seed: " + std::to_string(seed));
  o.scenario_yaml = scenario;
  o.port = port;
  return o;
}

std::string record_tail(const VdeviceProcess& device) {
  auto lines = device.record_lines();
  std::string out = "record: " + std::to_string(lines.size()) + " lines\n";
  for (size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i) out += lines[i].substr(0, 200) + "\n";
  return out;
}

// States in which no battle is open and every battle the world ended has been counted.
bool quiet(State s) { return s == State::HOME || s == State::COLLECT || s == State::CHECK_ARMY || s == State::WAIT_ARMY; }

int stats_attacks(const std::string& name) {
  Value stats = yaml::parse(read_file("logs/stats_" + name + ".json").value_or("{}"));
  return int(stats.get_int("attacks", -1));
}

// Instance name -> freshness, as the dashboard's /api/stats answers for the `logs` folder.
std::map<std::string, std::string> multi_dashboard_freshness() {
  auto server = dashboard::run_in_background("logs", "127.0.0.1", 0);
  httplib::Client client("127.0.0.1", server->port());
  client.set_read_timeout(5, 0);
  std::map<std::string, std::string> out;
  const auto res = client.Get("/api/stats");
  if (!res || res->status != 200) return out;
  const auto body = nlohmann::json::parse(res->body, nullptr, false);
  if (!body.is_object() || !body.contains("instances")) return out;
  for (const auto& instance : body["instances"]) out[instance.value("name", "")] = instance.value("freshness", "");
  return out;
}

TEST(MultiRunnerE2E, ThreeWorldsFarmedAndALostDeviceComesBack) {
  WorkDir dir({});
  install_world_calibration(dir.path());
  auto dev1 = std::make_unique<VdeviceProcess>(multi_runner_world(21));
  auto dev2 = std::make_unique<VdeviceProcess>(multi_runner_world(22));
  auto dev3 = std::make_unique<VdeviceProcess>(multi_runner_world(24));
  AdbServer server;
  const int port2 = dev2->port();

  Value config = yaml::parse(
      "village: {collect_on_startup: false}\n"
      "bot: {tap_delay_min: 0, tap_delay_max: 0, max_retries: 1000, connect_retries: 10}\n"
      "humanize: {enabled: false}\n"
      "troops: {hero_enabled: true}\n"
      "deploy: {spell_count: 1, end_battle_min_wait: 60, hold_deploy: false}\n"
      "adb: {package: com.vellgames.vell}\n");
  config.set_path("adb.binary_path", server.adb_path());
  config.set_path("emulators", Value::list({Value::map({{"serial", dev1->serial()}, {"name", "w1"}}),
                                            Value::map({{"serial", dev2->serial()}, {"name", "w2"}}),
                                            Value::map({{"serial", dev3->serial()}, {"name", "w3"}})}));
  const auto env = server.env();
  std::mutex log_mutex;
  std::map<std::string, std::vector<std::string>> lines;
  auto tail = [&](const std::string& name) {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::string out;
    const auto& l = lines[name];
    if (const char* dump = std::getenv("SARVIK_E2E_DUMP")) {
      std::ofstream f(std::string(dump) + "/multi_" + name + ".log");
      for (const auto& line : l) f << line << "\n";
    }
    for (size_t i = l.size() > 80 ? l.size() - 80 : 0; i < l.size(); ++i) out += l[i] + "\n";
    return out;
  };
  // Every line of each bot thread, DEBUG included, for the failure message.
  auto sink = std::make_shared<logging::GUILogHandler>(
      logging::Level::DEBUG, [&](const logging::Record& r, const std::string& formatted) {
        std::lock_guard<std::mutex> lock(log_mutex);
        if (r.thread.rfind("bot-", 0) == 0) lines[r.thread.substr(4)].push_back(formatted);
      });
  const logging::Level previous_level = logging::level();
  logging::set_level(logging::Level::DEBUG);
  logging::add_sink(sink);
  struct SinkGuard {
    std::shared_ptr<logging::GUILogHandler> sink;
    logging::Level level;
    ~SinkGuard() {
      logging::remove_sink(sink);
      logging::set_level(level);
    }
  } sink_guard{sink, previous_level};
  MultiBotRunner runner(config, {}, {}, {},
                        [&env](const Value& c, VellBot::LogCallback l, VellBot::StatusCallback s,
                               VellBot::StatsCallback st) {
                          BotOptions o;
                          o.fixed_wait_scale = 0.1;
                          o.adb_factory = [&env](const Value& cfg, device::AdbClientOptions opts) {
                            opts.env = env;
                            return std::make_unique<device::AdbClient>(cfg, std::move(opts));
                          };
                          return build_bot(c, std::move(l), std::move(s), std::move(st), std::move(o));
                        });
  VellBot& w1 = runner.bot("w1");
  VellBot& w2 = runner.bot("w2");
  VellBot& w3 = runner.bot("w3");
  runner.start();

  // The three worlds fight and the dashboard shows the three instances live; w2's device then
  // dies while its bot rests between battles.
  ASSERT_TRUE(wait_until([&] { return w1.attack_count() >= 1 && w2.attack_count() >= 1 && w3.attack_count() >= 1; }, 300))
      << w1.attack_count() << " " << w2.attack_count() << " " << w3.attack_count() << " ends "
      << run_end_name(w1.run_end()) << " " << run_end_name(w2.run_end()) << " " << run_end_name(w3.run_end()) << "\n"
      << tail("w1") << tail("w2") << tail("w3");
  const std::map<std::string, std::string> fresh{{"w1", "fresh"}, {"w2", "fresh"}, {"w3", "fresh"}};
  EXPECT_EQ(multi_dashboard_freshness(), fresh);
  ASSERT_TRUE(wait_until([&] { return quiet(w2.state()); }, 180));
  dev2->stop();
  const int w2_battles_before = battles(*dev2);
  const size_t w1_lines_at_loss = dev1->record_lines().size();
  const size_t w3_lines_at_loss = dev3->record_lines().size();

  // The device is away for a few seconds (w2 fails its reconnects meanwhile), then comes back
  // on its port: w1 farms on throughout, w2 reconnects and searches again on the new world.
  EXPECT_FALSE(wait_until([&] { return !w2.running(); }, 4));  // w2 does not give up meanwhile
  // and w1 and w3 kept playing while it was away (a bot waiting for its army may leave its
  // device untouched for a few seconds, so this waits for their next move).
  EXPECT_TRUE(wait_until([&] { return dev1->record_lines().size() > w1_lines_at_loss; }, 120)) << tail("w1");
  EXPECT_TRUE(wait_until([&] { return dev3->record_lines().size() > w3_lines_at_loss; }, 120)) << tail("w3");
  dev2 = std::make_unique<VdeviceProcess>(multi_runner_world(23, port2));
  const bool back = wait_until([&] { return bases_shown(*dev2) >= 1; }, 300);
  ASSERT_TRUE(back) << "w2 state " << state_name(w2.state()) << "\n" << tail("w2") << record_tail(*dev2) << " ports " << dev1->port() << " " << dev2->port() << " "
      << port2 << "\n" << server.adb({"devices", "-l"}).out << tail("w1");

  // Stop each bot between battles, so its counters and its world's record agree.
  for (VellBot* bot : {&w1, &w2, &w3}) {
    ASSERT_TRUE(wait_until([&] { return quiet(bot->state()); }, 180));
    bot->stop();
  }
  runner.join(180);
  ASSERT_FALSE(runner.is_alive());
  EXPECT_TRUE(runner.errors().empty());
  EXPECT_EQ(runner.exit_code(), 0);

  EXPECT_EQ(stats_attacks("w1"), battles(*dev1));
  EXPECT_EQ(stats_attacks("w2"), w2_battles_before + battles(*dev2));
  EXPECT_EQ(stats_attacks("w3"), battles(*dev3));
  EXPECT_EQ(w1.attack_count(), battles(*dev1));
  EXPECT_GE(w2_battles_before, 1);
  EXPECT_GE(battles(*dev1), 1);
  EXPECT_TRUE(std::filesystem::is_directory("screenshots/w1"));
  EXPECT_FALSE(std::filesystem::exists("logs/stats.json"));  // no instance writes the shared default
}

}  // namespace
}  // namespace sarvik
