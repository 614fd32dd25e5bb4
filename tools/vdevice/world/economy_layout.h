// Where the economy screens' own elements sit (1600x900 reference, like layout.h).
#pragma once

#include <opencv2/core.hpp>

namespace vdevice::world::econ_ref {

// Building panel and its confirmation.
inline const cv::Rect PANEL_NAME{520, 736, 350, 44};
inline const cv::Rect PANEL_NEXT{520, 784, 350, 36};
inline const cv::Rect PANEL_TIME{520, 826, 350, 36};
inline const cv::Rect CONFIRM_PRICE{460, 452, 680, 50};

// Shop: the two tabs (the active one underlined below its button), cards of the 1920-wide
// layout, the page marks.
inline const cv::Rect SHOP_PANEL{20, 50, 1560, 800};
inline const cv::Rect TREASURE_TAB{40, 62, 300, 64};
constexpr int TAB_MARK_Y = 130;
constexpr int TAB_MARK_H = 6;
inline const cv::Rect SHOP_PAGE_MARKS{700, 810, 200, 24};
constexpr int SHOP_PAGE = 4;       // cards shown at once
constexpr int SHOP_MAX_CARDS = 8;  // cards per category
// Card bands of the 1920x1080 shop: centre x, picture rows, price rows (scaled to 1600x900).
constexpr double SHOP_CARD_SCALE_X = 1600.0 / 1920.0;
constexpr double SHOP_CARD_SCALE_Y = 900.0 / 1080.0;
inline cv::Rect shop_card(int slot) {
  static const int centres[4] = {242, 687, 1132, 1577};
  const double cx = centres[slot] * SHOP_CARD_SCALE_X;
  return {int(cx - 190 * SHOP_CARD_SCALE_X), int(470 * SHOP_CARD_SCALE_Y), int(380 * SHOP_CARD_SCALE_X),
          int(480 * SHOP_CARD_SCALE_Y)};
}
inline cv::Rect shop_card_picture(int slot) {
  const cv::Rect c = shop_card(slot);
  const int cx = c.x + c.width / 2;
  return {cx - int(140 * SHOP_CARD_SCALE_X), int(500 * SHOP_CARD_SCALE_Y), int(280 * SHOP_CARD_SCALE_X),
          int(220 * SHOP_CARD_SCALE_Y)};
}
inline cv::Rect shop_card_price(int slot) {
  const cv::Rect c = shop_card(slot);
  const int cx = c.x + c.width / 2;
  return {cx - int(150 * SHOP_CARD_SCALE_X), int(835 * SHOP_CARD_SCALE_Y), int(300 * SHOP_CARD_SCALE_X),
          int(70 * SHOP_CARD_SCALE_Y)};
}
// The band a drag must cross to turn the shop's page.
inline const cv::Rect SHOP_CARD_BAND{40, 380, 1520, 420};

// Laboratory: the running research, four research cards (the top square is the same on
// every card: the calibration template), their labels, and the confirmation.
inline const cv::Rect LAB_BANNER{200, 126, 1200, 56};
inline cv::Rect lab_slot(int i) { return {200 + i * 240, 200, 200, 200}; }
inline cv::Rect lab_slot_label(int i) { return {200 + i * 240, 404, 200, 40}; }
inline cv::Rect lab_slot_price(int i) { return {200 + i * 240, 446, 200, 40}; }

// Clan castle.
inline const cv::Rect CLAN_TROOPS{560, 300, 480, 60};
inline const cv::Rect CLAN_COOLDOWN{560, 700, 480, 44};

// Where buildings bought in the shop go (world points of the village).
inline const cv::Point2d PLACE_SPOTS[] = {{680, 720}, {940, 720}, {380, 560}, {1230, 520},
                                          {560, 170}, {1060, 170}, {300, 440}, {1330, 420}};
// Where the wall segments stand: a row along the village's lower left.
inline cv::Point2d wall_spot(int i) { return {300 + i * 24.0, 620 + i * 12.0}; }

}  // namespace vdevice::world::econ_ref
