// The scanner's pure pieces on literal values.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "inventory/base_scan_rules.h"

namespace sarvik::inventory {
namespace {

TEST(BaseScanRules, LevelTexts) {
  // Letters that look like digits are read as digits: "l0" is 10, "S" is 5, "lB" is 18. The
  // accepted range ends at 30, and 0 is no level, so "O" gives nothing. The eleven-digit text
  // checks that a number too big for an int is refused instead of wrapping into range.
  const std::vector<std::pair<std::optional<std::string>, std::optional<int>>> cases = {
      {"ур.5", 5}, {"Lv 12", 12}, {"l0", 10}, {"O", std::nullopt}, {"31", std::nullopt}, {"Уровень 7", 7},
      {std::nullopt, std::nullopt}, {"   ", std::nullopt}, {"S", 5}, {"lB", 18}, {"g", 9}, {"abc", std::nullopt},
      {"30", 30}, {"99999999999", std::nullopt}};
  for (const auto& [text, level] : cases) EXPECT_EQ(parse_building_level(text), level) << text.value_or("<null>");
}

TEST(BaseScanRules, GroupCountTexts) {
  // The answer falls back to 1 whenever no usable count is found. Digits count only after an x of
  // either case, so a bare "299" is 1, and 0 and 401 are out of range. Spaces between digits are
  // skipped: "x 1 2" is 12.
  const std::vector<std::pair<std::optional<std::string>, int>> cases = {
      {"x299", 299}, {"X 2", 2}, {"299", 1}, {"x401", 1}, {"x0", 1}, {std::nullopt, 1}, {"", 1}, {"ax3b", 3},
      {"x", 1}, {"x 1 2", 12}, {"x99999", 1}};
  for (const auto& [text, n] : cases) EXPECT_EQ(parse_slot_count(text), n) << text.value_or("<null>");
}

TEST(BaseScanRules, TypeKeys) {
  EXPECT_EQ(normalize_building_type("  Gold  Mine! "), "gold_mine");
  EXPECT_EQ(normalize_building_type("__devor_2__"), "devor_2");
  EXPECT_EQ(normalize_building_type("a-b/c"), "abc");
  EXPECT_EQ(normalize_building_type("!!!"), std::nullopt);
  EXPECT_EQ(normalize_building_type(std::nullopt), std::nullopt);
  // Letters outside ASCII survive, and their case is left alone.
  EXPECT_EQ(normalize_building_type("Стена 1"), "Стена_1");
}

TEST(BaseScanRules, SwipeTargetsAddTheSlopInTheDirectionOfTravel) {
  // The end point overshoots by 14 px: 700 - 14 = 686 going left, 1200 + 14 = 1214 going right. A
  // swipe of no length gets no slop.
  EXPECT_EQ(tray_swipe_targets(1200, 700), std::make_pair(1200.0, 686.0));
  EXPECT_EQ(tray_swipe_targets(700, 1200), std::make_pair(700.0, 1214.0));
  EXPECT_EQ(tray_swipe_targets(500, 500), std::make_pair(500.0, 500.0));
}

TEST(BaseScanRules, PlansEachSlotFromTheFrameWhereItIsMostCentral) {
  // Slot k lies at 85 + 168k in tray coordinates, and a frame's offset is subtracted to get its x
  // on that frame. The last slot is 13, as slot 14 would be at 1437 in the last frame, too far
  // right to be read.
  const auto plan = plan_absolute_slots({0, 500, 1000}, 85, 168, 1600);
  ASSERT_EQ(plan.size(), 14u);
  EXPECT_EQ(plan[0], (PlannedSlot{0, 0, 85}));
  EXPECT_EQ(plan[5], (PlannedSlot{5, 0, 925}));  // 925 is 145 from 780, 425 (frame 1) is 355
  // 85 + 13 * 168 = 2269, which is 1269 in frame 2 but 1769, off the screen, in frame 1.
  EXPECT_EQ(plan[13].frame, 2);
  EXPECT_TRUE(plan_absolute_slots({}, 85, 168, 1600).empty());
  // Equally central in two frames: the earlier one.
  const auto tie = plan_absolute_slots({0, 290}, 925, 168, 1600);
  EXPECT_EQ(tie[0], (PlannedSlot{0, 0, 925}));  // 925 and 635 are both 145 from 780
  // Slot 1 is at 1093 in frame 0 and 803 in frame 1, so the later frame is nearer to 780.
  EXPECT_EQ(tie[1], (PlannedSlot{1, 1, 803}));
  // Left of the readable stretch in every frame: left out.
  const auto left = plan_absolute_slots({0, 290}, 20, 168, 1600);
  ASSERT_FALSE(left.empty());
  // Slot 0 would be at 20 or -270. The slots after it keep their own numbers and are not
  // renumbered from 0.
  EXPECT_EQ(left[0].slot, 1);
}

TEST(BaseScanRules, AggregatesSlotsIntoItems) {
  // Each record starts with type, level and count. The set has one type at two levels, a slot
  // without a type, a slot without a level and a count of 0.
  std::vector<SlotRecord> slots = {
      {"zambarak", 5, 3, 0, 0, 0}, {"zambarak", 7, 1, 1, 0, 0}, {std::nullopt, 4, 2, 2, 0, 0},
      {"devor", std::nullopt, 10, 3, 0, 0}, {"devor", 6, 0, 4, 0, 0}};
  const Aggregation a = aggregate_inventory(slots);
  ASSERT_EQ(a.items.size(), 3u);
  EXPECT_EQ(a.items[0].first, "zambarak");
  const InventoryItem& c = a.items[0].second;
  EXPECT_EQ(c.count, 4);
  EXPECT_EQ(c.levels, (std::vector<int>{5, 7}));
  EXPECT_EQ(c.level_counts, (std::map<int, int>{{5, 3}, {7, 1}}));
  EXPECT_EQ(c.min_level, 5);
  EXPECT_EQ(c.max_level, 7);
  // Slots without a type are gathered under the key "unknown", not dropped.
  const InventoryItem* unknown = find_item(a.items, "unknown");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->count, 2);
  const InventoryItem* walls = find_item(a.items, "devor");
  EXPECT_EQ(walls->count, 11);  // a count below 1 counts as 1
  EXPECT_EQ(walls->unknown_level_count, 10);
  EXPECT_EQ(a.total_slots, 5);
  // 3 + 1 + 2 + 10 + 1, the last being the raised count of 0. The unknown totals below count
  // slots, so the ten walls without a level add 1 there but 10 to their item's
  // unknown_level_count.
  EXPECT_EQ(a.total_buildings, 17);
  EXPECT_EQ(a.unknown_type_slots, 1);
  EXPECT_EQ(a.unknown_level_slots, 1);
}

TEST(BaseScanRules, StripShiftFindsHowFarTheTrayMoved) {
  cv::Mat wide(40, 1800, CV_8UC1);
  cv::randu(wide, 0, 255);
  cv::GaussianBlur(wide, wide, {5, 5}, 1.5);
  // Both windows come from one random picture, so they share 1600 - 137 = 1463 columns and line up
  // at a single shift.
  const cv::Mat prev = wide(cv::Rect(0, 0, 1600, 40)).clone();
  const cv::Mat moved = wide(cv::Rect(137, 0, 1600, 40)).clone();  // content 137 px further left
  const StripShift s = measure_strip_shift(prev, moved);
  EXPECT_EQ(s.shift, 137);
  EXPECT_GT(s.score, 0.99);
  EXPECT_EQ(measure_strip_shift(prev, prev).shift, 0);
  // Too narrow, too low, a previous strip narrower than the window: no measurement.
  EXPECT_EQ(measure_strip_shift(prev, prev.colRange(0, 160)).score, 0);
  EXPECT_EQ(measure_strip_shift(prev.rowRange(0, 4), prev.rowRange(0, 4)).score, 0);
  EXPECT_EQ(measure_strip_shift(prev.colRange(0, 700), prev).score, 0);
  EXPECT_EQ(measure_strip_shift(cv::Mat(), prev).score, 0);
}

}  // namespace
}  // namespace sarvik::inventory
