// A short run of the vision benchmark (bench/vision_realism_bench): the bot's own readers and
// matchers on the realistic simulated game at 1648x927, against the world's state. The long
// run over five sizes is the benchmark's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/bot_fakes.h"
#include "support/world_calibration.h"
#include "vision_realism/realism_eval.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;

TEST(VisionOnTheRealisticWorld, NoWrongNumberNoFalseFindHomeNeverBehindAWindow) {
  testing::WorkDir dir({});
  testing::install_world_calibration(dir.path());
  std::ifstream file(std::string(SARVIK_SOURCE_DIR) + "/tools/vdevice/examples/realistic_game.yaml");
  std::stringstream text;
  text << file.rdbuf();
  realism::EvalOptions opt;
  opt.scenario_yaml = text.str();
  opt.sizes = {{1648, 927}};
  opt.loot_frames_per_size = 8;
  opt.village_worlds_per_size = 1;
  opt.template_worlds_per_size = 1;
  opt.calibration_dir = dir.path();
  opt.seed = 3;
  // The screens' buttons the bot's way home and its battle rely on.
  opt.only_templates = {"home_village", "attack_button", "event_continue_button", "event_tap_prompt", "ok_button",
                        "skip_button", "reconnect_button", "next_button", "end_battle_button", "surrender_button",
                        "return_home_button", "return_home_claim"};
  const realism::EvalReport r = realism::evaluate_vision(opt);
  const std::string table = realism::format_report(r);

  realism::ReadTally loot, all;
  for (const auto& [kind, by_size] : r.reads)
    for (const auto& [size, t] : by_size) {
      all.add(t);
      if (kind == "gold" || kind == "elixir" || kind == "dark" || kind == "dark (0)") loot.add(t);
    }
  EXPECT_EQ(r.loot_reads, 24);
  EXPECT_EQ(all.wrong, 0) << table;
  EXPECT_GE(loot.right * 100, 90 * loot.total()) << table;
  realism::FindTally found;
  for (const auto& [name, t] : r.templates) found.add(t);
  EXPECT_EQ(found.false_found, 0) << table;
  EXPECT_GE(found.found, 12) << table;
  ASSERT_TRUE(r.home.count("not home"));
  EXPECT_EQ(r.home.at("not home").wrong, 0) << table;
  EXPECT_GT(r.home.at("not home").right, 10);
}

}  // namespace
}  // namespace sarvik
