/*
 * Tests how screen regions calibrated at one resolution are converted for a device of another
 * size. The free functions come first: resolution_scale_ratios decides whether and by how much to
 * scale, scale_roi_box and scale_roi_config apply the ratios, and load_roi_config and
 * save_roi_config move the regions to and from disk. The ScreenRegions tests then run the same
 * steps through an object that keeps the current regions and reports its decisions in the log.
 * Most inputs come from roi_file, and a LogCapture has to exist before the call whose messages are
 * checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/log.h"
#include "app/yaml_io.h"
#include "support/vision_fixtures.h"
#include "vision/regions.h"
#include "vision/vision.h"

namespace sarvik::vision {
namespace {

// Collects WARNING and INFO lines of the vision logger for the duration of a test.
class LogCapture {
 public:
  // The sink holds a pointer to this object and writes into lines_, so a capture has to stay at
  // one address while it is registered.
  LogCapture() {
    sink_ = std::make_shared<logging::GUILogHandler>(logging::Level::DEBUG, [this](const logging::Record& r, const std::string&) {
      // Lines are stored as level name, space, message, so a test can check level and text with
      // one substring such as "WARNING Kalibratsiya".
      if (r.logger == "vision") lines_.push_back(std::string(logging::level_name(r.level)) + " " + r.message);
    });
    logging::add_sink(sink_);
    // The old level is read before it is overwritten; the destructor puts it back so that later
    // tests log as before.
    previous_ = logging::level();
    logging::set_level(logging::Level::DEBUG);
  }
  ~LogCapture() {
    // Removing the sink comes first, because a record arriving after lines_ is destroyed would be
    // written into freed memory.
    logging::remove_sink(sink_);
    logging::set_level(previous_);
  }
  bool contains(const std::string& part) const {
    for (const auto& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string all() const {
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  std::shared_ptr<logging::GUILogHandler> sink_;
  std::vector<std::string> lines_;
  logging::Level previous_;
};

// Region file for a given calibration size. It mixes two usable regions, one with text in place of
// a width, and a plain note, so tests can see which entries are scaled and which are carried over.
// Nothing but the calibration size varies between callers.
Value roi_file(int ref_w, int ref_h) {
  return yaml::parse("screen_resolution:\n  width: " + std::to_string(ref_w) + "\n  height: " + std::to_string(ref_h) +
                     "\nloot_gold_roi: {x: 1350, y: 28, w: 180, h: 40}\n"
                     "army_count_roi: {x: 100, y: 200, w: 90, h: 30}\n"
                     "broken_roi: {x: 1, y: 2, w: three, h: 4}\n"
                     "note: calibrated by hand\n");
}

TEST(ResolutionRatios, Cases) {
  // 1600 / 1920 and 900 / 1080 are both 0.8333.
  const auto a = resolution_scale_ratios(1920, 1080, 1600, 900);
  EXPECT_TRUE(a.needs_scaling);
  EXPECT_NEAR(a.ratio_w, 0.8333, 1e-4);
  EXPECT_NEAR(a.ratio_h, 0.8333, 1e-4);
  // The ratios 1.00625 and 1.0056 are too close to 1 to need scaling, yet the exact ratio is still
  // returned.
  const auto b = resolution_scale_ratios(1600, 900, 1610, 905);
  EXPECT_FALSE(b.needs_scaling);
  EXPECT_NEAR(b.ratio_w, 1610.0 / 1600, 1e-12);
  // Landscape calibration against a portrait device would give 0.675 and 2.667; such a pair is not
  // scaled and the ratio falls back to 1.
  const auto c = resolution_scale_ratios(1600, 900, 1080, 2400);
  EXPECT_FALSE(c.needs_scaling);
  EXPECT_EQ(c.ratio_w, 1.0);
  // A zero reference width must not lead to a division.
  const auto d = resolution_scale_ratios(0, 900, 1600, 900);
  EXPECT_FALSE(d.needs_scaling);
  // In the Value overload a number written as text does not count as a size, so 1920 to 1600 goes
  // unscaled here although the integer overload scales it.
  const auto e = resolution_scale_ratios(Value("1920"), Value(1080), Value(1600), Value(900));
  EXPECT_FALSE(e.needs_scaling);
  EXPECT_EQ(e.ratio_w, 1.0);
}

TEST(ScaleRoiBox, FormsAndRounding) {
  const double r = 1600.0 / 1920.0;
  const Value box = Value::map({{"x", 1350}, {"y", 28}, {"w", 180}, {"h", 40}});
  // 1350 * 0.8333 = 1125, 28 gives 23.33 and rounds to 23, 180 gives 150, and 40 gives 33.33 and
  // rounds to 33. The result keeps the form of the input, map or list.
  EXPECT_EQ(scale_roi_box(box, r, r), Value::map({{"x", 1125}, {"y", 23}, {"w", 150}, {"h", 33}}));
  EXPECT_EQ(scale_roi_box(Value::list({1350, 28, 180, 40}), r, r), Value::list({1125, 23, 150, 33}));
  // Values that are not a box of four numbers come back unchanged, with no error and no partial
  // scaling.
  EXPECT_EQ(scale_roi_box(Value("a text"), r, r), Value("a text"));
  EXPECT_EQ(scale_roi_box(Value::list({1, 2, 3}), r, r), Value::list({1, 2, 3}));
  EXPECT_EQ(scale_roi_box(Value::list({1, "b", 3, 4}), r, r), Value::list({1, "b", 3, 4}));
  // Halves go to the even neighbour: 5 * 0.5 = 2.5 -> 2, 7 * 0.5 = 3.5 -> 4.
  EXPECT_EQ(scale_roi_box(Value::list({5, 7, 5, 7}), 0.5, 0.5), Value::list({2, 4, 2, 4}));
  EXPECT_EQ(scale_roi_box(Region{5, 7, 5, 7}, 0.5, 0.5), (Region{2, 4, 2, 4}));
}

TEST(ScaleRoiConfig, ScalesRegionsCarriesTheRestAndIsIdempotent) {
  const Value cfg = roi_file(1920, 1080);
  auto [scaled, applied] = scale_roi_config(cfg, 1600, 900);
  ASSERT_TRUE(applied);
  EXPECT_EQ(*scaled.find("loot_gold_roi"), Value::map({{"x", 1125}, {"y", 23}, {"w", 150}, {"h", 33}}));
  // An entry that cannot be scaled is copied as it was, so a save after scaling loses nothing.
  EXPECT_EQ(*scaled.find("broken_roi"), *cfg.find("broken_roi"));
  EXPECT_EQ(*scaled.find("note"), Value("calibrated by hand"));
  // The stored size becomes the new one. That is what makes the second call below a no-op: it
  // compares 1600x900 with 1600x900.
  EXPECT_EQ(*scaled.find("screen_resolution"), Value::map({{"width", 1600}, {"height", 900}}));
  auto [again, applied_again] = scale_roi_config(scaled, 1600, 900);
  EXPECT_FALSE(applied_again);
  EXPECT_EQ(again, scaled);
  // Without a calibration size, or with a config that is not a map, there is nothing to scale
  // from.
  EXPECT_FALSE(scale_roi_config(Value::map({{"a", 1}}), 1600, 900).second);
  EXPECT_FALSE(scale_roi_config(Value("x"), 1600, 900).second);
}

// Numbers no screen can have (found by fuzzing the region file): no region, and scaling them
// stays defined.
TEST(RegionFile, ImpossibleNumbersGiveNoRegion) {
  Value entry = yaml::parse("{x: 1e12, y: 2, w: 3, h: 4}");
  // 1e12 does not fit an int, and converting such a double directly would be undefined behaviour
  // in C++.
  EXPECT_FALSE(region_from_entry(entry));
  EXPECT_FALSE(region_from_list(yaml::parse("[1, 2, -1e300, 4]")));
  EXPECT_TRUE(region_from_entry(yaml::parse("{x: 1, y: 2, w: 3, h: 4}")));
  Value roi = yaml::parse("screen_resolution: {width: 1600, height: 900}\nbig: {x: 6.0e+11, y: 1, w: 1, h: 1}\n");
  auto [scaled, changed] = scale_roi_config(roi, 1280, 720);
  EXPECT_TRUE(changed);
  // 6e11 * 0.8 = 4.8e11 is clamped to the largest 32-bit int.
  EXPECT_EQ(scaled.get_int("big.x", 0), 2147483647);
}

TEST(RegionFile, MissingFileWarnsAndEmptyFileIsEmpty) {
  const std::string dir = testsupport::make_temp_dir("roi");
  LogCapture logs;
  const Value missing = load_roi_config(dir + "/roi_config.yaml");
  EXPECT_TRUE(missing.is_map() && missing.as_map().empty());
  EXPECT_TRUE(logs.contains("WARNING roi_config.yaml topilmadi — avval kalibratsiya o'tkazing: sarvik calibrate"));
  // Opening and closing the stream creates a file of zero bytes. It must load as an empty map like
  // the missing file, not as a null value, so callers can look up keys in either case.
  std::ofstream(dir + "/roi_config.yaml").close();
  const Value empty = load_roi_config(dir + "/roi_config.yaml");
  EXPECT_TRUE(empty.is_map() && empty.as_map().empty());
}

TEST(RegionFile, SaveThenLoadKeepsOrderAndValues) {
  const std::string path = testsupport::make_temp_dir("roi") + "/roi_config.yaml";
  const Value cfg = roi_file(1600, 900);
  save_roi_config(cfg, path);
  EXPECT_EQ(load_roi_config(path), cfg);
  // The key order is compared on its own, in addition to the values.
  EXPECT_EQ(load_roi_config(path).as_map().keys(), cfg.as_map().keys());
}

TEST(ScreenRegions, ScalesFrom1920To1600AndDerivesArmyRegion) {
  // This region comes from the settings instead of the region file, and is expected to be scaled
  // by the same ratio: 1348 gives 1123, 26 gives 21.67 and rounds to 22.
  const Value config = yaml::parse("attack_control:\n  own_gold_roi: [1348, 26, 185, 36]\n");
  ScreenRegions regions(config, roi_file(1920, 1080));
  LogCapture logs;
  Vision vision("templates");
  regions.detect_and_apply_resolution(1600, 900, true, "BlueStacks", &vision);
  EXPECT_EQ(regions.roi_from("loot_gold_roi"), (Region{1125, 23, 150, 33}));
  // 100 gives 83.33 and rounds to 83, 200 gives 166.67 and rounds to 167.
  EXPECT_EQ(regions.army_count_roi(), (Region{83, 167, 75, 25}));
  EXPECT_EQ(regions.own_gold_roi(), (Region{1123, 22, 154, 30}));
  // The Vision passed in gets its scale steps for width 1600; these are the twelve steps of the
  // 1600 row in the scale step tests.
  EXPECT_EQ(vision.scale_steps().size(), 12u);
  EXPECT_TRUE(logs.contains("INFO «BlueStacks» ulandi. Ekran: 1600x900")) << logs.all();
  EXPECT_TRUE(logs.contains("Ko'p-masshtab qadamlari (rezolyutsiyaga moslangan): 0.800, 0.833, 0.866"));
  // The count of 2 covers loot_gold_roi and army_count_roi. The broken entry and the region from
  // the settings are not in it.
  EXPECT_TRUE(logs.contains(
      "OCR ROI avto-masshtablandi: reference 1920x1080 → joriy 1600x900 (nisbat 0.8333 x 0.8333, 2 ROI). Qayta "
      "kalibratsiya SHART EMAS."))
      << logs.all();
}

TEST(ScreenRegions, NearlyEqualSizeNeedsNoScalingAndMatches) {
  ScreenRegions regions(Value::map(), roi_file(1600, 900));
  LogCapture logs;
  // A null Vision is accepted; the regions are handled and no scale steps are set.
  regions.detect_and_apply_resolution(1610, 905, false, "x", nullptr);
  EXPECT_EQ(regions.roi_from("loot_gold_roi"), (Region{1350, 28, 180, 40}));
  EXPECT_TRUE(logs.contains("INFO Kalibratsiya o'lchami mos: 1610x905")) << logs.all();
}

TEST(ScreenRegions, PortraitDeviceIsNotScaledAndWarns) {
  ScreenRegions regions(Value::map(), roi_file(1600, 900));
  LogCapture logs;
  EXPECT_FALSE(regions.apply_resolution_scaling(1080, 2400));
  EXPECT_FALSE(regions.check_resolution_match(1080, 2400));
  EXPECT_TRUE(logs.contains("WARNING OGOHLANTIRISH: Template'lar 1600x900 o'lchamда kalibrlangan, hozirgi qurilma "
                            "1080x2400."))
      << logs.all();
}

TEST(ScreenRegions, ScalingSwitchedOffKeepsRegionsAndWarns) {
  ScreenRegions regions(yaml::parse("vision:\n  scale_rois: false\n"), roi_file(1920, 1080));
  LogCapture logs;
  // The sizes differ by the usual 0.8333, but with scale_rois off the regions stay in 1920x1080
  // coordinates and the mismatch is reported as a warning.
  regions.detect_and_apply_resolution(1600, 900, false, "x", nullptr);
  EXPECT_EQ(regions.roi_from("loot_gold_roi"), (Region{1350, 28, 180, 40}));
  EXPECT_TRUE(logs.contains("WARNING OGOHLANTIRISH: Template'lar 1920x1080")) << logs.all();
}

TEST(ScreenRegions, UnknownCalibrationSizeWarns) {
  ScreenRegions regions(Value::map(), yaml::parse("loot_gold_roi: {x: 1, y: 2, w: 3, h: 4}\n"));
  LogCapture logs;
  regions.detect_and_apply_resolution(1600, 900, false, "x", nullptr);
  EXPECT_TRUE(logs.contains("WARNING Kalibratsiya o'lchami noma'lum (roi_config'da screen_resolution yo'q). Qurilma "
                            "1600x900 — mos kelmasa qayta kalibrlang."));
}

TEST(ScreenRegions, ChangedSizeOnReconnectWarnsAndRescalesFromScaledRegions) {
  ScreenRegions regions(Value::map(), roi_file(1920, 1080));
  EXPECT_TRUE(regions.detect_and_apply_resolution(1600, 900, true, "x", nullptr));
  LogCapture logs;
  // False means that nothing was scaled this time: the first call already moved the regions to
  // 1600x900.
  EXPECT_FALSE(regions.detect_and_apply_resolution(1600, 900, false, "x", nullptr));
  EXPECT_TRUE(logs.contains("Kalibratsiya o'lchami mos: 1600x900"));
  EXPECT_TRUE(regions.detect_and_apply_resolution(1280, 720, false, "x", nullptr));
  EXPECT_TRUE(logs.contains("WARNING Qayta ulanishда ekran o'lchami O'ZGARDI: 1600x900 → 1280x720")) << logs.all();
  // Each change starts from the rounded regions of the previous one: 23 * 0.8 = 18.4 gives 18 and
  // 33 * 0.8 = 26.4 gives 26. Scaling the original 28 and 40 by 2/3 would give 19 and 27 instead.
  EXPECT_EQ(regions.roi_from("loot_gold_roi"), (Region{900, 18, 120, 26}));
}

TEST(ScreenRegions, CalibratedRegionWinsOverListFallback) {
  const Value config = yaml::parse("ocr_regions:\n  army_count: [1, 2, 3, 4]\n  spell_count: [5, 6, 7.9, 8]\n  army_training: [1, 2]\n");
  ScreenRegions regions(config, roi_file(1600, 900));
  // The region file has army_count_roi, so the list [1, 2, 3, 4] from the settings is ignored.
  EXPECT_EQ(regions.army_count_roi(), (Region{100, 200, 90, 30}));
  // The region file has no spell count entry, so the list is used; 7.9 is cut to 7, not rounded to
  // 8.
  EXPECT_EQ(regions.spell_count_roi(), (Region{5, 6, 7, 8}));
  // A list of two numbers is no region.
  EXPECT_EQ(regions.army_training_roi(), std::nullopt);
  EXPECT_EQ(regions.roi_from("broken_roi"), std::nullopt);
}

TEST(ScreenRegions, ResolutionSetting) {
  EXPECT_EQ(ScreenRegions(yaml::parse("resolution: auto\n"), Value::map()).fixed_resolution(), std::nullopt);
  EXPECT_EQ(ScreenRegions(yaml::parse("resolution: 1600x900\n"), Value::map()).fixed_resolution(),
            std::make_pair(1600, 900));
  // Text that does not parse as width x height gives the same result as "auto", and so does a
  // missing height.
  EXPECT_EQ(ScreenRegions(yaml::parse("resolution: big\n"), Value::map()).fixed_resolution(), std::nullopt);
  EXPECT_EQ(ScreenRegions(yaml::parse("resolution: 1600x\n"), Value::map()).fixed_resolution(), std::nullopt);
}

}  // namespace
}  // namespace sarvik::vision
