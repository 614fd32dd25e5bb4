/*
 * Feeds literal inputs to free-standing decision functions: how good a template match is, when to
 * force recovery or relaunch the game, how to close a popup, whether a frame is a white flash, and
 * when periodic work is due. The tests share no state and drive no device. Many cases sit right on
 * a boundary, so swapping >= for > in a rule shows up here. The two planning functions return an
 * empty optional when there is nothing to do, which is what their EXPECT_FALSE lines check.
 */
#include "core/home_rules.h"

#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace sarvik {
namespace {

TEST(ClassifyMatch, Bands) {
  struct Case { double score, threshold, margin; const char* want; };
  // The weak band includes its lower edge: with threshold 0.8 and margin 0.08, 0.72 is weak and
  // 0.71 is not. In doubles 0.8 - 0.08 comes out slightly above 0.72, so a bare score >= threshold
  // - margin would fail that case. A zero or negative margin leaves no weak band, and NaN on
  // either side means no match.
  const Case cases[] = {
      {0.75, 0.8, 0.08, "weak"}, {0.71, 0.8, 0.08, "no"}, {0.8, 0.8, 0.08, "ok"},
      {0.95, 0.8, 0.08, "ok"},   {0.72, 0.8, 0.08, "weak"},
      {0.79, 0.8, 0.0, "no"},    {0.79, 0.8, -0.5, "no"},
      {NAN, 0.8, 0.08, "no"},    {0.9, NAN, 0.08, "no"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_match(c.score, c.threshold, c.margin), c.want) << c.score << " " << c.threshold << " " << c.margin;
  EXPECT_EQ(classify_match(0.8, 0.8), "ok");
}

TEST(DecideHomeRecovery, LimitIsAtLeastOne) {
  EXPECT_EQ(decide_home_recovery(3, 3), "force");
  EXPECT_EQ(decide_home_recovery(2, 3), "retry");
  // A limit of 0 acts as 1: one failure forces recovery, while zero failures still only retry.
  EXPECT_EQ(decide_home_recovery(1, 0), "force");
  EXPECT_EQ(decide_home_recovery(0, 0), "retry");
  EXPECT_EQ(decide_home_recovery(4), "force");
}

TEST(ShouldRelaunchGame, AllConditions) {
  const std::string game = "com.vell.game";
  struct Case { int fails, after; std::optional<std::string> fg; std::optional<double> since; bool want; };
  // Relaunching needs enough failures, a foreground package that is known, non-empty and not the
  // game, and a last relaunch long enough ago. The gap counts from exactly 45. No earlier
  // relaunch, or a NaN gap, does not block it.
  const Case cases[] = {
      {2, 2, "com.android.launcher3", std::nullopt, true},
      {1, 2, "com.android.launcher3", std::nullopt, false},
      {1, 0, "com.android.launcher3", std::nullopt, true},   // at least one fail
      {0, 0, "com.android.launcher3", std::nullopt, false},
      {3, 2, std::nullopt, std::nullopt, false},
      {3, 2, std::string(""), std::nullopt, false},
      {3, 2, game, std::nullopt, false},
      {3, 2, "com.android.launcher3", 44.0, false},
      {3, 2, "com.android.launcher3", 45.0, true},
      {3, 2, "com.android.launcher3", NAN, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_relaunch_game(c.fails, c.after, c.fg, game, c.since), c.want)
        << c.fails << "/" << c.after << " " << c.fg.value_or("<none>") << " " << c.since.value_or(-1);
  // Without a configured game package there is nothing to compare or start, so the answer is no.
  EXPECT_FALSE(should_relaunch_game(3, 2, "com.android.launcher3", "", std::nullopt));
  // The last argument replaces the default gap of 45, so 10 is already enough against 5.
  EXPECT_TRUE(should_relaunch_game(3, 2, "x", game, 10.0, 5.0));
}

TEST(PlanCardSlash, FormsAnX) {
  // Even attempts draw one diagonal and odd ones swap the x ends, so two in a row cross.
  EXPECT_EQ(plan_card_slash(1600, 900, 0), (Swipe{624, 333, 992, 567}));
  EXPECT_EQ(plan_card_slash(1600, 900, 1), (Swipe{992, 333, 624, 567}));
  EXPECT_EQ(plan_card_slash(1600, 900, 2), (Swipe{624, 333, 992, 567}));
  // Coordinates are cut, not rounded: 62% of 1280 is 793.6 and gives 793, and 63% of 720 is 453.6
  // and gives 453.
  EXPECT_EQ(plan_card_slash(1280, 720, 0), (Swipe{499, 266, 793, 453}));
  EXPECT_FALSE(plan_card_slash(0, 900));
  EXPECT_FALSE(plan_card_slash(1600, -1));
}

TEST(PlanPopupDismiss, PriorityOrderWinsOverScore) {
  std::map<std::string, std::optional<PopupMatch>> m = {
      {"ok_button", PopupMatch{100, 200, 0.95}},
      {"event_continue_button", PopupMatch{800, 700, 0.81}},
  };
  // Both matches pass the default threshold, so the order of the template list decides, not the
  // higher 0.95.
  EXPECT_EQ(plan_popup_dismiss(m), (PopupPlan{"event_continue_button", 800, 700, 0.81}));
}

TEST(PlanPopupDismiss, SkipsWeakAbsentAndSizelessCentre) {
  std::map<std::string, std::optional<PopupMatch>> m = {
      {"event_continue_button", PopupMatch{10, 10, 0.5}},
      {"event_tap_prompt", PopupMatch{300, 300, 0.9}},
      {"event_card_pack", std::nullopt},
      {"skip_button", PopupMatch{50, 60, std::nullopt}},
  };
  // Centre target without a size is skipped; a match without score counts as 1.0.
  EXPECT_EQ(plan_popup_dismiss(m), (PopupPlan{"skip_button", 50, 60, 1.0}));
  // With a size given, the earlier template wins and the tap goes to the screen centre, not to the
  // match at 300,300. Integer halving turns 1601x901 into 800,450.
  EXPECT_EQ(plan_popup_dismiss(m, POPUP_DISMISS_TEMPLATES, 0.8, std::make_pair(1601, 901)),
            (PopupPlan{"event_tap_prompt", 800, 450, 0.9}));
  EXPECT_FALSE(plan_popup_dismiss({}));
  EXPECT_FALSE(plan_popup_dismiss({{"ok_button", PopupMatch{1, 1, 0.79}}}));
}

TEST(ShouldRetryPopupDismiss, Cases) {
  EXPECT_TRUE(should_retry_popup_dismiss(0, 3));
  EXPECT_TRUE(should_retry_popup_dismiss(2, 3));
  EXPECT_FALSE(should_retry_popup_dismiss(3, 3));
  EXPECT_FALSE(should_retry_popup_dismiss(0, 0));
  EXPECT_FALSE(should_retry_popup_dismiss(0, -1));
}

TEST(FormatMatchDiagnostics, HighestFirstThreeDecimals) {
  EXPECT_EQ(format_match_diagnostics({{"home_village", 0.41234}, {"attack_button", 0.7}}),
            "attack_button=0.700, home_village=0.412");
  // NaN is shown and ranked as zero. Left as NaN it would compare false with everything and break
  // the sort order.
  EXPECT_EQ(format_match_diagnostics({{"a", NAN}, {"b", 0.1}}), "b=0.100, a=0.000");
  EXPECT_EQ(format_match_diagnostics({}), "(template yo'q)");
}

TEST(FrameIsTransition, WhiteFlashOnly) {
  EXPECT_TRUE(frame_is_transition(cv::Mat(90, 160, CV_8UC3, cv::Scalar(255, 255, 255))));
  EXPECT_FALSE(frame_is_transition(cv::Mat()));
  EXPECT_FALSE(frame_is_transition(cv::Mat(90, 160, CV_8UC3, cv::Scalar(40, 90, 30))));
  // Mean 240, standard deviation 30: alternating columns of 210 and 270 are impossible in
  // 8 bits, so use 255/225 rows (mean 240, std 15 -> true) and 255/195 halves weighted 3:1.
  cv::Mat striped(100, 100, CV_8UC3);
  for (int r = 0; r < 100; ++r) striped.row(r).setTo(cv::Scalar::all(r % 2 ? 255 : 225));
  EXPECT_TRUE(frame_is_transition(striped));
  cv::Mat spread(100, 100, CV_8UC3);
  // 3/4 of rows at 255 and 1/4 at 195: mean 240, population std 25.98.
  for (int r = 0; r < 100; ++r) spread.row(r).setTo(cv::Scalar::all(r % 4 == 0 ? 195 : 255));
  // The mean is 240 as in the striped frame, so only the larger spread turns the verdict.
  EXPECT_FALSE(frame_is_transition(spread));
  // Channel average, not luminance: (255, 255, 195) averages to 235.
  EXPECT_TRUE(frame_is_transition(cv::Mat(10, 10, CV_8UC3, cv::Scalar(255, 255, 195))));
  // The average is (255 + 255 + 192) / 3 = 234, so the brightness cut lies above 234 and no higher
  // than 235.
  EXPECT_FALSE(frame_is_transition(cv::Mat(10, 10, CV_8UC3, cv::Scalar(255, 255, 192))));
}

TEST(ShouldRunPeriodic, Cases) {
  struct Case { int visit, every; bool first, want; };
  // Visits count from 1. With first set, visit 1 runs as well as each multiple of every, so an
  // interval of 3 gives 1, 3, 6. Visits of 0 or less do not run, and an interval of 0 acts as 1,
  // which also avoids a modulo by zero.
  const Case cases[] = {
      {1, 3, true, true}, {2, 3, true, false}, {3, 3, true, true}, {2, 1, true, true},
      {1, 3, false, false}, {0, 1, true, false}, {-1, 1, true, false}, {6, 3, false, true},
      {5, 0, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_run_periodic(c.visit, c.every, c.first), c.want) << c.visit << "/" << c.every;
}

}  // namespace
}  // namespace sarvik
