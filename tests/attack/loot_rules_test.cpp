/*
 * Pins down how scouted loot turns into an attack or a skip, and how the settings behind that
 * choice are read. Raw readings first pass a plausibility cap that turns impossible values into
 * unread ones; the thresholds and the "or" / "and" rule then decide. Separate small functions
 * choose how to leave a skipped base and whether a white frame is waited out. The last test ties
 * the built-in configuration to the fallbacks in the settings types, so the two sets of defaults
 * cannot drift apart.
 */
#include "attack/loot_rules.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "app/yaml_io.h"
#include "attack/dead_base_rules.h"

namespace sarvik::attack {
namespace {

constexpr auto A = LootDecision::ATTACK;
constexpr auto S = LootDecision::SKIP;
// An unread value is kept apart from a reading of 0, because the rules below treat the two
// differently.
const LootReading none = std::nullopt;

// The what text is printed when a row fails, since the rows share one assertion.
struct LootCase {
  const char* what;
  LootReading gold, elixir, dark;
  LootThreshold threshold;
  bool dark_enabled;
  const char* match;
  LootDecision expected;
};

// When gold and elixir are both unread the answer is attack, whatever the dark reading says. With
// only one of them unread, it counts as 0 against its threshold, so it can still pass a threshold
// of 0. Unread dark is lenient under "and", where it counts as met, but under "or" it cannot
// justify an attack by itself. Comparisons are inclusive: 200000 meets 200000, and 199999 does
// not.
TEST(EvaluateLootDecision, Table) {
  const LootThreshold t{200000, 200000, 1000};
  const LootCase cases[] = {
      {"both unread, or", none, none, none, t, false, "or", A},
      {"both unread, and, dark low", none, none, 10, t, true, "and", A},
      {"both unread, or, dark low", none, none, 10, t, true, "or", A},
      {"or: gold unread counts 0", none, 150000, none, t, false, "or", S},
      {"or: unread dark never satisfies", none, 150000, none, t, true, "or", S},
      {"or: one resource is enough", 250000, 10, none, t, false, "or", A},
      {"or: dark alone is enough", 10, 10, 1000, t, true, "or", A},
      {"or: dark ignored when disabled", 10, 10, 5000, t, false, "or", S},
      {"and: unread dark counts as met", 200000, 200000, none, t, true, "and", A},
      {"and: unread dark, elixir short", 200000, 199999, none, t, true, "and", S},
      {"and: read dark below threshold", 300000, 300000, 999, t, true, "and", S},
      {"and: gold unread, elixir over", none, 500000, none, t, false, "and", S},
      {"and: gold unread, gold threshold 0", none, 500000, none, {0, 200000, 1000}, false, "and", A},
      {"exactly the threshold is met", 200000, 200000, 1000, t, true, "and", A},
      {"capitals act as lower case", 250000, 10, none, t, false, "AND", S},
      {"unknown word acts as or", 250000, 10, none, t, false, "xor", A},
      {"empty word acts as or", 250000, 10, none, t, false, "", A},
      {"no dark_elixir entry: read dark always met", 0, 0, 0, {200000, 200000, 0}, true, "or", A},
      {"zero reading counts as zero", 0, 0, none, t, false, "or", S},
      {"zero reading meets zero threshold", 0, 10, none, {0, 200000, 0}, false, "and", S},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate_loot_decision(c.gold, c.elixir, c.dark, c.threshold, c.dark_enabled, c.match), c.expected)
        << c.what;
  }
}

// 8000000 exceeds the gold cap and -3 is negative, so both become unread. The attack fallback then
// wins even under "and" with a dark reading of 5 against 1000.
TEST(EvaluateLootDecision, BothRejectedAsImpossibleIsAttack) {
  const LootReading gold = sanitize_loot_reading(8000000, LOOT_SANITY_DEFAULT_GOLD);
  const LootReading elixir = sanitize_loot_reading(-3, LOOT_SANITY_DEFAULT_ELIXIR);
  EXPECT_EQ(evaluate_loot_decision(gold, elixir, 5, {1, 1, 1000}, true, "and"), A);
}

TEST(EvaluateScoutedLoot, CapsThenRule) {
  LootSettings s;  // thresholds 200000 / 200000 / 1000, "or", dark on
  // Gold of 4000000 is over its cap of 3000000 and dark of 60000 over 50000, so both are dropped
  // and flagged. Elixir was read, so the unread fallback stays off, and 150000 falls short of
  // 200000.
  LootEvaluation e = evaluate_scouted_loot(4000000, 150000, 60000, s);
  EXPECT_EQ(e.gold, none);
  EXPECT_TRUE(e.gold_rejected);
  EXPECT_EQ(e.elixir, 150000);
  EXPECT_FALSE(e.elixir_rejected);
  EXPECT_EQ(e.dark, none);
  EXPECT_TRUE(e.dark_rejected);
  EXPECT_FALSE(e.unread_fallback);
  EXPECT_EQ(e.decision, S);  // the impossible gold counts as unread, i.e. 0
  // The rejected flag is set only for a value that was read and then dropped. Elixir was never
  // read here, so it stays unflagged, yet it still counts towards the fallback.
  e = evaluate_scouted_loot(9000000, none, 2000, s);
  EXPECT_TRUE(e.unread_fallback);
  EXPECT_FALSE(e.elixir_rejected);
  EXPECT_EQ(e.decision, A);
  // With dark switched off, its reading is discarded before the cap check: 5000 is plausible, but
  // is reported as unread and not as rejected. Switching it back on makes the same reading enough
  // for an attack.
  s.dark_elixir_enabled = false;
  e = evaluate_scouted_loot(10, 10, 5000, s);
  EXPECT_EQ(e.dark, none);
  EXPECT_FALSE(e.dark_rejected);
  EXPECT_EQ(e.decision, S);
  s.dark_elixir_enabled = true;
  EXPECT_EQ(evaluate_scouted_loot(10, 10, 5000, s).decision, A);
  s.loot_match = "and";
  EXPECT_EQ(evaluate_scouted_loot(200000, 200000, none, s).decision, A);
}

// The cap itself is still accepted and one above it is not. A cap that is absent, 0 or negative
// disables the check as a whole, so even -7 passes through without one.
TEST(SanitizeLootReading, Table) {
  struct Case {
    LootReading value;
    std::optional<int64_t> cap;
    LootReading expected;
  };
  const Case cases[] = {
      {none, 3000000, none},          {3000000, 3000000, 3000000}, {3000001, 3000000, none},
      {-1, 3000000, none},            {0, 3000000, 0},             {9999999, 0, 9999999},
      {9999999, -5, 9999999},         {-7, std::nullopt, -7},      {50000, 50000, 50000},
      {50001, 50000, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_loot_reading(c.value, c.cap), c.expected)
        << (c.value ? std::to_string(*c.value) : "null") << " cap " << (c.cap ? std::to_string(*c.cap) : "null");
  }
}

// The first argument says that the next button is visible, the second that the surrender button
// is. Next wins when both are visible; with neither, going home is the way out.
TEST(DecideNextOrFinish, Table) {
  EXPECT_EQ(decide_next_or_finish(true, true), NextStep::NEXT);
  EXPECT_EQ(decide_next_or_finish(true, false), NextStep::NEXT);
  EXPECT_EQ(decide_next_or_finish(false, true), NextStep::FINISH);
  EXPECT_EQ(decide_next_or_finish(false, false), NextStep::HOME);
  EXPECT_EQ(next_step_word(NextStep::FINISH), "finish");
  EXPECT_EQ(loot_decision_value(A), "attack");
  EXPECT_EQ(loot_decision_value(S), "skip");
}

// The second argument is the number of waits already made, so a white frame is waited out while it
// is below the retry limit.
TEST(DecideScoutFrame, WaitsOutWhiteFramesUpToTheRetries) {
  // Four retries: white frames are waited out four times, the fifth is read with a warning.
  EXPECT_EQ(decide_scout_frame(true, 0, 4), ScoutFrameStep::WAIT);
  EXPECT_EQ(decide_scout_frame(true, 3, 4), ScoutFrameStep::WAIT);
  EXPECT_EQ(decide_scout_frame(true, 4, 4), ScoutFrameStep::USE_UNRELIABLE);
  EXPECT_EQ(decide_scout_frame(false, 2, 4), ScoutFrameStep::USE);
  // No retries: the first frame is read at once, with the warning only when it is white.
  EXPECT_EQ(decide_scout_frame(false, 0, 0), ScoutFrameStep::USE);
  EXPECT_EQ(decide_scout_frame(true, 0, 0), ScoutFrameStep::USE_UNRELIABLE);
}

TEST(LootSettings, FallbacksWithoutConfig) {
  // An empty configuration must give the complete set of fallbacks.
  const LootSettings s = LootSettings::from_config(Value::map());
  EXPECT_EQ(s.threshold.gold, 200000);
  EXPECT_EQ(s.threshold.elixir, 200000);
  EXPECT_EQ(s.threshold.dark_elixir, 1000);
  EXPECT_EQ(s.loot_match, "or");
  EXPECT_TRUE(s.dark_elixir_enabled);
  EXPECT_EQ(s.max_reasonable_gold, 3000000);
  EXPECT_EQ(s.max_reasonable_elixir, 3000000);
  EXPECT_EQ(s.max_reasonable_dark, 50000);
  EXPECT_EQ(s.scout_wait_retries, 4);
  EXPECT_DOUBLE_EQ(s.next_delay, 2.5);
}

TEST(LootSettings, ReadsTheSections) {
  // A loot_threshold map replaces the default thresholds as a whole, so its missing keys become 0
  // instead of 200000 or 1000. Here that leaves gold as the only real condition under "and", since
  // elixir passes at 0 and dark is off.
  const Value cfg = yaml::parse(
      "loot_threshold: {gold: 350000}\n"
      "loot_match: AND\n"
      "dark_elixir_enabled: false\n"
      "attack_control: {max_reasonable_gold: null, max_reasonable_elixir: 0, max_reasonable_dark: 20000.0,"
      " scout_wait_retries: 0}\n"
      "bot: {next_delay: 1}\n");
  const LootSettings s = LootSettings::from_config(cfg);
  EXPECT_EQ(s.threshold.gold, 350000);
  EXPECT_EQ(s.threshold.elixir, 0);  // a missing key of a given map is 0
  EXPECT_EQ(s.threshold.dark_elixir, 0);
  EXPECT_EQ(s.loot_match, "and");
  EXPECT_FALSE(s.dark_elixir_enabled);
  // Both null and 0 remove a cap, whereas an absent key would keep the default of 3000000. A whole
  // number written as 20000.0 is accepted as an integer.
  EXPECT_EQ(s.max_reasonable_gold, std::nullopt);
  EXPECT_EQ(s.max_reasonable_elixir, std::nullopt);
  EXPECT_EQ(s.max_reasonable_dark, 20000);
  EXPECT_EQ(s.scout_wait_retries, 0);
  EXPECT_DOUBLE_EQ(s.next_delay, 1.0);
}

}  // namespace
}  // namespace sarvik::attack

