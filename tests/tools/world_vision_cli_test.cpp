// The shipped way for users to check a calibration, `sarvik-vision`, finds every exported
// template of the simulated game on fresh frames at each resolution and reads its loot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "../../tools/vdevice/world/game_world.h"
#include "app/yaml_io.h"
#include "image_codec/image_codec.h"
#include "support/temp_dir.h"

namespace vdevice::world {
namespace {

namespace fs = std::filesystem;
using sarvik::testing::run_program;
using sarvik::testing::TempDir;

const std::string kVisionCli = std::string(SARVIK_BIN_DIR) + "/sarvik-vision";
// All three are 16:9. Templates are exported once, at 1600x900, so the other two sizes make the
// tool match them at 0.8 and 1.2 times their exported size.
const cv::Size VISION_CLI_SIZES[] = {{1600, 900}, {1280, 720}, {1920, 1080}};

std::string roi_arg(const cv::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// Parsing runs with exceptions off, so malformed output gives a discarded value and a failed
// expectation that prints the raw text. These expectations don't stop the test, and callers then
// read keys with value(), which throws unless the result is a JSON object.
nlohmann::json vision_cli(const std::vector<std::string>& args, const std::string& cwd) {
  auto r = run_program(kVisionCli, args, cwd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

TEST(WorldThroughVisionCli, EveryTemplateFoundAtEveryResolution) {
  TempDir dir;
  std::string message;
  ASSERT_EQ(export_calibration(dir.path(), {1600, 900}, sarvik::Value(), message), 0) << message;
  const Scenario sc = parse_scenario(sarvik::Value());
  int checked = 0;
  for (cv::Size size : VISION_CLI_SIZES) {
    int shot_no = 0;
    for (const CalibrationShot& shot : calibration_shots(sc, size, 7.5)) {
      const std::string screen = dir.file("shot_" + std::to_string(size.width) + "_" + std::to_string(shot_no++) + ".png");
      ASSERT_TRUE(sarvik::image_codec::write_file(screen, shot.frame));
      for (const auto& [name, rect] : shot.elements) {
        // rfind from position 0 matches only a prefix, so this drops the battle_loot_ elements,
        // along with elements that have no exported template file.
        if (name.rfind("battle_loot_", 0) == 0 || !fs::exists(dir.file("templates/" + name + ".png"))) continue;
        // Searched in a window around the element, as a user checks one button.
        const int m = rect.width / 2 + 30;
        // The margin comes from the width alone but pads all four sides: a 100x40 element gets m =
        // 80 and a 260x200 window.
        cv::Rect window(rect.x - m, rect.y - m, rect.width + 2 * m, rect.height + 2 * m);
        // Near a screen edge the padded window starts at negative coordinates or runs past the
        // frame; the intersection keeps the region passed to the tool inside the image.
        window &= cv::Rect(0, 0, shot.frame.cols, shot.frame.rows);
        auto j = vision_cli({"match", "--screen", screen, "--template", name, "--templates", dir.file("templates"),
                             "--confidence", "0.9", "--roi", roi_arg(window)},
                            dir.path());
        EXPECT_TRUE(j.value("found", false)) << name << " at " << size.width << "x" << size.height << ": " << j.dump();
        if (j.value("found", false)) {
          EXPECT_GE(j.value("score", 0.0), 0.9) << name;
          // The tool's x and y are compared with the element's centre, not its corner, and the 6
          // pixel tolerance does not scale with the resolution.
          EXPECT_NEAR(j.value("x", 0), rect.x + rect.width / 2, 6) << name;
          EXPECT_NEAR(j.value("y", 0), rect.y + rect.height / 2, 6) << name;
        }
        ++checked;
      }
    }
  }
  // Guards against a hollow pass: if the skip above dropped nearly everything, the loops would
  // succeed without testing much. The count must exceed 180, an average of more than 60 per
  // resolution.
  EXPECT_GT(checked, 3 * 60);
}

TEST(WorldThroughVisionCli, LootRegionsReadExactlyAtEveryResolution) {
  TempDir dir;
  const long long loot[3] = {1937287, 543210, 12345};
  const std::string yaml = "bases:\n  - {gold: 1937287, elixir: 543210, dark: 12345}\n";
  for (cv::Size size : VISION_CLI_SIZES) {
    auto w = make_game_world(sarvik::yaml::parse(yaml), size);
    w->debug_set_zoom(1.0);
    w->debug_open(Screen::Battle, 1.0);
    const std::string screen = dir.file("scout_" + std::to_string(size.width) + ".png");
    ASSERT_TRUE(sarvik::image_codec::write_file(screen, w->frame(1.1)));
    const char* names[] = {"loot_gold_roi", "loot_elixir_roi", "loot_dark_roi"};
    for (int k = 0; k < 3; ++k) {
      auto j = vision_cli({"ocr", "--screen", screen, "--roi", roi_arg(w->element_rect(names[k]).value()), "--kind", "loot"},
                          dir.path());
      // The -1 default matches none of the expected amounts, so a missing value fails here.
      EXPECT_EQ(j.value("value", -1LL), loot[k]) << names[k] << " at " << size.width << "x" << size.height;
    }
  }
}

}  // namespace
}  // namespace vdevice::world
