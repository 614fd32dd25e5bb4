// The search unit's own steps against the handler test context: the white-frame wait, the
// next / finish / home choice after a skip verdict, the dead-base correction and the shield screen.
#include "support/offline_adb.h"
#include "attack/search_cycle.h"

#include <gtest/gtest.h>

#include "support/fake_bot_context.h"
#include "support/screen_parts.h"
#include "support/vision_fixtures.h"
#include "support/temp_dir.h"
#include "app/yaml_io.h"

namespace sarvik::attack {
namespace {

using testing::screen_of;

// Serves screens from a list (the last one repeats) and records taps.
class ScriptedDevice : public device::AdbClient {
 public:
  // The base class gets an empty configuration and the offline options, and both screencap and tap
  // are overridden below.
  ScriptedDevice() : device::AdbClient(Value::map(), sarvik::testing::offline_adb_options()) {}
  // Must hold at least one screen before the first screencap: with an empty list, size() - 1 wraps
  // around and the index runs past the end.
  std::vector<cv::Mat> screens;
  // Keeps counting after the list has run out, so tests can compare it with the number of
  // screenshots taken.
  size_t served = 0;
  std::vector<std::pair<int, int>> taps;
  cv::Mat screencap() override {
    // With two screens, successive calls return indexes 0, 1, 1 and so on.
    const cv::Mat& s = screens[std::min(served, screens.size() - 1)];
    ++served;
    // A copy keeps the script intact if the caller draws on its frame, since cv::Mat copies share
    // pixels.
    return s.clone();
  }
  void tap(int x, int y) override { taps.emplace_back(x, y); }

};

// The value 250 is what the transition check in Rig looks for, so the two must change together.
const cv::Mat WHITE_SCREEN(900, 1600, CV_8UC3, cv::Scalar(250, 250, 250));

// Declaration order matters, because members are built from top to bottom: vision loads templates
// written into dir, bot is given adb and vision, and search takes its configuration from bot.
// Destruction runs in reverse, so the directory outlives its users.
struct Rig {
  // Inside this namespace, testing means sarvik::testing and not the namespace of GoogleTest.
  testing::TempDir dir;
  ScriptedDevice adb;
  vision::Vision vision;
  testing::FakeBotContext bot;
  SearchCycle search;
  Rig(const std::string& config_yaml, const Value& roi = Value::map())
      : vision(Value::map(), testing::write_templates(dir.path(), {"next_button", "surrender_button",
                                                                    "magic_shield_screen", "ok_button"})),
        bot(yaml::parse(config_yaml), adb, vision, roi),
        search(bot.config(), nullptr, nullptr) {
    // Replaces real white-frame detection with one pixel's blue channel. A test ground with blue
    // 250 in the top-left corner would therefore count as a transition.
    bot.on_transition = [](const cv::Mat& s) { return s.at<cv::Vec3b>(0, 0)[0] == 250; };
  }
};

// No loot regions: gold and elixir unread, so the loot rule says attack; a coloured badge with
// skip_live turns it into skip, which lets each test reach the skip branch.
const char* const SKIP_LIVE = "bot: {next_delay: 0.7}\ndead_base: {skip_live: true, prefer: false}\n";
// The region lies on plain background, away from the pasted buttons, so the ground colour passed
// to screen_of acts as the badge colour.
Value badge_region() {
  return yaml::parse("dead_base_shield_roi: {x: 10, y: 10, w: 40, h: 40}\n");
}

TEST(ScoutFrame, WhiteFramesAreWaitedOutThenReadAnyway) {
  struct Case {
    int retries;
    int white_frames;
    size_t shots;             // screenshots taken
    size_t waits;             // sleeps of 1.2 s
    bool warned;              // the "still white" warning
  };
  // Each wait costs one more screenshot, so shots equal waits + 1. With 2 retries and 5 white
  // frames, two waits are used up and the third frame is returned although still white. With 4
  // retries and 2 white frames, the third frame is already normal and the remaining retries go
  // unused.
  for (const Case& c : {Case{4, 2, 3, 2, false}, Case{2, 5, 3, 2, true}, Case{0, 1, 1, 0, true}, Case{0, 0, 1, 0, false}}) {
    Rig rig("attack_control: {scout_wait_retries: " + std::to_string(c.retries) + "}\n");
    for (int i = 0; i < c.white_frames; ++i) rig.adb.screens.push_back(WHITE_SCREEN);
    // The normal screen comes last and repeats, so an extra screenshot would show up in the count
    // and not as a crash.
    rig.adb.screens.push_back(screen_of({}));
    const cv::Mat got = rig.search._screen_after_transition(rig.bot);
    EXPECT_EQ(rig.adb.served, c.shots) << c.retries << "/" << c.white_frames;
    EXPECT_EQ(rig.bot.sleeps, std::vector<double>(c.waits, 1.2)) << c.retries << "/" << c.white_frames;
    // The returned frame itself is inspected: it is still white exactly in the cases where the
    // retries ran out.
    EXPECT_EQ(rig.bot._frame_is_transition(got), c.warned) << c.retries << "/" << c.white_frames;
  }
}

TEST(CheckLoot, SkipWithNextVisiblePressesNextOnceAndStays) {
  Rig rig(SKIP_LIVE, badge_region());
  // OpenCV scalars are in blue, green, red order, so this ground is a strong red, which reads as a
  // live badge.
  rig.adb.screens = {screen_of({{"next_button", {1400, 600}}}, cv::Scalar(20, 60, 230))};
  // Set beforehand because the handler is expected to leave the state alone: the next base is
  // judged by the same handler.
  rig.bot.set_state(State::CHECK_LOOT);
  rig.search._handle_check_loot(rig.bot);
  EXPECT_EQ(rig.bot.state(), State::CHECK_LOOT);
  ASSERT_EQ(rig.adb.taps.size(), 1u);
  // The tap lands 32 px right of and 20 px below the position where the button was pasted.
  EXPECT_EQ(rig.adb.taps[0], std::make_pair(1432, 620));
  EXPECT_EQ(rig.bot.stats.skips, 1);
  ASSERT_EQ(rig.bot.telemetry.size(), 1u);
  EXPECT_EQ(rig.bot.telemetry[0].first, "record_cycle");
  // The last sleep is the configured next_delay, which comes after the press.
  EXPECT_EQ(rig.bot.sleeps.back(), 0.7);
  EXPECT_EQ(rig.bot.stats.attacks, 0);
}

TEST(CheckLoot, SkipAfterTheBattleStartedFinishesWithoutNext) {
  Rig rig(SKIP_LIVE, badge_region());
  // A visible surrender button without a next button means that the base can no longer be skipped,
  // so the cycle moves to FINISH without tapping or calling the go-home routine.
  rig.adb.screens = {screen_of({{"surrender_button", {20, 640}}}, cv::Scalar(20, 60, 230))};
  rig.search._handle_check_loot(rig.bot);
  EXPECT_EQ(rig.bot.state(), State::FINISH);
  EXPECT_TRUE(rig.adb.taps.empty());
  EXPECT_EQ(rig.bot.go_home_calls, 0);
}

TEST(CheckLoot, SkipWithNeitherButtonGoesHomeSafely) {
  Rig rig(SKIP_LIVE, badge_region());
  // The one screen repeats, so the renewed looks for the button find nothing either, and the
  // handler falls back to going home once.
  rig.adb.screens = {screen_of({}, cv::Scalar(20, 60, 230))};
  rig.search._handle_check_loot(rig.bot);
  EXPECT_EQ(rig.bot.state(), State::HOME);
  EXPECT_EQ(rig.bot.go_home_calls, 1);
  EXPECT_TRUE(rig.adb.taps.empty());
}

// A shadow passing over the next button spoils one frame: the bot looks again before it gives
// up on the base and goes home.
TEST(CheckLoot, NextMissingOnOneFrameIsLookedForAgain) {
  Rig rig(SKIP_LIVE, badge_region());
  rig.adb.screens = {screen_of({}, cv::Scalar(20, 60, 230)), screen_of({}, cv::Scalar(20, 60, 230)),
                     screen_of({{"next_button", {1400, 600}}}, cv::Scalar(20, 60, 230))};
  rig.bot.set_state(State::CHECK_LOOT);
  rig.search._handle_check_loot(rig.bot);
  EXPECT_EQ(rig.bot.state(), State::CHECK_LOOT);
  EXPECT_EQ(rig.bot.go_home_calls, 0);
  ASSERT_EQ(rig.adb.taps.size(), 1u);
  EXPECT_EQ(rig.adb.taps[0], std::make_pair(1432, 620));
  EXPECT_EQ(rig.adb.served, 3u);
  // Two short waits of 0.3 s separate the three looks, and 0.7 is the usual delay after the press.
  // Three served screens also show that the first frame was reused for the first look.
  EXPECT_EQ(rig.bot.sleeps, (std::vector<double>{0.3, 0.3, 0.7}));
}

// A loot value unread on the first frame is read again on fresh ones, and only that value; a
// value still unread after them stays unread.
TEST(CheckLoot, UnreadLootIsReadAgainOnFreshFrames) {
  // The dark region is given, but both configurations switch dark off, so its absence from the
  // frames causes no rereading.
  const Value roi = yaml::parse(
      "loot_gold_roi: {x: 50, y: 90, w: 236, h: 38}\nloot_elixir_roi: {x: 50, y: 135, w: 236, h: 38}\n"
      "loot_dark_roi: {x: 50, y: 180, w: 236, h: 38}\n");
  const cv::Mat gold = testsupport::render_number("1 234 567", {236, 38}, testsupport::NumberGround::grass, 3);
  const cv::Mat elixir = testsupport::render_number("987 654", {236, 38}, testsupport::NumberGround::grass, 4);
  // Leaving out the gold number imitates a value hidden on one frame, while elixir stays readable
  // throughout.
  auto frame = [&](bool with_gold) {
    cv::Mat f = screen_of({{"next_button", {1400, 600}}}, cv::Scalar(40, 90, 30));
    if (with_gold) testsupport::paste(f, gold, 50, 90);
    testsupport::paste(f, elixir, 50, 135);
    return f;
  };
  {
    Rig rig("dead_base: {enabled: false}\ndark_elixir_enabled: false\n", roi);
    // Without OCR both values would stay unread and the checks would fail for the wrong reason.
    // The skip returns from the test as a whole, so the second half below is left out as well.
    if (!rig.vision.ocr_available()) GTEST_SKIP() << "the OCR engine or its English data is not installed";
    rig.adb.screens = {frame(false), frame(true)};
    rig.search._evaluate_loot(rig.bot, rig.bot.screenshot());
    EXPECT_EQ(rig.bot.last_loot().gold, 1234567);
    EXPECT_EQ(rig.bot.last_loot().elixir, 987654);
    // One screenshot is taken by the test itself and one by the reread that finds gold.
    EXPECT_EQ(rig.adb.served, 2u);
    EXPECT_EQ(rig.bot.sleeps, std::vector<double>{0.3});
  }
  Rig rig("dead_base: {enabled: false}\ndark_elixir_enabled: false\n", roi);
  rig.adb.screens = {frame(false)};
  rig.search._evaluate_loot(rig.bot, rig.bot.screenshot());
  EXPECT_EQ(rig.bot.last_loot().gold, std::nullopt);
  EXPECT_EQ(rig.bot.last_loot().elixir, 987654);
  // The first screenshot plus two rereads make three; after that gold is given up as unread, and
  // the elixir value already found is kept.
  EXPECT_EQ(rig.adb.served, 3u);
  // Judging one frame alone takes no other.
  rig.search._evaluate_loot(rig.bot, frame(false), 0);
  EXPECT_EQ(rig.adb.served, 3u);
}

// The one place an attack counts: the bot's counter, the statistics, the telemetry and the
// milestone all at once, and the watchdog hears of a new battle.
TEST(CheckLoot, UnreadLootIsAttackedAndRecorded) {
  // No loot regions are configured, so gold and elixir stay unread and the rule says attack; with
  // the dead-base correction off, nothing can overturn it. A milestone interval of 1 makes the
  // very first attack send a note.
  Rig rig("dead_base: {enabled: false}\nattack_control: {stop_when_full: false}\ntelegram: {milestone_every: 1}\n");
  rig.adb.screens = {screen_of({{"next_button", {1400, 600}}})};
  rig.search._handle_check_loot(rig.bot);
  EXPECT_EQ(rig.bot.state(), State::DEPLOY);
  EXPECT_EQ(rig.bot.stats.attacks, 1);
  EXPECT_EQ(rig.bot.attack_count(), 1);
  EXPECT_EQ(rig.bot.stats_saves, 1);
  EXPECT_EQ(rig.bot.progress_marks, 1);
  ASSERT_EQ(rig.bot.telemetry.size(), 1u);
  EXPECT_EQ(rig.bot.telemetry[0].first, "record_attack");
  ASSERT_EQ(rig.bot.notes.size(), 1u);
  EXPECT_EQ(rig.bot.notes[0].event, "milestone");
  // rfind with position 0 tests for a prefix only, leaving the rest of the message free to change.
  EXPECT_EQ(rig.bot.notes[0].text.rfind("⚔️ 1-hujum boshlandi.\n\n", 0), 0u);
  // The next button is on screen, so this also proves that an attack decision does not press it.
  EXPECT_TRUE(rig.adb.taps.empty());
}

// The two options work in opposite directions: prefer lets a grey badge turn skip into attack, and
// skip_live lets a coloured one turn attack into skip. Switching the feature off overrides both,
// as the last row shows with skip_live still set.
TEST(DeadBase, GreyBadgeTurnsSkipIntoAttackOnlyWhenPreferred) {
  const Value roi = badge_region();
  struct Case {
    std::string config;
    cv::Scalar ground;
    LootDecision in, out;
  };
  // Grey has equal channels and so no colour at all, while the red ground has widely differing
  // ones.
  const cv::Scalar grey(128, 128, 128), red(20, 60, 230);
  for (const Case& c : {Case{"dead_base: {prefer: true}\n", grey, LootDecision::SKIP, LootDecision::ATTACK},
                        Case{"dead_base: {prefer: false}\n", grey, LootDecision::SKIP, LootDecision::SKIP},
                        Case{"dead_base: {skip_live: true}\n", red, LootDecision::ATTACK, LootDecision::SKIP},
                        Case{"dead_base: {skip_live: false}\n", red, LootDecision::ATTACK, LootDecision::ATTACK},
                        Case{"dead_base: {enabled: false, skip_live: true}\n", red, LootDecision::ATTACK,
                             LootDecision::ATTACK}}) {
    Rig rig(c.config, roi);
    EXPECT_EQ(rig.search._apply_dead_base_decision(rig.bot, screen_of({}, c.ground), c.in), c.out) << c.config;
  }
  // Without the region the correction is off (warned once).
  Rig rig("dead_base: {skip_live: true}\n");
  EXPECT_EQ(rig.search._apply_dead_base_decision(rig.bot, screen_of({}, red), LootDecision::ATTACK),
            LootDecision::ATTACK);
}

TEST(ShieldScreen, DismissTapsCloseGoesHomeAndPauses) {
  // An interval of 90 is deliberately above the pause limit: the expected sleep below is 60. The
  // removal test uses 5, which passes unchanged.
  Rig rig("bot: {army_check_interval: 90}\n");
  rig.adb.screens = {screen_of({{"magic_shield_screen", {700, 120}}})};
  for (int round = 0; round < 2; ++round) {
    // Only the sleeps are cleared between rounds. Taps and notes accumulate, which shows that a
    // repeated block is dismissed and reported again each time.
    rig.bot.sleeps.clear();
    ASSERT_TRUE(rig.search._handle_shield_block(rig.bot));
    EXPECT_EQ(rig.bot.state(), State::HOME);
    EXPECT_EQ(rig.bot.sleeps, (std::vector<double>{1.5, 60}));
  }
  EXPECT_EQ(rig.adb.taps, (std::vector<std::pair<int, int>>{{801, 769}, {801, 769}}));
  ASSERT_EQ(rig.bot.notes.size(), 2u);
  EXPECT_EQ(rig.bot.notes[1].text, "Hujum bloklandi: qishloqda faol qalqon bor");
  EXPECT_EQ(rig.bot.notes[1].event, "error");
  EXPECT_EQ(rig.bot.go_home_calls, 2);
}

TEST(ShieldScreen, RemoveConfirmsWithOkOrTheFallbackPoint) {
  {
    Rig rig("attack_control: {remove_shield_for_attack: true}\nbot: {army_check_interval: 5}\n");
    // The second screen is served after the first tap, so the OK button is searched for on a fresh
    // frame and not on the shield screen.
    rig.adb.screens = {screen_of({{"magic_shield_screen", {700, 120}}}), screen_of({{"ok_button", {900, 550}}})};
    ASSERT_TRUE(rig.search._handle_shield_block(rig.bot));
    EXPECT_EQ(rig.adb.taps, (std::vector<std::pair<int, int>>{{467, 305}, {932, 570}}));
    // The waits are 1.2 s before the confirmation is looked for, 2.0 s after it is tapped, and
    // then the 5 s interval.
    EXPECT_EQ(rig.bot.sleeps, (std::vector<double>{1.2, 2.0, 5}));
    EXPECT_TRUE(rig.bot.notes.empty());
  }
  Rig rig("attack_control: {remove_shield_for_attack: true}\n");
  // No OK button appears here, so the second tap goes to a fixed point instead of a matched
  // position.
  rig.adb.screens = {screen_of({{"magic_shield_screen", {700, 120}}}), screen_of({})};
  ASSERT_TRUE(rig.search._handle_shield_block(rig.bot));
  EXPECT_EQ(rig.adb.taps, (std::vector<std::pair<int, int>>{{467, 305}, {969, 575}}));
}

TEST(ShieldScreen, NoShieldScreenLeavesTheTickToFindMatch) {
  Rig rig("");
  // An OK button alone must not be taken for a shield screen. Returning false without a tap or a
  // state change lets the caller carry on with its own step.
  rig.adb.screens = {screen_of({{"ok_button", {900, 550}}})};
  rig.bot.set_state(State::FIND_MATCH);
  EXPECT_FALSE(rig.search._handle_shield_block(rig.bot));
  EXPECT_EQ(rig.bot.state(), State::FIND_MATCH);
  EXPECT_TRUE(rig.adb.taps.empty());
}

}  // namespace
}  // namespace sarvik::attack
