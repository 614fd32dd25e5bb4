// The plausibility check of one reading against the glyphs seen, and the vote between
// preparations: literal layouts and texts.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/ocr_check.h"
#include "vision/ocr_prepare.h"

namespace sarvik::vision {
namespace {

// A line of `groups` (glyph counts) drawn 20 px high, glyphs 12 px apart inside a group and
// a wider step between groups.
GlyphLayout line(std::vector<int> groups, int height = 20) {
  GlyphLayout l;
  int x = 0;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g) x += 8;
    for (int i = 0; i < groups[g]; ++i, x += 14) l.glyphs.emplace_back(x, 0, 11, height);
  }
  l.groups = groups;
  l.glyph_height = height;
  l.usable = true;
  return l;
}

struct NumberCase {
  const char* text;
  std::vector<int> groups;
  NumberShape shape;
  std::optional<int64_t> expected;
};

TEST(CheckedNumber, FitsTheGlyphsTheGroupingAndTheRange) {
  const NumberShape any;
  const NumberShape trophies{0, 10000, false};
  const std::vector<NumberCase> cases{
      {"5 007", {1, 3}, any, 5007},
      {"5007", {1, 3}, any, 5007},        // the engine dropped the blank: the glyphs still show the groups
      {"3007", {1, 3}, any, 3007},        // fits the glyphs: only the vote between preparations can refuse it
      {"8002", {2, 3}, any, std::nullopt},   // one glyph fewer than seen (80 102)
      {"4173150", {3, 3}, any, std::nullopt},  // one glyph more than seen (417 150)
      {"1 937 287", {1, 3, 3}, any, 1937287},
      {"19 37 287", {2, 2, 3}, any, std::nullopt},  // groups of two are no thousands
      {"0", {1}, any, 0},
      {"05", {2}, any, std::nullopt},     // no leading zero
      {"0 500", {1, 3}, any, std::nullopt},
      {"12.5K", {4}, any, 12500},         // 1 2 5 K: the point is a mark, not a glyph
      {"12.5K", {4}, trophies, std::nullopt},  // no suffix where the region shows none
      {"1K5", {3}, any, std::nullopt},    // a suffix only at the end
      {"12000", {5}, trophies, std::nullopt},  // beyond the region's range
      {"1300", {4}, trophies, 1300},
      {"", {1}, any, std::nullopt},
      {"KMB", {3}, any, std::nullopt},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(checked_number(c.text, line(c.groups), c.shape), c.expected) << c.text;
  }
  GlyphLayout unusable = line({3});
  unusable.usable = false;
  EXPECT_EQ(checked_number("123", unusable, any), std::nullopt);
}

TEST(CheckedArmyCount, OneCharacterPerGlyphAndNoLeadingZero) {
  EXPECT_EQ(checked_army_count("200/200", line({7})), (ArmyCount{200, 200}));
  EXPECT_EQ(checked_army_count("180 / 200", line({7})), (ArmyCount{180, 200}));
  EXPECT_EQ(checked_army_count("20/200", line({7})), std::nullopt);  // a glyph not read
  EXPECT_EQ(checked_army_count("0/11", line({4})), (ArmyCount{0, 11}));
  EXPECT_EQ(checked_army_count("05/11", line({5})), std::nullopt);
  EXPECT_EQ(checked_army_count("11/0", line({4})), std::nullopt);
  EXPECT_EQ(checked_army_count("11/1/1", line({6})), std::nullopt);
  EXPECT_EQ(checked_army_count("200", line({3})), std::nullopt);
}

