/*
 * Checks how card slots are read from a battle frame, on painted images and hand-made column
 * counts. A painted bar goes through the whole chain: white pixels and white runs are counted per
 * column, dashed columns are picked from them, their spacing votes for a pitch, and the card
 * centres are stepped off from the first dashed edge. Later tests feed single stages of that chain
 * directly, so a failure in the full run can be traced to one stage. The rest covers the fallback
 * to a fixed grid, the saturation test for used-up cards, the split of slots into kinds, and the
 * crop rectangles.
 */
#include "attack/deploy_bar.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace sarvik::attack {
namespace {

// OpenCV stores colours as blue, green, red, so the middle number is green.
const cv::Scalar GRASS(40, 160, 60);
const cv::Scalar BAR_GREY(60, 60, 60);
// Equal channels well above 150 make this colour count as white in the column profile.
const cv::Scalar WHITE(245, 245, 245);
// The middle of these rows is 810, the value card_row_y(900) must give.
const int CARD_TOP = 760, CARD_BOTTOM = 860;

// A vertical dashed edge three pixels wide centred on x: 8 px on, 6 px off.
void dashed_vline(cv::Mat& img, int x, int y0, int y1) {
  // The bottom of each dash is clipped to y1, so the last one, starting at 858 for rows 760 to
  // 860, is only three rows long. With 8 of every 14 rows white the fill is about 0.57, which
  // keeps a dashed edge under the 0.6 limit that a solid line would exceed.
  for (int y = y0; y < y1; y += 14) cv::rectangle(img, {x - 1, y}, {x + 1, std::min(y1, y + 7)}, WHITE, cv::FILLED);
}

// A line one pixel thick adds at most one white row to a column, far too little to lift that
// column into the dashed fill range.
void dashed_hline(cv::Mat& img, int x0, int x1, int y) {
  for (int x = x0; x < x1; x += 14) cv::line(img, {x, y}, {std::min(x1, x + 7), y}, WHITE, 1);
}

// 1600 x 900 battle frame: grass above, grey bar, coloured cards packed left (the second one
// used up and grey), then empty slots drawn as dashed frames with edges at 490, 597, 611, ...
cv::Mat drawn_bar(bool with_empty_slots) {
  // cv::Mat takes rows before columns, while the points below are x before y.
  cv::Mat img(900, 1600, CV_8UC3, GRASS);
  cv::rectangle(img, {0, 740}, {1599, 899}, BAR_GREY, cv::FILLED);
  // The left edges are 121 apart, and the empty slots starting at 490 continue the same spacing
  // (369 + 121).
  const int lefts[] = {127, 248, 369};
  const cv::Scalar colours[] = {{30, 40, 210}, {128, 128, 128}, {200, 60, 150}};
  for (int i = 0; i < 3; ++i) {
    cv::rectangle(img, {lefts[i], CARD_TOP}, {lefts[i] + 107, CARD_BOTTOM}, colours[i], cv::FILLED);
    // The label puts white pixels on the cards as well; a bar without empty slots must still yield
    // no dashed slots.
    cv::putText(img, "x12", {lefts[i] + 8, CARD_TOP + 22}, cv::FONT_HERSHEY_SIMPLEX, 0.6, WHITE, 1);
  }
  if (with_empty_slots) {
    // Draws eight frames, from 490 to 1337; the next would start at 1458 and end at 1565, past the
    // limit. Between the right edge of one frame and the left edge of the next lie 14 px, as with
    // 597 and 611.
    for (int left = 490; left + 107 < 1500; left += 121) {
      dashed_vline(img, left, CARD_TOP, CARD_BOTTOM);
      dashed_vline(img, left + 107, CARD_TOP, CARD_BOTTOM);
      dashed_hline(img, left, left + 107, CARD_TOP);
      dashed_hline(img, left, left + 107, CARD_BOTTOM);
    }
  }
  return img;
}

TEST(DeployBarSlots, DashedFramesGiveTheRealCardCentres) {
  const cv::Mat frame = drawn_bar(true);
  const int slot_y = card_row_y(900);
  ASSERT_EQ(slot_y, 810);
  // The last card centre lies half a pitch left of the first dashed edge, 490 - 60 = 430, and the
  // others follow in steps of 121: 309 and 188.
  const auto slots = detect_bar_card_slots(frame, slot_y);
  ASSERT_TRUE(slots.has_value());
  EXPECT_EQ(*slots, (std::vector<int>{188, 309, 430}));

  // Repeats the inner stages on the same band, to pin the columns and the pitch behind the centres
  // above.
  const cv::Mat band = frame(dashed_band_rect(1600, 900, slot_y));
  const auto profile = deploy_bar_white_profile(band);
  const auto runs = deploy_bar_dash_runs(band);
  ASSERT_TRUE(profile && runs);
  const auto cols = find_dashed_slot_columns(profile->counts, profile->band_height, 0.2, 0.6, &*runs);
  // Must stop the test here, because the next check copies four elements and would run past the
  // end of a shorter vector.
  ASSERT_GE(cols.size(), 4u);
  EXPECT_EQ((std::vector<int>(cols.begin(), cols.begin() + 4)), (std::vector<int>{490, 597, 611, 718}));
  // The 14 px gaps and 107 px widths are also regular, but 121 links left edges with left edges
  // and right edges with right edges.
  EXPECT_EQ(_vote_grid_pitch(cols).pitch, 121);
}

// Without empty slots there are no dashed edges to measure from, so the result has no value and
// the grid scaled from the screen width is used: 11 slots from 150 in steps of 118.
TEST(DeployBarSlots, FullBarWithoutDashesFallsBackToDenseGrid) {
  const cv::Mat frame = drawn_bar(false);
  EXPECT_FALSE(detect_bar_card_slots(frame, 810).has_value());
  const auto dense = dense_slot_grid(1600);
  EXPECT_EQ(dense.xs, (std::vector<int>{150, 268, 386, 504, 622, 740, 858, 976, 1094, 1212, 1330}));
  EXPECT_EQ(dense.step, 118);
  const auto chosen = choose_bar_slots(dense, detect_bar_card_slots(frame, 810));
  EXPECT_FALSE(chosen.from_dashes);
  EXPECT_EQ(chosen.xs, dense.xs);
  EXPECT_EQ(chosen.log_line, "Deploy bar: punktir aniqlanmadi — eski zich-grid (11 slot)");
}

TEST(DeployBarSlots, ChosenSlotsTakeTheStepFromTheFirstTwoCentres) {
  const auto dense = dense_slot_grid(1600);
  // The step is 309 - 188 = 121. A single centre gives no difference to measure, so the grid's 118
  // stays, and an empty list counts as nothing detected.
  const auto two = choose_bar_slots(dense, std::vector<int>{188, 309, 430});
  EXPECT_TRUE(two.from_dashes);
  EXPECT_EQ(two.step, 121);
  EXPECT_EQ(two.log_line, "Deploy bar: PUNKTIR-aniqlash → 3 haqiqiy karta sloti [188, 309, 430]");
  EXPECT_EQ(choose_bar_slots(dense, std::vector<int>{300}).step, 118);
  EXPECT_FALSE(choose_bar_slots(dense, std::vector<int>{}).from_dashes);
  // Another resolution scales the grid.
  const auto small = dense_slot_grid(800);
  // Half the width halves both numbers: 150 becomes 75 and 118 becomes 59.
  EXPECT_EQ(small.xs.front(), 75);
  EXPECT_EQ(small.step, 59);
}

// The slot at 309 is a grey card, and 543 and 664 are the middles of the first two dashed frames;
// all three lack colour and read as empty.
TEST(DeployBarSlots, UsedUpAndLiveCardsBySaturation) {
  const cv::Mat frame = drawn_bar(true);
  struct Case {
    int x;
    bool empty;
  } cases[] = {{188, false}, {309, true}, {430, false}, {543, true}, {664, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(slot_is_empty(slot_crop(frame, c.x, 810)), c.empty) << c.x;
  }
  EXPECT_EQ(slot_crop(frame, 188, 810).size(), cv::Size(90, 80));
  // The crop is centred and clipped to the frame: x from -40 to 50 leaves 50 columns, y from 855
  // to 935 leaves 45 rows.
  EXPECT_EQ(slot_crop(frame, 5, 895).size(), cv::Size(50, 45));
  EXPECT_TRUE(slot_crop(frame, 1700, 810).empty());
}

// Builds a grey crop of 100 pixels, so the argument is a percentage. It must not exceed 100, since
// i / 10 would then name a row outside the crop.
cv::Mat crop_with_saturated(int saturated_of_100) {
  cv::Mat crop(10, 10, CV_8UC3, cv::Scalar(120, 120, 120));
  for (int i = 0; i < saturated_of_100; ++i) crop.at<cv::Vec3b>(i / 10, i % 10) = {120, 120, 146};  // spread 26
  return crop;
}

// The limit itself counts as a live card: 11 percent is empty, 12 percent is not.
TEST(SlotIsEmpty, ThresholdIsTwelvePercentOfSpreadAbove25) {
  EXPECT_TRUE(slot_is_empty(crop_with_saturated(11)));
  EXPECT_FALSE(slot_is_empty(crop_with_saturated(12)));
  cv::Mat spread25(10, 10, CV_8UC3, cv::Scalar(120, 120, 145));  // spread exactly 25: not saturated
  EXPECT_TRUE(slot_is_empty(spread25));
  // A crop that cannot be judged, having no pixels or only one channel, is reported as not empty.
  EXPECT_FALSE(slot_is_empty(cv::Mat()));
  EXPECT_FALSE(slot_is_empty(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0))));
}

