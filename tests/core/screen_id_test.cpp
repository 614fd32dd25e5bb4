// Where am I: the verdicts on literal evidence, the way home from each screen, the popup budget.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core.hpp>

#include "core/recovery_rules.h"
#include "core/run_end.h"
#include "core/screen_id.h"
#include "core/screenshot_archive.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

ScreenEvidence seen(std::map<std::string, std::optional<SignMatch>> matches) {
  ScreenEvidence e;
  e.matches = std::move(matches);
  return e;
}

TEST(IdentifyScreen, EveryScreenAndItsWayHome) {
  const SignMatch at{100, 200};
  struct Case {
    std::map<std::string, std::optional<SignMatch>> matches;
    ScreenKind kind;
    std::string sign;
    WayHome way;
  } cases[] = {
      {{{"home_village", at}}, ScreenKind::Village, "home_village", {HomeStep::None, ""}},
      {{{"attack_button", at}}, ScreenKind::Village, "attack_button", {HomeStep::None, ""}},
      {{{"reconnect_button", at}}, ScreenKind::ConnectionLost, "reconnect_button", {HomeStep::Reconnect, "reconnect_button"}},
      {{{"connection_lost_dialog", at}}, ScreenKind::ConnectionLost, "connection_lost_dialog",
       {HomeStep::Reconnect, "reconnect_button"}},
      {{{"welcome_back_dialog", at}, {"ok_button", at}}, ScreenKind::WelcomeBack, "welcome_back_dialog",
       {HomeStep::TapTemplate, "ok_button"}},
      {{{"event_continue_button", at}}, ScreenKind::EventWindow, "event_continue_button", {HomeStep::TapSign, ""}},
      {{{"event_tap_prompt", at}}, ScreenKind::EventWindow, "event_tap_prompt", {HomeStep::TapCentre, ""}},
      {{{"event_card_pack", at}}, ScreenKind::EventWindow, "event_card_pack", {HomeStep::Slash, ""}},
      {{{"side_panel_collapse", at}}, ScreenKind::EventWindow, "side_panel_collapse", {HomeStep::TapSign, ""}},
      {{{"skip_button", at}}, ScreenKind::Reward, "skip_button", {HomeStep::TapSign, ""}},
      // The result screen: BACK does nothing there, its button is the way (either button).
      {{{"return_home_button", at}}, ScreenKind::Result, "return_home_button", {HomeStep::TapSign, ""}},
      {{{"return_home_claim", at}, {"victory_stars", at}}, ScreenKind::Result, "return_home_claim", {HomeStep::TapSign, ""}},
      {{{"victory_stars", at}}, ScreenKind::Result, "victory_stars", {HomeStep::Wait, ""}},
      // A base on offer shows the end-battle button too: the scout sign wins.
      {{{"next_button", at}, {"end_battle_button", at}}, ScreenKind::Scout, "next_button",
       {HomeStep::TapTemplate, "end_battle_button"}},
      {{{"surrender_button", at}}, ScreenKind::Battle, "surrender_button", {HomeStep::Surrender, ""}},
      {{{"end_battle_button", at}}, ScreenKind::Battle, "end_battle_button", {HomeStep::TapSign, ""}},
      // The surrender question over the battle: its OK.
      {{{"ok_button", at}, {"surrender_button", at}}, ScreenKind::OkDialog, "ok_button", {HomeStep::TapSign, ""}},
      // The shield question shows the shield screen behind it: BACK, not its OK (that removes the shield).
      {{{"magic_shield_screen", at}, {"ok_button", at}}, ScreenKind::Shield, "magic_shield_screen", {HomeStep::Back, ""}},
      {{{"find_match_button", at}}, ScreenKind::Menu, "find_match_button", {HomeStep::Back, ""}},
      {{{"confirm_attack_button", at}}, ScreenKind::Menu, "confirm_attack_button", {HomeStep::Back, ""}},
      {{{"build_buildings_tab", at}}, ScreenKind::Menu, "build_buildings_tab", {HomeStep::Back, ""}},
      {{{"army_train_tab", at}}, ScreenKind::Menu, "army_train_tab", {HomeStep::Back, ""}},
      {{{"lab_research_slot", at}}, ScreenKind::Menu, "lab_research_slot", {HomeStep::Back, ""}},
      // A dimmed village under a menu still matches: the menu wins.
      {{{"home_village", at}, {"find_match_button", at}}, ScreenKind::Menu, "find_match_button", {HomeStep::Back, ""}},
      // A window over the village wins over the village.
      {{{"home_village", at}, {"event_continue_button", at}}, ScreenKind::EventWindow, "event_continue_button",
       {HomeStep::TapSign, ""}},
      {{{"loading_screen", at}}, ScreenKind::Loading, "loading_screen", {HomeStep::Wait, ""}},
      {{{"home_village", std::nullopt}}, ScreenKind::Unknown, "", {HomeStep::Back, ""}},
      {{}, ScreenKind::Unknown, "", {HomeStep::Back, ""}},
  };
  for (const auto& c : cases) {
    const ScreenVerdict v = identify_screen(seen(c.matches));
    EXPECT_EQ(v.kind, c.kind) << c.sign;
    EXPECT_EQ(v.sign, c.sign);
    if (!c.sign.empty()) {
      ASSERT_TRUE(v.at) << c.sign;
      EXPECT_EQ(v.at->x, 100);
    }
    EXPECT_EQ(way_home(v), c.way) << c.sign;
  }
}

