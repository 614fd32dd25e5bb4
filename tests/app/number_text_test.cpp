/*
 * Compares number-to-text helpers with exact strings, covering comma grouping of signed integers
 * and the question mark shown for an unknown amount or percentage.
 */
#include "app/number_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace sarvik {
namespace {

TEST(FormatThousands, Groups) {
  // The last row is the smallest int64_t, which has no positive counterpart in the type, so code
  // that negates first and then groups digits would overflow there.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0"},           {999, "999"},         {1000, "1,000"},          {543210, "543,210"},
      {1937287, "1,937,287"}, {-5000, "-5,000"}, {8000000000, "8,000,000,000"},
      {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_thousands(value), text);
}

TEST(FormatAmountOrUnknown, ZeroAndAbsentAreQuestionMarks) {
  EXPECT_EQ(format_amount_or_unknown(std::nullopt), "?");
  EXPECT_EQ(format_amount_or_unknown(0), "?");
  EXPECT_EQ(format_amount_or_unknown(250000), "250,000");
}

TEST(FormatPercentOrUnknown, WholePercent) {
  EXPECT_EQ(format_percent_or_unknown(std::nullopt), "?");
  EXPECT_EQ(format_percent_or_unknown(0.96), "96%");
  EXPECT_EQ(format_percent_or_unknown(1.0), "100%");
}

}  // namespace
}  // namespace sarvik
