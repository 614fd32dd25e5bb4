/*
 * Checks where troops are dropped and how that choice varies between battles. Candidate points
 * come from a diamond ring and a fixed ring, a filter keeps those on bright grass with one point
 * per cell, and too few survivors bring back the fixed ring. The remaining points are sorted by
 * angle, then rotated, reversed or cut to an arc according to a pattern. Patterns are drawn from a
 * seeded generator, and the tests pin its exact values, so the number and order of draws matter.
 */
#include "attack/deploy_points.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>

#include "app/yaml_io.h"

namespace sarvik::attack {
namespace {

// Blue, green, red: green leads clearly and is bright enough to pass as open ground, while the
// grey below has no green lead.
const cv::Scalar POINTS_GRASS(60, 200, 80);
const cv::Scalar STONE(128, 128, 128);

// Paints a square of 42 x 42 pixels around the point, the crop size used in the open ground test;
// the - 1 is needed because cv::rectangle includes both corners.
void paint_grass(cv::Mat& img, Point p, int rad = 21) {
  cv::rectangle(img, {p.x - rad, p.y - rad}, {p.x + rad - 1, p.y + rad - 1}, POINTS_GRASS, cv::FILLED);
}

TEST(DeployRings, DiamondAt1600x900) {
  // The centre is (800, 423), with reaches of 672 sideways and 342 up and down. The list starts at
  // the right, and since y grows downward it passes the bottom at index 4, the left at 8 and the
  // top at 12.
  const std::vector<Point> expected = {{1472, 423}, {1170, 576}, {1026, 649}, {916, 705}, {800, 765}, {683, 705},
                                       {573, 649},  {429, 576},  {128, 423},  {429, 269}, {573, 196}, {683, 140},
                                       {799, 81},   {916, 140},  {1026, 196}, {1170, 269}};
  EXPECT_EQ(diamond_ring_points(1600, 900), expected);
  // A screen without width, or a request for zero points, gives an empty ring.
  EXPECT_TRUE(diamond_ring_points(0, 900).empty());
  EXPECT_TRUE(diamond_ring_points(1600, 900, 0).empty());
  // Points outside the frame are dropped.
  EXPECT_EQ(diamond_ring_points(100, 100, 4, 0.5, 0.5, 0.6, 0.3), (std::vector<Point>{{50, 80}, {49, 20}}));  // cos(3 pi / 2) is a hair below 0
}

TEST(DeployRings, FixedPerimeterRing) {
  // Eight points lie along the top and bottom, six along the sides and four near the corners, all
  // as shares of the screen: 256 is 0.16 of the width and 108 is 0.12 of the height.
  const std::vector<Point> expected = {{256, 108}, {608, 108}, {992, 108}, {1344, 108}, {256, 720}, {608, 720},
                                       {992, 720}, {1344, 720}, {96, 270},  {1504, 270}, {96, 432},  {1504, 432},
                                       {96, 594},  {1504, 594}, {64, 162},  {1536, 162}, {64, 738},  {1536, 738}};
  EXPECT_EQ(green_ring(1600, 900), expected);
}

TEST(OpenGround, GrassShareAndBrightness) {
  struct Case {
    cv::Scalar colour;
    bool open;
  } cases[] = {
      {POINTS_GRASS, true},
      {cv::Scalar(60, 140, 80), false},   // grass but too dark: mean of max 140 < 148
      {cv::Scalar(120, 200, 80), true},   // bluish grass: 200 > 80 + 8 and 200 > 120 + 35
      {cv::Scalar(170, 200, 80), false},  // 200 is not above 170 + 35
      {cv::Scalar(60, 200, 195), false},  // yellow: 200 is not above 195 + 8
      {cv::Scalar(40, 100, 200), false},  // red zone
      {STONE, false},
  };
  // Green must exceed red by more than 8 and blue by more than 35, and the crop must also be
  // bright enough. The single-colour crops isolate one condition at a time in the near misses.
  for (const auto& c : cases) {
    EXPECT_EQ(is_open_ground(cv::Mat(42, 42, CV_8UC3, c.colour)), c.open) << c.colour;
  }
  // 35 % grass on a bright stone background is enough, 34 % is not.
  cv::Mat crop(10, 10, CV_8UC3, cv::Scalar(200, 200, 200));
  // The light grey background keeps the crop bright, so only the share of grass decides.
  for (int i = 0; i < 35; ++i) crop.at<cv::Vec3b>(i / 10, i % 10) = {60, 200, 80};
  EXPECT_TRUE(is_open_ground(crop));
  // This is the last pixel painted by the loop (i = 34), leaving 34 of 100.
  crop.at<cv::Vec3b>(3, 4) = {200, 200, 200};
  EXPECT_FALSE(is_open_ground(crop));
  // A crop of three rows or without pixels is too small to judge and is not open ground.
  EXPECT_FALSE(is_open_ground(cv::Mat(3, 42, CV_8UC3, POINTS_GRASS)));
  EXPECT_FALSE(is_open_ground(cv::Mat()));
}

TEST(DeployPointsFilter, NoGrassFallsBackToTheFixedRing) {
  const cv::Mat frame(900, 1600, CV_8UC3, STONE);
  const auto r = filter_deploy_points(frame, 1600, 900, true);
  EXPECT_FALSE(r.filtered);
  EXPECT_EQ(r.kept, 0);
  // 16 diamond points and 18 fixed points make 34 candidates. The fallback returns all 18 fixed
  // points although none of them passed.
  EXPECT_EQ(r.candidates, 34);
  EXPECT_EQ(r.points, green_ring(1600, 900));
  EXPECT_EQ(r.log_line, "Deploy nuqta filtri 0 ta qoldirdi (kerak ≥4) — eski halqaga qaytildi");
}

TEST(DeployPointsFilter, ExactlyFourOpenPointsAreUsed) {
  cv::Mat frame(900, 1600, CV_8UC3, STONE);
  const auto diamond = diamond_ring_points(1600, 900);
  // Only the first four diamond points get grass, which exactly meets the minimum.
  for (int i = 0; i < 4; ++i) paint_grass(frame, diamond[i]);
  const auto r = filter_deploy_points(frame, 1600, 900, true);
  EXPECT_TRUE(r.filtered);
  EXPECT_EQ(r.points, (std::vector<Point>{{1472, 423}, {1170, 576}, {1026, 649}, {916, 705}}));
  EXPECT_EQ(r.log_line, "Deploy nuqtalari: 34 nomzoddan 4 tasi TASDIQLANDI (ochiq yer filtri)");

  // A fresh frame is needed, otherwise the fourth patch would still be there and the count would
  // stay at four.
  frame = cv::Mat(900, 1600, CV_8UC3, STONE);
  for (int i = 0; i < 3; ++i) paint_grass(frame, diamond[i]);
  const auto three = filter_deploy_points(frame, 1600, 900, true);
  EXPECT_FALSE(three.filtered);
  EXPECT_EQ(three.log_line, "Deploy nuqta filtri 3 ta qoldirdi (kerak ≥4) — eski halqaga qaytildi");
}

TEST(DeployPointsFilter, OffOrNoFrameGivesTheFixedRingUnchanged) {
  const cv::Mat grass(900, 1600, CV_8UC3, POINTS_GRASS);
  // With the filter off the frame plays no part and nothing is logged. An empty frame also leads
  // to the ring, built from the size passed in.
  const auto off = filter_deploy_points(grass, 1600, 900, false);
  EXPECT_EQ(off.points, green_ring(1600, 900));
  EXPECT_TRUE(off.log_line.empty());
  EXPECT_EQ(filter_deploy_points(cv::Mat(), 1280, 720, true).points, green_ring(1280, 720));
  // All grass: the fixed ring points of the screen size are candidates after the diamond.
  const auto all = filter_deploy_points(grass, 1600, 900, true);
  EXPECT_TRUE(all.filtered);
  // All 34 survive, so no two candidates share a cell at this size.
  EXPECT_EQ(all.kept, 34);
}

TEST(DeployPointsFilter, OneKeptPointPerCell) {
  cv::Mat frame(200, 200, CV_8UC3, STONE);
  // Only rows 0 to 99 are grass, so a point at y = 150 fails.
  cv::rectangle(frame, {0, 0}, {199, 99}, POINTS_GRASS, cv::FILLED);
  // (50, 50) and (60, 60) share cell (2, 2); (150, 150) is on stone.
  EXPECT_EQ(select_open_ground_points(frame, {{50, 50}, {60, 60}, {100, 30}}),
            (std::vector<Point>{{50, 50}, {100, 30}}));
  // The first fails (stone), so its cell stays free for the second.
  EXPECT_EQ(select_open_ground_points(frame, {{50, 150}, {52, 40}, {60, 40}}), (std::vector<Point>{{52, 40}}));
  cv::Mat half = frame.clone();
  cv::rectangle(half, {0, 0}, {199, 199}, STONE, cv::FILLED);
  // The two points are 22 px apart in both directions and fall in one cell, so the first one given
  // wins.
  cv::rectangle(half, {40, 40}, {80, 80}, POINTS_GRASS, cv::FILLED);
  EXPECT_EQ(select_open_ground_points(half, {{48, 48}, {70, 70}}), (std::vector<Point>{{48, 48}}));  // same cell (2,2)
}

TEST(PointOrder, ClockwiseByAngleAndRepeatsDropped) {
  // atan2 runs from just above the left (-pi) through the top, right and bottom to the left (+pi).
  const std::vector<Point> pts = {{200, 100}, {100, 200}, {100, 0}, {0, 100}, {200, 100}, {0, 99}};
  EXPECT_EQ(order_points_by_angle(pts, PointF{100, 100}),
            (std::vector<Point>{{0, 99}, {100, 0}, {200, 100}, {100, 200}, {0, 100}}));
  // Equal angles are ordered by x, then y.
  EXPECT_EQ(order_points_by_angle(pts, PointF{100, 300}),
            (std::vector<Point>{{0, 100}, {0, 99}, {100, 0}, {100, 200}, {200, 100}}));
  EXPECT_TRUE(order_points_by_angle({}).empty());
}

TEST(ArrangeDeployPoints, PatternCases) {
  const auto ring = green_ring(1600, 900);
  const auto ordered = order_points_by_angle(ring);
  // The helper below wraps with a fixed 18, so another ring size must stop the test.
  ASSERT_EQ(ordered.size(), 18u);
  // Takes n points in ring order from start, wrapping past the end: start 13 with n = 18 runs 13
  // to 17 and then 0 to 12.
  auto first = [&](int start, int n) {
    std::vector<Point> out;
    for (int i = 0; i < n; ++i) out.push_back(ordered[(start + i) % 18]);
    return out;
  };
  struct Case {
    const char* pattern;
    double start, arc;
    std::vector<Point> expected;
  };
  // The eight points that side would take are split into two groups of four, the second starting
  // half a ring later, at index 9.
  std::vector<Point> two = first(0, 4);
  for (const auto& p : first(9, 4)) two.push_back(p);
  // Pattern names are trimmed and lower-cased, and unknown or empty ones act like ring. The start
  // is wrapped into 0 to 1, then multiplied by 18 and cut to a whole index.
  const Case cases[] = {
      {"side", 0.0, 0.45, first(0, 8)},   // 18 x 0.45 = 8.1
      {"side", 0.0, 0.1, first(0, 4)},    // max(4, 2)
      {"side", 0.0, 5.0, first(0, 18)},   // clamped to 1.0
      {" SIDE ", 0.5, 0.45, first(9, 8)},
      {"two_sides", 0.0, 0.45, two},
      {"ring", 1.25, 0.45, first(4, 18)},   // acts as 0.25: whole part of 4.5
      {"ring", -0.25, 0.45, first(13, 18)},  // acts as 0.75: 13.5
      {"ring", std::nan(""), 0.45, first(0, 18)},
      {"spiral", 0.0, 0.45, first(0, 18)},
      {"", 0.0, 0.45, first(0, 18)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arrange_deploy_points(ring, c.pattern, c.start, true, c.arc), c.expected) << c.pattern << " " << c.start;
  }
  // Counter-clockwise reverses the order before rotating.
  std::vector<Point> reversed(ordered.rbegin(), ordered.rend());
  // The whole order is turned round first, so a start of 0 begins at the last point of the
  // clockwise order.
  EXPECT_EQ(arrange_deploy_points(ring, "ring", 0.0, false), reversed);
  // side with 17 points and arc 0.5: 8.5 rounds to the even 8.
  std::vector<Point> seventeen(ring.begin(), ring.begin() + 17);
  EXPECT_EQ(arrange_deploy_points(seventeen, "side", 0.0, true, 0.5).size(), 8u);
}

TEST(ArrangeDeployPoints, TwoSidesWithThreePointsFillsToTheFloor) {
  const std::vector<Point> pts = {{0, 100}, {100, 0}, {200, 100}};
  // Three points cannot reach the floor of four. Both groups together still return each point
  // once, with no repeats to make up the number.
  const auto r = arrange_deploy_points(pts, "two_sides", 0.0, true, 0.45);
  EXPECT_EQ(r, (std::vector<Point>{{100, 0}, {200, 100}, {0, 100}}));
  EXPECT_TRUE(arrange_deploy_points({}, "side").empty());
}

TEST(DeployVariation, SeededDrawsRepeatAndStayInRange) {
  // Two generators with one seed must stay in step, which holds only while each call makes the
  // same draws on both.
  DeployRng a(7), b(7);
  std::map<std::string, int> seen;
  for (int i = 0; i < 300; ++i) {
    const auto va = choose_deploy_variation(a);
    const auto vb = choose_deploy_variation(b);
    EXPECT_EQ(va.pattern, vb.pattern);
    EXPECT_EQ(va.start_ratio, vb.start_ratio);
    EXPECT_EQ(va.clockwise, vb.clockwise);
    EXPECT_GE(va.start_ratio, 0.0);
    EXPECT_LT(va.start_ratio, 1.0);
    ++seen[va.pattern + (va.clockwise ? "+" : "-")];
  }
  // Three patterns times two directions make six keys.
  EXPECT_EQ(seen.size(), 6u);  // every pattern in both directions
  // Seed 42 gives the same battles on every platform and build.
  DeployRng fixed(42);
  const DeployVariation expected[] = {{"ring", 0.63903139385469743, false},
                                      {"ring", 0.90326896642837828, true},
                                      {"side", 0.37288769945618483, true}};
  for (const auto& e : expected) {
    const auto v = choose_deploy_variation(fixed);
    EXPECT_EQ(v.pattern, e.pattern);
    EXPECT_DOUBLE_EQ(v.start_ratio, e.start_ratio);
    EXPECT_EQ(v.clockwise, e.clockwise);
  }
}

TEST(DeployVariation, PatternFilter) {
  DeployRng rng(1);
  // The filter word is trimmed and lower-cased like a pattern name.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(choose_deploy_variation(rng, {" Side "}).pattern, "side");
  std::map<std::string, int> seen;
  for (int i = 0; i < 60; ++i) ++seen[choose_deploy_variation(rng, {"zigzag", "spiral"}).pattern];
  // A filter that names no known pattern is ignored, and all three patterns stay possible.
  EXPECT_EQ(seen.size(), 3u);
  // A repeated name weighs more.
  int side = 0;
  // The comparison adds 1 for each side drawn. Over 3000 draws the share strays by about 0.009, so
  // 0.04 leaves ample room.
  for (int i = 0; i < 3000; ++i) side += choose_deploy_variation(rng, {"side", "side", "ring"}).pattern == "side";
  EXPECT_NEAR(side / 3000.0, 2.0 / 3.0, 0.04);
}

TEST(DeployVariation, Mt19937_64IsTheStandardEngine) {
  // The standard fixes the 10000th output of a default-seeded mt19937_64.
  std::mt19937_64 e;
  // Skips 9999 outputs so that the next call returns the 10000th.
  e.discard(9999);
  EXPECT_EQ(e(), 9981545732273789042ULL);
  DeployRng rng(5489u);
  std::mt19937_64 ref(5489u);
  // The upper 53 bits are scaled by 2 to the power -53, giving a value from 0 up to but not
  // including 1. The algorithm of std::uniform_real_distribution is left to each library, while
  // this arithmetic is the same everywhere.
  EXPECT_EQ(rng.uniform01(), static_cast<double>(ref() >> 11) * 0x1.0p-53);
}

TEST(DeployVariation, LogLinesAndApplying) {
  EXPECT_EQ(variation_log_line({"two_sides", 0.256, false}),
            "Deploy naqshi (shu jang): two_sides, boshlanish=0.26, yo'nalish=teskari");
  EXPECT_EQ(variation_log_line({"ring", 0.0, true}), "Deploy naqshi (shu jang): ring, boshlanish=0.00, yo'nalish=soat");
  const auto ring = green_ring(1600, 900);
  // Without a variation the points come back in their original order, not sorted by angle.
  const auto none = vary_deploy_points(ring, std::nullopt, 0.45, 1600, 900);
  EXPECT_FALSE(none.applied);
  EXPECT_EQ(none.points, ring);
  // The angles are taken around half the width and 0.47 of the height, the same centre as the
  // diamond ring, and 18 x 0.45 = 8.1 keeps eight points.
  const auto side = vary_deploy_points(ring, DeployVariation{"side", 0.0, true}, 0.45, 1600, 900);
  EXPECT_TRUE(side.applied);
  EXPECT_EQ(side.points,
            arrange_deploy_points(ring, "side", 0.0, true, 0.45, 4, PointF{800.0, 423.0}));
  EXPECT_EQ(side.log_line, "Deploy naqshi qo'llandi: side — 18 nuqtadan 8 ta (tomon/tartib o'zgardi)");
  EXPECT_FALSE(vary_deploy_points({}, DeployVariation{"side", 0.0, true}, 0.45, 1600, 900).applied);
}

TEST(DeployRandomizeSettings, ReadsTheSectionWithFallbacks) {
  auto s = DeployRandomizeSettings::from_config(yaml::parse(
      "deploy:\n  filter_points: false\n  randomize: {enabled: true, patterns: [side, 3], arc: 0, seed: 11}\n"));
  EXPECT_FALSE(s.filter_points);
  EXPECT_TRUE(s.enabled);
  // A number in the pattern list is turned into text, not dropped, and an arc of 0 falls back to
  // 0.45.
  EXPECT_EQ(s.patterns, (std::vector<std::string>{"side", "3"}));
  EXPECT_DOUBLE_EQ(s.arc, 0.45);
  EXPECT_EQ(s.seed, 11u);
  // A plain true is not a section, so nothing is enabled and every field keeps its default.
  s = DeployRandomizeSettings::from_config(yaml::parse("deploy:\n  randomize: true\n"));
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.patterns, DEPLOY_PATTERNS);
  EXPECT_EQ(s.seed, std::nullopt);
  // An empty pattern list means all patterns, while a valid arc beside it is still used.
  s = DeployRandomizeSettings::from_config(yaml::parse("deploy:\n  randomize: {patterns: [], arc: 0.3, seed: abc}\n"));
  EXPECT_EQ(s.patterns, DEPLOY_PATTERNS);
  EXPECT_DOUBLE_EQ(s.arc, 0.3);
  ASSERT_TRUE(s.seed);
  // A text seed is stable too.
  auto r1 = s.make_rng(), r2 = DeployRandomizeSettings::from_config(
                              yaml::parse("deploy:\n  randomize: {seed: abc}\n")).make_rng();
  // Two separate readings of the same text seed must start the same sequence.
  EXPECT_EQ(r1.uniform01(), r2.uniform01());
}

}  // namespace
}  // namespace sarvik::attack