TEST(AgreedValue, TwoPreparationsAndNoEqualRival) {
  using V = std::vector<std::optional<int64_t>>;
  EXPECT_EQ(agreed_value(V{5007, 5007}), 5007);
  EXPECT_EQ(agreed_value(V{5007, 3007, 5007}), 5007);
  EXPECT_EQ(agreed_value(V{5007, 3007}), std::nullopt);        // a guess either way
  EXPECT_EQ(agreed_value(V{5007, std::nullopt}), std::nullopt);  // one reading is not agreement
  EXPECT_EQ(agreed_value(V{1, 1, 2, 2}), std::nullopt);         // a tie
  EXPECT_EQ(agreed_value(V{1, 1, 1, 2, 2}), 1);
  EXPECT_EQ(agreed_value(V{}), std::nullopt);
  using A = std::vector<std::optional<ArmyCount>>;
  EXPECT_EQ(agreed_value(A{ArmyCount{11, 11}, std::nullopt, ArmyCount{11, 11}}), (ArmyCount{11, 11}));
  EXPECT_EQ(agreed_value(A{ArmyCount{11, 11}, ArmyCount{1, 1}}), std::nullopt);
}

TEST(AgreementCovers, ARivalSeeingMoreOfTheLineRefusesTheAgreement) {
  // Two preparations read "258" from three glyphs; a third saw seven glyphs on the same line
  // (1 347 258, the left part under a shadow for the others).
  GlyphLayout three = line({3});
  for (auto& g : three.glyphs) g.x += 70;
  const GlyphLayout seven = line({1, 3, 3});
  EXPECT_FALSE(agreement_covers({three, three}, {seven}));
  EXPECT_TRUE(agreement_covers({seven, seven}, {three}));
  // Specks of another size or off the line do not count.
  GlyphLayout speck;
  speck.glyphs.emplace_back(0, 0, 4, 5);
  speck.glyph_height = 5;
  EXPECT_TRUE(agreement_covers({three}, {speck}));
  GlyphLayout below;
  below.glyphs.emplace_back(0, 60, 11, 20);
  below.glyph_height = 20;
  EXPECT_TRUE(agreement_covers({three}, {below}));
  EXPECT_FALSE(agreement_covers({}, {three}));
}

// A white glyph with a dark outline on a dark ground, and its box in the masks' pixels.
std::pair<cv::Mat, GlyphLayout> shade_test_glyph() {
  cv::Mat crop(30, 40, CV_8UC3, cv::Scalar(40, 40, 40));
  cv::rectangle(crop, cv::Rect(12, 4, 16, 22), cv::Scalar(15, 15, 15), cv::FILLED);
  cv::rectangle(crop, cv::Rect(14, 6, 12, 18), cv::Scalar(225, 225, 225), cv::FILLED);
  GlyphLayout layout;
  layout.glyphs.push_back(cv::Rect(14 * 4, 6 * 4, 12 * 4, 18 * 4));
  layout.usable = true;
  return {crop, layout};
}

TEST(GlyphShade, AHardEdgeAcrossAGlyphIsSeenASoftShadowOrAWholeDimmingIsNot) {
  const auto [clean, layout] = shade_test_glyph();
  EXPECT_FALSE(glyph_partly_shaded(clean, layout));
  cv::Mat band = clean.clone();
  band(cv::Rect(21, 0, 19, 30)) *= 0.5;  // the right half of the glyph in a hard shade
  EXPECT_TRUE(glyph_partly_shaded(band, layout));
  // The shaded part lost from the glyph's box: the box ends where the shade begins.
  GlyphLayout kept = layout;
  kept.glyphs[0].width = 7 * 4;
  EXPECT_TRUE(glyph_partly_shaded(band, kept));
  cv::Mat dimmed = clean * 0.6;
  EXPECT_FALSE(glyph_partly_shaded(dimmed, layout));
  cv::Mat soft = clean.clone();
  for (int x = 0; x < soft.cols; ++x) {
    // The realistic screen's shadows: half as dark at the centre, fading over some 50 pixels.
    const double d = (x - 30.0) / 45.0;
    soft.col(x) *= 1.0 - 0.5 * std::exp(-d * d);
  }
  EXPECT_FALSE(glyph_partly_shaded(soft, layout));
}

}  // namespace
}  // namespace sarvik::vision
