// The army unit against the handler test context: the gate with its unreadable streak, the
// wait, and composition rotation on attack presses.
#include "support/offline_adb.h"
#include "army/army_cycle.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/yaml_io.h"
#include "image_codec/image_codec.h"
#include "support/fake_bot_context.h"
#include "support/temp_dir.h"

namespace sarvik::army {
namespace {

// The village with its army button; the counters show only once the army screen is open.
class CounterScreen : public device::AdbClient {
 public:
  // The base client gets an empty configuration and the offline options; frames and taps are then
  // handled by the two overrides below.
  CounterScreen() : device::AdbClient(Value::map(), sarvik::testing::offline_adb_options()) {}
  // Drawing, template cropping and hit testing all use this rectangle, so moving it keeps them in
  // step as long as it stays inside the 1600 by 900 frame.
  static inline const cv::Rect ARMY_BUTTON{196, 790, 92, 90};
  std::string counter;  // drawn into the army counter region; empty: nothing to read
  bool army_open = false;
  int shots = 0;
  int army_taps = 0;
  cv::Mat screencap() override {
    ++shots;
    return draw();
  }
  // Kept apart from screencap so that the template can be cut from a frame without raising the
  // screenshot counter that some tests expect to be zero.
  cv::Mat draw() const {
    cv::Mat s(900, 1600, CV_8UC3, cv::Scalar(40, 36, 32));
    if (army_open) {
      // An empty counter leaves the army screen blank, which is how a test makes the reading fail.
      // Text starts at x 200 with its baseline at y 205, inside ARMY_ROI, which spans x 190 to 390
      // and y 170 to 214.
      if (!counter.empty())
        cv::putText(s, counter, {200, 205}, cv::FONT_HERSHEY_SIMPLEX, 1.1, cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
      return s;
    }
    cv::rectangle(s, ARMY_BUTTON, cv::Scalar(30, 140, 230), cv::FILLED);
    cv::circle(s, {ARMY_BUTTON.x + 46, ARMY_BUTTON.y + 45}, 28, cv::Scalar(240, 240, 240), 6);
    cv::line(s, {ARMY_BUTTON.x + 20, ARMY_BUTTON.y + 20}, {ARMY_BUTTON.x + 72, ARMY_BUTTON.y + 70}, cv::Scalar(20, 20, 90), 5);
    return s;
  }
  void tap(int x, int y) override {
    // Taps elsewhere change nothing. Once opened, the army screen stays open as far as this class
    // is concerned; Rig::check closes it.
    if (!ARMY_BUTTON.contains({x, y})) return;
    army_open = true;
    ++army_taps;
  }
};

const Value ARMY_ROI = yaml::parse("army_count_roi: {x: 190, y: 170, w: 200, h: 44}\n");

struct Rig {
  // Members are initialised in this order, and it matters: vision needs the template directory and
  // a drawn frame, bot needs adb and vision, and army reads the configuration held by bot.
  CounterScreen adb;
  sarvik::testing::TempDir templates;
  vision::Vision vision;
  testing::FakeBotContext bot;
  ArmyCycle army;
  Rig(const std::string& yaml, const Value& roi = ARMY_ROI, StartupArmy startup = {}, bool army_button = true)
      : vision(Value::map(), with_army_button(templates, adb, army_button)),
        bot(yaml::parse(yaml), adb, vision, roi),
        army(bot.config(), startup) {}
  // Called while vision is being initialised, so the image is on disk before Vision receives the
  // directory. With write set to false the directory stays empty and the button has no template.
  static std::string with_army_button(const sarvik::testing::TempDir& dir, const CounterScreen& screen, bool write) {
    if (write) sarvik::image_codec::write_file(dir.file("army_button.png"), screen.draw()(CounterScreen::ARMY_BUTTON));
    return dir.path();
  }
  // Every check starts on the village.
  void check() {
    // The tap of an earlier check leaves the army screen open, and the next frame would then show
    // no button to find.
    adb.army_open = false;
    army._handle_check_army(bot);
  }
};

TEST(ArmyGate, ThirdUnreadableCounterInARowWaitsAndAReadableOneResets) {
  Rig rig("attack_control: {skip_army_check: false}\nbot: {army_check_interval: 7}\n");
  // The first two unreadable counters still let the attack go ahead. The third one switches to
  // waiting, and the fourth shows that waiting does not restart the streak.
  const std::vector<State> expected = {State::ATTACK, State::ATTACK, State::WAIT_ARMY, State::WAIT_ARMY};
  for (size_t i = 0; i < expected.size(); ++i) {
    rig.check();
    EXPECT_EQ(rig.bot.state(), expected[i]) << "check " << i + 1;
    EXPECT_EQ(rig.army.ocr_unknown_streak(), int64_t(i + 1));
  }
  rig.adb.counter = "200/200";
  rig.check();
  EXPECT_EQ(rig.bot.state(), State::ATTACK);
  EXPECT_EQ(rig.army.ocr_unknown_streak(), 0);
  // A readable but incomplete army also waits. The streak remaining at 0 shows that the count
  // itself caused this wait, not the number of failed readings.
  rig.adb.counter = "150/200";
  rig.check();
  EXPECT_EQ(rig.bot.state(), State::WAIT_ARMY);
  EXPECT_EQ(rig.army.ocr_unknown_streak(), 0);
  // Each check opened the army screen, where the counters are, and went back home.
  EXPECT_EQ(rig.adb.army_taps, 6);
  EXPECT_EQ(rig.bot.go_home_calls, 6);
}

TEST(ArmyGate, WithoutAnArmyButtonTheReviewScreenDecides) {
  Rig rig("attack_control: {skip_army_check: false}\n", ARMY_ROI, {}, false);
  // The counter is set to an incomplete army on purpose: since the army screen is never opened,
  // this shortage must not hold back the attack. A missing button does not add to the unreadable
  // streak either.
  rig.adb.counter = "150/200";
  for (int i = 0; i < 4; ++i) {
    rig.check();
    EXPECT_EQ(rig.bot.state(), State::ATTACK);
  }
  EXPECT_EQ(rig.adb.army_taps, 0);
  EXPECT_EQ(rig.army.ocr_unknown_streak(), 0);
}

TEST(ArmyGate, WithoutRegionsNoScreenshotAndNoStreak) {
  // With no counter region configured there is nothing to read, so the gate must decide before it
  // takes any screenshot.
  Rig rig("attack_control: {skip_army_check: false}\n", Value::map());
  for (int i = 0; i < 4; ++i) {
    rig.army._handle_check_army(rig.bot);
    EXPECT_EQ(rig.bot.state(), State::ATTACK);
  }
  EXPECT_EQ(rig.adb.shots, 0);
  EXPECT_EQ(rig.army.ocr_unknown_streak(), 0);
}

TEST(ArmyGate, SwitchedOffGoesStraightToAttackWithoutReading) {
  Rig rig("attack_control: {skip_army_check: true}\n");
  rig.army._handle_check_army(rig.bot);
  EXPECT_EQ(rig.bot.state(), State::ATTACK);
  EXPECT_EQ(rig.adb.shots, 0);
}

TEST(WaitArmy, WaitsTheIntervalThenGoesHome) {
  Rig rig("bot: {army_check_interval: 42}\n");
  // The interval is still recorded as 42 and not 21, so this scale does not shorten the wait for
  // the army.
  rig.bot.fixed_scale = 0.5;
  rig.bot.set_state(State::WAIT_ARMY);
  rig.army._handle_wait_army(rig.bot);
  EXPECT_EQ(rig.bot.sleeps, (std::vector<double>{42, 0.5}));
  EXPECT_EQ(rig.bot.go_home_calls, 1);
  EXPECT_EQ(rig.bot.state(), State::HOME);
  Rig stopped("bot: {army_check_interval: 42}\n");
  stopped.bot.set_state(State::WAIT_ARMY);
  // Stopping before the wait must leave the state as it was and must not send the bot home.
  stopped.bot.stop();
  stopped.army._handle_wait_army(stopped.bot);
  EXPECT_EQ(stopped.bot.state(), State::WAIT_ARMY);
  EXPECT_EQ(stopped.bot.go_home_calls, 0);
}

// Takes the starting composition from the same configuration text that the rig gets, so the
// rotation begins from the entry named there.
StartupArmy applied(const Value& config) {
  AppliedComp a = apply_army_comp(config);
  return StartupArmy{a.comp, std::nullopt};
}

TEST(CompRotation, EverySecondPressAlternatesAndFollowsTheCards) {
  const std::string yaml =
      "army_comp: {enabled: true, name: barch, th_level: 10,\n"
      "  rotation: {enabled: true, every_attacks: 2, names: [barch, root_rider]}}\n";
  const Value config = yaml::parse(yaml);
  Rig rig(yaml, ARMY_ROI, applied(config));
  ASSERT_TRUE(rig.army.comp_rotation_enabled());
  EXPECT_EQ(rig.army.army_comp_name(), "barch");
  std::vector<std::string> names;
  // With every_attacks at 2, presses 1 and 3 just count. Press 2 moves on to root_rider, and press
  // 4 passes the end of the two names and returns to barch.
  for (int press = 0; press < 4; ++press) {
    rig.army._maybe_rotate_army_comp(rig.bot);
    names.push_back(rig.army.army_comp_name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"barch", "root_rider", "root_rider", "barch"}));
  // After the second press root_rider was active: one spell card and one hero card.
  Rig one(yaml, ARMY_ROI, applied(config));
  one.army._maybe_rotate_army_comp(one.bot);
  one.army._maybe_rotate_army_comp(one.bot);
  // The deploy values have to change together with the name; otherwise the bot would go on playing
  // the cards of barch, which uses three waves instead of one.
  EXPECT_EQ(one.army.deploy_from_comp().spell_count, 1);
  EXPECT_EQ(one.army.deploy_from_comp().hero_count, 1);
  EXPECT_EQ(one.army.deploy_from_comp().troop_waves, 1);
  // Scaled to the level-10 camp: 8 root riders (160 of 200) become 10.
  ASSERT_TRUE(one.army.army_comp());
  EXPECT_EQ(one.army.army_comp()->troops.front().count, 10);
}

TEST(CompRotation, NoCandidatesNeverChangesTheComposition) {
  // No names are listed for the rotation. Since every_attacks is 1, each press is due for a
  // change, so it is the empty candidate list that keeps barch in place.
  const std::string yaml = "army_comp: {enabled: true, name: barch, rotation: {enabled: true, every_attacks: 1}}\n";
  Rig rig(yaml, ARMY_ROI, applied(yaml::parse(yaml)));
  EXPECT_TRUE(rig.army.comp_rotation_candidates().empty());
  for (int press = 0; press < 3; ++press) rig.army._maybe_rotate_army_comp(rig.bot);
  EXPECT_EQ(rig.army.army_comp_name(), "barch");
}

}  // namespace
}  // namespace sarvik::army
