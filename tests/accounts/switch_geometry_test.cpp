/*
 * Checks the table of screen positions that tells the switcher where to tap and drag. A geometry
 * is loaded from YAML, its reference size is read, its values are scaled to the actual screen, and
 * its buttons are then checked against the screen's edges. Scaling is done only when both screens
 * have nearly the same shape, so the edge check is what catches positions that were left unscaled.
 */
#include "accounts/switch_geometry.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace sarvik::accounts {
namespace {

// Besides the positions it holds values that scaling must leave alone: a note, a swipe limit, two
// durations and one button that is not a pair of numbers.
const char* const GEOMETRY_1920 = R"(
reference_width: 1920
reference_height: 1080
notes: measured by hand
buttons:
  settings_gear: [1866, 540]
  quillon_swap: [960, 300]
  broken: [12, "x"]
account_list:
  panel_x: [1250, 1890]
  viewport_y: [505, 1080]
  first_card_center_y: 653
  row_pitch: 167.5
  tap_x: 1453
  avatar_x: [1275, 1365]
  end_marker_roi: [1250, 950, 640, 120]
scroll:
  swipe_x: 1568
  swipe_from_y: 950
  row_pitch: 167.5
  touch_slop: 14
  end_epsilon: 10
  duration_ms: 1000
  max_swipes: 12
timing:
  after_gear_ms: 2000
)";

TEST(GeometryReferenceSize, KeysFallbacksAndUnknown) {
  EXPECT_EQ(geometry_reference_size(yaml::parse(GEOMETRY_1920)), std::make_pair(1920, 1080));
  EXPECT_EQ(geometry_reference_size(yaml::parse("screen: {width: 1600, height: 900}")), std::make_pair(1600, 900));
  // Each side falls back by itself: the width comes from reference_width, the height from screen.
  EXPECT_EQ(geometry_reference_size(yaml::parse("reference_width: 1600\nscreen: {height: 900}")),
            std::make_pair(1600, 900));
  // One usable side is not enough; the size is then reported as unknown, (0, 0).
  EXPECT_EQ(geometry_reference_size(yaml::parse("reference_width: 1600")), std::make_pair(0, 0));
  EXPECT_EQ(geometry_reference_size(yaml::parse("reference_width: -1\nreference_height: 900")), std::make_pair(0, 0));
  EXPECT_EQ(geometry_reference_size(yaml::parse("reference_width: wide\nreference_height: 900")), std::make_pair(0, 0));
  EXPECT_EQ(geometry_reference_size(Value()), std::make_pair(0, 0));
}

TEST(ScaleGeometry, FitsEveryListedValueAndIsIdempotent) {
  const Value geo = yaml::parse(GEOMETRY_1920);
  auto [scaled, did] = scale_geometry(geo, 1600, 900);
  ASSERT_TRUE(did);
  // The factor is 1600 / 1920 = 5/6 on both axes: 1866 becomes 1555 and 540 becomes 450.
  EXPECT_EQ(scaled.find_path("buttons.settings_gear")->to_display(), Value::list({1555, 450}).to_display());
  EXPECT_EQ(scaled.find_path("buttons.quillon_swap")->to_display(), Value::list({800, 250}).to_display());
  EXPECT_EQ(scaled.find_path("buttons.broken")->to_display(), Value::list({12, "x"}).to_display());
  // Positions are rounded to whole pixels: 1250 * 5/6 = 1041.67, so 1042.
  EXPECT_EQ(scaled.find_path("account_list.panel_x")->to_display(), Value::list({1042, 1575}).to_display());
  EXPECT_EQ(scaled.find_path("account_list.viewport_y")->to_display(), Value::list({421, 900}).to_display());
  // Row positions keep two decimals, 544.17 rather than 544, because an error in the pitch would
  // add up from row to row.
  EXPECT_DOUBLE_EQ(scaled.get_double("account_list.first_card_center_y", 0), 544.17);
  EXPECT_DOUBLE_EQ(scaled.get_double("account_list.row_pitch", 0), 139.58);
  EXPECT_EQ(scaled.get_int("account_list.tap_x", 0), 1211);
  EXPECT_EQ(scaled.find_path("account_list.end_marker_roi")->to_display(),
            Value::list({1042, 792, 533, 100}).to_display());
  EXPECT_EQ(scaled.get_int("scroll.swipe_x", 0), 1307);
  EXPECT_EQ(scaled.get_int("scroll.swipe_from_y", 0), 792);
  EXPECT_EQ(scaled.get_int("scroll.touch_slop", 0), 12);
  EXPECT_DOUBLE_EQ(scaled.get_double("scroll.row_pitch", 0), 139.58);  // a drag still moves one row
  EXPECT_EQ(scaled.get_int("scroll.max_swipes", 0), 12);
  EXPECT_EQ(scaled.get_int("timing.after_gear_ms", 0), 2000);
  EXPECT_EQ(scaled.get_string("notes", ""), "measured by hand");
  // The scaled geometry records the new size as its reference. Without that a second call would
  // shrink the values again.
  EXPECT_EQ(geometry_reference_size(scaled), std::make_pair(1600, 900));
  // The input is untouched and a second fit changes nothing.
  EXPECT_EQ(geo.get_int("account_list.tap_x", 0), 1453);
  auto [again, did_again] = scale_geometry(scaled, 1600, 900);
  EXPECT_FALSE(did_again);
  EXPECT_EQ(again, scaled);
}

