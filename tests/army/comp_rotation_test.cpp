/*
 * Checks when a switch to another army preset is due and which one is taken. A press counter is
 * compared with the interval, candidates come from configured names or from the level, and the
 * next one is picked in order or by a seeded generator. rotation_step ties counting and picking
 * together, while the counter and the generator stay with the caller. One seeded run is compared
 * with a fixed sequence, so a change to the engine or to how numbers are drawn from it shows up
 * here.
 */
#include "army/comp_rotation.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "app/yaml_io.h"

namespace sarvik::army {
namespace {

using Names = std::vector<std::string>;

TEST(RotationRng, IsTheStandardEngine) {
  // The standard fixes the 10000th output of a default-seeded mt19937_64.
  RotationRng rng(5489);
  uint64_t x = 0;
  for (int i = 0; i < 10000; ++i) x = rng.below(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(x, 9981545732273789042ULL);
}

TEST(RotationRng, BoundedDrawsAreUniformAndRepeatable) {
  RotationRng a(7), b(7), c(8);
  std::vector<uint64_t> seq_a, seq_b, seq_c;
  for (int i = 0; i < 40; ++i) {
    seq_a.push_back(a.below(5));
    seq_b.push_back(b.below(5));
    seq_c.push_back(c.below(5));
  }
  EXPECT_EQ(seq_a, seq_b);
  EXPECT_NE(seq_a, seq_c);
  RotationRng d(123);
  std::map<uint64_t, int> hits;
  // 6000 draws over 3 values should give about 2000 of each; the limits allow 10% either way. The
  // fixed seed keeps the outcome the same from run to run.
  for (int i = 0; i < 6000; ++i) ++hits[d.below(3)];
  ASSERT_EQ(hits.size(), 3u);
  for (const auto& [value, n] : hits) {
    EXPECT_GT(n, 1800) << value;
    EXPECT_LT(n, 2200) << value;
  }
}

TEST(RotationSeed, Forms) {
  // 42.7 loses its fraction, and a boolean is refused instead of being read as 1. Text gives a
  // repeatable seed, so a word in the configuration is enough for a fixed sequence.
  EXPECT_EQ(rotation_seed(Value(42)), 42u);
  EXPECT_EQ(rotation_seed(Value(42.7)), 42u);
  EXPECT_EQ(rotation_seed(Value()), std::nullopt);
  EXPECT_EQ(rotation_seed(Value(true)), std::nullopt);
  EXPECT_EQ(rotation_seed(Value("farm")), rotation_seed(Value("farm")));
  EXPECT_NE(rotation_seed(Value("farm")), rotation_seed(Value("farm2")));
}

TEST(SelectNextComp, RoundRobin) {
  const Names three = {"barch", "root_rider", "edrag_spam"};
  EXPECT_EQ(select_next_comp({"barch", "root_rider"}, "barch"), "root_rider");
  EXPECT_EQ(select_next_comp({"barch"}, "barch"), std::nullopt);
  EXPECT_EQ(select_next_comp({}, "barch"), std::nullopt);
  EXPECT_EQ(select_next_comp(three, "root_rider"), "edrag_spam");
  EXPECT_EQ(select_next_comp(three, "edrag_spam"), "barch");  // wraps
  EXPECT_EQ(select_next_comp(three, "gowipe"), "barch");      // current not a candidate
  EXPECT_EQ(select_next_comp(three, std::nullopt), "barch");
  // Names are normalised and duplicates removed before the step is taken. Otherwise Barch and
  // barch would be two entries, and the step from BARCH could land on barch again.
  EXPECT_EQ(select_next_comp({"Barch", "barch", "Root Rider"}, "BARCH"), "root_rider");
  EXPECT_EQ(select_next_comp(three, "barch", "ROUND_ROBIN"), "root_rider");
  EXPECT_EQ(select_next_comp(three, "barch", "random", nullptr), "root_rider");  // no generator
  EXPECT_EQ(select_next_comp(three, "barch", "bogus"), "root_rider");
}

TEST(SelectNextComp, RandomWithSeedIsRepeatableAndNeverCurrent) {
  const Names four = {"barch", "root_rider", "edrag_spam", "goblin_farm"};
  auto run = [&](uint64_t seed) {
    RotationRng rng(seed);
    Names picks;
    std::string current = "barch";
    for (int i = 0; i < 12; ++i) {
      const std::optional<std::string> next = select_next_comp(four, current, "random", &rng);
      EXPECT_TRUE(next);
      EXPECT_NE(*next, current);
      current = *next;
      picks.push_back(current);
    }
    return picks;
  };
  const Names first = run(2024);
  EXPECT_EQ(run(2024), first);
  EXPECT_NE(run(2025), first);
  // Fixed for this seed on every platform: the engine and the draw are our own code.
  EXPECT_EQ(first, (Names{"edrag_spam", "root_rider", "goblin_farm", "root_rider", "edrag_spam", "barch", "edrag_spam",
                          "goblin_farm", "edrag_spam", "root_rider", "barch", "goblin_farm"}));
}

TEST(ShouldRotateComp, Table) {
  // The comparison is at least, not exactly: 5 presses with an interval of 2 are due, so
  // overshooting the interval does not block rotation. An interval of 0 or below turns rotation
  // off.
  const std::tuple<int64_t, int64_t, bool> cases[] = {
      {1, 1, true}, {0, 1, false}, {1, 2, false}, {2, 2, true}, {5, 2, true}, {9, 0, false}, {9, -1, false},
  };
  for (const auto& [attacks, every, expected] : cases) {
    EXPECT_EQ(should_rotate_comp(attacks, every), expected) << attacks << " every " << every;
  }
}

TEST(ShouldRotateComp, EverySecondAttackPress) {
  // The counter grows on every attack press and resets after a rotation.
  const Names candidates = {"barch", "goblin_farm"};
  std::string current = "barch";
  int64_t counter = 0;
  Names active;
  for (int press = 0; press < 6; ++press) {
    ++counter;
    if (should_rotate_comp(counter, 2)) {
      current = *select_next_comp(candidates, current);
      counter = 0;
    }
    active.push_back(current);
  }
  EXPECT_EQ(active, (Names{"barch", "goblin_farm", "goblin_farm", "barch", "barch", "goblin_farm"}));
}

TEST(RotationStep, CountsPressesAndPicksWhenDue) {
  RotationStep step = rotation_step(0, 2, {"barch", "goblin_farm"}, "barch", "round_robin", nullptr);
  EXPECT_EQ(step.attacks, 1);
  EXPECT_FALSE(step.due);
  EXPECT_FALSE(step.next);
  step = rotation_step(1, 2, {"barch", "goblin_farm"}, "barch", "round_robin", nullptr);
  // The returned count is 2, not 0, although a change is due: setting it back is left to the
  // caller, as the loop in the previous test does.
  EXPECT_EQ(step.attacks, 2);
  EXPECT_TRUE(step.due);
  EXPECT_EQ(step.next, "goblin_farm");
  // The count becomes 5 and is due at interval 1, but an empty list has its own flag, so a caller
  // can tell it from a list that offers no different preset.
  step = rotation_step(4, 1, {}, "barch", "round_robin", nullptr);
  EXPECT_TRUE(step.no_candidates);
  EXPECT_FALSE(step.next);
  // One candidate equal to the current preset: due, but nothing changes.
  step = rotation_step(0, 1, {"barch"}, "barch", "random", nullptr);
  EXPECT_TRUE(step.due);
  EXPECT_FALSE(step.no_candidates);
  EXPECT_FALSE(step.next);
  EXPECT_FALSE(rotation_step(100, 0, {"barch", "gowipe"}, "barch", "round_robin", nullptr).due);
}

TEST(RotationCandidates, NamesOrLevel) {
  EXPECT_EQ(rotation_candidates({}, std::nullopt), Names{});
  // Mass Dragon and mass-dragon are the same key, so the second is dropped, as is the unknown
  // nope. Configured order is kept, unlike the level lists below, which come out in key order.
  EXPECT_EQ(rotation_candidates({"Mass Dragon", "nope", "barch", "mass-dragon"}, std::nullopt),
            (Names{"mass_dragon", "barch"}));
  EXPECT_EQ(rotation_candidates({}, 10),
            (Names{"barch", "barch_th10", "gibarch", "goblin_farm", "mass_hog", "mass_miner", "valkyrie_4side"}));
  EXPECT_EQ(rotation_candidates({}, 11, nullptr, false),
            (Names{"goblin_farm", "goblin_knife", "mass_dragon", "mass_hog", "mass_miner", "valkyrie_4side",
                   "zap_witches"}));
}

}  // namespace
}  // namespace sarvik::army
