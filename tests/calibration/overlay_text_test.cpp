// Instruction panels in Unicode text and the selection rectangle.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "calibration/overlay_text.h"

namespace sarvik::calibration {
namespace {

const std::vector<std::string> LINES = {"BELGILANG:  «Hujum» tugmasi", "", "Ekran: Подбор — ✓"};

int ink(const cv::Mat& img, const cv::Rect& r, int min_level = 200) {
  cv::Mat grey, mask;
  cv::cvtColor(img(r), grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, mask, min_level, 255, cv::THRESH_BINARY);
  return cv::countNonZero(mask);
}

TEST(OverlayText, DrawsUnicodeWithTheSystemFont) {
  const UnicodeFont& font = load_unicode_font(22);
  if (font.bitmap()) GTEST_SKIP() << "no TrueType font among the candidates (fonts-dejavu-core)";
  EXPECT_EQ(&font, &load_unicode_font(22));  // cached per size
  const cv::Mat base(300, 700, CV_8UC3, cv::Scalar(40, 120, 60));
  const cv::Mat before = base.clone();
  const cv::Mat out = draw_text_panel(base, LINES);
  EXPECT_EQ(cv::norm(base, before, cv::NORM_INF), 0.0);  // the input is left alone
  const cv::Rect panel = text_panel_rect(base.size(), LINES, PanelStyle{}, font);
  EXPECT_EQ(panel.tl(), cv::Point(12, 12));
  // Panel pixels are the ground blended with black at alpha 183/255; outside untouched.
  const cv::Vec3b corner = out.at<cv::Vec3b>(panel.y + 1, panel.x + 1);
  EXPECT_NEAR(corner[1], 120 * (1 - 183.0 / 255), 1.0);
  EXPECT_EQ(out.at<cv::Vec3b>(299, 699), before.at<cv::Vec3b>(299, 699));
  // White text on each non-empty line, none on the empty one.
  const int pitch = (panel.height - 2 * 12 - 2 * 6) / 3;
  const cv::Rect line0(panel.x, panel.y + 12, panel.width, pitch);
  const cv::Rect line1(panel.x, panel.y + 12 + pitch + 6, panel.width, pitch);
  const cv::Rect line2(panel.x, panel.y + 12 + 2 * (pitch + 6), panel.width, pitch);
  EXPECT_GT(ink(out, line0), 100);
  EXPECT_EQ(ink(out, line1), 0);
  EXPECT_GT(ink(out, line2), 100);
}

TEST(OverlayText, PanelStaysInsideTheImage) {
  const UnicodeFont font = load_unicode_font_from(22, {});  // the bitmap font: same geometry rules
  const cv::Mat small(60, 120, CV_8UC3, cv::Scalar::all(90));
  PanelStyle style;
  style.origin = {100, 40};
  const cv::Rect wide = text_panel_rect(small.size(), LINES, style, font);
  EXPECT_EQ(wide.x, 0);  // wider than the image: starts at 0
  EXPECT_EQ(wide.y, 0);
  const cv::Mat big(600, 900, CV_8UC3, cv::Scalar::all(90));
  style.origin = {850, 580};
  const cv::Rect moved = text_panel_rect(big.size(), {"ab"}, style, font);
  EXPECT_EQ(moved.x + moved.width, 900);
  EXPECT_EQ(moved.y + moved.height, 600);
  EXPECT_TRUE(draw_text_panel(cv::Mat(), LINES).empty());
  // Opacity outside 0..1 is clamped: 1.5 paints the panel fully.
  style.origin = {0, 0};
  style.opacity = 1.5;
  style.panel_rgb = {255, 0, 0};
  const cv::Mat full = draw_text_panel(big, {"x"}, style, font);
  EXPECT_EQ(full.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 255));  // red, as BGR
}

TEST(OverlayText, WithoutAnyFontTheBitmapFontStillDraws) {
  const UnicodeFont none = load_unicode_font_from(17, {"/nonexistent/font.ttf"});
  EXPECT_TRUE(none.bitmap());
  const cv::Mat out = draw_text_panel(cv::Mat(100, 400, CV_8UC3, cv::Scalar::all(0)), {"Hujum — Подбор"}, {}, none);
  EXPECT_GT(ink(out, cv::Rect(0, 0, 400, 100)), 20);  // still readable ASCII
}

TEST(OverlayText, SelectionHint) {
  const cv::Mat img(100, 100, CV_8UC3, cv::Scalar::all(10));
  EXPECT_EQ(draw_selection_hint(img, std::nullopt).data, img.data);
  const cv::Mat out = draw_selection_hint(img, cv::Rect(20, 20, 40, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(20, 40), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(21, 40), cv::Vec3b(0, 255, 0));  // 3 px thick
  EXPECT_EQ(out.at<cv::Vec3b>(35, 40), cv::Vec3b(10, 10, 10));
  EXPECT_EQ(img.at<cv::Vec3b>(20, 40), cv::Vec3b(10, 10, 10));
}

}  // namespace
}  // namespace sarvik::calibration
