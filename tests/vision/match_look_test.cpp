// What correlation alone misses: a dimmed copy of a screen, a discoloured element, a shadow
// over part of a button; and where the matcher looks: the regions the calibration gives and,
// on a whole screenshot, only around the places the half-size pass points at.
#include <gtest/gtest.h>

#include <tuple>

#include <opencv2/imgproc.hpp>

#include "app/value.h"
#include "support/vision_fixtures.h"
#include "vision/photometry.h"
#include "vision/regions.h"
#include "vision/vision.h"

namespace sarvik::vision {
namespace {

namespace ts = sarvik::testsupport;

struct Scene {
  std::string dir = ts::make_temp_dir("look");
  cv::Mat frame = ts::render_scene(1600, 900, 12);
  cv::Mat button = ts::render_button(136, 120, cv::Scalar(30, 200, 240), "SHOP", 4);
  Scene() {
    ts::paste(frame, button, 1444, 760);  // centre (1512, 820)
    ts::write_template(dir, "home_village", button);
  }
};

// The frame blended towards a colour: what a window's backdrop does to the screen behind it.
cv::Mat blended(const cv::Mat& frame, double keep, const cv::Scalar& tint) {
  cv::Mat out, flat(frame.size(), frame.type(), tint);
  cv::addWeighted(frame, keep, flat, 1.0 - keep, 0, out);
  return out;
}

TEST(MatchLook, ADimmedCopyOfTheScreenIsNotThatScreen) {
  Scene s;
  struct Case {
    const char* name;
    cv::Mat frame;
    bool found;
  };
  const std::vector<Case> cases{
      {"as drawn", s.frame, true},
      {"drifted to 0.9", blended(s.frame, 0.9, cv::Scalar(0, 0, 0)), true},
      {"drifted to 1.1", s.frame * 1.1, true},
      {"dimmed to half", blended(s.frame, 0.5, cv::Scalar(0, 0, 0)), false},
      {"dimmed to 0.65", blended(s.frame, 0.65, cv::Scalar(0, 0, 0)), false},
      {"half towards blue", blended(s.frame, 0.5, cv::Scalar(90, 40, 30)), false},
  };
  for (const Case& c : cases) {
    Vision v(s.dir);
    v.set_screen_width(1600);
    const auto m = v.template_match(c.frame, "home_village");
    EXPECT_EQ(m.has_value(), c.found) << c.name;
    if (m) {
      EXPECT_EQ(m->x, 1512) << c.name;
      EXPECT_EQ(m->y, 820) << c.name;
    }
    // The tolerant look at the best score (the home screen's weak band) must refuse it too.
    if (!c.found) {
      EXPECT_LT(v.best_match_score(c.frame, "home_village"), 0.72) << c.name;
    }
  }
}

// A dark, low-contrast element (a building searched on the whole screen) keeps nearly its mean
// level when a window dims the screen towards a colour: only its strokes' strength shows it.
TEST(MatchLook, ADarkElementBehindADimmingWindowIsNotFound) {
  const std::string dir = ts::make_temp_dir("look_dark");
  cv::Mat frame = ts::render_scene(1600, 900, 7);
  const cv::Mat drill = ts::render_button(70, 84, cv::Scalar(70, 40, 80), "", 5);
  ts::paste(frame, drill, 800, 500);  // centre (835, 542)
  ts::write_template(dir, "dark_elixir_drill", drill);
  for (const auto& [name, shown, found] :
       std::vector<std::tuple<const char*, cv::Mat, bool>>{{"as drawn", frame, true},
                                                           {"drifted to 0.9", blended(frame, 0.9, cv::Scalar(0, 0, 0)), true},
                                                           {"half towards blue", blended(frame, 0.5, cv::Scalar(90, 40, 30)), false},
                                                           {"half towards green", blended(frame, 0.5, cv::Scalar(30, 80, 30)), false}}) {
    Vision v(dir);
    v.set_screen_width(1600);
    const auto m = v.template_match(shown, "dark_elixir_drill");
    EXPECT_EQ(m.has_value(), found) << name << (m ? " score " + std::to_string(m->score) : std::string());
    if (m) {
      EXPECT_EQ(m->x, 835) << name;
    }
  }
}

TEST(Photometry, FactorKeepsDriftAndRefusesDimmingAndDiscolouring) {
  const cv::Mat patch = ts::render_button(60, 40, cv::Scalar(40, 170, 230), "A", 9);
  const PatchStats t = patch_stats(patch);
  auto factor = [&](const cv::Mat& w) { return photometric_factor(patch_stats(w), t); };
  EXPECT_DOUBLE_EQ(factor(patch), 1.0);
  EXPECT_DOUBLE_EQ(factor(patch * 0.9), 1.0);
  EXPECT_LT(factor(patch * 0.5), 0.5);
  cv::Mat grey, grey3;
  cv::cvtColor(patch, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
  EXPECT_LT(factor(grey3), 0.6);  // the same shape without its colour
}

TEST(Photometry, AShadowOverPartOfAButtonKeepsItADimmingWindowDoesNot) {
  const cv::Mat button = ts::render_button(120, 90, cv::Scalar(40, 170, 70), "OK", 3);
  cv::Mat shadowed = button.clone();
  for (int y = 0; y < shadowed.rows; ++y)
    for (int x = 0; x < shadowed.cols; ++x) {
      // A soft band, darkest (0.45) over the left third, fading out by the middle.
      const double d = (x - 20.0) / 25.0;
      const double f = 1.0 - 0.55 * std::exp(-d * d);
      cv::Vec3b& p = shadowed.at<cv::Vec3b>(y, x);
      for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uint8_t>(p[k] * f);
    }
  cv::Mat raw;
  cv::matchTemplate(shadowed, button, raw, cv::TM_CCOEFF_NORMED);
  const double r = raw.at<float>(0, 0);
  EXPECT_GE(tiled_score(shadowed, button, r), 0.85);
  const cv::Mat dimmed = blended(button, 0.5, cv::Scalar(0, 0, 0));
  cv::matchTemplate(dimmed, button, raw, cv::TM_CCOEFF_NORMED);
  EXPECT_GT(raw.at<float>(0, 0), 0.99);  // correlation alone cannot tell
  EXPECT_LT(tiled_score(dimmed, button, raw.at<float>(0, 0)), 0.5);
}

TEST(Photometry, SameSizeCorrelationIsTheLibrarysScore) {
  cv::RNG rng(7);
  const cv::Mat button = ts::render_button(61, 47, cv::Scalar(40, 170, 70), "OK", 3);
  cv::Mat noise(button.size(), CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat inverted = cv::Scalar::all(255) - button;
  cv::Mat noisy;
  cv::addWeighted(button, 0.7, noise, 0.3, 0, noisy);
  const cv::Mat flat(button.size(), CV_8UC3, cv::Scalar(90, 90, 90));
  const cv::Mat one_pixel(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  struct Case {
    const char* name;
    cv::Mat window, templ;
  };
  const Case cases[] = {
      {"itself", button, button},
      {"dimmed copy", blended(button, 0.5, cv::Scalar(0, 0, 0)), button},
      {"noisy copy", noisy, button},
      {"noise", noise, button},
      {"inverted", inverted, button},
      {"flat window", flat, button},
      {"flat template", button, flat},
      {"a view of a bigger frame", ts::render_scene(200, 100, 3)(cv::Rect(17, 9, 61, 47)), button},
      {"one pixel", one_pixel, one_pixel},
  };
  for (const Case& c : cases) {
    cv::Mat lib;
    cv::matchTemplate(c.window, c.templ, lib, cv::TM_CCOEFF_NORMED);
    EXPECT_NEAR(same_size_correlation(c.window, c.templ), lib.at<float>(0, 0), 2e-4) << c.name;
  }
}

TEST(SearchRegions, TemplatesAreLookedForOnlyWhereTheCalibrationPutsThem) {
  Scene s;
  cv::Mat frame = s.frame.clone();
  ts::paste(frame, s.button, 200, 100);  // a second copy far from where the screen keeps it
  // The regions were marked on a 1920 x 1080 screen; the device is 1600 x 900.
  Value roi = Value::map();
  roi.set_path("screen_resolution.width", Value(1920));
  roi.set_path("screen_resolution.height", Value(1080));
  roi.set_path("home_village_search_roi", Value::map({{"x", 1680}, {"y", 840}, {"w", 240}, {"h", 240}}));
  ScreenRegions regions(Value::map(), roi);
  Vision v(s.dir);
  regions.detect_and_apply_resolution(1600, 900, false, "", &v);
  ASSERT_TRUE(v.search_region("home_village"));
  EXPECT_EQ(v.search_region("home_village")->x, 1400);
  EXPECT_EQ(v.search_region("home_village")->w, 200);
  const auto m = v.template_match(frame, "home_village");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->x, 1512);
  EXPECT_FALSE(v.search_region("attack_button"));
  // A caller's own region wins over the table.
  const auto elsewhere = v.template_match(frame, "home_village", std::nullopt, cv::TM_CCOEFF_NORMED,
                                          Region{0, 0, 600, 400});
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->x, 268);
  // Only the copy inside the region counts for find_all as well.
  const auto all = v.find_all(frame, "home_village");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].x, 1512);
}

TEST(WholeFrame, FoundThroughTheHalfSizePlacesThenWhereItWasLastSeen) {
  Scene s;
  Vision v(s.dir);
  v.set_screen_width(1600);
  const auto first = v.template_match(s.frame, "home_village");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->x, 1512);
  EXPECT_EQ(first->y, 820);
  // The whole frame is never prepared at full size: the half-size copy and one window.
  EXPECT_EQ(v.stats().frames_prepared, 2);
  // The next screenshot: one correlation in a window around the last place.
  const int64_t before = v.stats().correlations;
  const auto again = v.template_match(s.frame.clone(), "home_village");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->x, 1512);
  EXPECT_EQ(v.stats().correlations, before + 1);
  // Moved elsewhere: found again through the half-size pass.
  cv::Mat moved = ts::render_scene(1600, 900, 12);
  ts::paste(moved, s.button, 300, 200);
  const auto there = v.template_match(moved, "home_village");
  ASSERT_TRUE(there);
  EXPECT_EQ(there->x, 368);
  EXPECT_EQ(there->y, 260);
  // Copies anywhere: all of them.
  ts::paste(moved, s.button, 900, 600);
  const auto all = v.find_all(moved, "home_village");
  EXPECT_EQ(all.size(), 2u);
}

}  // namespace
}  // namespace sarvik::vision
