// What calibration writes: template images and the region file, each in one step.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/yaml_io.h"
#include "calibration/calibration_files.h"
#include "image_codec/image_codec.h"
#include "support/temp_dir.h"

namespace sarvik::calibration {
namespace {

namespace fs = std::filesystem;

// Runs the region file writer, the search-area fitter and the template saver against a temporary
// folder, and judges them mostly by what is on disk afterwards, read back through the YAML parser
// or the image reader. A recursive scan for names ending in .tmp shows whether a write left its
// intermediate file behind. Each test has a folder of its own, but the cases of the search-area
// test share one region file, so what an earlier case writes is the input of the later ones.
bool temp_files_left(const std::string& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".tmp") return true;
  return false;
}

TEST(RegionFile, SetsOneKeyKeepsTheRestAndSortsKeys) {
  testing::TempDir dir;
  dir.write("roi_config.yaml",
            "zeta_roi: {x: 1, y: 2, w: 3, h: 4}\n"
            "notes: kept as it is — Подбор\n"
            "screen_resolution: {width: 1600, height: 900}\n");
  RegionFile file(dir.file("roi_config.yaml"));
  file.set_region("alpha_roi", {5, 6, 7, 8});
  file.set_resolution(1280, 720);
  const std::string text = dir.read("roi_config.yaml");
  // Order is compared in the raw text, because lookups by key in the parsed value would not show
  // it. The input had zeta_roi first and alpha_roi was added last, so neither input order nor
  // insertion order would pass.
  EXPECT_LT(text.find("alpha_roi"), text.find("notes"));
  EXPECT_LT(text.find("screen_resolution"), text.find("zeta_roi"));
  const Value v = yaml::parse(text);
  EXPECT_EQ(v.get_string("notes", ""), "kept as it is — Подбор");
  EXPECT_EQ(v.get_int("zeta_roi.h", 0), 4);
  EXPECT_EQ(v.get_int("alpha_roi.w", 0), 7);
  EXPECT_EQ(v.get_int("screen_resolution.width", 0), 1280);
  EXPECT_FALSE(temp_files_left(dir.path()));
}

TEST(RegionFile, AnUnreadableFileIsKeptAsideNotLost) {
  testing::TempDir dir;
  // The list opened after y: is never closed, which makes the whole text unparsable.
  const std::string broken = "loot_gold_roi: {x: 1, y: [\n";
  dir.write("roi_config.yaml", broken);
  RegionFile file(dir.file("roi_config.yaml"));
  file.set_region("trophy_roi", {1, 2, 3, 4});
  // The copy must match byte for byte, so the user can still repair the old file by hand after the
  // new one has taken its place.
  EXPECT_EQ(dir.read("roi_config.yaml.bad"), broken);
  EXPECT_EQ(yaml::parse(dir.read("roi_config.yaml")).get_int("trophy_roi.w", 0), 3);
  // Missing file: starts empty.
  RegionFile fresh(dir.file("other.yaml"));
  EXPECT_TRUE(fresh.load().as_map().empty());
}

// Where a template is searched after the user cut it: an area holding the cut stays; a fixed
// button cut elsewhere (another device's layout) is searched around its cut, a card along its
// row, and an element the village can draw anywhere on the whole screen.
TEST(RegionFile, SearchAreaIsFittedToTheNewCut) {
  testing::TempDir dir;
  dir.write("roi_config.yaml",
            "screen_resolution: {width: 1600, height: 900}\n"
            "attack_button_search_roi: {x: 0, y: 700, w: 300, h: 200}\n"
            "gold_collector_search_roi: {x: 0, y: 0, w: 400, h: 300}\n"
            "attack_button: {x: 40, y: 780, w: 120, h: 100}\n");
  RegionFile file(dir.file("roi_config.yaml"));
  struct Case {
    const char* name;
    const char* element;
    vision::Region cut;
    cv::Size screen;
    // The expected return value: true when the search entry was rewritten or removed, false when
    // the file already suited the cut. An empty area below means that no entry exists afterwards,
    // whether it was removed (gold_collector) or never there (ok_button).
    bool changed;
    std::optional<cv::Rect> area;  // the entry afterwards, in the file's pixels
  };
  // The fixed buttons get 48 px on each side, cut off at the screen edge: x 250-48=202, y
  // 780-48=732, width 120+96=216, while the height of 196 is cut to 900-732=168. The card takes
  // the full width from 27 px above its cut down to the bottom, 900-753=147. In the 3200x1800 case
  // the cut is halved to the file's pixels first, giving 40, 780, 120, 100, which lies inside the
  // area.
  const std::vector<Case> cases{
      {"inside", "attack_button", {40, 780, 120, 100}, {1600, 900}, false, cv::Rect(0, 700, 300, 200)},
      {"inside, screen twice the file's size", "attack_button", {80, 1560, 240, 200}, {3200, 1800}, false,
       cv::Rect(0, 700, 300, 200)},
      {"fixed button, partly outside", "attack_button", {250, 780, 120, 100}, {1600, 900}, true,
       cv::Rect(202, 732, 216, 168)},
      {"fixed button without an area", "lab_button", {1400, 700, 100, 100}, {1600, 900}, true,
       cv::Rect(1352, 652, 196, 196)},
      {"card without an area", "valkyrie_card", {500, 780, 90, 110}, {1600, 900}, true, cv::Rect(0, 753, 1600, 147)},
      {"building cut outside its area", "gold_collector", {900, 500, 80, 80}, {1600, 900}, true, std::nullopt},
      {"button of several windows", "ok_button", {700, 600, 120, 60}, {1600, 900}, false, std::nullopt},
  };
  // Order matters: the third case replaces the attack_button area, so both cases that expect the
  // original 0, 700, 300, 200 have to run before it.
  for (const Case& c : cases) {
    EXPECT_EQ(file.fit_search_region(c.element, c.cut, c.screen), c.changed) << c.name;
    const Value v = yaml::parse(dir.read("roi_config.yaml"));
    const Value* entry = v.find_path(std::string(c.element) + "_search_roi");
    // Must stop the test on a mismatch, since the block below dereferences entry whenever an area
    // is expected.
    ASSERT_EQ(entry != nullptr, c.area.has_value()) << c.name;
    if (c.area) {
      EXPECT_EQ(cv::Rect(int(entry->get_int("x", -1)), int(entry->get_int("y", -1)), int(entry->get_int("w", -1)),
                         int(entry->get_int("h", -1))),
                *c.area)
          << c.name;
    }
  }
  // Only the _search_roi entries may change: the button's own region, which shares the name's
  // prefix, and the file's resolution stay as written at the start.
  const Value v = yaml::parse(dir.read("roi_config.yaml"));
  EXPECT_EQ(v.get_int("attack_button.w", 0), 120);
  EXPECT_EQ(v.get_int("screen_resolution.width", 0), 1600);
}

TEST(TemplateImages, SavedLosslessInOneStepAndOnlyUnderPlainNames) {
  testing::TempDir dir;
  cv::Mat img(20, 30, CV_8UC3);
  // Random pixels make any lossy step visible; the largest difference over all channels must be
  // exactly 0.
  cv::randu(img, 0, 255);
  const std::string folder = dir.file("templates");
  // The test never creates this folder, so saving has to.
  save_template_image(folder, "attack_button", img);
  const cv::Mat back = sarvik::image_codec::read_file(folder + "/attack_button.png");
  EXPECT_EQ(cv::norm(img, back, cv::NORM_INF), 0.0);
  EXPECT_FALSE(temp_files_left(dir.path()));
  // The name becomes a file name inside the folder, so separators of either kind, a leading dot
  // and an empty name are refused both by the check and by the save itself.
  for (const char* bad : {"../escape", "a/b", ".hidden", "", "x\\y"}) {
    EXPECT_FALSE(valid_template_name(bad)) << bad;
    EXPECT_THROW(save_template_image(folder, bad, img), std::runtime_error) << bad;
  }
  // The name is valid here, so the exception can only come from the image having no pixels.
  EXPECT_THROW(save_template_image(folder, "empty", cv::Mat()), std::runtime_error);
  EXPECT_TRUE(valid_template_name("hero_archer_queen__tight"));
}

}  // namespace
}  // namespace sarvik::calibration
