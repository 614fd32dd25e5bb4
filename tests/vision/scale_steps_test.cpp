/*
 * Checks the list of scales at which templates are searched. Base steps are extended with the
 * ratios of the device width to known template widths, and wide gaps are then filled in; the table
 * tests run the whole chain and the later ones its parts.
 */
#include <gtest/gtest.h>

#include "vision/scale_steps.h"

namespace sarvik::vision {
namespace {

struct StepsRow {
  // Empty when the device width is not known.
  std::optional<int> width;
  std::vector<double> expected;
};

class WorkingSteps : public ::testing::TestWithParam<StepsRow> {};

TEST_P(WorkingSteps, MatchTheTableDigitForDigit) {
  const auto& row = GetParam();
  const auto steps = working_scale_steps(DEFAULT_SCALE_STEPS, row.width, KNOWN_TEMPLATE_WIDTHS);
  // A wrong length has to stop the test here, as the loop indexes row.expected by the size of
  // steps.
  ASSERT_EQ(steps.size(), row.expected.size()) << format_scale_steps(steps);
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_DOUBLE_EQ(steps[i], row.expected[i]) << "step " << i;
}

// Width 1600 adds 1600 / 1920 = 0.8333 and 1600 / 1280 = 1.25. Gaps are filled by equal factors,
// not equal differences: 1.0488 is the square root of 1.1.
INSTANTIATE_TEST_SUITE_P(
    DefaultSettings, WorkingSteps,
    ::testing::Values(
        StepsRow{std::nullopt, {0.8, 0.832, 0.8653, 0.9, 0.9322, 0.9655, 1.0, 1.0488, 1.1, 1.1489, 1.2}},
        StepsRow{1600, {0.8, 0.8333, 0.866, 0.9, 0.9322, 0.9655, 1.0, 1.0488, 1.1, 1.1489, 1.2, 1.25}},
        StepsRow{1920, {0.8, 0.832, 0.8653, 0.9, 0.9322, 0.9655, 1.0, 1.0488, 1.1, 1.1489, 1.2, 1.2548, 1.312, 1.3719}},
        StepsRow{1280, {0.6978, 0.7303, 0.7644, 0.8, 0.832, 0.8653, 0.9, 0.9322, 0.9655, 1.0, 1.0488, 1.1, 1.1489, 1.2}}));

TEST(WorkingSteps, EmptyAutoWidthsGiveRefinedBaseStepsForAnyWidth) {
  const auto unknown = working_scale_steps(DEFAULT_SCALE_STEPS, std::nullopt, KNOWN_TEMPLATE_WIDTHS);
  for (int w : {1280, 1600, 1920, 2560}) EXPECT_EQ(working_scale_steps(DEFAULT_SCALE_STEPS, w, {}), unknown) << w;
}

TEST(WorkingSteps, NoGapLeavesStepsUnrefinedButSorted) {
  // The duplicate 1.0 is merged and the negative step dropped even when no gap is filled.
  EXPECT_EQ(refine_scale_steps({1.2, 0.8, 1.0, 1.0, -1.0}, 0.0), (std::vector<double>{0.8, 1.0, 1.2}));
}

TEST(WorkingSteps, NonPositiveBaseStepsFallBackToDefaults) {
  EXPECT_EQ(resolution_scale_steps({0.0, -2.0}, std::nullopt, {}), DEFAULT_SCALE_STEPS);
}

TEST(WorkingSteps, RatiosOutsideTheUsefulRangeAreIgnored) {
  // 400 / 1920 = 0.208 and 400 / 1600 = 0.25 are below 0.3; 400 / 1280 = 0.3125 is kept.
  const auto steps = resolution_scale_steps({1.0}, 400, KNOWN_TEMPLATE_WIDTHS);
  EXPECT_EQ(steps, (std::vector<double>{0.3125, 1.0}));
}

TEST(WorkingSteps, FormatsThreeDecimals) {
  EXPECT_EQ(format_scale_steps({0.8, 0.8333, 1.25}), "0.800, 0.833, 1.250");
}

}  // namespace
}  // namespace sarvik::vision
