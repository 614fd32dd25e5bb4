// Card frames from their sides: pairing, the pitch, the grid walk over cards that show one
// side only, dashed empty slots, the fixed grid and the boxes placed on a card.
#include "attack/bar_cards.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "attack/deploy_bar.h"

namespace sarvik::attack {
namespace {

// The side runs a card [l, r) leaves in the column fill: the step in (l - 1, plus the rim at
// l + 2) and the step out (r - 4 .. r).
void add_card(std::vector<EdgeRun>& runs, int l, int r, bool left = true, bool right = true) {
  if (left) runs.push_back({l - 1, l + 2});
  if (right) runs.push_back({r - 4, r});
}

TEST(PairCardEdges, PackedCardsGiveTheirFramesAndPitch) {
  std::vector<EdgeRun> runs;
  for (int k = 0; k < 5; ++k) add_card(runs, 133 + 121 * k, 243 + 121 * k);
  const CardSpans s = pair_card_edges(runs, 48, 256);
  ASSERT_EQ(s.spans.size(), 5u);
  EXPECT_EQ(s.spans.front(), std::make_pair(133, 243));
  EXPECT_EQ(s.spans.back(), std::make_pair(133 + 484, 243 + 484));
  EXPECT_EQ(s.pitch, 121);
}

TEST(PairCardEdges, ACardShowingOneSideOrNoneBetweenOthersIsStillACard) {
  std::vector<EdgeRun> runs;
  add_card(runs, 133, 243);
  add_card(runs, 254, 364);
  add_card(runs, 375, 485, false, true);  // dark: only its right side
  // the fourth card shows nothing at all
  add_card(runs, 617, 727);
  runs.push_back({1400, 1402});  // a lone edge far away is no card
  const CardSpans s = pair_card_edges(runs, 48, 256);
  ASSERT_EQ(s.spans.size(), 5u);
  EXPECT_EQ(s.spans[2], std::make_pair(375, 485));
  EXPECT_EQ(s.spans[3], std::make_pair(496, 606));
  EXPECT_EQ(s.spans[4], std::make_pair(617, 727));
}

TEST(PairCardEdges, OneCardHasNoPitchAndNothingPairsToNothing) {
  std::vector<EdgeRun> runs;
  add_card(runs, 133, 243);
  const CardSpans one = pair_card_edges(runs, 48, 256);
  ASSERT_EQ(one.spans.size(), 1u);
  EXPECT_EQ(one.pitch, 0);
  EXPECT_TRUE(pair_card_edges({}, 48, 256).spans.empty());
  EXPECT_TRUE(pair_card_edges({{100, 101}, {110, 112}}, 48, 256).spans.empty());  // too narrow for a card
}

TEST(PairDashedEdges, FramesFromDashedSides) {
  // Centres of 3 px dashed sides: frames [490, 597) and [611, 718).
  const auto frames = pair_dashed_edges({491, 595, 612, 716, 733}, 44, 256);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], std::make_pair(490, 597));
  EXPECT_EQ(frames[1], std::make_pair(611, 718));
}

// A transparent bar over grass: the cards' own sides still stand out; the dashed frames right
// of them give nothing a card could be taken for.
cv::Mat grass_bar(int cards, uint64_t seed) {
  cv::Mat img(900, 1600, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, cv::Scalar(30, 130, 40), cv::Scalar(70, 190, 90));
  cv::GaussianBlur(img, img, {5, 5}, 1.5);
  const cv::Scalar colours[] = {{30, 40, 210}, {200, 60, 150}, {40, 200, 230}, {150, 110, 40}};
  for (int k = 0; k < 11; ++k) {
    const cv::Rect r(133 + 121 * k, 734, 110, 132);
    if (k >= cards) {  // an empty slot: a dashed white frame, 9 px on and 7 off
      const cv::Scalar white(235, 235, 235);
      for (int y = r.y; y < r.y + r.height; y += 16) {
        const int y1 = std::min(y + 8, r.y + r.height - 1);
        cv::rectangle(img, {r.x, y}, {r.x + 2, y1}, white, cv::FILLED);
        cv::rectangle(img, {r.x + r.width - 3, y}, {r.x + r.width - 1, y1}, white, cv::FILLED);
      }
      for (int x = r.x + 16; x < r.x + r.width - 9; x += 16) {
        cv::rectangle(img, {x, r.y}, {x + 8, r.y + 2}, white, cv::FILLED);
        cv::rectangle(img, {x, r.y + r.height - 3}, {x + 8, r.y + r.height - 1}, white, cv::FILLED);
      }
      continue;
    }
    cv::rectangle(img, r, colours[k % 4] * 0.6, cv::FILLED);
    cv::rectangle(img, {r.x + 3, r.y + 3, r.width - 6, r.height - 6}, colours[k % 4], cv::FILLED);
    cv::circle(img, {r.x + 55, r.y + 72}, 35, colours[(k + 1) % 4], cv::FILLED);
    cv::putText(img, std::to_string(3 + k), {r.x + 60, r.y + 30}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(255, 255, 255), 2);
  }
  return img;
}