namespace sarvik::attack {
namespace {

TEST(AttackSettings, BuiltInDefaultsGiveTheFallbacks) {
  // The configuration is filled from the built-in defaults first, unlike the empty map used above,
  // so a default that disagrees with its fallback shows up here.
  const Value config = config_with_defaults(Value::map());
  const LootSettings loot = LootSettings::from_config(config);
  // Default construction yields the fallbacks without reading any configuration.
  const LootSettings fallback;
  EXPECT_EQ(loot.threshold.gold, fallback.threshold.gold);  // loot_threshold is not among the defaults
  EXPECT_EQ(loot.loot_match, fallback.loot_match);
  EXPECT_EQ(loot.dark_elixir_enabled, fallback.dark_elixir_enabled);
  EXPECT_EQ(loot.max_reasonable_gold, fallback.max_reasonable_gold);
  EXPECT_EQ(loot.max_reasonable_elixir, fallback.max_reasonable_elixir);
  EXPECT_EQ(loot.max_reasonable_dark, fallback.max_reasonable_dark);
  EXPECT_EQ(loot.scout_wait_retries, fallback.scout_wait_retries);
  EXPECT_DOUBLE_EQ(loot.next_delay, fallback.next_delay);
  const DeadBaseSettings dead = DeadBaseSettings::from_config(config);
  EXPECT_TRUE(dead.enabled && dead.prefer && !dead.skip_live);
  EXPECT_EQ(dead.sat_diff, 25);
  EXPECT_DOUBLE_EQ(dead.max_saturated_ratio, 0.1);
  const TrophySettings trophy = TrophySettings::from_config(config);
  EXPECT_EQ(trophy.target_low, 0);
  EXPECT_EQ(trophy.target_high, 1200);
  EXPECT_FALSE(ShieldSettings::from_config(config).remove_shield_for_attack);
}

}  // namespace
}  // namespace sarvik::attack
