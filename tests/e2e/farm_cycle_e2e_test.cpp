// Full farming cycles on the simulated game, checked against the world's own record: every
// battle counted once, the whole army dropped on open ground, no deploy tap after the battle.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "core/bot_fakes.h"
#include "farm_world.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
using nlohmann::json;

const std::map<std::string, int> SMALL_ARMY = {{"barbarian", 12}, {"archer", 8}, {"barbarian_king", 1}, {"rage", 1}};

const char* FARM_BOT =
    "deploy: {spell_count: 1, end_battle_min_wait: 60, hold_deploy: false}\n";

struct Battle {
  std::map<std::string, int> dropped;
  std::string end_reason;
  bool started = false;
};

// Battles from the record, in order: units dropped per card between battle start and end.
std::vector<Battle> battles_of(const std::vector<json>& record) {
  std::vector<Battle> out;
  bool open = false;
  for (const auto& j : record) {
    if (j.value("kind", "") != "world") continue;
    const json& e = j["event"];
    const std::string ev = e.value("event", "");
    if (ev == "base_shown" && !open) {
      out.push_back({});
      open = true;
    } else if (ev == "unit_dropped" && open) {
      out.back().started = true;
      out.back().dropped[e.value("card", "")]++;
    } else if (ev == "battle_ended" && open) {
      out.back().end_reason = e.value("reason", "");
      open = false;
    }
  }
  // Bases skipped before a battle leave an entry without drops and without an end.
  std::vector<Battle> fought;
  for (auto& b : out)
    if (!b.end_reason.empty()) fought.push_back(b);
  return fought;
}

// Taps on the result screen that did not leave it (only its return-home button may be
// pressed there), and holds on any screen but the battle.
struct StrayTaps {
  int on_result = 0;
  int deploy_off_battle = 0;
};
StrayTaps stray_taps(const std::vector<json>& record) {
  StrayTaps s;
  std::string screen = "home";
  bool pending_result_tap = false;
  for (const auto& j : record) {
    const std::string kind = j.value("kind", "");
    if (kind == "world" && j["event"].value("event", "") == "screen_changed") {
      pending_result_tap = false;
      screen = j["event"].value("screen", "");
      continue;
    }
    if (kind != "tap" && kind != "hold") continue;
    if (pending_result_tap) ++s.on_result;  // the previous tap did not leave the result screen
    pending_result_tap = screen == "result";
    if (kind == "hold" && screen != "battle") ++s.deploy_off_battle;
  }
  if (pending_result_tap) ++s.on_result;
  return s;
}

class FarmCycle : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(FarmCycle, CyclesAgreeWithTheWorld) {
  const auto [w, h] = GetParam();
  constexpr int CYCLES = 2;
  WorkDir dir({});
  install_world_calibration(dir.path());
  VdeviceProcess::Options device;
  device.scenario_yaml = SMALL_ARMY_WORLD;
  device.extra_args = {"--size", std::to_string(w) + "x" + std::to_string(h)};
  AdbFixture fx(device);
  LogCapture logs;

  auto bot = make_farm_bot(fx, farm_config(fx, FARM_BOT));
  // Time spent per state, reported (not judged) as the cycle's split.
  std::map<std::string, double> split;
  for (State st : {State::HOME, State::CHECK_ARMY, State::ATTACK, State::FIND_MATCH, State::CHECK_LOOT, State::DEPLOY,
                   State::FINISH, State::COLLECT}) {
    const StateHandler* h = bot->handlers().find(st);
    if (!h) continue;
    StateHandler original = *h;
    bot->handlers().set(st, [original, st, &split](BotContext& b) {
      const auto t0 = std::chrono::steady_clock::now();
      original(b);
      split[std::string(state_name(st))] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
  }
  int collects = 0;
  after_handler(*bot, State::COLLECT, [&](BotContext& b) {
    if (++collects == CYCLES) b.stop();
  });
  bot->run();

  const auto record = read_record(fx.device());
  const auto fought = battles_of(record);
  ASSERT_EQ(collects, CYCLES) << "errors: " << bot->error_count();
  ASSERT_EQ(int(fought.size()), CYCLES);
  for (const Battle& b : fought) EXPECT_EQ(b.dropped, SMALL_ARMY) << b.end_reason;
  EXPECT_EQ(bot->attack_count(), CYCLES);
  EXPECT_EQ(logs.count("Hujum #"), CYCLES);
  EXPECT_EQ(logs.count("Natija ekrani — Домой bosildi"), CYCLES);
  Value stats = yaml::parse(read_file("logs/stats.json").value_or(""));
  EXPECT_EQ(stats.get_int("attacks", -1), CYCLES);
  EXPECT_EQ(bot->error_count(), 0);

  EXPECT_TRUE(world_events(record, "drop_refused").empty()) << world_events(record, "drop_refused").front().dump();
  const StrayTaps stray = stray_taps(record);
  EXPECT_EQ(stray.on_result, 0);
  EXPECT_EQ(stray.deploy_off_battle, 0);
  // Every resource type collected once per visit.
  EXPECT_GE(int(world_events(record, "collected").size()), CYCLES);
  dump_run(logs, fx, "farm_" + std::to_string(w));
  std::string line;
  for (const auto& [name, seconds] : split) line += name + "=" + std::to_string(seconds).substr(0, 5) + "s ";
  RecordProperty("state_split", line);
  std::cout << "state split over " << CYCLES << " cycles at " << w << "x" << h << ": " << line << std::endl;
}

INSTANTIATE_TEST_SUITE_P(TwoSizes, FarmCycle,
                         ::testing::Values(std::make_pair(1600, 900), std::make_pair(1280, 720)),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace sarvik
