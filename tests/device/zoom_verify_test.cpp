/*
 * Checks the measurement of camera movement between two frames and the verdict drawn from it. The
 * tests build a textured picture, warp it by a known scale and shift, and expect world_transform
 * to return those numbers; classify_zoom_gesture then turns the result into a verdict. Frames that
 * cannot be measured yield no transform, which classifies as Unknown and not as NoEffect. The
 * pixel comparison at the end is separate and works on raw colour differences.
 */
#include "device/zoom_verify.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace sarvik::zoom {
namespace {

// A busy synthetic village: many random filled shapes with hard corners.
cv::Mat verify_textured(int w = 960, int h = 540, uint64_t seed = 12345) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(70, 140, 60));
  // The same seed and size draw the same picture again within a build, so a test gets an unrelated
  // scene just by passing another seed.
  cv::RNG rng(seed);
  for (int i = 0; i < 900; ++i) {
    const cv::Scalar c(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    // Corners may start 20 pixels outside the frame, so shapes also get cut by the left and top
    // edges.
    const cv::Point p(rng.uniform(-20, w), rng.uniform(-20, h));
    if (i % 3 == 0) {
      cv::circle(img, p, rng.uniform(3, 14), c, cv::FILLED);
    } else {
      cv::rectangle(img, p, p + cv::Point(rng.uniform(4, 30), rng.uniform(4, 30)), c, cv::FILLED);
    }
  }
  return img;
}

// The world seen after the camera moved: scaled about the centre and shifted.
cv::Mat verify_warped(const cv::Mat& src, double scale, double dx, double dy) {
  // With a zero angle this only scales, and its translation keeps the centre fixed: at 0.85 on a
  // 960 wide frame it is 0.15 * 480 = 72 pixels in x. The shift is added afterwards, so dx and dy
  // are in output pixels and are not scaled.
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(src.cols / 2.0f, src.rows / 2.0f), 0.0, scale);
  m.at<double>(0, 2) += dx;
  m.at<double>(1, 2) += dy;
  cv::Mat out;
  // Shrinking uncovers a margin around the picture, which is filled with the village's own ground
  // colour.
  cv::warpAffine(src, out, m, src.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(70, 140, 60));
  return out;
}

TEST(WorldTransform, RecoversAKnownZoomOut) {
  const cv::Mat before = verify_textured();
  for (double scale : {0.85, 0.92, 1.1}) {
    const auto t = world_transform(before, verify_warped(before, scale, 0, 0));
    ASSERT_TRUE(t.has_value()) << scale;
    // The tolerance follows the scale, about 0.026 at 0.85.
    EXPECT_NEAR(t->scale, scale, 0.03 * scale) << scale;
    EXPECT_GE(t->inliers, 25);
    EXPECT_GE(t->matches, t->inliers);
  }
  const auto out = world_transform(before, verify_warped(before, 0.85, 0, 0));
  EXPECT_EQ(classify_zoom_gesture(out), GestureVerdict::Zoomed);
  EXPECT_EQ(classify_zoom_gesture(world_transform(before, verify_warped(before, 1.1, 0, 0))), GestureVerdict::ZoomedIn);
}

// The fixed interface along the edges stays put while the world zooms; the crop keeps it out.
TEST(WorldTransform, FixedInterfaceAtTheEdgesIsIgnored) {
  const cv::Mat world = verify_textured();
  const cv::Mat hud = verify_textured(960, 540, 777);
  auto with_hud = [&](const cv::Mat& w) {
    cv::Mat out = w.clone();
    const cv::Rect keep(96, 97, 768, 399);  // the compared window: 0.1..0.9 w, 0.18..0.92 h
    // copyTo writes only where the mask is not zero, so the hud replaces the border and the window
    // keeps the world.
    cv::Mat mask(out.size(), CV_8U, cv::Scalar(255));
    mask(keep).setTo(0);
    hud.copyTo(out, mask);
    return out;
  };
  // The world is warped before the hud is laid on; warping the finished frame would move the hud
  // too, and nothing would stay still.
  const cv::Mat before = with_hud(world), after = with_hud(verify_warped(world, 0.88, 0, 0));
  const auto t = world_transform(before, after);
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR(t->scale, 0.88, 0.03);
  EXPECT_EQ(classify_zoom_gesture(t), GestureVerdict::Zoomed);
  // Compared whole, the still interface wins the vote and hides the zoom.
  const auto whole = world_transform(before, after, CropMargin{0, 0, 0, 0});
  ASSERT_TRUE(whole.has_value());
  EXPECT_NEAR(whole->scale, 1.0, 0.01);
}