TEST(DashedColumns, FillRangeAndRunsFilter) {
  // Band of 100 rows; column 10 has fill 0.3 with two runs, columns 20-22 fill 0.4 with 5 runs.
  std::vector<int> counts(40, 0), runs(40, 0);
  counts[10] = 30;
  runs[10] = 2;
  for (int c : {20, 21, 22}) {
    counts[c] = 40;
    runs[c] = 5;
  }
  // 61 of 100 rows is a fill of 0.61 and 19 rows is 0.19, just outside 0.2 to 0.6. Both columns
  // have plenty of runs, so only the fill can reject them.
  counts[30] = 61;  // above the fill range
  runs[30] = 8;
  counts[35] = 19;  // below
  runs[35] = 8;
  // Column 10 has the right fill but too few runs and drops out; columns 20 to 22 merge into their
  // middle, 21.
  EXPECT_EQ(find_dashed_slot_columns(counts, 100, 0.2, 0.6, &runs), (std::vector<int>{21}));
  EXPECT_EQ(find_dashed_slot_columns(counts, 100), (std::vector<int>{10, 21}));
  const std::vector<int> short_runs(3, 9);  // wrong length: ignored
  // Column 10 comes back, which shows that a run list of another length switches the filter off.
  EXPECT_EQ(find_dashed_slot_columns(counts, 100, 0.2, 0.6, &short_runs), (std::vector<int>{10, 21}));
  // A band of height zero has no fill ratio, so the result is empty.
  EXPECT_TRUE(find_dashed_slot_columns(counts, 0).empty());
  EXPECT_TRUE(find_dashed_slot_columns({}, 100).empty());
}

