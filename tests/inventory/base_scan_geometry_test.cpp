// The geometry file: reading, defaults, and its fit to the connected screen.
#include <gtest/gtest.h>

#include "inventory/base_scan_geometry.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace sarvik::inventory {
namespace {

using testing::TempDir;

TEST(BaseScanGeometry, MissingOrBrokenFileGivesAnEmptyGeometryWithTheWarning) {
  TempDir dir;
  {
    testing::LogCapture logs;
    // A missing file gives an empty map and a warning, not an exception, so the result can go
    // straight to geometry_from_map.
    EXPECT_TRUE(load_geometry(dir.file("none.yaml")).as_map().empty());
    EXPECT_TRUE(logs.has(logging::Level::WARNING, "base_scan: geometriya fayli topilmadi (" + dir.file("none.yaml") + ") — bo'sh"));
  }
  // Three ways to fail with one outcome: a list that is never closed, well-formed YAML whose top
  // level is a list instead of a map, and a tag naming a Python object.
  for (const char* text : {"buttons: [1, 2\n", "- a\n- b\n", "!!python/object x\n"}) {
    dir.write("bad.yaml", text);
    testing::LogCapture logs;
    EXPECT_TRUE(load_geometry(dir.file("bad.yaml")).as_map().empty()) << text;
    EXPECT_TRUE(logs.has(logging::Level::WARNING, "base_scan: geometriya o'qib bo'lmadi (" + dir.file("bad.yaml") + ") — bo'sh")) << text;
  }
  // Empty geometry: the defaults of a 1600x900 screen and no button at all.
  const ScanGeometry g = geometry_from_map(Value::map());
  EXPECT_FALSE(g.buttons.layout_editor_entry.has_value());
  EXPECT_EQ(g.scroll.max_swipes, 34);
  EXPECT_EQ(g.tray.slot_pitch_x, 168);
  EXPECT_EQ(g.tray.tile_test_half(), 74);
  EXPECT_EQ(g.tray.icon_crop_half(), 84);
  EXPECT_EQ(g.timing.after_swipe_ms, 1300);
}

TEST(BaseScanGeometry, KeysOfTheWrongKindKeepTheirDefaults) {
  TempDir dir;
  // Good and bad keys share the same sections, because each bad key has to fall back alone:
  // duration_ms still becomes 900 beside a rejected max_swipes, and icon_y is taken although
  // level_y is not a pair.
  dir.write("g.yaml", R"(reference_width: 1280
reference_height: 720
buttons:
  layout_editor_entry: [1210, 555]
  wrench: [1, 2, 3]
  cancel_edit: "here"
scroll: {max_swipes: "many", duration_ms: 900}
tray: {tile_half: 60, icon_y: [600, 680], level_y: 5}
)");
  const ScanGeometry g = geometry_from_map(load_geometry(dir.file("g.yaml")));
  EXPECT_EQ(g.reference_width, 1280);
  EXPECT_EQ(*g.buttons.layout_editor_entry, cv::Point2d(1210, 555));
  EXPECT_FALSE(g.buttons.wrench.has_value());
  EXPECT_FALSE(g.buttons.cancel_edit.has_value());
  EXPECT_EQ(g.scroll.max_swipes, 34);
  EXPECT_EQ(g.scroll.duration_ms, 900);
  // One tile_half sets both halves. Without it they differ, 74 for the tile test and 84 (half the
  // 168 px pitch) for the icon crop.
  EXPECT_EQ(g.tray.tile_test_half(), 60);
  EXPECT_EQ(g.tray.icon_crop_half(), 60);
  EXPECT_EQ(g.tray.icon_y, std::make_pair(600, 680));
  EXPECT_EQ(g.tray.level_y, std::make_pair(856, 894));
}

TEST(BaseScanGeometry, FitsScreensOfTheSameShapeAndRefusesOthers) {
  ScanGeometry g;
  g.reference_width = 1600;
  g.reference_height = 900;
  g.buttons.layout_editor_entry = cv::Point2d(1512, 694);
  g.buttons.exit_x = cv::Point2d(1466, 90);

  const FittedGeometry same = fit_geometry_to_screen(g, 1600, 900);
  EXPECT_TRUE(same.problem.empty());
  EXPECT_FALSE(same.scaled);

  // 1280/1600 and 720/900 are both 0.8, so one factor serves both axes.
  const FittedGeometry small = fit_geometry_to_screen(g, 1280, 720);
  ASSERT_TRUE(small.problem.empty()) << small.problem;
  EXPECT_TRUE(small.scaled);
  EXPECT_EQ(*small.geometry.buttons.layout_editor_entry, cv::Point2d(1210, 555));  // 1209.6 and 555.2 rounded
  // The pitch stays fractional: rounded to 134 it would drift 0.4 px further with each slot.
  EXPECT_DOUBLE_EQ(small.geometry.tray.slot_pitch_x, 134.4);
  EXPECT_EQ(small.geometry.tray.icon_y, std::make_pair(598, 680));
  EXPECT_EQ(small.geometry.tray.corr_x, std::make_pair(120, 600));
  // The result carries the screen's size as its new reference, which is what makes a second fit a
  // no-op.
  EXPECT_EQ(small.geometry.reference_width, 1280);
  // Scaling the result again changes nothing.
  EXPECT_FALSE(fit_geometry_to_screen(small.geometry, 1280, 720).scaled);

  EXPECT_FALSE(fit_geometry_to_screen(g, 900, 1600).problem.empty());  // portrait
  EXPECT_FALSE(fit_geometry_to_screen(g, 0, 0).problem.empty());

  // Without a reference size nothing is scaled, and a button beyond the screen is refused.
  g.reference_width = g.reference_height = 0;
  // The coordinates now count as they stand: x = 1512 lies beyond a 1280 px wide screen, and the
  // problem text must name the button. On 1600x900 both buttons fit.
  const FittedGeometry unknown = fit_geometry_to_screen(g, 1280, 720);
  EXPECT_NE(unknown.problem.find("layout_editor_entry"), std::string::npos) << unknown.problem;
  EXPECT_TRUE(fit_geometry_to_screen(g, 1600, 900).problem.empty());
}

}  // namespace
}  // namespace sarvik::inventory
