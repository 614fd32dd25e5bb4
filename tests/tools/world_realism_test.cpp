// The realism section of a game scenario: what it reads, that the default keeps the clean look,
// and what each effect does to the frames (native size, compression, noise, drift, dimming
// windows, sparks and shadows).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "app/yaml_io.h"
#include "vdevice/world/game_world.h"
#include "vdevice/world/screen_effects.h"

namespace vdevice::world {
namespace {

std::unique_ptr<GameWorld> world_of(const std::string& yaml, cv::Size size) {
  return make_game_world(yaml.empty() ? sarvik::Value() : sarvik::yaml::parse(yaml), size);
}

double mean_abs_diff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3.0;
}

TEST(Realism, ReadsItsKeysAndRefusesWordsItDoesNotKnow) {
  const Scenario off = parse_scenario(sarvik::Value());
  EXPECT_FALSE(off.realism.any());
  const Scenario on = parse_scenario(sarvik::yaml::parse(R"(
realism:
  render: native
  jpeg_quality: 70
  noise: 3
  brightness: {drift: 0.1, period_s: 37}
  dialogs: dim
  dim_level: 0.45
  particles: 40
  shadows: {count: 2, depth: 0.5, period_s: 11}
bases: {generate: {no_dark_ratio: 0.5}}
)"));
  const Realism& r = on.realism;
  EXPECT_TRUE(r.native);
  EXPECT_EQ(r.jpeg_quality, 70);
  EXPECT_DOUBLE_EQ(r.noise, 3);
  EXPECT_DOUBLE_EQ(r.brightness_drift, 0.1);
  EXPECT_DOUBLE_EQ(r.drift_period_s, 37);
  EXPECT_TRUE(r.dim_dialogs);
  EXPECT_DOUBLE_EQ(r.dim_level, 0.45);
  EXPECT_EQ(r.particles, 40);
  EXPECT_EQ(r.shadows, 2);
  EXPECT_DOUBLE_EQ(r.shadow_depth, 0.5);
  EXPECT_DOUBLE_EQ(on.generate.no_dark_ratio, 0.5);
  EXPECT_THROW(parse_scenario(sarvik::yaml::parse("realism: {render: sideways}")), std::runtime_error);
  EXPECT_THROW(parse_scenario(sarvik::yaml::parse("realism: {dialogs: blur}")), std::runtime_error);
  // Bases without dark elixir: some, not all, and the other loot of the run unchanged.
  auto plain = world_of("", {800, 450});
  auto some_zero = world_of("bases: {generate: {no_dark_ratio: 0.5}}", {800, 450});
  int zeros = 0;
  for (int i = 0; i < 20; ++i) {
    plain->debug_open(Screen::Battle, 1.0 + i);
    some_zero->debug_open(Screen::Battle, 1.0 + i);
    EXPECT_EQ(plain->current_base().gold, some_zero->current_base().gold);
    zeros += some_zero->current_base().dark == 0;
  }
  EXPECT_GT(zeros, 2);
  EXPECT_LT(zeros, 18);
}

TEST(Realism, AnEmptySectionKeepsTheCleanLookNativeRenderingDrawsAtTheScreensSize) {
  auto clean = world_of("", {1648, 927});
  auto empty = world_of("realism: {}", {1648, 927});
  auto native = world_of("realism: {render: native}", {1648, 927});
  clean->debug_set_zoom(1.0);
  empty->debug_set_zoom(1.0);
  native->debug_set_zoom(1.0);
  const cv::Mat a = clean->frame(1.0), b = empty->frame(1.0), n = native->frame(1.0);
  EXPECT_EQ(mean_abs_diff(a, b), 0.0);
  ASSERT_EQ(n.size(), cv::Size(1648, 927));
  EXPECT_EQ(native->render_size(), cv::Size(1648, 927));
  EXPECT_EQ(clean->render_size(), cv::Size(1600, 900));
  // The same picture, drawn rather than scaled: close, not equal.
  const double d = mean_abs_diff(a, n);
  EXPECT_GT(d, 0.5);
  EXPECT_LT(d, 25.0);
  // Elements stay where the layout puts them: the shop button's colour at its centre.
  const cv::Rect shop = *native->element_rect("home_village");
  const cv::Vec3b c = n.at<cv::Vec3b>(shop.y + shop.height / 3, shop.x + shop.width / 2);
  const cv::Vec3b e = a.at<cv::Vec3b>(shop.y + shop.height / 3, shop.x + shop.width / 2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], e[k], 30);
}

TEST(Realism, WindowsDimTheVillageInsteadOfStripingIt) {
  auto striped = world_of("", {800, 450});
  auto dimmed = world_of("realism: {dialogs: dim, dim_level: 0.5}", {800, 450});
  for (auto* w : {striped.get(), dimmed.get()}) w->debug_set_zoom(1.0);
  const cv::Mat village = dimmed->frame(1.0);
  striped->debug_popup("continue", 1.0);
  dimmed->debug_popup("continue", 1.0);
  const cv::Mat s = striped->frame(1.5), d = dimmed->frame(1.5);
  // Behind the window's corner of the screen (the shop button), away from the window itself.
  const cv::Rect behind = *dimmed->element_rect("home_village");
  cv::Mat half;
  village(behind).convertTo(half, -1, 0.5, 0);
  EXPECT_LT(mean_abs_diff(d(behind), half), 2.0);   // exactly half as bright
  EXPECT_GT(mean_abs_diff(s(behind), half), 10.0);  // stripes over it
}

TEST(Realism, EffectsChangeTheFramesTheWayTheyShould) {
  const std::string base = "seed: 3\n";
  auto still = [&](const std::string& realism) {
    auto w = world_of(base + realism, {800, 450});
    w->debug_set_zoom(1.0);
    return w;
  };
  auto clean = still("");
  const cv::Mat c1 = clean->frame(1.0);
  // Noise: two frames of a still screen differ, by about the noise.
  auto noisy = still("realism: {noise: 4}");
  const cv::Mat n1 = noisy->frame(1.0), n2 = noisy->frame(1.0);
  EXPECT_GT(mean_abs_diff(n1, n2), 2.0);
  EXPECT_LT(mean_abs_diff(n1, c1), 5.0);
  // Compression: close to the clean frame, not equal to it.
  const cv::Mat j = still("realism: {jpeg_quality: 60}")->frame(1.0);
  EXPECT_GT(mean_abs_diff(j, c1), 0.3);
  EXPECT_LT(mean_abs_diff(j, c1), 8.0);
  // Drift: the brightness factor stays within its amplitude and moves with time.
  Realism drift;
  drift.brightness_drift = 0.1;
  double lo = 2, hi = 0;
  for (double t = 0; t < 80; t += 0.5) {
    lo = std::min(lo, brightness_at(drift, 3, t));
    hi = std::max(hi, brightness_at(drift, 3, t));
  }
  EXPECT_GE(lo, 0.9 - 1e-9);
  EXPECT_LE(hi, 1.1 + 1e-9);
  EXPECT_GT(hi - lo, 0.1);
  // Shadows darken a band by up to their depth and never brighten; sparks only brighten.
  const cv::Mat sh = still("realism: {shadows: {count: 1, depth: 0.5}}")->frame(4.0);
  const cv::Mat c4 = clean->frame(4.0);
  cv::Mat grey_s, grey_c;
  cv::cvtColor(sh, grey_s, cv::COLOR_BGR2GRAY);
  cv::cvtColor(c4, grey_c, cv::COLOR_BGR2GRAY);
  cv::Mat brighter = grey_s > grey_c + 1, darker = grey_s < grey_c * 0.7;
  EXPECT_EQ(cv::countNonZero(brighter), 0);
  EXPECT_GT(cv::countNonZero(darker), 1000);
  const cv::Mat sp = still("realism: {particles: 60}")->frame(4.0);
  cv::Mat grey_p;
  cv::cvtColor(sp, grey_p, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(cv::countNonZero(grey_p < grey_c - 1), 0);
  EXPECT_GT(cv::countNonZero(grey_p > grey_c + 20), 30);
}

}  // namespace
}  // namespace vdevice::world
