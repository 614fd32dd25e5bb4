/*
 * Checks the text-to-number step of OCR without any images: raw strings go into the loot and army
 * parsers, and lists of parsed readings go into the two votes. The parser cases are tables run
 * through parameterised tests, where an absent optional stands both for missing input and for a
 * refused result. The votes are called directly, since their outcome depends on how often, and in
 * the army vote how early, a value occurs.
 */
#include <gtest/gtest.h>

#include "vision/ocr_parse.h"

namespace sarvik::vision {
namespace {

struct LootCase {
  std::optional<std::string> raw;
  std::optional<int64_t> expected;
};

class LootParsing : public ::testing::TestWithParam<LootCase> {};

TEST_P(LootParsing, ReadsTheGameFormats) {
  const auto& c = GetParam();
  std::optional<std::string_view> raw;
  // The view points into the string held by the test parameter, which outlives the call.
  if (c.raw) raw = *c.raw;
  EXPECT_EQ(parse_loot_number(raw), c.expected) << (c.raw ? *c.raw : "<absent>");
}

// Reading ends at the first suffix, so 1M2K is 1000000. In 1.234,5K the last separator is the
// decimal one: 1234.5 * 1000. Halves go to the even neighbour, 0.5 to 0 and 1.5 to 2, and twenty
// nines exceed int64_t and read as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, LootParsing,
    ::testing::Values(LootCase{std::nullopt, std::nullopt}, LootCase{"", std::nullopt}, LootCase{"KMB", std::nullopt},
                      LootCase{"K", std::nullopt}, LootCase{".", std::nullopt}, LootCase{"abc xyz", std::nullopt},
                      LootCase{"12.5K", 12500}, LootCase{"1M2K", 1000000}, LootCase{"1.234,5K", 1234500},
                      LootCase{"1 937 287", 1937287}, LootCase{"543,210", 543210}, LootCase{"1.234.567", 1234567},
                      LootCase{"1.2M", 1200000}, LootCase{"1,2M", 1200000}, LootCase{"500K", 500000},
                      LootCase{" 85 000\n", 85000}, LootCase{"2.5b", 2500000000}, LootCase{".5K", 500},
                      LootCase{"5.K", 5000}, LootCase{"0.0005K", 0}, LootCase{"0.0015K", 2},
                      LootCase{"99999999999999999999", std::nullopt}));

TEST(LootVote, MostFrequentThenLongerThenLarger) {
  EXPECT_EQ(pick_loot_value({120, 1200, 1200, std::nullopt}), 1200);
  // Both values occur once, so the one with more digits wins; 900 and 100 are equally long, so
  // size decides. Two zeros still beat a single 6, as frequency comes first.
  EXPECT_EQ(pick_loot_value({6, 65000}), 65000);
  EXPECT_EQ(pick_loot_value({900, 100}), 900);
  EXPECT_EQ(pick_loot_value({0, 0, 6}), 0);
  EXPECT_EQ(pick_loot_value({}), std::nullopt);
  EXPECT_EQ(pick_loot_value({std::nullopt, std::nullopt}), std::nullopt);
}

struct ArmyCase {
  std::optional<std::string> raw;
  std::optional<ArmyCount> expected;
};

class ArmyParsing : public ::testing::TestWithParam<ArmyCase> {};

TEST_P(ArmyParsing, NeedsBothSidesOfTheSlash) {
  const auto& c = GetParam();
  std::optional<std::string_view> raw;
  if (c.raw) raw = *c.raw;
  EXPECT_EQ(parse_army_count(raw), c.expected) << (c.raw ? *c.raw : "<absent>");
}

// Characters that are not digits are dropped, not corrected: 2O0 becomes 20. The first slash
// splits the text, and a later one is dropped, so 12/34/56 gives 12 and 3456.
INSTANTIATE_TEST_SUITE_P(Cases, ArmyParsing,
                         ::testing::Values(ArmyCase{std::nullopt, std::nullopt}, ArmyCase{"", std::nullopt},
                                           ArmyCase{"200", std::nullopt}, ArmyCase{"/200", std::nullopt},
                                           ArmyCase{"200/", std::nullopt}, ArmyCase{"2O0/200", ArmyCount{20, 200}},
                                           ArmyCase{"200/200", ArmyCount{200, 200}},
                                           ArmyCase{"1,600 / 1,600", ArmyCount{1600, 1600}},
                                           ArmyCase{"180 / 200", ArmyCount{180, 200}},
                                           ArmyCase{"12/34/56", ArmyCount{12, 3456}}));

TEST(ArmyVote, MostFrequentThenEarliest) {
  EXPECT_EQ(pick_army_count({{180, 200}, {18, 200}, {18, 200}}), (ArmyCount{18, 200}));
  // Each pair occurs once, so the first in the list wins, whatever its size.
  EXPECT_EQ(pick_army_count({{180, 200}, {18, 200}}), (ArmyCount{180, 200}));
  EXPECT_EQ(pick_army_count({}), std::nullopt);
}

}  // namespace
}  // namespace sarvik::vision
