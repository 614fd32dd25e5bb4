// From an empty working folder to farming: `sarvik calibrate --auto` against the virtual
// device (the test answering its questions as the user does: opening the screen in the game),
// then `sarvik doctor`, then a bot that farms with what the calibration wrote, checked
// against the world's own record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../../tools/vdevice/world/layout.h"
#include "app/file_util.h"
#include "app/migrations.h"
#include "app/yaml_io.h"
#include "core/bot_fakes.h"
#include "farm_world.h"
#include "support/background_process.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {
using namespace sarvik::testing;
namespace fs = std::filesystem;
using nlohmann::json;
namespace ref = vdevice::world::ref;

// An army whose cards the shipped masters show, small enough for short battles.
const char* const WORLD =
    "source: game\n"
    "seed: 23\n"
    "time_scale: 8\n"
    "search_s: 1\n"
    "player: {trophies: 1000}\n"
    "army: {troop_capacity: 40, spell_capacity: 1, train_s_per_space: 0.3,\n"
    "       units: [{name: super_goblin, count: 8}, {name: valkyrie, count: 2}, {name: archer_queen},\n"
    "               {name: rage, count: 1}]}\n"
    "battle: {unit_life_s: 8, walk_s: 1, scout_s: 100000}\n"
    "bases: {generate: {gold: [300000, 400000], elixir: [300000, 400000], dead_ratio: 0}}\n";

const char* const CALIBRATION_FARM_BOT = "deploy: {spell_count: 1, end_battle_min_wait: 60, hold_deploy: false}\n";

const std::string QUESTION = "=== Avto-kalibratsiya — ekranни oching ===";
const std::string PROMPT = "[Enter] = ekran ochildi, qidirish    n = o'tkazish: ";

class AutoCalibrationE2E : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(AutoCalibrationE2E, CalibratesFromNothingAndThenFarms) {
  const auto [w, h] = GetParam();
  const cv::Size size(w, h);
  const vdevice::world::Scaler S(size);
  WorkDir dir({});
  fs::remove_all(dir.path() / "templates");  // nothing at all to start from
  VdeviceProcess::Options device;
  device.scenario_yaml = WORLD;
  device.extra_args = {"--size", std::to_string(w) + "x" + std::to_string(h)};
  AdbFixture fx(device);

  Value farm = farm_config(fx, CALIBRATION_FARM_BOT);
  farm.set_path("config_version", Value(std::string(CONFIG_VERSION)));  // these values are meant, not migrated
  Value file_config = farm;
  file_config.set_path("dead_base.enabled", true);
  file_config.set_path("trophy.enabled", true);
  write_file_atomic((dir.path() / "config.yaml").string(), yaml::dump(file_config));