TEST(DashedColumns, ClustersJoinIndicesAtMostFourApart) {
  // The indices are put in order first, so 5 joins 1, 2 and 3. 20 and 24 are exactly four apart
  // and join, while 29 is five from 24 and stands alone.
  EXPECT_EQ(_column_clusters({5, 1, 2, 3, 20, 24, 29}), (std::vector<int>{2, 22, 29}));
  EXPECT_EQ(_column_clusters({}), std::vector<int>{});
  // The middle of 0 and 1 is 0.5, which goes down to 0.
  EXPECT_EQ(_column_clusters({0, 1}), std::vector<int>{0});
}

TEST(DashRuns, CountsSeparateWhiteRunsPerColumn) {
  cv::Mat band(20, 8, CV_8UC3, cv::Scalar(0, 0, 0));
  // Six white rows in four runs: 0-1, 5, 9-10 and 19. The full column beside it has twenty white
  // rows but one run, which is how a solid line is told from a dashed one.
  for (int y : {0, 1, 5, 9, 10, 19}) band.at<cv::Vec3b>(y, 2) = {200, 200, 200};
  for (int y = 0; y < 20; ++y) band.at<cv::Vec3b>(y, 4) = {200, 200, 200};
  band.at<cv::Vec3b>(3, 6) = {255, 150, 150};  // chroma 105: not white
  band.at<cv::Vec3b>(4, 6) = {150, 150, 150};  // max 150 is not above 150
  const auto runs = deploy_bar_dash_runs(band);
  ASSERT_TRUE(runs);
  EXPECT_EQ(*runs, (std::vector<int>{0, 0, 4, 0, 1, 0, 0, 0}));
  const auto profile = deploy_bar_white_profile(band);
  EXPECT_EQ(profile->counts, (std::vector<int>{0, 0, 6, 0, 20, 0, 0, 0}));
  EXPECT_EQ(profile->band_height, 20);
  // Size alone decides here: three rows, or seven columns in the next check, are too few to
  // measure.
  EXPECT_FALSE(deploy_bar_white_profile(cv::Mat(3, 8, CV_8UC3)).has_value());
  EXPECT_FALSE(deploy_bar_dash_runs(cv::Mat(4, 7, CV_8UC3)).has_value());
}

