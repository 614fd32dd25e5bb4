// The army review screen's "X/Y" counter deciding between waiting and searching, and full
// storages stopping the bot, on the simulated game.
#include <filesystem>

#include <gtest/gtest.h>

#include "game_bot.h"

namespace sarvik::testing {
namespace {

const std::string RICH_BASE = "bases: {then: repeat, list: [{gold: 500000, elixir: 500000, dark: 0}]}\n";

std::string army_of(int barbarians) {
  return "army: {troop_capacity: 200, auto_retrain: false, units: [{name: barbarian, count: " +
         std::to_string(barbarians) + "}]}\n";
}

// 150/200 on the army screen, where the game shows the counters: no search, WAIT_ARMY, then
// home again. (The runs end once the wait is over, in about 20 s; the limit guards against a hang.)
TEST(ArmyGate, PartlyFilledCampsReadOnTheArmyScreenSendTheBotToWait) {
  GameBot game(army_of(150) + RICH_BASE, "attack_control: {skip_army_check: false}\n");
  bool waited = false;
  ASSERT_TRUE(game.run(90.0, [&waited](VellBot& bot) {
    if (bot.state() == State::WAIT_ARMY) waited = true;
    return waited && bot.state() != State::WAIT_ARMY;  // back home after the wait
  }));
  EXPECT_TRUE(game.logs().has("INFO Armiya-gate: hisoblagichlar qo'shin ekranida o'qiladi"));
  EXPECT_TRUE(game.logs().has("INFO Qo'shin hali tayyor emas (qo'shin 75% (kerak 100%)) — kutiladi (1s)..."));
  EXPECT_TRUE(game.world_events("base_shown").empty());
  std::vector<std::string> screens;
  for (const auto& e : game.world_events("screen_changed")) screens.push_back(e.value("screen", ""));
  ASSERT_GE(screens.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(screens.begin(), screens.begin() + 2), (std::vector<std::string>{"army", "home"}));
}

// Without an army button to open the army screen, 150/200 on the review screen: no search,
// home, WAIT_ARMY, then home again.
TEST(ArmyReview, PartlyFilledCampsSendTheBotToWait) {
  GameBot game(army_of(150) + RICH_BASE, "attack_control: {skip_army_check: false}\n");
  std::filesystem::remove("templates/army_button.png");
  bool waited = false;
  ASSERT_TRUE(game.run(90.0, [&waited](VellBot& bot) {
    if (bot.state() == State::WAIT_ARMY) waited = true;
    return waited && bot.state() != State::WAIT_ARMY;  // back home after the wait
  }));
  EXPECT_TRUE(game.logs().has(
      "INFO Qo'shin-ko'rik: qo'shin tayyor emas (qo'shin 75% (kerak 100%)) — hujum BEKOR, kutiladi (1s)"));
  EXPECT_TRUE(game.logs().has("INFO Qo'shin yig'ilishini kutish (1 soniya)..."));
  EXPECT_FALSE(game.logs().has("В бой! (confirm) bosildi"));
  EXPECT_TRUE(game.world_events("base_shown").empty());
  std::vector<std::string> screens;
  for (const auto& e : game.world_events("screen_changed")) screens.push_back(e.value("screen", ""));
  const std::vector<std::string> expected = {"attack_menu", "army_review", "home"};
  ASSERT_GE(screens.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(screens.begin(), screens.begin() + 3), expected);
}

// 200/200: the review passes and the search starts.
TEST(ArmyReview, FullCampsLetTheBotSearch) {
  GameBot game(army_of(200) + RICH_BASE, "attack_control: {skip_army_check: false}\n");
  ASSERT_TRUE(game.run(40.0));
  EXPECT_TRUE(game.logs().has("INFO Qo'shin-ko'rik: qo'shin tayyor (tayyor)"));
  EXPECT_TRUE(game.logs().has("INFO Qo'shin-ko'rik ekrani — В бой! (confirm) bosildi"));
  EXPECT_EQ(game.indexes("base_shown"), std::vector<int>{0});
  EXPECT_EQ(game.bot().state(), State::DEPLOY);
}

// Gold at 97.5 % of the configured capacity, rotation off: the worthwhile base is not
// attacked, the bot says why and stops itself.
TEST(StorageFull, RotationOffStopsTheBotBeforeTheAttack) {
  GameBot game("player: {resources: {gold: 1950000, elixir: 500000, dark: 1000}, "
               "storage: {gold: 2000000, elixir: 2000000, dark: 30000}}\n" + RICH_BASE,
               "attack_control: {gold_capacity: 2000000, elixir_capacity: 2000000}\n");
  ASSERT_TRUE(game.run(40.0));
  EXPECT_TRUE(game.logs().has("WARNING IDISHLAR TO'LDI (SON: gold=1950000 / sig'im=2000000 >= 95%)."));
  EXPECT_FALSE(game.logs().has("Loot yetarli — hujum boshlanadi!"));
  EXPECT_EQ(game.bot().state(), State::CHECK_LOOT);
  const auto statuses = game.statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Idishlar to'ldi — to'xtatildi"), statuses.end());
  bool notified = false;
  for (const auto& m : game.notifier().sent)
    if (m.event == "storage_full") {
      notified = true;
      EXPECT_EQ(m.text.rfind("📦 Idishlar to'ldi (raqamli) — hujumlar to'xtatildi.\n\nIshlash vaqti: ", 0), 0u)
          << m.text;
      EXPECT_TRUE(m.force);
    }
  EXPECT_TRUE(notified);
  const BotStats stats = game.bot().stats_snapshot();
  EXPECT_EQ(stats.storage_full_stops, 1);
  EXPECT_EQ(stats.attacks, 0);
  EXPECT_EQ(game.indexes("base_shown"), std::vector<int>{0});
  EXPECT_TRUE(game.world_events("unit_dropped").empty());
}

}  // namespace
}  // namespace sarvik::testing
