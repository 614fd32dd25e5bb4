// The manual calibration's element list, screens and instruction texts.
#include <gtest/gtest.h>

#include "calibration/calibrate_vocabulary.h"

namespace sarvik::calibration {
namespace {

// The sizes add up to the whole list: 14 + 1 + 3 + 5 + 5 + 2 = 30, the count checked at the end. A
// new default element must raise its screen's size and that total together. The group count is
// asserted first because the loop indexes `groups` by it.
TEST(CalibrationVocabulary, DefaultListIsGroupedByScreenInFlowOrder) {
  const auto groups = group_items_by_screen(default_item_names());
  ASSERT_EQ(groups.size(), 6u);
  const std::vector<std::string> keys = {"home", "attack_menu", "army_review", "search", "deploy", "battle_end"};
  const std::vector<size_t> sizes = {14, 1, 3, 5, 5, 2};
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i].first, keys[i]);
    EXPECT_EQ(groups[i].second.size(), sizes[i]) << keys[i];
  }
  EXPECT_EQ(groups[0].second.front(), "home_village");
  EXPECT_EQ(groups[0].second.back(), "upgrade_confirm_button");
  EXPECT_EQ(default_item_names().size(), 30u);
}

TEST(CalibrationVocabulary, UnknownElementsGoHomeAndUnknownScreensSortLast) {
  EXPECT_EQ(calib_element_screen("no_such_thing"), "home");
  EXPECT_EQ(calib_element_screen("skip_button"), "battle_end");
  EXPECT_EQ(calib_element_screen("confirm_attack_button"), "army_review");
  // A screen key without a description comes back as it was given, so the caller still has a text
  // to show.
  EXPECT_EQ(calib_screen_desc("nowhere"), "nowhere");
  // Items keep their list order inside a group; groups follow the screen table.
  const auto groups = group_items_by_screen({"ok_button", "trophy_roi", "next_button", "home_village", "skip_button"});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].first, "home");
  // `ok_button` comes first in the input, yet its group is the last of the three: the screen table
  // decides the order of groups, the input only the order within one.
  EXPECT_EQ(groups[0].second, (std::vector<std::string>{"trophy_roi", "home_village"}));
  EXPECT_EQ(groups[1].first, "search");
  EXPECT_EQ(groups[2].second, (std::vector<std::string>{"ok_button", "skip_button"}));
}

TEST(CalibrationVocabulary, FriendlyNamesAndRegions) {
  // The lookup falls through three steps: the element's label, then the caller's fallback, then
  // the raw name.
  EXPECT_EQ(friendly_element_name("ok_button"), "«OK» / tasdiq tugmasi");
  EXPECT_EQ(friendly_element_name("skip_button"), "skip_button");  // known, without a label
  EXPECT_EQ(friendly_element_name("zzz", "fallback"), "fallback");
  EXPECT_EQ(friendly_element_name("zzz"), "zzz");
  for (const char* n : {"trophy_roi", "army_count_roi", "loot_dark_roi", "dead_base_shield_roi"})
    EXPECT_TRUE(is_region_element(n)) << n;
  for (const char* n : {"attack_button", "gold_storage", "hero_archer_queen"}) EXPECT_FALSE(is_region_element(n)) << n;
}

TEST(CalibrationVocabulary, HomePromptListsEightAndCountsTheRest) {
  const auto groups = group_items_by_screen(default_item_names());
  const std::vector<std::string> lines = screen_prompt_lines(calib_screen_desc("home"), groups[0].second);
  // Five heading lines, eight elements, one line for the rest and two closing lines make 16. The
  // "more" line therefore stands at index 5 + 8 = 13 and counts 14 - 8 = 6 elements.
  ASSERT_EQ(lines.size(), 5u + 8u + 1u + 2u);
  EXPECT_EQ(lines[0], "KEYINGI QADAM — o'yinda shu ekranni oching:");
  EXPECT_EQ(lines[2], "  ➜ " + calib_screen_desc("home"));
  EXPECT_EQ(lines[4], "Belgilaydigan elementlar (14 ta):");
  EXPECT_EQ(lines[5], "   • " + friendly_element_name("home_village"));
  EXPECT_EQ(lines[13], "   • ... yana 6 ta");
  EXPECT_EQ(lines.back(), "PROBEL = ekran tayyor (rasm olish)    ESC = bekor");
  // A short group has no "more" line.
  EXPECT_EQ(screen_prompt_lines("x", {"ok_button"}).size(), 5u + 1u + 2u);
}

TEST(CalibrationVocabulary, ElementPanel) {
  // An empty label makes the panel look up the friendly name; a given one, like "Tugma" below, is
  // shown unchanged.
  const auto lines = element_instruction_lines("gold_collector", "", "Ekran X", "6/30");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "[6/30]");
  EXPECT_EQ(lines[1], "BELGILANG:  " + friendly_element_name("gold_collector"));
  EXPECT_EQ(lines[2], "Ekran: Ekran X");
  EXPECT_EQ(lines[3], "→ «Kollektor yig'ish» va «Nishonli tashlash» shu bilan ishlaydi");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[7], "ESC yoki oynani yopish (X) = butun kalibratsiyani bekor qilish");
  // Without progress, screen or hint.
  const auto bare = element_instruction_lines("attack_button", "Tugma", "");
  // Progress, screen and hint each take one line, and a missing one leaves no blank: 8 - 3 = 5
  // lines, with the element's own line moving up to index 0.
  ASSERT_EQ(bare.size(), 5u);
  EXPECT_EQ(bare[0], "BELGILANG:  Tugma");
  EXPECT_EQ(calibration_intro_lines().back(), "PROBEL = boshlash    ESC = bekor qilish");
}

}  // namespace
}  // namespace sarvik::calibration
