/*
 * Pins down by example the rules that pick the next account, say when to move to it and find its
 * card in a scrolling list. No device or screen takes part: the tests pass plain values and
 * compare the answers. Names are compared without regard to case, blanks or punctuation, and the
 * fuzzy match, the choice among similar names and the rotation all depend on that. The switch
 * triggers, the order of dialog checks, the drag arithmetic and the end-of-list checks follow.
 */
#include "accounts/account_switch_rules.h"

#include <gtest/gtest.h>

namespace sarvik::accounts {
namespace {

// Blanks go from inside a name as well as from its ends, so "Ali Vali" becomes ALIVALI. The
// broken-byte literal is written in two pieces because a hex escape takes in every hex digit after
// it: joined, the b would become part of the escape.
TEST(NormalizeAccountName, KeepsLettersDigitsDotDashUnderscoreUpperCased) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"  farmer.one-2_x!  ", "FARMER.ONE-2_X"},
      {"Ali Vali", "ALIVALI"},
      {"'#@!", ""},
      {"", ""},
      {"сардор", "САРДОР"},  // other scripts keep their letters
      {"ümit★", "ÜMIT"},
      {"a\xff" "b", "AB"},  // a broken byte is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_account_name(c.raw), c.want) << c.raw;
  EXPECT_EQ(normalize_account_name(std::optional<std::string>()), "");
}

TEST(NamesMatch, EditLimitGrowsWithLength) {
  EXPECT_TRUE(names_match("abc", "ABC"));
  // Three letters allow one edit: "abd" differs from "abc" in one place, "axd" in two.
  EXPECT_TRUE(names_match("abc", "abd"));
  EXPECT_FALSE(names_match("abc", "axd"));
  EXPECT_TRUE(names_match("FARMERONE", "FARMERDNE"));
  EXPECT_TRUE(names_match("FARMERONE", "FARNERDNE"));   // 9 letters: 2 edits
  EXPECT_FALSE(names_match("FARMERONE", "FARNERDNF"));  // 3 edits
  // Names with nothing left after cleaning never match, even each other; otherwise two unreadable
  // cards would pass for the same account.
  EXPECT_FALSE(names_match("", ""));
  EXPECT_FALSE(names_match("abc", "!!"));
  EXPECT_TRUE(names_match("  abc! ", "ABC"));
}

TEST(CardIsTarget, SimilarNamesAreNotConfused) {
  const std::vector<std::string> known = {"FARMER01", "FARMER02", "BOSS"};
  EXPECT_TRUE(card_is_target("FARMER02", "FARMER02", known));
  EXPECT_FALSE(card_is_target("FARMER01", "FARMER02", known));   // the other account, read exactly
  EXPECT_TRUE(card_is_target("FARMER2", "FARMER02", known));     // a dropped 0: closer to 02 than to 01
  EXPECT_FALSE(card_is_target("FARMEROZ", "FARMER02", known));   // as far from 01 as from 02: not tapped
  // One misread character is accepted here because no other known name is as near as BOSS.
  EXPECT_TRUE(card_is_target("B0SS", "BOSS", known));
  EXPECT_FALSE(card_is_target("", "BOSS", known));
}