TEST(IdentifyScreen, UnreadableFlashAndOtherApp) {
  ScreenEvidence unreadable;
  unreadable.readable = false;
  unreadable.matches["home_village"] = SignMatch{1, 1};
  EXPECT_EQ(identify_screen(unreadable).kind, ScreenKind::Unreadable);  // never a verdict from it
  EXPECT_EQ(way_home(identify_screen(unreadable)).step, HomeStep::Wait);

  ScreenEvidence flash;
  flash.transition = true;
  EXPECT_EQ(identify_screen(flash).kind, ScreenKind::Transition);
  EXPECT_EQ(way_home(identify_screen(flash)).step, HomeStep::Wait);

  ScreenEvidence launcher;
  launcher.game_in_front = false;
  EXPECT_EQ(identify_screen(launcher).kind, ScreenKind::OtherApp);
  EXPECT_EQ(way_home(identify_screen(launcher)).step, HomeStep::Relaunch);
  // A recognised screen is the game's, whatever the foreground reading said.
  launcher.matches["return_home_button"] = SignMatch{5, 5};
  EXPECT_EQ(identify_screen(launcher).kind, ScreenKind::Result);

  ScreenEvidence in_front;
  in_front.game_in_front = true;
  EXPECT_EQ(identify_screen(in_front).kind, ScreenKind::Unknown);
}

TEST(IdentifyScreen, EverySignTemplateIsAKnownName) {
  std::set<std::string> names;
  for (const ScreenSign& sign : screen_signs())
    for (const auto& t : sign.templates) EXPECT_TRUE(names.insert(t).second) << t << " in two signs";
  EXPECT_EQ(screen_key_for_template("ok_button"), "ok_dialog:ok_button");
  EXPECT_EQ(screen_key_for_template("event_card_pack"), "event_window:event_card_pack");
  EXPECT_EQ(screen_key_for_template("nothing"), "unknown:nothing");
}

// A window that never closes is tapped max_attempts times; another window, a relaunch or a
// home (reset) gives the budget back.
TEST(PopupBudget, PerScreenAndReset) {
  PopupBudget b;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b.allows("event_window:event_continue_button", 3));
    b.spend("event_window:event_continue_button");
  }
  EXPECT_FALSE(b.allows("event_window:event_continue_button", 3));
  EXPECT_TRUE(b.allows("welcome_back:welcome_back_dialog", 3));  // a fourth, different window
  b.spend("welcome_back:welcome_back_dialog");
  EXPECT_EQ(b.attempts(), 1);
  b.reset();
  EXPECT_EQ(b.attempts(), 0);
  EXPECT_FALSE(b.allows("x", 0));
}