TEST(ScaleGeometry, OtherAspectOrUnknownReferenceIsNotScaled) {
  const Value geo = yaml::parse(GEOMETRY_1920);
  EXPECT_FALSE(scale_geometry(geo, 1080, 1920).second);
  EXPECT_FALSE(scale_geometry(geo, 1920, 1080).second);
  // The factors are 1.005 on both axes, too close to 1 to be worth a change.
  EXPECT_FALSE(scale_geometry(geo, 1930, 1085).second);  // within 2 %
  EXPECT_FALSE(scale_geometry(yaml::parse("buttons: {a: [1, 2]}"), 1600, 900).second);
  EXPECT_FALSE(scale_geometry(Value(ValueMap()), 1600, 900).second);
}

TEST(ScreenBoundsGate, PointsOffScreenOrNotNumbersAreRefused) {
  EXPECT_TRUE(point_within_screen(Value::list({0, 0}), 1600, 900));
  // The last pixel is 1599, 899; a coordinate equal to the width or height is already outside.
  EXPECT_TRUE(point_within_screen(Value::list({1599, 899}), 1600, 900));
  EXPECT_FALSE(point_within_screen(Value::list({1600, 10}), 1600, 900));
  EXPECT_FALSE(point_within_screen(Value::list({-1, 10}), 1600, 900));
  // The last argument is a margin: (5, 5) is on the screen but less than 10 pixels from its edge.
  EXPECT_FALSE(point_within_screen(Value::list({5, 5}), 1600, 900, 10));
  EXPECT_FALSE(point_within_screen(Value::list({5, 5}), 0, 0));
  EXPECT_FALSE(point_within_screen(Value::list({5}), 1600, 900));
  EXPECT_FALSE(point_within_screen(Value("5,5"), 1600, 900));
  // Not scaled (other aspect): the button at x = 1866 falls outside a 1600-wide screen.
  const Value geo = yaml::parse(GEOMETRY_1920);
  // The expected order is not the file's, where settings_gear comes first.
  EXPECT_EQ(invalid_geometry_points(geo, 1600, 900), (std::vector<std::string>{"broken", "settings_gear"}));
  // Scaling brings settings_gear to x = 1555, inside the screen, but cannot mend a button that is
  // not numeric.
  EXPECT_EQ(invalid_geometry_points(scale_geometry(geo, 1600, 900).first, 1600, 900),
            std::vector<std::string>{"broken"});
  EXPECT_TRUE(invalid_geometry_points(Value(), 1600, 900).empty());
}

TEST(ScalePoint, RoundsHalfToEven) {
  // 2.5 goes down to 2 and 3.5 up to 4, each to the even neighbour; rounding halves up would give
  // 3 and 4.
  EXPECT_EQ(scale_point(Value::list({5, 7}), 0.5, 0.5), (ScreenPoint{2, 4}));
  EXPECT_FALSE(scale_point(Value::list({5, "a"}), 1, 1));
  EXPECT_FALSE(scale_point(Value(), 1, 1));
}

TEST(LoadGeometry, MissingMalformedAndNotAMap) {
  testing::TempDir dir;
  testing::LogCapture logs;
  // Every failure gives an empty map rather than a null value, so callers can look keys up without
  // a check of their own.
  EXPECT_TRUE(load_geometry(dir.file("none.yaml")).as_map().empty());
  EXPECT_TRUE(logs.has(logging::Level::DEBUG, "account_switch_geometry.yaml topilmadi (" + dir.file("none.yaml") + ")"));
  dir.write("bad.yaml", "buttons: [1, 2\n  x: }");
  EXPECT_TRUE(load_geometry(dir.file("bad.yaml")).as_map().empty());
  // This is valid YAML, but a list at the top level is refused like a broken file.
  dir.write("list.yaml", "- 1\n- 2\n");
  EXPECT_TRUE(load_geometry(dir.file("list.yaml")).as_map().empty());
  dir.write("good.yaml", GEOMETRY_1920);
  EXPECT_EQ(load_geometry(dir.file("good.yaml")).get_int("reference_width", 0), 1920);
}

TEST(ShippedGeometry, EveryButtonIsOnTheReferenceScreen) {
  const Value geo = load_geometry(std::string(SARVIK_SOURCE_DIR) + "/" + GEOMETRY_FILE);
  const auto [w, h] = geometry_reference_size(geo);
  // Without a known reference size the bounds checks below would have no screen to measure
  // against, so the test stops here.
  ASSERT_GT(w, 0);
  for (const char* b : {"settings_gear", "quillon_swap", "welcome_ok", "retry_connect"})
    EXPECT_NE(geo.find_path(std::string("buttons.") + b), nullptr) << b;
  EXPECT_TRUE(invalid_geometry_points(geo, w, h).empty());
  for (auto [sw, sh] : {std::pair{1280, 720}, std::pair{1920, 1080}})
    EXPECT_TRUE(invalid_geometry_points(scale_geometry(geo, sw, sh).first, sw, sh).empty());
}

}  // namespace
}  // namespace sarvik::accounts