TEST(BuildRotationOrder, SkipsEmptyRepeatsAndSkipList) {
  // "ali" repeats "Ali" once case is set aside, and the skip entry BOB removes "Bob". The result
  // keeps the first spelling, not the upper-cased form.
  EXPECT_EQ(build_rotation_order({"Ali", "ali", "", "Bob"}, {"BOB"}), std::vector<std::string>{"Ali"});
  EXPECT_EQ(build_rotation_order({"A", "B", "C"}), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(build_rotation_order({}).empty());
}

TEST(SelectNextAccount, Table) {
  const std::vector<std::string> abc = {"A", "B", "C"};
  using R = std::pair<std::optional<std::string>, int>;
  EXPECT_EQ(select_next_account(abc, "B"), R("C", 2));
  // The rotation wraps: after index 2 of three accounts comes index 0.
  EXPECT_EQ(select_next_account(abc, "C"), R("A", 0));
  // A current name that is unknown or could not be read starts the rotation at the first account.
  EXPECT_EQ(select_next_account(abc, "ZZZ"), R("A", 0));
  EXPECT_EQ(select_next_account(abc, std::nullopt), R("A", 0));
  // The only account is already the current one, so there is no target: no name, and index -1.
  EXPECT_EQ(select_next_account({"A"}, "A"), R(std::nullopt, -1));
  EXPECT_EQ(select_next_account({"ALI"}, "BOB"), R("ALI", 0));
  EXPECT_EQ(select_next_account({}, "A"), R(std::nullopt, -1));
  // Two accounts one edit apart: the one read exactly is the current one.
  EXPECT_EQ(select_next_account({"FARMER01", "FARMER02", "BOSS"}, "FARMER02"), R("BOSS", 2));
  EXPECT_EQ(select_next_account({"FARMER01", "FARMER02", "BOSS"}, "FARMER01"), R("FARMER02", 1));
}

TEST(SelectNextAccountExcluding, PassesOverFullAccounts) {
  const std::vector<std::string> abc = {"ALI", "BOB", "CID"};
  using R = std::pair<std::optional<std::string>, int>;
  EXPECT_EQ(select_next_account_excluding(abc, "ALI", {}), R("BOB", 1));
  EXPECT_EQ(select_next_account_excluding(abc, "ALI", {"bob"}), R("CID", 2));
  // From CID the search wraps to ALI, which is excluded, and goes on to BOB at index 1.
  EXPECT_EQ(select_next_account_excluding(abc, "CID", {"ALI"}), R("BOB", 1));
  EXPECT_EQ(select_next_account_excluding(abc, "ALI", {"ALI", "BOB", "CID"}), R(std::nullopt, -1));
  EXPECT_EQ(select_next_account_excluding(abc, "BOB", {"ALI", "CID"}), R(std::nullopt, -1));  // only itself left
  EXPECT_EQ(select_next_account_excluding(abc, std::nullopt, {"ALI"}), R("BOB", 1));
}

TEST(ShouldSwitchAccount, Triggers) {
  // A limit of zero turns its trigger off, so even 1000 attacks and a million seconds cause no
  // switch.
  const Value off = Value::map({{"attacks", 0}, {"minutes", 0}, {"storage_full", false}});
  EXPECT_FALSE(should_switch_account(1000, 1e6, off, true));
  const Value five = Value::map({{"attacks", 5}});
  EXPECT_FALSE(should_switch_account(4, 0, five));
  EXPECT_TRUE(should_switch_account(5, 0, five));
  const Value half_hour = Value::map({{"minutes", 30}});
  EXPECT_FALSE(should_switch_account(0, 1799, half_hour));
  // The limit is in minutes and the elapsed time in seconds: 30 * 60 = 1800, and reaching the
  // limit exactly is enough.
  EXPECT_TRUE(should_switch_account(0, 1800, half_hour));
  const Value on_full = Value::map({{"storage_full", true}});
  EXPECT_TRUE(should_switch_account(0, 0, on_full, true));
  EXPECT_FALSE(should_switch_account(0, 0, on_full, false));
  EXPECT_FALSE(should_switch_account(10, 10, Value(), true));  // no map at all
  EXPECT_FALSE(should_switch_account(10, 10, Value::map({{"attacks", "many"}})));
}

TEST(DecidePostSwitchAction, OrderOfChecks) {
  // The first condition that holds decides. The elapsed 99 is already past the limit of 60 here,
  // yet a visible dialog or a finished switch still wins over the timeout.
  EXPECT_EQ(decide_post_switch_action(true, true, true, 99, 60), "tap_welcome_ok");
  EXPECT_EQ(decide_post_switch_action(false, true, true, 99, 60), "tap_retry");
  EXPECT_EQ(decide_post_switch_action(false, false, true, 99, 60), "done");
  EXPECT_EQ(decide_post_switch_action(false, false, false, 60, 60), "timeout");
  EXPECT_EQ(decide_post_switch_action(false, false, false, 59.9, 60), "wait");
}

TEST(ShouldRetapCard, OnlyWhileVisibleAndUnderLimit) {
  EXPECT_FALSE(should_retap_card(0, 3, false));
  EXPECT_TRUE(should_retap_card(2, 3, true));
  EXPECT_FALSE(should_retap_card(3, 3, true));
}

TEST(ScrollPhysics, DragLengthsAndRows) {
  // A drag is the rows times 167.5 plus 14 extra pixels, rounded half to even: one row gives
  // 181.5, so 182, and two give 349.
  EXPECT_EQ(scroll_finger_px(1), 182);
  EXPECT_EQ(scroll_finger_px(2), 349);
  EXPECT_EQ(scroll_finger_px(3), 516);  // 516.5 to even
  EXPECT_EQ(scroll_finger_px(5), 852);
  EXPECT_EQ(scroll_finger_px(0), 0);
  EXPECT_EQ(scroll_finger_px(-2), 0);
  EXPECT_EQ(rows_from_scroll_px(335), 2);
  // A second argument of zero gives no rows instead of a division by zero.
  EXPECT_EQ(rows_from_scroll_px(100, 0), 0);
  EXPECT_TRUE(is_scroll_at_end(9.9));
  EXPECT_FALSE(is_scroll_at_end(10));
  EXPECT_DOUBLE_EQ(row_center_y(2), 653 + 2 * 167.5);
}

TEST(ShouldStopScrolling, AnyReasonSuffices) {
  EXPECT_TRUE(should_stop_scrolling(0, 0, 12, true));
  EXPECT_TRUE(should_stop_scrolling(12, 0, 12));
  // A second count of 2 ends the scrolling long before the limit of 12 swipes; a count of 1 does
  // not.
  EXPECT_TRUE(should_stop_scrolling(3, 2, 12));
  EXPECT_FALSE(should_stop_scrolling(11, 1, 12));
}

TEST(IsEndMarkerText, NoisyLinesAndEmptyText) {
  EXPECT_TRUE(is_end_marker_text("ADD ACCOUNT", "Add account"));
  // The marker is looked for inside the line, so the xx and yy around it cost nothing. The wrong
  // characters are 4 for A, 0 for O and V for U; the next line adds a fourth and is refused.
  EXPECT_TRUE(is_end_marker_text("xx 4DD ACC0VNT yy", "ADD ACCOUNT"));  // three wrong characters
  EXPECT_FALSE(is_end_marker_text("xx 4DD AC00VNT yy", "ADD ACCOUNT"));
  EXPECT_FALSE(is_end_marker_text("ADDACC", "ADD ACCOUNT"));
  EXPECT_FALSE(is_end_marker_text(std::nullopt, "ADD ACCOUNT"));
  EXPECT_FALSE(is_end_marker_text("ADD ACCOUNT", ""));
  EXPECT_FALSE(is_end_marker_text("!!!", "ADD ACCOUNT"));
}

}  // namespace
}  // namespace sarvik::accounts