TEST(RecoveryRules, UnreadableWaitHasAGraceThenItsBackoff) {
  EXPECT_FALSE(unreadable_wait_over(20, 20, 3));   // a burst inside its first minute costs nothing
  EXPECT_FALSE(unreadable_wait_over(59.9, 50, 3));
  EXPECT_TRUE(unreadable_wait_over(60, 3, 3));
  EXPECT_FALSE(unreadable_wait_over(90, 2, 6));   // this pass has not waited its step yet
  EXPECT_TRUE(unreadable_wait_over(10, 10, 3, 5));
}

TEST(RunEnd, ExitCodes) {
  EXPECT_EQ(run_exit_code(RunEnd::UserStop), 0);
  EXPECT_EQ(run_exit_code(RunEnd::Schedule), 0);
  EXPECT_EQ(run_exit_code(RunEnd::ConnectFailed), 3);
  EXPECT_EQ(run_exit_code(RunEnd::ErrorLimit), 4);
  EXPECT_EQ(run_exit_code(RunEnd::StorageFull), 5);
  EXPECT_EQ(run_exit_code(RunEnd::Internal), 1);
  EXPECT_EQ(run_exit_code(RunEnd::None), 1);
}

TEST(ScreenshotArchive, OldestGoFirstByCountAndSize) {
  const std::vector<ArchivedShot> shots = {
      {"notfound_3.png", 100, 3}, {"notfound_1.png", 100, 1}, {"error_2.png", 300, 2}, {"notfound_4.png", 100, 4}};
  EXPECT_EQ(shots_to_remove(shots, 2, 0), (std::vector<std::string>{"notfound_1.png", "error_2.png"}));
  EXPECT_EQ(shots_to_remove(shots, 0, 250), (std::vector<std::string>{"notfound_1.png", "error_2.png"}));
  EXPECT_EQ(shots_to_remove(shots, 0, 150), (std::vector<std::string>{"notfound_1.png", "error_2.png", "notfound_3.png"}));
  EXPECT_EQ(shots_to_remove(shots, 10, 600), std::vector<std::string>{});
  EXPECT_EQ(shots_to_remove(shots, 0, 0), std::vector<std::string>{});
  // Same time: by name.
  EXPECT_EQ(shots_to_remove({{"b.png", 1, 5}, {"a.png", 1, 5}}, 1, 0), std::vector<std::string>{"a.png"});
  EXPECT_TRUE(is_diagnostic_shot("notfound_1700000000.png"));
  EXPECT_TRUE(is_diagnostic_shot("error_1700000000_2.png"));
  EXPECT_FALSE(is_diagnostic_shot("my_village.png"));
  EXPECT_FALSE(is_diagnostic_shot("notfound_1.jpg"));
}

// A run that keeps failing keeps at most the newest few diagnostics; other files stay.
TEST(ScreenshotArchive, SavingPrunesTheFolder) {
  testing::TempDir dir;
  dir.write("my_village.png", "mine");
  ScreenshotArchive archive(dir.path(), 3, 0);
  const cv::Mat frame(20, 30, CV_8UC3, cv::Scalar(10, 200, 30));
  std::vector<std::string> saved;
  for (int i = 0; i < 5; ++i) {
    auto path = archive.save(frame, i % 2 ? "error" : "notfound");
    ASSERT_TRUE(path);
    saved.push_back(std::filesystem::path(*path).filename().string());
  }
  int diagnostics = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (is_diagnostic_shot(e.path().filename().string())) ++diagnostics;
  EXPECT_EQ(diagnostics, 3);
  EXPECT_TRUE(std::filesystem::exists(dir.file("my_village.png")));
  EXPECT_TRUE(std::filesystem::exists(dir.file(saved.back())));  // the newest stays
  EXPECT_FALSE(archive.save(cv::Mat(), "error"));
}

}  // namespace
}  // namespace sarvik
