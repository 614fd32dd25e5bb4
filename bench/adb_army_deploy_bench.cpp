// Whole attacks on the simulated game with armies drawn from a seed, run by the shipped
// configuration (hold deploy on): how much of each army reaches the ground, and how long the
// deploy takes. One fresh world per attack; its record is the ground truth.
//   build/bin/adb_army_deploy_bench [--attacks=20] [--seed=1] [--size=1600x900] [--life=16] [--set key=value]...
// --life is how long a unit fights (game seconds, 8 per device second): the battle ends when
// the army is spent and no unit fights any more, spells left over or not.
// --set lays a setting over the shipped configuration (e.g. --set deploy.hold_deploy=false).
// Prints one line per attack and the totals; exits 1 when any attack failed to run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "app/yaml_io.h"
#include "app/compose/bot_assembly.h"
#include "device/adb_client.h"
#include "support/adb_fixture.h"
#include "support/random_army.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using sarvik::BotContext;
using sarvik::State;
using sarvik::Value;
using sarvik::VellBot;
using sarvik::testing::AdbFixture;
using sarvik::testing::RandomArmy;
using sarvik::testing::TempDir;

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Options {
  int attacks = 20;
  uint64_t seed = 1;
  std::string size = "1600x900";
  int life = 16;
  std::string log_file;  // the bot's log of every attack, each line with its time
  std::vector<std::pair<std::string, std::string>> sets;
};

struct Attack {
  bool ran = false;
  int army_units = 0;
  int deployed = 0;
  int refused = 0;
  int holds = 0;
  int taps = 0;
  double deploy_s = 0;  // the DEPLOY handler without its closing 5 s pause
  std::string end_reason;
  std::string army;
  std::map<std::string, int> missing;
};

// Opponents that never fall and a battle clock that never runs out: the battle ends when the
// army is spent, so every unit has the time to be deployed.
std::string bench_world(const RandomArmy& army, const std::string& size, uint64_t seed, int life) {
  return "source: game\nsize: " + size + "\nseed: " + std::to_string(seed) +
         "\ntime_scale: 8\nsearch_s: 0.5\nplayer: {trophies: 1000}\n" + army.scenario_army("train_s_per_space: 0.1") +
         "battle: {scout_s: 100000, time_limit_s: 100000, unit_life_s: " + std::to_string(life) + ", walk_s: 1}\n"
         "bases: {generate: {gold: [400000, 500000], elixir: [400000, 500000], dark: [3000, 4000], dead_ratio: 1,"
         " hp: [100000000, 100000000]}}\n";
}

Value parse_scalar(const std::string& text) { return *sarvik::yaml::parse("v: " + text).find("v"); }

