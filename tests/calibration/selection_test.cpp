// The dragged rectangle and its way back to screenshot pixels.
#include <gtest/gtest.h>

#include "calibration/selection.h"

namespace sarvik::calibration {
namespace {

TEST(Selection, WideScreensAreShownAt1280AndMappedBack) {
  const DisplayMapping m = display_mapping({1920, 1080});
  EXPECT_EQ(m.display, cv::Size(1280, 720));
  const auto r = selection_to_screen({640, 100}, {700, 160}, m);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 960);
  EXPECT_EQ(r->y, 150);
  EXPECT_EQ(r->width, 90);
  // Narrow screens are shown as they are.
  EXPECT_EQ(display_mapping({1280, 720}).scale, 1.0);
  EXPECT_EQ(display_mapping({1000, 563}).display, cv::Size(1000, 563));
}

TEST(Selection, CornersInAnyOrderGiveTheSameRectangle) {
  const DisplayMapping m = display_mapping({1600, 900});
  EXPECT_EQ(selection_to_screen({100, 80}, {300, 200}, m), selection_to_screen({300, 200}, {100, 80}, m));
  EXPECT_EQ(selection_to_screen({300, 80}, {100, 200}, m), selection_to_screen({100, 200}, {300, 80}, m));
}

TEST(Selection, ZeroSizeAndOutsideRectangles) {
  const DisplayMapping m = display_mapping({1280, 720});
  struct Case {
    cv::Point a, b;
    std::optional<cv::Rect> want;
  };
  const std::vector<Case> cases = {
      {{50, 50}, {50, 50}, std::nullopt},                    // a click without a drag
      {{50, 50}, {51, 90}, std::nullopt},                    // one pixel wide
      {{50, 50}, {200, 50}, std::nullopt},                   // no height
      {{-40, -30}, {20, 25}, cv::Rect(0, 0, 20, 25)},         // dragged out of the window: clamped
      {{1200, 700}, {1400, 900}, cv::Rect(1200, 700, 80, 20)},
      {{1300, 10}, {1500, 90}, std::nullopt},                // wholly outside the picture
      {{-50, -50}, {-10, -10}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(selection_to_screen(c.a, c.b, m), c.want) << c.a << " " << c.b;
}

TEST(Selection, TrackerFollowsTheLeftButton) {
  SelectionTracker t;
  EXPECT_FALSE(t.shown());
  t.move({10, 10}, false);
  EXPECT_FALSE(t.shown());
  t.press({100, 100});
  t.move({150, 120}, true);
  ASSERT_TRUE(t.shown());
  EXPECT_EQ(*t.shown(), cv::Rect(100, 100, 50, 20));
  EXPECT_FALSE(t.complete());
  t.move({400, 400}, false);  // moving without the button held changes nothing
  EXPECT_EQ(t.end(), cv::Point(150, 120));
  t.release({90, 80});
  EXPECT_TRUE(t.complete());
  EXPECT_EQ(*t.shown(), cv::Rect(90, 80, 10, 20));
  // A new press starts over: the rectangle is drawn again.
  t.press({5, 5});
  EXPECT_FALSE(t.complete());
  EXPECT_EQ(*t.shown(), cv::Rect(5, 5, 0, 0));
  t.clear();
  EXPECT_FALSE(t.shown());
}

}  // namespace
}  // namespace sarvik::calibration
