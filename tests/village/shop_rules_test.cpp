// The shop's card tests and the small decisions of the laboratory and the clan request.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "village/shop_rules.h"

namespace sarvik::village {
namespace {

// Checks the shop card decisions on pictures drawn in memory. The reference geometry is scaled to
// the frame size and yields a picture crop and a price crop per card; colour tests on the two
// crops form a verdict, and the card to build is chosen from the verdicts. The page comparison
// works from the same geometry. The last test covers small rules whose inputs may be unknown.
cv::Mat flat(cv::Size size, cv::Scalar bgr) { return cv::Mat(size, CV_8UC3, bgr); }

// A price line: dark ground, a coin or a gem at the left, white digits.
cv::Mat price(bool gem) {
  // The size equals the price crop at 1600 x 900: twice the half width of 158, and 767 - 688 = 79
  // rows.
  cv::Mat m = flat({316, 79}, {70, 70, 70});
  const cv::Point c(40, 40);
  if (gem) cv::circle(m, c, 13, {60, 200, 40}, cv::FILLED);  // gem green
  else cv::circle(m, c, 13, {30, 200, 240}, cv::FILLED);     // coin yellow
  cv::putText(m, "12 000", {120, 55}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {255, 255, 255}, 2);
  return m;
}

TEST(ShopCards, ColourAndGemTests) {
  cv::Mat picture = flat({233, 183}, {60, 150, 90});
  cv::rectangle(picture, {60, 80}, {170, 150}, {120, 120, 120}, cv::FILLED);  // a grey building on green
  EXPECT_TRUE(card_region_is_colored(picture));
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  EXPECT_FALSE(card_region_is_colored(grey));  // a one-channel crop
  // Three equal channels again, so only the missing colour can turn the answer to false, not the
  // channel count.
  cv::Mat greyed;
  cv::cvtColor(grey, greyed, cv::COLOR_GRAY2BGR);
  EXPECT_FALSE(card_region_is_colored(greyed));
  EXPECT_FALSE(card_region_is_colored(cv::Mat()));
  EXPECT_TRUE(price_region_is_gems(price(true)));
  EXPECT_FALSE(price_region_is_gems(price(false)));
  EXPECT_FALSE(price_region_is_gems(flat({10, 10}, {60, 200, 40}).reshape(1)));
  EXPECT_FALSE(price_region_is_gems(cv::Mat()));
}

TEST(ShopCards, ChoiceLeftToRight) {
  const CardVerdict grey{false, false}, gem{true, true}, gold{true, false};
  // Indexes count from 0: the grey card and the gem card are passed over, so gold at 2 wins. With
  // the flag set, the gem card at 1 is allowed and comes first.
  EXPECT_EQ(select_shop_build_card({grey, gem, gold}), 2);
  EXPECT_EQ(select_shop_build_card({grey, gem, gold}, true), 1);
  EXPECT_EQ(select_shop_build_card({grey, grey, grey, grey}), std::nullopt);
  EXPECT_EQ(select_shop_build_card({}), std::nullopt);
}

TEST(ShopCards, GeometryFollowsTheScreen) {
  const ShopCardGeometry ref = reference_shop_card_geometry();
  EXPECT_EQ(scale_shop_card_geometry(1920, 1080, ref), ref);
  // A width or height of zero or below returns the reference unchanged.
  EXPECT_EQ(scale_shop_card_geometry(0, 1080, ref), ref);
  EXPECT_EQ(scale_shop_card_geometry(1600, -1, ref), ref);
  const ShopCardGeometry g = scale_shop_card_geometry(1600, 900, ref);
  EXPECT_EQ(g.centers_x, (std::vector<int>{202, 572, 943, 1314}));
  EXPECT_EQ(g.img_y, (std::pair<int, int>{417, 600}));
  EXPECT_EQ(g.img_halfw, 117);
  EXPECT_EQ(g.price_y, (std::pair<int, int>{688, 767}));
  EXPECT_EQ(g.price_halfw, 158);
  EXPECT_EQ(scale_shop_card_geometry(1, 1, ref).img_halfw, 1);  // half widths stay at least 1
  // Other aspect ratios scale each axis alone.
  const ShopCardGeometry wide = scale_shop_card_geometry(2400, 1080, ref);
  // 2400 / 1920 = 1.25 stretches x alone; the height equals the reference, so the rows stay.
  EXPECT_EQ(wide.img_y, ref.img_y);
  EXPECT_EQ(wide.centers_x[0], 302);
}

TEST(ShopCards, CropsStayInsideTheFrameAndJudgeEachCard) {
  const ShopCardGeometry g = scale_shop_card_geometry(1600, 900, reference_shop_card_geometry());
  cv::Mat frame = flat({1600, 900}, {90, 80, 70});
  const auto crops = shop_card_crops(frame.size(), g);
  ASSERT_EQ(crops.size(), 4u);
  frame(crops[1].picture).setTo(cv::Scalar(60, 150, 90));
  // The target must have exactly the size of the price picture: on a mismatch copyTo would
  // allocate a new image and leave the frame untouched.
  price(true).copyTo(frame(cv::Rect(crops[1].price.x, crops[1].price.y, 316, 79)));
  frame(crops[3].picture).setTo(cv::Scalar(60, 150, 90));
  const auto verdicts = judge_shop_cards(frame, g);
  ASSERT_EQ(verdicts.size(), 4u);
  EXPECT_FALSE(verdicts[0].colored);
  EXPECT_TRUE(verdicts[1].colored);
  EXPECT_TRUE(verdicts[1].is_gems);
  EXPECT_TRUE(verdicts[3].colored);
  EXPECT_FALSE(verdicts[3].is_gems);
  // Card 1 is coloured but costs gems; card 3 has only background in its price crop, which does
  // not read as gems.
  EXPECT_EQ(select_shop_build_card(verdicts), 3);
  EXPECT_TRUE(judge_shop_cards(cv::Mat(), g).empty());
  // A frame smaller than the geometry: crops are clipped, never outside.
  for (const CardCrops& c : shop_card_crops({800, 450}, g)) {
    // A rectangle equal to its intersection with the frame lies inside it. Here the last two
    // centres, 943 and 1314, are already beyond the width of 800.
    EXPECT_TRUE((c.picture & cv::Rect(0, 0, 800, 450)) == c.picture);
    EXPECT_TRUE((c.price & cv::Rect(0, 0, 800, 450)) == c.price);
  }
}

TEST(ShopCards, SamePageWhenADragMovedNothing) {
  const ShopCardGeometry g = scale_shop_card_geometry(1600, 900, reference_shop_card_geometry());
  cv::Mat a = flat({1600, 900}, {90, 80, 70});
  cv::Mat b = a.clone();
  cv::rectangle(b, {10, 10}, {300, 100}, {0, 0, 255}, cv::FILLED);  // outside the card band
  EXPECT_TRUE(same_shop_page(a, b, g));
  cv::rectangle(b, {150, 420}, {950, 700}, {60, 150, 90}, cv::FILLED);  // other cards
  EXPECT_FALSE(same_shop_page(a, b, g));
  cv::Mat c = a.clone();
  // The first three cards stay equal, so a comparison that stopped early would miss this change.
  c(shop_card_crops(c.size(), g)[3].picture).setTo(cv::Scalar(60, 150, 90));  // only the last card changed
  EXPECT_FALSE(same_shop_page(a, c, g));
  EXPECT_FALSE(same_shop_page(a, cv::Mat(), g));
  EXPECT_FALSE(same_shop_page(a, flat({800, 450}, {90, 80, 70}), g));
}

TEST(HomeTaskDecisions, ResearchAndDonation) {
  EXPECT_TRUE(should_start_research(false, true));
  EXPECT_FALSE(should_start_research(true, true));
  EXPECT_FALSE(should_start_research(false, false));
  // An unknown state on either side blocks the start.
  EXPECT_FALSE(should_start_research(std::nullopt, true));
  EXPECT_FALSE(should_start_research(false, std::nullopt));
  EXPECT_FALSE(should_start_research(false, true, false));
  EXPECT_TRUE(should_request_donation(true, true));
  EXPECT_FALSE(should_request_donation(true, false));
  EXPECT_FALSE(should_request_donation(std::nullopt, true));
  EXPECT_FALSE(should_request_donation(true, true, false));
  EXPECT_TRUE(donation_cooldown_elapsed(std::nullopt, 100, 1200));
  // 1299 - 100 = 1199 is one short of the wait; exactly 1200 already counts as elapsed.
  EXPECT_FALSE(donation_cooldown_elapsed(100, 1299, 1200));
  EXPECT_TRUE(donation_cooldown_elapsed(100, 1300, 1200));
  EXPECT_EQ(element_category_of("troops"), "qo_shin_binosi");
  EXPECT_EQ(element_category_of("traps"), "traps");
}

}  // namespace
}  // namespace sarvik::village