TEST(WorldTransform, APanIsAShiftWithoutScale) {
  const cv::Mat before = verify_textured();
  const auto t = world_transform(before, verify_warped(before, 1.0, 80, -30));
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR(t->scale, 1.0, 0.01);
  EXPECT_NEAR(t->dx, 80, 2);
  EXPECT_NEAR(t->dy, -30, 2);
  EXPECT_EQ(classify_zoom_gesture(t), GestureVerdict::Panned);
  // Identical frames still give a transform, so an unmoved camera reads as NoEffect and not as
  // Unknown.
  const auto same = world_transform(before, before.clone());
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(classify_zoom_gesture(same), GestureVerdict::NoEffect);
}

TEST(WorldTransform, UnmeasurableInputs) {
  const cv::Mat before = verify_textured();
  EXPECT_FALSE(world_transform(before, cv::Mat()).has_value());
  EXPECT_FALSE(world_transform(before, verify_textured(900, 540)).has_value());  // shapes differ
  // Both calls use the default seed, so the frames match and the refusal cannot come from
  // differing content.
  EXPECT_FALSE(world_transform(verify_textured(59, 200), verify_textured(59, 200)).has_value());
  const cv::Mat flat(540, 960, CV_8UC3, cv::Scalar(90, 90, 90));
  EXPECT_FALSE(world_transform(flat, flat.clone()).has_value());  // no key points
  // Two unrelated frames give no consistent transform with 25 inliers.
  EXPECT_FALSE(world_transform(before, verify_textured(960, 540, 999)).has_value());
  EXPECT_EQ(classify_zoom_gesture(std::nullopt), GestureVerdict::Unknown);
}

TEST(GestureClassification, Thresholds) {
  struct Case {
    // The first three numbers are scale, dx and dy. Both scale limits are inclusive, 0.97 and
    // 1.03, and a shift matters only between them; either axis and either sign can make a pan.
    WorldTransform t;
    GestureVerdict v;
  } cases[] = {
      {{0.97, 0, 0, 30, 40}, GestureVerdict::Zoomed},
      {{0.9701, 0, 0, 30, 40}, GestureVerdict::NoEffect},
      {{1.03, 0, 0, 30, 40}, GestureVerdict::ZoomedIn},
      {{1.0000, 564, 0, 30, 40}, GestureVerdict::Panned},
      {{1.0, 0, -40, 30, 40}, GestureVerdict::Panned},
      {{0.9998, 0.4, 0, 30, 40}, GestureVerdict::NoEffect},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_zoom_gesture(c.t), c.v) << c.t.scale << " " << c.t.dx;
  // 0.99 would be NoEffect under the default limit, as 0.9701 already is; the second argument
  // changes the verdict.
  EXPECT_EQ(classify_zoom_gesture(WorldTransform{0.99, 0, 0, 30, 40}, -1.0), GestureVerdict::Zoomed);  // shrink >= 0
  EXPECT_STREQ(gesture_verdict_name(GestureVerdict::ZoomedIn), "zoomed_in");
  EXPECT_STREQ(gesture_verdict_name(GestureVerdict::NoEffect), "no_effect");
}

TEST(ScreenChange, ShareOfPixelsAboveThreshold) {
  cv::Mat a(10, 10, CV_8UC3, cv::Scalar(100, 100, 100));
  cv::Mat b = a.clone();
  // These 30 pixels fill rows 0 to 2 and differ in green alone, so one channel is enough to count
  // a pixel. The next loop fills row 3 with a difference of exactly 12; counting it would give 0.4
  // instead of 0.3.
  for (int i = 0; i < 30; ++i) b.at<cv::Vec3b>(i / 10, i % 10) = {100, 113, 100};  // 13 > 12 in one channel
  for (int i = 30; i < 40; ++i) b.at<cv::Vec3b>(i / 10, i % 10) = {112, 112, 112};  // 12: not above
  EXPECT_DOUBLE_EQ(screen_change_ratio(a, b), 0.3);
  // Frames that cannot be compared report 0.0, the same value as no change, so a caller cannot
  // tell the two apart.
  EXPECT_DOUBLE_EQ(screen_change_ratio(a, cv::Mat()), 0.0);
  EXPECT_DOUBLE_EQ(screen_change_ratio(a, cv::Mat(10, 11, CV_8UC3)), 0.0);
  EXPECT_TRUE(zoom_verified(0.02));
  EXPECT_FALSE(zoom_verified(0.019));
}

}  // namespace
}  // namespace sarvik::zoom
