// The search on the simulated game: which bases the bot skips and where it stops, the
// dead-base and sanity rules, trophies, the shield screen, the army review and full storages.
// An attack verdict ends these runs at DEPLOY (the test bot stops there).
#include <gtest/gtest.h>

#include "game_bot.h"

namespace sarvik::testing {
namespace {

std::string bases_yaml(const std::vector<std::string>& bases) {
  std::string out = "bases:\n  then: repeat\n  list:\n";
  for (const auto& b : bases) out += "    - {" + b + "}\n";
  return out;
}

struct SearchCase {
  std::string name;
  std::vector<std::string> bases;  // scenario entries, in the order the game shows them
  std::string bot;                 // the rule's settings
  int attacked;                    // index of the first base that qualifies
};

class SearchRun : public ::testing::TestWithParam<SearchCase> {};

// The bot skips exactly the bases before `attacked` with the next button and stops there.
TEST_P(SearchRun, SkipsBelowThresholdAndStopsAtFirstThatQualifies) {
  const SearchCase& c = GetParam();
  GameBot game(bases_yaml(c.bases), c.bot);
  ASSERT_TRUE(game.run(40.0));
  std::vector<int> shown, skipped;
  for (int i = 0; i <= c.attacked; ++i) shown.push_back(i);
  for (int i = 0; i < c.attacked; ++i) skipped.push_back(i);
  EXPECT_EQ(game.indexes("base_shown"), shown);
  EXPECT_EQ(game.indexes("base_skipped"), skipped);
  EXPECT_EQ(game.bot().state(), State::DEPLOY);
  EXPECT_EQ(game.logs().count("INFO Loot yetarli emas — Next bosiladi"), c.attacked);
  EXPECT_EQ(game.logs().count("INFO Loot yetarli — hujum boshlanadi!"), 1);
  EXPECT_EQ(game.bot().stats_snapshot().skips, c.attacked);
  EXPECT_EQ(game.bot().stats_snapshot().attacks, 1);
}

const std::string THRESHOLDS = "loot_threshold: {gold: 300000, elixir: 300000, dark_elixir: 2000}\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, SearchRun,
    ::testing::Values(
        // "or" without dark elixir: rich dark elixir alone does not count.
        SearchCase{"OrDarkOff",
                   {"gold: 120000, elixir: 90000, dark: 6000", "gold: 250000, elixir: 299000, dark: 0",
                    "gold: 310000, elixir: 40000, dark: 100"},
                   THRESHOLDS + "loot_match: or\ndark_elixir_enabled: false\n", 2},
        // "or" with dark elixir: dark elixir above its threshold suffices.
        SearchCase{"OrDarkOn",
                   {"gold: 120000, elixir: 90000, dark: 1500", "gold: 100000, elixir: 80000, dark: 2600"},
                   THRESHOLDS + "loot_match: or\ndark_elixir_enabled: true\n", 1},
        // "and" with dark elixir: every resource must reach its threshold.
        SearchCase{"AndDarkOn",
                   {"gold: 400000, elixir: 400000, dark: 1000", "gold: 420000, elixir: 150000, dark: 3000",
                    "gold: 350000, elixir: 330000, dark: 2500"},
                   THRESHOLDS + "loot_match: AND\ndark_elixir_enabled: true\n", 2},
        // "and" without dark elixir: poor dark elixir does not matter.
        SearchCase{"AndDarkOff",
                   {"gold: 500000, elixir: 200000, dark: 9000", "gold: 330000, elixir: 310000, dark: 0"},
                   THRESHOLDS + "loot_match: and\ndark_elixir_enabled: false\n", 1},
        // A dead base below the thresholds is attacked when dead bases are preferred.
        SearchCase{"DeadBasePreferred",
                   {"gold: 100000, elixir: 100000, dark: 0", "gold: 90000, elixir: 80000, dark: 0, dead: true"},
                   THRESHOLDS + "dark_elixir_enabled: false\ndead_base: {prefer: true}\n", 1},
        // A rich live base is skipped when live bases are skipped.
        SearchCase{"LiveBaseSkipped",
                   {"gold: 800000, elixir: 800000, dark: 0", "gold: 500000, elixir: 500000, dark: 0, dead: true"},
                   THRESHOLDS + "dark_elixir_enabled: false\ndead_base: {prefer: false, skip_live: true}\n", 1},
        // A gold reading above the cap is not trusted: the base counts as poor and is skipped.
        SearchCase{"ImpossibleReadingRejected",
                   {"gold: 4500000, elixir: 60000, dark: 0", "gold: 320000, elixir: 100000, dark: 0"},
                   THRESHOLDS + "dark_elixir_enabled: false\n", 1}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

TEST(SearchRules, ImpossibleReadingIsLoggedAsRejected) {
  GameBot game(bases_yaml({"gold: 4500000, elixir: 60000, dark: 0", "gold: 320000, elixir: 100000, dark: 0"}),
               THRESHOLDS + "dark_elixir_enabled: false\n");
  ASSERT_TRUE(game.run(30.0));
  EXPECT_TRUE(game.logs().has(
      "WARNING Loot OCR IMKONSIZ qiymat o'qidi: loot_gold_roi=4,500,000 (chegara=3000000) — rad etildi, 'o'qilmadi' "
      "deb hisoblanadi (OCR xatosi shubhali)."));
  EXPECT_TRUE(game.logs().has("INFO Loot: Oltin=?, Eliksir=60,000"));
  EXPECT_TRUE(game.logs().has("INFO Loot: Oltin=320,000, Eliksir=100,000"));
  EXPECT_EQ(game.bot().last_loot().gold, 320000);
}

TEST(SearchRules, DeadBaseCorrectionIsLogged) {
  GameBot game(bases_yaml({"gold: 90000, elixir: 80000, dark: 0, dead: true"}),
               THRESHOLDS + "dark_elixir_enabled: false\n");
  ASSERT_TRUE(game.run(30.0));
  EXPECT_TRUE(game.logs().has("INFO Loot qaror (or rejim): skip"));
  EXPECT_TRUE(game.logs().has("INFO O'lik-baza korrektsiyasi: nishon=kulrang(o'lik) → qaror skip→attack"));
  EXPECT_EQ(game.indexes("base_skipped"), std::vector<int>{});
}

// Trophies read at home: above the range the dump is armed for the next battle; inside it nothing is armed.
// Each run ends by itself at DEPLOY (about 10 s); the limit only guards against a hang.
TEST(TrophyRule, AboveTheRangeArmsTheDumpInsideItDoesNot) {
  {
    GameBot game("player: {trophies: 1300}\n" + bases_yaml({"gold: 500000, elixir: 500000, dark: 0"}),
                 "trophy: {enabled: true, target_low: 0, target_high: 1200}\n");
    ASSERT_TRUE(game.run(90.0));
    EXPECT_TRUE(game.bot().trophy_dump_armed());
    EXPECT_TRUE(game.logs().has(
        "INFO Kubok DUMP armlandi (kubok=1300 > 1200) — keyingi jang «Сдаться» bilan yakunlanadi"));
    EXPECT_TRUE(game.logs().has("INFO Kubok=1300 → tavsiya: dump (diapazon 0–1200)"));
    EXPECT_EQ(game.bot().state(), State::DEPLOY);
  }
  GameBot game("player: {trophies: 1100}\n" + bases_yaml({"gold: 500000, elixir: 500000, dark: 0"}),
               "trophy: {enabled: true, target_low: 0, target_high: 1200}\n");
  ASSERT_TRUE(game.run(90.0));
  EXPECT_FALSE(game.bot().trophy_dump_armed());
  EXPECT_TRUE(game.logs().has("INFO Kubok=1100 → tavsiya: hold (diapazon 0–1200)"));
  EXPECT_FALSE(game.logs().has("Kubok DUMP armlandi"));
}

// An active shield: the screen is closed and the bot goes home and waits, every round; the long
// warning comes once, the notification each time, and the shield stays.
TEST(ShieldScreen, ClosedEachRoundWithoutRemovingTheShield) {
  GameBot game("player: {shield_s: 100000}\n" + bases_yaml({"gold: 500000, elixir: 500000, dark: 0"}), "");
  ASSERT_TRUE(game.run(40.0, [&game](VellBot&) {
    return game.notifier().events().size() >= 3;  // start, then two dismissals
  }));
  const std::string blocked = "Hujum bloklandi: qishloqda faol qalqon bor";
  int dismissals = 0;
  for (const auto& m : game.notifier().sent)
    if (m.text == blocked) {
      EXPECT_EQ(m.event, "error");
      ++dismissals;
    }
  EXPECT_GE(dismissals, 2);
  EXPECT_EQ(game.logs().count("WARNING 🔴 HUJUM BLOKLANDI: qishloqda FAOL QALQON bor"), 1);
  // Each visit of the shield screen ends at home, and a new round starts from home.
  std::vector<std::string> screens;
  for (const auto& e : game.world_events("screen_changed")) screens.push_back(e.value("screen", ""));
  int shield_visits = 0;
  for (size_t i = 0; i < screens.size(); ++i)
    if (screens[i] == "shield") {
      ++shield_visits;
      ASSERT_LT(i + 1, screens.size());
      EXPECT_EQ(screens[i + 1], "home");
    }
  EXPECT_GE(shield_visits, 2);
  EXPECT_TRUE(game.world_events("shield_removed").empty());
  EXPECT_TRUE(game.world_events("base_shown").empty());
  EXPECT_GE(game.logs().count("INFO Asosiy ekran tasdiqlandi"), 2);
}

// Removal allowed: the shield goes, and the next round reaches the search.
TEST(ShieldScreen, RemovedWhenAllowedAndTheSearchGoesOn) {
  GameBot game("player: {shield_s: 100000}\n" + bases_yaml({"gold: 500000, elixir: 500000, dark: 0"}),
               "attack_control: {remove_shield_for_attack: true}\n");
  ASSERT_TRUE(game.run(40.0));
  EXPECT_EQ(game.world_events("shield_removed").size(), 1u);
  EXPECT_EQ(game.indexes("base_shown"), std::vector<int>{0});
  EXPECT_EQ(game.logs().count(
                "WARNING FAOL QALQON hujumni bloklayapti — config ruxsati bilan olib tashlanmoqda "
                "(attack_control.remove_shield_for_attack: true)"),
            1);
  EXPECT_EQ(game.bot().state(), State::DEPLOY);
}

}  // namespace
}  // namespace sarvik::testing

namespace sarvik::testing {
namespace {

// The search pace on the simulated game: a long run of poor bases, each judged and skipped.
// Prints bases judged per minute beside the ceiling the next-base delay allows. Slow (half a
// minute per delay), so run on demand: --gtest_also_run_disabled_tests --gtest_filter='*SearchPace*'
TEST(DISABLED_SearchPace, BasesJudgedPerMinute) {
  for (double delay : {2.5, 0.5}) {
    GameBot game("bases: {then: repeat, list: [{gold: 120000, elixir: 90000, dark: 100}]}\n",
                 "loot_threshold: {gold: 300000, elixir: 300000, dark_elixir: 2000}\nbot: {next_delay: " +
                     std::to_string(delay) + "}\n");
    game.run(32.0, [](VellBot&) { return false; });
    const std::vector<double> judged = game.logs().times_of("INFO Loot qaror (or rejim): skip");
    ASSERT_GE(judged.size(), 3u);
    EXPECT_GE(game.indexes("base_skipped").size() + 1, judged.size());
    const double span = judged.back() - judged.front();
    const double per_minute = 60.0 * double(judged.size() - 1) / span;
    std::printf("next_delay %.1f s: %zu bases judged, %.1f per minute (ceiling %.1f), %.2f s per base\n", delay,
                judged.size(), per_minute, 60.0 / delay, span / double(judged.size() - 1));
  }
}

}  // namespace
}  // namespace sarvik::testing