  // The calibration, with this test as the user at the console.
  auto user = fx.connected_client();
  auto centre_tap = [&](const cv::Rect& r) {
    const cv::Rect d = S.rect(r);
    user->tap(d.x + d.width / 2, d.y + d.height / 2);
  };
  BackgroundProcess::Options run;
  run.program = std::string(SARVIK_BIN_DIR) + "/sarvik";
  run.args = {"-c", "config.yaml", "calibrate", "--auto"};
  run.cwd = dir.path().string();
  run.env = fx.client_options().env;
  BackgroundProcess calibrate(run);
  std::vector<std::string> asked;
  size_t at = 0;
  while (true) {
    const size_t q = calibrate.wait_for_output(QUESTION, 120, at);
    if (q == std::string::npos) break;
    const size_t p = calibrate.wait_for_output(PROMPT, 30, q);
    ASSERT_NE(p, std::string::npos) << calibrate.output();
    const std::string question = calibrate.output().substr(q, p - q);
    at = p;
    if (question.find("Hujum rejimi") != std::string::npos) {
      asked.push_back("attack_mode");
      centre_tap(ref::FIND_MATCH_BUTTON);  // the army review, where the confirm button is
      calibrate.write_stdin("\n");
    } else if (question.find("JANG ekrani") != std::string::npos) {
      asked.push_back("battle");
      centre_tap(ref::CONFIRM_ATTACK_BUTTON);
      // Until the search has brought up an opponent base.
      for (int i = 0; i < 100 && world_events(read_record(fx.device()), "base_shown").empty(); ++i) {
        user->screencap();  // the game moves on as it is looked at
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      calibrate.write_stdin("\n");
    } else {
      asked.push_back("other");
      calibrate.write_stdin("n\n");  // the village is all there is to show of it
    }
  }
  ASSERT_EQ(calibrate.wait_exit(60), 0) << calibrate.output() << calibrate.errors();
  const std::string out = calibrate.output();
  EXPECT_EQ(asked, (std::vector<std::string>{"other", "attack_mode", "battle"})) << out;
  EXPECT_NE(out.find("[OK] find_match_button: topildi"), std::string::npos) << out;
  EXPECT_NE(out.find(", navigatsiya)"), std::string::npos);
  for (const char* found : {"home_village", "attack_button", "confirm_attack_button", "next_button", "valkyrie_card",
                            "super_goblin_card", "hero_archer_queen"})
    EXPECT_NE(out.find(std::string("[OK] ") + found + ": topildi"), std::string::npos) << found << "\n" << out;
  const Value roi = yaml::load_file((dir.path() / "roi_config.yaml").string());
  EXPECT_EQ(roi.get_int("screen_resolution.width", 0), w);
  EXPECT_NEAR(roi.get_int("loot_gold_roi.x", -1), S.rect(ref::LOOT_GOLD_ROI).x, 1);
  EXPECT_NEAR(roi.get_int("loot_gold_roi.w", -1), S.rect(ref::LOOT_GOLD_ROI).width, 1);
  // Made here, not copied from the shipped set: the found templates are this screen's pixels.
  const fs::path shipped = fs::path(SARVIK_SOURCE_DIR) / "templates";
  for (const char* name : {"home_village", "next_button"})
    EXPECT_NE(read_file((dir.path() / "templates" / (std::string(name) + ".png")).string()),
              read_file((shipped / (std::string(name) + ".png")).string()))
        << name;

  // Every farming feature ready.
  const ProcessResult doctor = run_program(run.program, {"-c", "config.yaml", "doctor"}, dir.path().string());
  ASSERT_EQ(doctor.exit_code, 0) << doctor.out << doctor.err;
  EXPECT_EQ(doctor.out.find("[SOZLANMAGAN]"), std::string::npos) << doctor.out;
  for (const char* feature : {"Loot (o'lja) o'qish", "Hujum navigatsiyasi", "Deploy: to'liq armiya",
                              "Deploy: nishonli tashlash", "Hero (qahramon) tashlash", "Jangni tugatish",
                              "Kollektor yig'ish", "O'lik-baza aniqlash", "Kubok push/dump", "Reconnect"}) {
    const size_t line = doctor.out.find(std::string("«") + feature);
    ASSERT_NE(line, std::string::npos) << feature << "\n" << doctor.out;
    const size_t start = doctor.out.rfind('\n', line);
    EXPECT_NE(doctor.out.substr(start, line - start).find("[TAYYOR]"), std::string::npos) << feature;
  }

  // And a bot farms with it: two full cycles, every drop on open ground.
  LogCapture logs;
  auto bot = make_farm_bot(fx, farm);
  int collects = 0;
  after_handler(*bot, State::COLLECT, [&](BotContext& b) {
    if (++collects == 2) b.stop();
  });
  bot->run();
  const auto record = read_record(fx.device());
  int fought = 0;
  bool open = false, dropped = false;
  for (const json& j : record) {
    if (j.value("kind", "") != "world") continue;
    const std::string ev = j["event"].value("event", "");
    if (ev == "base_shown") open = true;
    if (ev == "unit_dropped" && open) dropped = true;
    if (ev == "battle_ended" && open) {
      fought += dropped;
      open = dropped = false;
    }
  }
  dump_run(logs, fx, "auto_calibration_" + std::to_string(w));
  EXPECT_GE(fought, 2) << "errors: " << bot->error_count();
  EXPECT_GE(bot->attack_count(), 2);
  EXPECT_TRUE(world_events(record, "drop_refused").empty()) << world_events(record, "drop_refused").front().dump();
}

INSTANTIATE_TEST_SUITE_P(TwoSizes, AutoCalibrationE2E,
                         ::testing::Values(std::make_pair(1280, 720), std::make_pair(1600, 900)),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace sarvik
