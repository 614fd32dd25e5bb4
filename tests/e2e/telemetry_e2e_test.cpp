// The main job with telemetry on: `sarvik run` with the shipped configuration (as the demo sets
// it up) farms the bundled world on the virtual device; while it runs, `sarvik dashboard` over
// its logs folder tells each statistics file's freshness; after it stops, `sarvik stats` and
// `sarvik stats --daily` report the run's attacks and loot, equal to logs/stats.json and to the
// loot of the bases the world says were attacked.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "farm_world.h"
#include "reporting/stats.h"
#include "reporting/telemetry_report.h"
#include "support/background_process.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The demo's world with its clock and search sped up.
std::string telemetry_sped_up_world() {
  Value world = yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/tools/vdevice/examples/default_game.yaml");
  world.set_path("game.time_scale", Value(8.0));
  world.set_path("game.search_s", Value(1.0));
  return yaml::dump(world);
}

// The shipped configuration as the demo points it at the device, with shorter pauses.
void write_demo_config(const std::string& path, AdbFixture& fx) {
  Value config = yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml");
  config.set_path("adb.serial", Value(fx.device_address()));
  config.set_path("adb.binary_path", Value(fx.server().adb_path()));
  config.set_path("deploy.spell_count", Value(2));
  config.set_path("deploy.hold_deploy", Value(false));
  config.set_path("humanize.enabled", Value(false));
  config.set_path("village.collect_on_startup", Value(false));
  config.set_path("bot.tap_delay_min", Value(0.0));
  config.set_path("bot.tap_delay_max", Value(0.0));
  config.set_path("bot.next_delay", Value(0.5));
  ASSERT_TRUE(config.get_bool("telemetry.enabled", false)) << "the shipped configuration has telemetry on";
  write_file_atomic(path, yaml::dump(config));
}

json api_stats(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5, 0);
  auto res = client.Get("/api/stats");
  if (!res || res->status != 200) return json();
  return json::parse(res->body, nullptr, false);
}

std::map<std::string, json> by_name(const json& snapshot) {
  std::map<std::string, json> out;
  if (snapshot.is_object())
    for (const auto& i : snapshot["instances"]) out[i["name"]] = i;
  return out;
}

// "    Oltin:         353 850" -> 353850 for the label's first line.
int64_t report_number(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(\s*([0-9][0-9 ]*))"))) return -1;
  std::string digits;
  for (char c : m[1].str())
    if (c != ' ') digits += c;
  return digits.empty() ? -1 : std::stoll(digits);
}

