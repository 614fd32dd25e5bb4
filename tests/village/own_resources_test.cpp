/*
 * Checks how the bot's own resource readings become a decision to go on, switch account or stop. A
 * reading is first tested for plausibility, then compared with a known capacity; where capacities
 * cannot decide, repeated attacks without a gain in the total count as full storage. That second
 * rule needs memory, so the caller passes a state in and must feed the returned one into the next
 * call. Missing readings stay distinct from zero throughout. The last tests cover the settings
 * that feed these rules, including how one ratio falls back to another.
 */
#include "village/own_resources.h"

#include <gtest/gtest.h>

#include "app/config.h"
#include "app/yaml_io.h"
#include "village/storage_messages.h"

namespace sarvik::village {
namespace {

// Stands for an amount that was not read or a capacity that is not configured, which the rules
// treat differently from 0.
const Amount none = std::nullopt;

TEST(SanitizeOwnResource, Table) {
  struct Case {
    Amount value, capacity;
    Amount expected;
  };
  // With a capacity, the default tolerance allows 1.5 times as much: 1200000 gives a limit of
  // 1800000, which itself still passes. Without one, or with a zero or negative one, the absolute
  // maximum of 100000000 applies, also inclusive. Negative readings are rejected, but 0 is a valid
  // amount.
  const Case cases[] = {
      {8000000000, none, none},        {1500000, 1200000, 1500000}, {1800000, 1200000, 1800000},
      {1800001, 1200000, none},        {1900000, 1200000, none},    {-1, none, none},
      {0, none, 0},                    {none, 1200000, none},       {100000000, none, 100000000},
      {100000001, none, none},         {5000000, 0, 5000000},       {5000000, -3, 5000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_own_resource(c.value, c.capacity), c.expected)
        << c.value.value_or(-99) << " cap " << c.capacity.value_or(-99);
  }
  // Tolerance and the absolute maximum can be switched off.
  EXPECT_EQ(sanitize_own_resource(1300000, 1200000, 1.0), none);
  // A tolerance of 0 turns the capacity check off. A tolerance of 1.0 keeps it on with the
  // capacity itself as the limit, which is why the line above rejects the same amount.
  EXPECT_EQ(sanitize_own_resource(1300000, 1200000, 0.0), 1300000);
  // The last argument is the absolute maximum, and 0 removes it.
  EXPECT_EQ(sanitize_own_resource(8000000000, none, 1.5, 0), 8000000000);
}

TEST(StorageIsFull, Table) {
  struct Case {
    Amount current, capacity;
    double ratio;
    std::optional<bool> expected;
  };
  // 0.95 of 1200000 is 1140000, and reaching it counts as full. Ratios of 0.0 and 1.5 are replaced
  // by 0.95: taken literally, the first would call any amount full and the second would need
  // 1800000. With an unread amount or no usable capacity the answer is unknown, not false.
  const Case cases[] = {
      {1140000, 1200000, 0.95, true},  {1139999, 1200000, 0.95, false}, {1140000, 1200000, 1.5, true},
      {1139999, 1200000, 0.0, false},  {1140000, 1200000, 0.0, true},   {1200000, 1200000, 1.0, true},
      {600000, 1200000, 0.5, true},    {none, 1200000, 0.95, std::nullopt}, {5, 0, 0.95, std::nullopt},
      {5, none, 0.95, std::nullopt},   {5, -10, 0.95, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(storage_is_full(c.current, c.capacity, c.ratio), c.expected)
        << c.current.value_or(-99) << "/" << c.capacity.value_or(-99) << " at " << c.ratio;
  }
}

TEST(StorageFillRatio, CapsAtOne) {
  EXPECT_DOUBLE_EQ(*storage_fill_ratio(600, 1200), 0.5);
  // 5000 of 1200 would be more than four times full, but the result stops at 1.0.
  EXPECT_DOUBLE_EQ(*storage_fill_ratio(5000, 1200), 1.0);
  EXPECT_EQ(storage_fill_ratio(-1, 1200), std::nullopt);
  EXPECT_EQ(storage_fill_ratio(1, 0), std::nullopt);
  EXPECT_EQ(storage_fill_ratio(none, 10), std::nullopt);
}

TEST(DecideStorageRotation, Table) {
  struct Case {
    const char* what;
    Amount gold, elixir, gold_cap, elixir_cap;
    double threshold;
    bool require_both;
    bool full;
    const char* reason;
  };
  // By default one full storage is enough and an unread one is shown as "?". With both required,
  // an unread storage blocks the switch instead of being ignored. Amounts without capacities give
  // no ratio at all, so that case ends with the "unknown" reason.
  const Case cases[] = {
      {"gold 96%, elixir unread", 960000, none, 1000000, 1000000, 0.95, false, true,
       "oltin=96% eliksir=? (chegara 95%)"},
      {"same, both required", 960000, none, 1000000, 1000000, 0.95, true, false, "ikkala ombor ham o'qilmadi"},
      {"nothing known", none, none, 1000000, 1000000, 0.95, false, false, "sig'im/miqdor noma'lum"},
      {"no capacities", 5, 5, none, none, 0.95, true, false, "sig'im/miqdor noma'lum"},
      {"both known, one short", 960000, 500000, 1000000, 1000000, 0.95, true, false,
       "oltin=96% eliksir=50% (chegara 95%)"},
      {"both full", 960000, 990000, 1000000, 1000000, 0.95, true, true, "oltin=96% eliksir=99% (chegara 95%)"},
      {"bad threshold becomes 0.95", 940000, 100, 1000000, 1000000, 0.0, false, false,
       "oltin=94% eliksir=0% (chegara 95%)"},
      {"threshold above 1 becomes 0.95", 950000, none, 1000000, none, 1.2, false, true,
       "oltin=95% eliksir=? (chegara 95%)"},
      {"own threshold", 800000, none, 1000000, none, 0.8, false, true, "oltin=80% eliksir=? (chegara 80%)"},
  };
  for (const auto& c : cases) {
    const StorageRotationDecision d =
        decide_storage_rotation(c.gold, c.elixir, c.gold_cap, c.elixir_cap, c.threshold, c.require_both);
    EXPECT_EQ(d.full, c.full) << c.what;
    EXPECT_EQ(d.reason, c.reason) << c.what;
  }
}

// Runs the attack-time check over successive readings and returns the no-gain counts.
std::vector<int64_t> no_gain_counts(const std::vector<OwnResources>& readings, std::vector<bool>* full = nullptr) {
  // The state is carried from one reading to the next, as a caller has to do between attacks. No
  // capacities are passed, so only the no-gain rule can decide.
  NoGainState state;
  std::vector<int64_t> out;
  for (const auto& r : readings) {
    const AttackStorageVerdict v = evaluate_attack_storage(r, none, none, 0.95, 5000, state);
    state = v.state;
    out.push_back(state.count);
    if (full) full->push_back(v.full);
  }
  return out;
}

TEST(EvaluateAttackStorage, NoGainRule) {
  std::vector<bool> full;
  // Totals of gold and elixir are 2000000, 2003000 and 2004500. The rises of 3000 and 1500 are
  // within the 5000 epsilon, so the count reaches 2 and storage is called full. The first reading
  // has nothing to compare with and leaves the count at 0.
  EXPECT_EQ(no_gain_counts({{1000000, 1000000, none}, {1003000, 1000000, none}, {1004500, 1000000, none}}, &full),
            (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(full, (std::vector<bool>{false, false, true}));
  // The third total is 97000 above the second, a real gain, so the count goes back to 0.
  EXPECT_EQ(no_gain_counts({{2000000, 0, none}, {2003000, 0, none}, {2100000, 0, none}}),
            (std::vector<int64_t>{0, 1, 0}));
  // Exactly epsilon is still no gain; a drop counts like a rise.
  EXPECT_EQ(no_gain_counts({{2000000, none, none}, {2005000, none, none}, {1999000, none, none}}),
            (std::vector<int64_t>{0, 1, 0}));
}

// Only gold and elixir enter the total, so 3000 dark alone still makes 0. Such a reading is
// treated as missing and the earlier total and count survive; storing 0 would make the next good
// reading look like a huge gain.
TEST(EvaluateAttackStorage, ZeroTotalKeepsTheState) {
  const NoGainState state{2000000, 1};
  const AttackStorageVerdict v = evaluate_attack_storage({none, none, 3000}, none, none, 0.95, 5000, state);
  EXPECT_FALSE(v.full);
  EXPECT_FALSE(v.no_gain_checked);
  EXPECT_EQ(v.state.prev_total, 2000000);
  EXPECT_EQ(v.state.count, 1);
}

TEST(EvaluateAttackStorage, NumericRuleFirstFullTypeDecides) {
  const NoGainState state{5000000, 1};
  // Both types reach 0.95 of 2000000, which is 1900000, but gold is checked first and is the one
  // reported.
  AttackStorageVerdict v = evaluate_attack_storage({1900000, 2000000, none}, 2000000, 2000000, 0.95, 5000, state);
  EXPECT_TRUE(v.full);
  EXPECT_TRUE(v.numeric);
  EXPECT_EQ(v.full_key, "gold");
  EXPECT_EQ(v.full_value, 1900000);
  EXPECT_EQ(v.full_capacity, 2000000);
  EXPECT_EQ(v.state.count, 1);  // the no-gain state is not touched
  v = evaluate_attack_storage({1000, 1950000, none}, 2000000, 2000000, 0.95, 5000, state);
  EXPECT_EQ(v.full_key, "elixir");
  // A capacity-less type leaves the decision to the no-gain rule.
  v = evaluate_attack_storage({1000, 1950000, none}, 2000000, none, 0.95, 5000, NoGainState{});
  EXPECT_FALSE(v.full);
  // The new total is 1000 + 1950000, stored for the next comparison because the numeric rule did
  // not decide.
  EXPECT_EQ(v.state.prev_total, 1951000);
}

TEST(HomeRotationGate, Table) {
  struct Case {
    bool pending, rotation, on_full, capacity;
    HomeRotationGate expected;
  };
  // A pending switch skips the storage check, but only while rotation is on. Otherwise rotation
  // and its storage-full option must both be on before capacity matters, and a missing capacity
  // gets its own result, separate from a plain no.
  const Case cases[] = {
      {true, true, false, false, HomeRotationGate::SWITCH_NOW}, {true, false, true, true, HomeRotationGate::NO},
      {false, false, true, true, HomeRotationGate::NO},         {false, true, false, true, HomeRotationGate::NO},
      {false, true, true, false, HomeRotationGate::NO_CAPACITY}, {false, true, true, true, HomeRotationGate::CHECK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(home_rotation_gate(c.pending, c.rotation, c.on_full, c.capacity), c.expected)
        << c.pending << c.rotation << c.on_full << c.capacity;
  }
}

// The first argument picks the label for the rule that fired, numeric or no growth; the second
// picks between switching account and stopping. In both cases exactly one of `switch_pending` and
// `stop` is set.
TEST(StorageFullFollowUp, SwitchOrStop) {
  StorageFullFollowUp f = storage_full_follow_up(true, true);
  EXPECT_EQ(f.label, "raqamli");
  EXPECT_TRUE(f.switch_pending);
  EXPECT_FALSE(f.stop);
  EXPECT_EQ(f.status, "Ombor to'ldi — akkaunt almashtiriladi");
  EXPECT_EQ(f.message, "📦 Ombor to'ldi (raqamli) — akkaunt almashtirishга o'tilmoqda.");
  f = storage_full_follow_up(false, false);
  EXPECT_EQ(f.label, "o'smaslik");
  EXPECT_FALSE(f.switch_pending);
  EXPECT_TRUE(f.stop);
  EXPECT_EQ(f.status, "Idishlar to'ldi — to'xtatildi");
  EXPECT_EQ(f.message, "📦 Idishlar to'ldi (o'smaslik) — hujumlar to'xtatildi.");
  EXPECT_EQ(with_summary(f.message, "Hujumlar: 3"), "📦 Idishlar to'ldi (o'smaslik) — hujumlar to'xtatildi.\n\nHujumlar: 3");
}

TEST(OwnResourceSettings, FromConfig) {
  OwnResourceSettings s = OwnResourceSettings::from_config(Value::map());
  EXPECT_TRUE(s.stop_when_full);
  EXPECT_EQ(s.full_epsilon, 5000);
  EXPECT_DOUBLE_EQ(s.storage_full_ratio, 0.95);
  EXPECT_FALSE(s.has_capacity());
  EXPECT_EQ(s.own_gold_roi, cv::Rect(1348, 26, 185, 36));
  EXPECT_EQ(s.own_elixir_roi, cv::Rect(1348, 80, 185, 36));
  EXPECT_EQ(s.own_dark_roi, cv::Rect(1372, 132, 160, 36));
  EXPECT_FALSE(s.rotation_on_full());
  EXPECT_DOUBLE_EQ(s.rotation_full_ratio, 0.95);

  // The null rotation ratio falls back to the 0.9 of `attack_control`, and a region with two
  // numbers instead of four is ignored in favour of the default. One configured capacity is enough
  // for `has_capacity`.
  s = OwnResourceSettings::from_config(yaml::parse(
      "attack_control: {storage_full_ratio: 0.9, gold_capacity: 12000000, own_dark_roi: [1, 2, 3, 4],"
      " own_gold_roi: [1, 2]}\n"
      "account_switch: {enabled: true, switch_after: {storage_full: true, storage_full_ratio: null,"
      " require_both: true}}\n"));
  EXPECT_EQ(s.gold_capacity, 12000000);
  EXPECT_EQ(s.elixir_capacity, std::nullopt);
  EXPECT_TRUE(s.has_capacity());
  EXPECT_EQ(s.own_dark_roi, cv::Rect(1, 2, 3, 4));
  EXPECT_EQ(s.own_gold_roi, cv::Rect(1348, 26, 185, 36));
  EXPECT_TRUE(s.rotation_on_full());
  EXPECT_DOUBLE_EQ(s.rotation_full_ratio, 0.9);
  EXPECT_TRUE(s.require_both);
  // A ratio set under `switch_after` is used as it is. Rotation on full stays off, since enabling
  // account switching does not replace the `storage_full` option.
  s = OwnResourceSettings::from_config(
      yaml::parse("account_switch: {enabled: true, switch_after: {storage_full_ratio: 0.8, storage_full: false}}"));
  EXPECT_DOUBLE_EQ(s.rotation_full_ratio, 0.8);
  EXPECT_FALSE(s.rotation_on_full());
}

}  // namespace
}  // namespace sarvik::village

namespace sarvik::village {
namespace {

// The same defaults live in two places, the built-in configuration and the initial values of the
// struct. Comparing them catches a change made to only one.
TEST(OwnResourceSettings, BuiltInDefaultsGiveTheFallbacks) {
  const OwnResourceSettings s = OwnResourceSettings::from_config(config_with_defaults(Value::map()));
  const OwnResourceSettings fallback;
  EXPECT_EQ(s.stop_when_full, fallback.stop_when_full);
  EXPECT_EQ(s.full_epsilon, fallback.full_epsilon);
  EXPECT_DOUBLE_EQ(s.storage_full_ratio, fallback.storage_full_ratio);
  EXPECT_DOUBLE_EQ(s.rotation_full_ratio, fallback.rotation_full_ratio);  // switch_after ratio is null
  EXPECT_EQ(s.switch_on_full, fallback.switch_on_full);
  EXPECT_EQ(s.account_switch_enabled, fallback.account_switch_enabled);
  EXPECT_FALSE(s.has_capacity());
}

}  // namespace
}  // namespace sarvik::village
