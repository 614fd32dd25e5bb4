// The automatic calibration's plain rules: scales, regions, crops, screens, report texts.
#include <gtest/gtest.h>

#include "calibration/auto_calibrate.h"
#include "calibration/auto_calibrate_rules.h"

namespace sarvik::calibration {
namespace {

// The steps are a coarse grid from 0.4 to 1.8 in tenths, joined with five values around the ratio:
// minus and plus 0.1 and 0.05, and the ratio itself. For 0.833 these are 0.733, 0.783, 0.833,
// 0.883 and 0.933, which makes 15 + 5 = 20. The values are rounded to three decimals, which is why
// they can be compared exactly.
TEST(AutoRules, ScaleStepsAreDenseAroundTheRatio) {
  const auto r = resolution_ratios(1600, 900, 1920, 1080);
  EXPECT_NEAR(r.ratio, 0.8333, 1e-4);
  const std::vector<double> want = {0.4,   0.5, 0.6,   0.7, 0.733, 0.783, 0.8, 0.833, 0.883, 0.9,
                                    0.933, 1.0, 1.1, 1.2,   1.3,   1.4,   1.5, 1.6,   1.7,   1.8};
  EXPECT_EQ(build_scale_steps(r.ratio), want);
  // Repeats collapse; values not above 0.05 are dropped; a zero ratio adds nothing.
  EXPECT_EQ(build_scale_steps(1.0).size(), 17u);
  // The grid alone has 15 values. A ratio of 1.0 adds just 0.95 and 1.05, as 0.9, 1.0 and 1.1 are
  // already there. A zero ratio needs its own rule, since 0 + 0.1 would otherwise pass the lower
  // limit.
  EXPECT_EQ(build_scale_steps(0.0).size(), 15u);
  const auto tiny = build_scale_steps(0.1, 0.4, 1.8, 0.1);
  EXPECT_EQ(tiny.front(), 0.1);  // 0.0 and 0.05 dropped, 0.1, 0.15, 0.2 kept
  EXPECT_EQ(tiny.size(), 18u);
}

TEST(AutoRules, RatiosAndUnchangedResolution) {
  EXPECT_TRUE(resolution_unchanged(resolution_ratios(1920, 1080, 1920, 1080)));
  // A small difference counts as unchanged: 1930/1920 is about 1.005. The next case, 1950/1920, is
  // about 1.016 and counts as changed although the height is the same, so one axis is enough.
  EXPECT_TRUE(resolution_unchanged(resolution_ratios(1930, 1085, 1920, 1080)));
  EXPECT_FALSE(resolution_unchanged(resolution_ratios(1950, 1080, 1920, 1080)));
  // A master size of zero gives ratios of 1.0 instead of a division by zero.
  const auto zero = resolution_ratios(1280, 720, 0, 0);
  EXPECT_EQ(zero.ratio_w, 1.0);
  EXPECT_EQ(zero.ratio_h, 1.0);
}

TEST(AutoRules, RegionsScaleHalvesToEven) {
  // Both halves show the rule: 7.5 goes up to 8 and 12.5 goes down to 12, where ordinary rounding
  // would give 13.
  EXPECT_EQ(scale_roi({15, 25, 15, 25}, 0.5, 0.5), (vision::Region{8, 12, 8, 12}));
  EXPECT_EQ(scale_roi({1350, 28, 180, 40}, 1600.0 / 1920, 900.0 / 1080), (vision::Region{1125, 23, 150, 33}));
}

TEST(AutoRules, CropsAreOrderedClampedAndAtLeastTwoPixels) {
  const cv::Size s(100, 50);
  // The arguments are two corners, not a corner and a size, so 10,10 to 30,20 is a box 20 wide and
  // 10 high. The next line swaps the corners, as when a box is dragged backwards, and expects the
  // same box.
  EXPECT_EQ(crop_box(10, 10, 30, 20, s), cv::Rect(10, 10, 20, 10));
  EXPECT_EQ(crop_box(30, 20, 10, 10, s), cv::Rect(10, 10, 20, 10));
  EXPECT_EQ(crop_box(-5, -5, 200, 200, s), cv::Rect(0, 0, 100, 50));
  // One pixel wide, so there is no box. In the next case both x values are clamped to 100 and the
  // width becomes zero.
  EXPECT_FALSE(crop_box(10, 10, 11, 30, s));
  EXPECT_FALSE(crop_box(120, 10, 130, 30, s));
  EXPECT_EQ(box_centre({10, 20, 31, 11}), cv::Point(25, 25));
}

TEST(AutoRules, ScreensAndRequiredElements) {
  EXPECT_EQ(REQUIRED_ELEMENTS().size(), 26u);
  EXPECT_EQ(element_screen("find_match_button"), "attack_mode");
  EXPECT_EQ(element_screen("loot_gold_roi"), "battle");
  EXPECT_EQ(element_screen("collector_gold_bubble"), "home");
  // An unknown screen id is returned as it is, so a message still names something.
  EXPECT_EQ(screen_desc("elsewhere"), "elsewhere");
  EXPECT_EQ(AUTO_CALIBRATION_SCREENS()[1].nav_tap, "attack_button");
  EXPECT_TRUE(is_auto_region_element("trophy_roi"));
  // Having "roi" somewhere in the name does not make an element a region.
  EXPECT_FALSE(is_auto_region_element("roi_button"));
  const std::string m = screen_request_message("attack_mode", {"find_match_button", "confirm_attack_button"});
  EXPECT_EQ(m, "Quyidagi elementlar '" + screen_desc("attack_mode") +
                   "' ekranida:\n  find_match_button, confirm_attack_button\n\nShu ekranни oching (o'yinda), keyin OK "
                   "bosing.\nBekor/o'tkazish uchun 'Yo'q'.");
}

TEST(AutoRules, DeployBarSlots) {
  // Each slot is 25 wide and its centre lies at 112.5, 137.5 and so on; the fraction is dropped,
  // not rounded.
  EXPECT_EQ(segment_even_slots(100, 200, 4), (std::vector<int>{112, 137, 162, 187}));
  EXPECT_TRUE(segment_even_slots(100, 100, 4).empty());
  EXPECT_TRUE(segment_even_slots(0, 100, 0).empty());
  // Two bright runs on a dark strip, and one too short to count.
  cv::Mat strip(6, 200, CV_8U, cv::Scalar(20));
  // colRange leaves out its end column, so the runs cover 10 to 39 and 100 to 159, and their
  // centres come out as 25 and 130.
  strip.colRange(10, 40).setTo(200);
  strip.colRange(100, 160).setTo(200);
  strip.colRange(180, 183).setTo(200);  // 3 wide, the least is max(2, 200 * 0.02) = 4
  EXPECT_EQ(detect_card_slots(strip), (std::vector<int>{25, 130}));
  // A narrow dark strip, an empty image and a three-channel image each give no slots instead of an
  // error.
  EXPECT_TRUE(detect_card_slots(cv::Mat(6, 9, CV_8U, cv::Scalar(0))).empty());
  EXPECT_TRUE(detect_card_slots(cv::Mat()).empty());
  EXPECT_TRUE(detect_card_slots(cv::Mat(6, 50, CV_8UC3, cv::Scalar::all(9))).empty());
}

TEST(AutoRules, ReportLinesNameWhatWasFoundCopiedAndMissing) {
  AutoCalibrationReport r;
  r.matched = {{"attack_button", 0.97}, {"find_match_button", 0.9}};
  r.via_nav = {"find_match_button"};
  r.roi = {"loot_gold_roi"};
  r.copied = {"ok_button", "next_button"};
  r.needs_screen = {{"battle", {"ok_button", "next_button"}}};
  // The two heroes stand apart with home_village between them, so the expected lines show that
  // missing names are gathered by screen.
  r.missing = {"hero_grand_warden", "home_village", "hero_royal_champion"};
  const auto lines = report_lines(r);
  const std::vector<std::string> want = {
      "── HISOBOT ──",
      "Topildi (ekranда): attack_button, find_match_button",
      "Navigatsiya bilan olindi: find_match_button",
      "ROI (OCR hududlar): loot_gold_roi",
      "Nusxalandi (ekranда topilmadi): ok_button, next_button",
      "  → " + screen_desc("battle") + " ekranini ochib qayta urinib ko'ring: ok_button, next_button",
      "Avtomatik olib bo'lmadi (namuna/master yo'q) — QO'LDA kalibratsiya kerak. Quyidagi ekranlarni ochib «Qo'lda "
      "kalibr» qiling:",
      "  • " + screen_desc("battle") + ": hero_grand_warden, hero_royal_champion",
      "  • " + screen_desc("home") + ": home_village",
  };
  // Whole lists are compared, so the order counts and the lists left empty in the report must not
  // add lines of their own.
  EXPECT_EQ(lines, want);
  // The text lines mention via_nav as soon as it is filled, but this form leaves it out because
  // r.staged was not set.
  const Value v = report_to_value(r);
  EXPECT_EQ(v.find("matched")->as_list().size(), 2u);
  EXPECT_EQ(v.find("missing")->as_list().size(), 3u);
  EXPECT_EQ(v.find("via_nav"), nullptr);  // the single-shot form has no staged keys
}

}  // namespace
}  // namespace sarvik::calibration