Attack run_attack(const Options& opt, int index) {
  Attack a;
  const uint64_t seed = opt.seed + uint64_t(index);
  const RandomArmy army = sarvik::testing::draw_army(seed);
  a.army = army.describe();
  a.army_units = army.total_units();

  TempDir work;
  sarvik::testing::VdeviceProcess::Options device;
  device.scenario_yaml = bench_world(army, opt.size, seed, opt.life);
  auto r = sarvik::testing::run_program(std::string(SARVIK_BIN_DIR) + "/sarvik-vdevice",
                                        {"--export-calibration", work.path(), "--size", "1600x900"}, work.path());
  if (r.exit_code != 0) {
    std::cerr << "calibration export failed: " << r.err << "\n";
    return a;
  }
  AdbFixture fx(device);
  const fs::path old_cwd = fs::current_path();
  fs::current_path(work.path());

  Value config = sarvik::yaml::load_file(std::string(SARVIK_SOURCE_DIR) + "/config.yaml");
  config.set_path("adb.serial", Value(fx.device_address()));
  config.set_path("adb.binary_path", Value(fx.server().adb_path()));
  config.set_path("village.collect_on_startup", Value(false));
  config.set_path("bot.collect_after_attack", Value(false));
  config.set_path("trophy.enabled", Value(false));
  config.set_path("telemetry.enabled", Value(false));
  config.set_path("humanize.enabled", Value(false));
  config.set_path("deploy.bar_order", parse_scalar(army.bar_order_yaml()));
  for (const auto& [k, v] : opt.sets) config.set_path(k, parse_scalar(v));

  sarvik::BotOptions bo;
  bo.adb_factory = [&fx](const Value& cfg, sarvik::device::AdbClientOptions o) -> std::unique_ptr<sarvik::device::AdbClient> {
    o.env = fx.client_options().env;
    return std::make_unique<sarvik::device::AdbClient>(cfg, std::move(o));
  };
  auto built = sarvik::build_bot(config, {}, {}, {}, std::move(bo));
  VellBot& bot = *built;
  double deploy_start = -1;
  std::mutex m;
  const sarvik::StateHandler* deploy = bot.handlers().find(State::DEPLOY);
  const sarvik::StateHandler* finish = bot.handlers().find(State::FINISH);
  if (!deploy || !finish) return a;
  sarvik::StateHandler original_deploy = *deploy, original_finish = *finish;
  bot.handlers().set(State::DEPLOY, [&](BotContext& b) {
    deploy_start = now_s();
    original_deploy(b);
    // The handler ends with a fixed 5 s pause before FINISH (the production one here).
    a.deploy_s = now_s() - deploy_start - 5.0;
  });
  std::unique_ptr<std::ofstream> log_out;
  if (!opt.log_file.empty()) log_out = std::make_unique<std::ofstream>(opt.log_file, std::ios::app);
  const double t0 = now_s();
  auto sink = std::make_shared<sarvik::logging::GUILogHandler>(
      sarvik::logging::Level::DEBUG, [&](const sarvik::logging::Record& rec, const std::string&) {
        if (log_out) {
          std::lock_guard<std::mutex> lock(m);
          *log_out << std::fixed << std::setprecision(3) << (now_s() - t0) << " " << rec.message << "\n";
        }
      });
  sarvik::logging::add_sink(sink);
  bot.handlers().set(State::FINISH, [&](BotContext& b) {
    original_finish(b);
    b.stop();
  });
  bot.run();
  sarvik::logging::remove_sink(sink);
  fs::current_path(old_cwd);

  std::map<std::string, int> dropped;
  std::string screen;
  for (const std::string& line : fx.device().record_lines()) {
    json j = json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    const std::string kind = j.value("kind", "");
    if (kind == "world") {
      const json& e = j["event"];
      const std::string ev = e.value("event", "");
      if (ev == "screen_changed") screen = e.value("screen", "");
      if (ev == "unit_dropped") dropped[e.value("card", "")]++;
      if (ev == "drop_refused") ++a.refused;
      if (ev == "battle_ended") a.end_reason = e.value("reason", "");
    } else if (screen == "battle") {
      if (kind == "hold") ++a.holds;
      if (kind == "tap") ++a.taps;
    }
  }
  for (const auto& [card, n] : army.units_by_card()) {
    const int got = dropped.count(card) ? std::min(n, dropped[card]) : 0;
    a.deployed += got;
    if (got < n) a.missing[card] = n - got;
  }
  a.ran = bot.attack_count() == 1;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string p = std::string("--") + name + "=";
      if (arg.rfind(p, 0) == 0) return arg.substr(p.size());
      return std::nullopt;
    };
    if (auto v = value("attacks")) opt.attacks = std::stoi(*v);
    else if (auto v2 = value("seed")) opt.seed = std::stoull(*v2);
    else if (auto v3 = value("size")) opt.size = *v3;
    else if (auto v4 = value("life")) opt.life = std::stoi(*v4);
    else if (auto v5 = value("log")) opt.log_file = *v5;
    else if (arg == "--set" && i + 1 < argc) {
      const std::string kv = argv[++i];
      const auto eq = kv.find('=');
      if (eq == std::string::npos) {
        std::cerr << "--set wants key=value\n";
        return 2;
      }
      opt.sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else {
      std::cerr << "usage: adb_army_deploy_bench [--attacks=N] [--seed=S] [--size=WxH] [--life=S] [--log=FILE] [--set key=value]...\n";
      return 2;
    }
  }
  sarvik::logging::set_level(opt.log_file.empty() ? sarvik::logging::Level::INFO : sarvik::logging::Level::DEBUG);
  int army_total = 0, deployed_total = 0, refused_total = 0, failed = 0;
  double deploy_total = 0;
  std::printf("%-3s %6s %8s %7s %6s %6s %9s  %-12s %s\n", "#", "army", "deployed", "refused", "holds", "taps",
              "deploy_s", "end", "army (bar order) / missing");
  for (int i = 0; i < opt.attacks; ++i) {
    const Attack a = run_attack(opt, i);
    if (!a.ran) ++failed;
    army_total += a.army_units;
    deployed_total += a.deployed;
    refused_total += a.refused;
    deploy_total += a.deploy_s;
    std::string missing;
    for (const auto& [card, n] : a.missing) missing += " " + card + "-" + std::to_string(n);
    std::printf("%-3d %6d %8d %7d %6d %6d %9.1f  %-12s %s%s\n", i + 1, a.army_units, a.deployed, a.refused, a.holds,
                a.taps, a.deploy_s, a.end_reason.c_str(), a.army.c_str(),
                missing.empty() ? "" : (" / missing:" + missing).c_str());
    std::fflush(stdout);
  }
  std::printf("\nunits deployed / in army: %d / %d = %.1f %%; refused drops %d; mean deploy %.1f s over %d attacks%s\n",
              deployed_total, army_total, army_total ? 100.0 * deployed_total / army_total : 0.0, refused_total,
              opt.attacks ? deploy_total / opt.attacks : 0.0, opt.attacks,
              failed ? (", " + std::to_string(failed) + " did not run").c_str() : "");
  return failed ? 1 : 0;
}