// In the first case 45 and 90 each link two pairs, and the smaller wins; 200 and 290 are then left
// off the grid. In the second, 121 links six pairs against four for the card width 107. One linked
// pair is never enough in these cases.
TEST(GridPitch, VoteCases) {
  struct Case {
    std::vector<int> cols;
    std::optional<int> pitch;
    std::vector<int> grid;
  } cases[] = {
      {{0, 45, 90, 200, 290}, 45, {0, 45, 90}},
      {{490, 597, 611, 718, 732, 839, 853, 960}, 121, {490, 597, 611, 718, 732, 839, 853, 960}},
      {{10, 300}, std::nullopt, {}},
      {{0, 500, 1000}, std::nullopt, {}},  // every candidate pitch (40..400) unsupported
      {{100, 143, 500}, std::nullopt, {}},  // best support is 1
  };
  for (const auto& c : cases) {
    const auto r = _vote_grid_pitch(c.cols);
    EXPECT_EQ(r.pitch, c.pitch);
    EXPECT_EQ(r.grid_columns, c.grid);
  }
}

TEST(CardSlots, FromDashedCountsWithBarLeft) {
  // Dashed columns at 490, 597, 611, 718, 732 on a band of 100 rows.
  std::vector<int> counts(1600, 0);
  for (int c : {490, 597, 611, 718, 732}) counts[c] = 40;
  // One more step left of 188 would be 67, which lies left of the bar edge at 124 and is dropped;
  // with the edge at 0 it stays.
  EXPECT_EQ(deploy_bar_card_slots(counts, 100, 124), (std::vector<int>{188, 309, 430}));
  EXPECT_EQ(deploy_bar_card_slots(counts, 100, 0), (std::vector<int>{67, 188, 309, 430}));
  // The last argument limits the number of slots, and those nearest the dashes are kept.
  EXPECT_EQ(deploy_bar_card_slots(counts, 100, 0, 40, 2), (std::vector<int>{309, 430}));
  // The nearest centre, 430, is already left of this bar edge, so no slot remains.
  EXPECT_EQ(deploy_bar_card_slots(counts, 100, 500), std::nullopt);
  std::vector<int> two(1600, 0);
  // Two columns form a single pair, which is too little support for a pitch.
  two[490] = two[611] = 40;
  EXPECT_EQ(deploy_bar_card_slots(two, 100, 0), std::nullopt);
}

