/*
 * Checks the rules applied to an opponent and to the player's own trophies and shield before and
 * during an attack. A badge crop is judged grey or coloured, and that answer is combined with the
 * loot verdict into attack or skip. On the trophy side the count gives advice, the advice updates
 * an armed flag, and the flag lets a battle be surrendered. The caller keeps that flag and passes
 * it back into the next update. An optional input may be null, meaning it could not be read.
 */
#include "attack/dead_base_rules.h"

#include <gtest/gtest.h>

#include "app/yaml_io.h"

namespace sarvik::attack {
namespace {

// A 10x10 grey badge with `coloured` pixels of a saturated orange.
cv::Mat badge(int coloured) {
  // The background channels differ by at most 3, far below the default limit of 25, while the
  // orange pixels differ by 200. Pixels are filled row by row, so the argument must not exceed
  // 100.
  cv::Mat m(10, 10, CV_8UC3, cv::Scalar(120, 118, 121));
  for (int i = 0; i < coloured; ++i) m.at<cv::Vec3b>(i / 10, i % 10) = cv::Vec3b(30, 140, 230);
  return m;
}

// With 100 pixels the argument is also the percentage: 9 coloured ones still pass as grey, 10 do
// not, so a share equal to the limit counts as coloured. Raising the limit to 0.11 lets the same
// 10 pass.
TEST(ShieldIsGrey, ShareOfColouredPixels) {
  EXPECT_TRUE(shield_is_grey(badge(0)));
  EXPECT_TRUE(shield_is_grey(badge(9)));
  EXPECT_FALSE(shield_is_grey(badge(10)));
  EXPECT_FALSE(shield_is_grey(badge(60)));
  EXPECT_TRUE(shield_is_grey(badge(10), 25, 0.11));
}

TEST(ShieldIsGrey, SpreadMustExceedSatDiff) {
  // Spread exactly 25 is not coloured; 26 is.
  cv::Mat at(4, 4, CV_8UC3, cv::Scalar(100, 100, 125));
  cv::Mat over(4, 4, CV_8UC3, cv::Scalar(100, 126, 100));
  EXPECT_TRUE(shield_is_grey(at));
  EXPECT_FALSE(shield_is_grey(over));
  // The same crop turns grey once the allowed difference is 26, because the difference must be
  // larger than the limit, not equal to it.
  EXPECT_TRUE(shield_is_grey(over, 26));
}

// Black pixels have no colour difference at all, so it is the channel count that rejects the last
// two crops. Answering false keeps a failed crop from being attacked as a dead base.
TEST(ShieldIsGrey, UnusableCropCountsAsLive) {
  EXPECT_FALSE(shield_is_grey(cv::Mat()));
  EXPECT_FALSE(shield_is_grey(cv::Mat(5, 5, CV_8UC1, cv::Scalar(0))));
  EXPECT_FALSE(shield_is_grey(cv::Mat(5, 5, CV_8UC4, cv::Scalar(0, 0, 0, 0))));
}

TEST(DecideDeadBaseAction, Table) {
  constexpr auto A = LootDecision::ATTACK;
  constexpr auto S = LootDecision::SKIP;
  struct Case {
    std::optional<bool> grey;
    const char* verdict;
    bool prefer, skip_live;
    LootDecision expected;
  };
  // A grey badge with prefer set attacks whatever the loot verdict says, and a coloured one with
  // skip_live set is skipped. In the other cases, including an unread badge, the verdict decides.
  // The verdict text is accepted in either case and with its enum prefix, and an unknown word such
  // as "maybe" means skip.
  const Case cases[] = {
      {true, "skip", true, false, A},          {true, "attack", false, false, A},
      {true, "skip", false, false, S},         {false, "attack", true, true, S},
      {false, "attack", true, false, A},       {false, "skip", true, false, S},
      {std::nullopt, "skip", true, true, S},   {std::nullopt, "attack", true, true, A},
      {std::nullopt, "ATTACK", true, true, A}, {std::nullopt, "LootDecision.ATTACK", true, true, A},
      {std::nullopt, "maybe", true, true, S},  {true, "maybe", false, false, S},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_dead_base_action(c.grey, std::string_view(c.verdict), c.prefer, c.skip_live), c.expected)
        << c.verdict << " grey=" << (c.grey ? (*c.grey ? "yes" : "no") : "null");
  }
  // This overload takes the enum instead of text, and its default flags include prefer, so a skip
  // becomes an attack.
  EXPECT_EQ(decide_dead_base_action(true, S), A);
  EXPECT_EQ(badge_word(true), "kulrang(o'lik)");
  EXPECT_EQ(badge_word(false), "rangli(faol)");
}

TEST(DecideTrophyAction, Table) {
  struct Case {
    std::optional<int64_t> current;
    int64_t low, high;
    std::optional<TrophyAdvice> expected;
  };
  // Both bounds belong to the hold range: 800 and 1200 hold, 799 pushes and 1201 dumps. Bounds in
  // the wrong order or an unread count give no advice at all.
  const Case cases[] = {
      {1200, 0, 1200, TrophyAdvice::HOLD}, {1201, 0, 1200, TrophyAdvice::DUMP}, {0, 0, 1200, TrophyAdvice::HOLD},
      {799, 800, 1200, TrophyAdvice::PUSH}, {800, 800, 1200, TrophyAdvice::HOLD}, {1000, 1200, 800, std::nullopt},
      {std::nullopt, 0, 1200, std::nullopt},
  };
  for (const auto& c : cases) {
    // The -1 just gives the failure message something to print for a null count.
    EXPECT_EQ(decide_trophy_action(c.current, c.low, c.high), c.expected) << c.current.value_or(-1);
  }
}

TEST(UpdateTrophyDump, ArmsAndReleases) {
  // 1201 arms, a second 1201 keeps it without a second arming line, 1100 releases.
  TrophyDumpUpdate u = update_trophy_dump(false, TrophyAdvice::DUMP, true);
  // The first argument is the previous armed state. became_armed and released report the change
  // itself, so a caller can log it once and not on every update.
  EXPECT_TRUE(u.armed);
  EXPECT_TRUE(u.became_armed);
  EXPECT_FALSE(u.released);
  u = update_trophy_dump(true, TrophyAdvice::DUMP, true);
  EXPECT_TRUE(u.armed);
  EXPECT_FALSE(u.became_armed);
  u = update_trophy_dump(true, TrophyAdvice::HOLD, true);
  EXPECT_FALSE(u.armed);
  EXPECT_TRUE(u.released);
  // An unreadable count releases too, so the bot never surrenders on an unknown count.
  u = update_trophy_dump(true, std::nullopt, true);
  EXPECT_FALSE(u.armed);
  EXPECT_TRUE(u.released);
  // dump_by_surrender off: the advice stays dump, nothing is armed.
  u = update_trophy_dump(false, TrophyAdvice::DUMP, false);
  EXPECT_FALSE(u.armed);
  EXPECT_FALSE(u.became_armed);
  EXPECT_FALSE(u.released);
  // Nothing was armed before, so advice other than dump does not report a release.
  u = update_trophy_dump(false, TrophyAdvice::PUSH, true);
  EXPECT_FALSE(u.armed || u.became_armed || u.released);
}

// The call with one argument shows that the defaults permit surrender. The last three lines then
// spoil one condition at a time, and each is enough to prevent it.
TEST(ShouldSurrenderForDump, OnlyArmedCompleteAndRunning) {
  EXPECT_TRUE(should_surrender_for_dump(true));
  EXPECT_TRUE(should_surrender_for_dump(true, true, false));
  EXPECT_FALSE(should_surrender_for_dump(false, true, false));
  EXPECT_FALSE(should_surrender_for_dump(true, false, false));
  EXPECT_FALSE(should_surrender_for_dump(true, true, true));
}

TEST(ShieldBlock, ActionAndTapPoints) {
  // Without a shield block there is nothing to do, even if removal is allowed. When one is shown,
  // dismissing is the default, and removal needs the explicit setting.
  EXPECT_EQ(decide_shield_block_action(false, true), std::nullopt);
  EXPECT_EQ(decide_shield_block_action(true, false), ShieldAction::DISMISS);
  EXPECT_EQ(decide_shield_block_action(true), ShieldAction::DISMISS);
  EXPECT_EQ(decide_shield_block_action(true, true), ShieldAction::REMOVE);
  EXPECT_EQ((shield_close_point(1600, 900)), (ScreenPoint{801, 769}));
  EXPECT_EQ((shield_remove_point(1600, 900)), (ScreenPoint{467, 305}));
  EXPECT_EQ((shield_confirm_fallback_point(1600, 900)), (ScreenPoint{969, 575}));
  // Points scale with the screen: 801 * 0.8 = 640.8 gives 641 and 769 * 0.8 = 615.2 gives 615.
  EXPECT_EQ((shield_close_point(1280, 720)), (ScreenPoint{641, 615}));
  // The pause follows the given value up to a cap of 60 s, so 300 becomes 60 and 20 stays.
  EXPECT_DOUBLE_EQ(shield_block_pause_s(60), 60.0);
  EXPECT_DOUBLE_EQ(shield_block_pause_s(300), 60.0);
  EXPECT_DOUBLE_EQ(shield_block_pause_s(20), 20.0);
}

TEST(RuleSettings, FromConfig) {
  const Value cfg = yaml::parse(
      "dead_base: {enabled: false, skip_live: true, sat_diff: 30, max_saturated_ratio: 0.2}\n"
      "trophy: {target_low: 800, target_high: 1500, dump_by_surrender: false}\n"
      "attack_control: {remove_shield_for_attack: true}\n");
  const DeadBaseSettings d = DeadBaseSettings::from_config(cfg);
  EXPECT_FALSE(d.enabled);
  // prefer is missing from the YAML above, so this reads its default beside keys that were set;
  // the trophy rule's enabled below works the same way.
  EXPECT_TRUE(d.prefer);
  EXPECT_TRUE(d.skip_live);
  EXPECT_EQ(d.sat_diff, 30);
  EXPECT_DOUBLE_EQ(d.max_saturated_ratio, 0.2);
  const TrophySettings t = TrophySettings::from_config(cfg);
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.target_low, 800);
  EXPECT_EQ(t.target_high, 1500);
  EXPECT_FALSE(t.dump_by_surrender);
  EXPECT_TRUE(ShieldSettings::from_config(cfg).remove_shield_for_attack);
  // An empty map must give usable settings, with dumping by surrender on and shield removal off.
  const TrophySettings def = TrophySettings::from_config(Value::map());
  EXPECT_EQ(def.target_high, 1200);
  EXPECT_TRUE(def.dump_by_surrender);
  EXPECT_FALSE(ShieldSettings::from_config(Value::map()).remove_shield_for_attack);
}

}  // namespace
}  // namespace sarvik::attack