TEST(DetectBarLayout, CardsOnATransparentBarOverGrass) {
  for (int cards : {1, 4, 11}) {
    const auto layout = detect_bar_layout(grass_bar(cards, 7 + cards), card_row_y(900));
    ASSERT_TRUE(layout) << cards;
    EXPECT_EQ(layout->source, BarSource::Cards);
    ASSERT_EQ(int(layout->cards.size()), cards);
    EXPECT_EQ(layout->cards.front(), cv::Rect(133, 734, 110, 132));
    EXPECT_EQ(layout->cards.back().x, 133 + 121 * (cards - 1));
    // With one card the pitch comes from the dashed frame right of it.
    EXPECT_NEAR(layout->pitch, 121, 1) << cards;
    EXPECT_EQ(layout->xs().front(), 188);
  }
}

TEST(DetectBarLayout, NothingToSee) {
  EXPECT_FALSE(detect_bar_layout(cv::Mat(900, 1600, CV_8UC3, cv::Scalar(40, 40, 40)), 810));
  EXPECT_FALSE(detect_bar_layout(cv::Mat(), 810));
}

TEST(GridLayout, RememberedGeometryElseTheDenseGrid) {
  const BarLayout dense = grid_layout(1600, 900, std::nullopt);
  EXPECT_EQ(dense.source, BarSource::Grid);
  EXPECT_EQ(dense.xs(), dense_slot_grid(1600).xs);
  EXPECT_EQ(dense.pitch, 118);
  EXPECT_EQ(dense.cards.front(), cv::Rect(105, 770, 90, 80));

  const BarGeometry g{133, 121, 110, 734, 866};
  const BarLayout remembered = grid_layout(1600, 900, g);
  EXPECT_EQ(remembered.pitch, 121);
  ASSERT_EQ(remembered.cards.size(), 11u);
  EXPECT_EQ(remembered.xs().front(), 188);
  EXPECT_EQ(remembered.cards.back(), cv::Rect(133 + 1210, 734, 110, 132));
  EXPECT_EQ(geometry_of(remembered).first_left, 133);
}

TEST(CardBoxes, PlacedOnTheCard) {
  const cv::Rect card(133, 734, 110, 132);
  EXPECT_EQ(card_badge_rect(card, 1600, 900), cv::Rect(133, 718, 110, 71));
  EXPECT_EQ(card_change_rect(card, 1600, 900), cv::Rect(133, 718, 110, 148));
  EXPECT_EQ(card_body_rect(card, 1600, 900), cv::Rect(144, 747, 88, 106));
  EXPECT_EQ(card_badge_rect({1560, 10, 110, 132}, 1600, 900), cv::Rect(1560, 0, 40, 65));  // clipped
}

TEST(BarLayoutCardAt, TheCardHoldingX) {
  BarLayout l;
  l.cards = {{133, 734, 110, 132}, {254, 734, 110, 132}};
  ASSERT_TRUE(l.card_at(188));
  EXPECT_EQ(l.card_at(250)->x, 254);  // in the gap: the nearer card
  EXPECT_EQ(l.card_at(300)->x, 254);
  EXPECT_EQ(l.card_at(600), nullptr);
}

}  // namespace
}  // namespace sarvik::attack