TEST(HeuristicSplit, SequenceCases) {
  struct Case {
    std::vector<int> xs;
    std::vector<int> heroes;
    int hero_tol, spells, sieges;
    std::vector<DeployEntry> expected;
  };
  using K = CardKind;
  // At least one slot that is not a hero's stays a troop, however many spells are asked. Sieges
  // are taken from the right end of the spell share, so three spells and one siege give spells at
  // 200 and 300 and a siege at 400. Slots are sorted and repeats merged, and hero entries come
  // last whatever their position.
  const Case cases[] = {
      // 5 non-hero slots and 9 spells asked: 4 spells and 1 troop.
      {{100, 200, 300, 400, 500}, {}, 60, 9, 0,
       {{K::Troop, 100}, {K::Spell, 200}, {K::Spell, 300}, {K::Spell, 400}, {K::Spell, 500}}},
      // One spell and 2 sieges: that spell becomes a siege.
      {{100, 200, 300}, {}, 60, 1, 2, {{K::Troop, 100}, {K::Troop, 200}, {K::Siege, 300}}},
      // Hero at the left part, troops on both sides; spells counted from the right edge.
      {{500, 100, 220, 340, 460, 220}, {230}, 60, 2, 0,
       {{K::Troop, 100}, {K::Troop, 340}, {K::Spell, 460}, {K::Spell, 500}, {K::Hero, 220}}},
      {{100, 200, 300, 400}, {}, 60, 3, 1,
       {{K::Troop, 100}, {K::Spell, 200}, {K::Spell, 300}, {K::Siege, 400}}},
      {{100}, {100}, 60, 4, 0, {{K::Hero, 100}}},
      {{}, {}, 60, 4, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_deploy_sequence(c.xs, c.heroes, c.hero_tol, c.spells, c.sieges), c.expected);
  }
}

// Accepts 1 to 320. The badge rectangle starts 45 left of the card centre and 70 above it, so its
// right end is at x + 75.
TEST(TroopBadge, SaneCountsAndGeometry) {
  EXPECT_EQ(sane_troop_count(0), std::nullopt);
  EXPECT_EQ(sane_troop_count(321), std::nullopt);
  EXPECT_EQ(sane_troop_count(320), 320);
  EXPECT_EQ(sane_troop_count(1), 1);
  EXPECT_EQ(sane_troop_count(std::nullopt), std::nullopt);
  EXPECT_EQ(troop_badge_rect(188, 810), cv::Rect(143, 740, 120, 40));
}

TEST(BarStrip, LeftSixtyTwoPercentOfTheCardRow) {
  // 992 is 0.62 of the width, and the 108 rows are centred on the card row, from 810 - 54. At 880
  // the strip would pass the bottom edge and is cut to 74 rows.
  EXPECT_EQ(bar_strip_rect(1600, 900, 810), cv::Rect(0, 756, 992, 108));
  EXPECT_EQ(bar_strip_rect(1600, 900, 880), cv::Rect(0, 826, 992, 74));
  EXPECT_EQ(bar_strip_rect(1600, 900, 2000), std::nullopt);
  // The held card: inside the strip nothing changes; further right the strip takes in the
  // card and its badge (x + 75), clipped to the frame.
  struct Case {
    int card_x;
    int right;
  };
  // 914 + 75 = 989 still fits in 992, while 1035 + 75 = 1110 widens the strip.
  for (const Case& c : {Case{188, 992}, Case{914, 992}, Case{1035, 1110}, Case{1277, 1352}, Case{1580, 1600}})
    EXPECT_EQ(bar_strip_rect(1600, 900, 810, c.card_x), cv::Rect(0, 756, c.right, 108)) << c.card_x;
  cv::Mat frame(900, 1600, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat strip = bar_strip(frame, 810);
  // A plain cv::Mat region shares its pixels with the frame, so this write would show up there.
  // The pixel checked next lies inside the strip.
  strip.setTo(cv::Scalar(9, 9, 9));
  EXPECT_EQ(frame.at<cv::Vec3b>(800, 10), cv::Vec3b(1, 2, 3));  // an independent copy
  EXPECT_TRUE(bar_strip(cv::Mat(), 810).empty());
}

}  // namespace
}  // namespace sarvik::attack