TEST(TelemetryE2E, FarmingRunFillsTheDatabaseAndTheDashboardSeesIt) {
  TempDir work;
  fs::copy(std::string(SARVIK_SOURCE_DIR) + "/templates", work.file("templates"), fs::copy_options::recursive);
  fs::copy_file(std::string(SARVIK_SOURCE_DIR) + "/roi_config.yaml", work.file("roi_config.yaml"));
  VdeviceProcess::Options device;
  device.scenario_yaml = telemetry_sped_up_world();
  device.extra_args = {"--size", "1600x900"};
  AdbFixture fx(device);
  write_demo_config(work.file("config.yaml"), fx);

  // Beside the bot's own file: another live instance, a stale one and a broken one.
  fs::create_directories(work.file("logs"));
  BotStats other(unix_now() - 300);
  other.record_attack_loot(100, 200, 0);
  other.save_json(work.file("logs/stats_bs2.json"));
  other.save_json(work.file("logs/stats_old.json"));
  fs::last_write_time(work.file("logs/stats_old.json"), fs::file_time_type::clock::now() - std::chrono::seconds(100));
  work.write("logs/stats_broken.json", "{\"attacks\": 3, \"gold_seen");

  auto env = fx.server().env();
  env["XDG_DATA_HOME"] = work.file("user-data");  // the daily log file stays in the test's folder
  BackgroundProcess bot({std::string(SARVIK_BIN_DIR) + "/sarvik", {"run"}, work.path(), env});
  BackgroundProcess dashboard({std::string(SARVIK_BIN_DIR) + "/sarvik", {"dashboard", "--port", "0"}, work.path(), {}});
  ASSERT_NE(dashboard.wait_for_output("(logs_dir=logs, Ctrl+C", 10), std::string::npos)
      << dashboard.output() << dashboard.errors();
  std::smatch m;
  const std::string banner = dashboard.output();
  ASSERT_TRUE(std::regex_search(banner, m, std::regex(R"(Telemetriya paneli: http://127\.0\.0\.1:(\d+)/)"))) << banner;
  const int port = std::stoi(m[1]);

  // While the bot farms: its file is rewritten and fresh, and so is the other live one.
  std::map<std::string, json> seen;
  double first_uptime = -1, later_uptime = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(240);
  bool attacked = false;
  while (Clock::now() < deadline && bot.running()) {
    BotStats(unix_now() - 300).save_json(work.file("logs/stats_bs2.json"));
    auto now = by_name(api_stats(port));
    if (now.count("default") && now["default"]["has_data"] == true) {
      double uptime = now["default"]["stats"]["uptime_seconds"].get<double>();
      if (first_uptime < 0) first_uptime = uptime;
      if (uptime > first_uptime) {
        later_uptime = uptime;
        seen = now;
      }
    }
    // Stopped once the first attack is counted and its troops are down (the battle is under way).
    const std::string out = bot.output();
    if (out.find("Hujum #1 boshlandi") != std::string::npos &&
        out.find("Hujumni tugatish (jang yakuni kutilmoqda)") != std::string::npos && later_uptime > 0) {
      attacked = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(attacked) << "no recorded attack in time\n" << bot.output().substr(0, 20000) << bot.errors();
  EXPECT_EQ(seen["default"]["freshness"], "fresh");
  EXPECT_EQ(seen["bs2"]["freshness"], "fresh");
  EXPECT_EQ(seen["old"]["freshness"], "stale");
  EXPECT_EQ(seen["broken"]["freshness"], "offline");
  EXPECT_EQ(seen["broken"]["has_data"], false);
  EXPECT_GT(later_uptime, first_uptime);

  ::kill(bot.pid(), SIGINT);
  ASSERT_EQ(bot.wait_exit(60), 0) << bot.output().substr(0, 20000) << bot.errors();
  ::kill(dashboard.pid(), SIGINT);
  EXPECT_EQ(dashboard.wait_exit(10), 0);
  EXPECT_NE(dashboard.output().find("To'xtatilmoqda..."), std::string::npos);
  EXPECT_NE(bot.output().find("Doimiy telemetriya YOQILGAN: logs/telemetry.db"), std::string::npos);
  EXPECT_NE(bot.output().find("Telemetriya sessiyasi yopildi: "), std::string::npos);

  json stats = json::parse(*read_file(work.file("logs/stats.json")));
  const int64_t attacks = stats["attacks"];
  ASSERT_GE(attacks, 1);

  // The world's own account of the battles: the bases the bot attacked and their loot.
  const auto record = read_record(fx.device());
  std::map<int, json> shown;
  for (const auto& e : world_events(record, "base_shown")) shown[e["event"]["index"].get<int>()] = e["event"];
  int64_t world_gold = 0, world_elixir = 0, world_dark = 0;
  const auto battles = world_events(record, "battle_started");
  for (const auto& b : battles) {
    const json& base = shown.at(b["event"]["index"].get<int>());
    world_gold += base["gold"].get<int64_t>();
    world_elixir += base["elixir"].get<int64_t>();
    world_dark += base["dark"].get<int64_t>();
  }
  EXPECT_EQ(static_cast<int64_t>(battles.size()), attacks);
  EXPECT_EQ(stats["gold_seen_total"].get<int64_t>(), world_gold);
  EXPECT_EQ(stats["elixir_seen_total"].get<int64_t>(), world_elixir);
  EXPECT_EQ(stats["dark_seen_total"].get<int64_t>(), world_dark);

  auto overall = run_program(std::string(SARVIK_BIN_DIR) + "/sarvik", {"stats"}, work.path());
  ASSERT_EQ(overall.exit_code, 0) << overall.out << overall.err;
  EXPECT_EQ(report_number(overall.out, "Sessiyalar:"), 1) << overall.out;
  EXPECT_EQ(report_number(overall.out, "Jami hujumlar:"), attacks) << overall.out;
  EXPECT_EQ(report_number(overall.out, "JAMI YIG'IM\n    Oltin:"), stats["gold_seen_total"].get<int64_t>()) << overall.out;
  EXPECT_EQ(report_number(overall.out, "JAMI YIG'IM\n    Oltin:[^\n]*\n    Eliksir:"),
            stats["elixir_seen_total"].get<int64_t>())
      << overall.out;
  EXPECT_EQ(report_number(overall.out, "JAMI YIG'IM(?:\n[^\n]*){2}\n    Qora eliksir:"),
            stats["dark_seen_total"].get<int64_t>())
      << overall.out;
  EXPECT_NE(overall.out.find("  OXIRGI SESSIYA"), std::string::npos);

  auto daily = run_program(std::string(SARVIK_BIN_DIR) + "/sarvik", {"stats", "--daily"}, work.path());
  ASSERT_EQ(daily.exit_code, 0) << daily.out << daily.err;
  EXPECT_NE(daily.out.find("Sarvik - kunlik hisobot (" + telemetry::local_date_today() + ")"), std::string::npos);
  EXPECT_EQ(report_number(daily.out, "Sessiyalar:"), 1) << daily.out;
  EXPECT_EQ(report_number(daily.out, "Hujumlar:"), attacks) << daily.out;
  EXPECT_EQ(report_number(daily.out, "\nOltin:"), stats["gold_seen_total"].get<int64_t>()) << daily.out;
  EXPECT_EQ(report_number(daily.out, "\nEliksir:"), stats["elixir_seen_total"].get<int64_t>()) << daily.out;
  EXPECT_EQ(report_number(daily.out, "Qora eliksir:"), stats["dark_seen_total"].get<int64_t>()) << daily.out;
}

}  // namespace
}  // namespace sarvik
