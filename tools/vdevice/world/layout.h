// Where every interface element of the simulated game sits, on a 1600x900 reference screen.
// Other sizes scale these rectangles by width/1600 and height/900. Tests and the calibration
// exporter use the same table, so the names here are the template and region names.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vdevice::world {

constexpr int REF_W = 1600;
constexpr int REF_H = 900;

// Scales reference geometry to one screen size.
struct Scaler {
  double sx = 1.0;
  double sy = 1.0;
  explicit Scaler(cv::Size size = {REF_W, REF_H})
      : sx(size.width / double(REF_W)), sy(size.height / double(REF_H)) {}
  int x(double v) const { return int(std::lround(v * sx)); }
  int y(double v) const { return int(std::lround(v * sy)); }
  int len(double v) const { return std::max(1, int(std::lround(v * sx))); }
  cv::Point pt(double px, double py) const { return {x(px), y(py)}; }
  cv::Rect rect(const cv::Rect& r) const {
    int x0 = x(r.x), y0 = y(r.y);
    return {x0, y0, x(r.x + r.width) - x0, y(r.y + r.height) - y0};
  }
  // Reference point of a screen point.
  cv::Point2d to_ref(cv::Point p) const { return {p.x / sx, p.y / sy}; }
};

namespace ref {
// Home village interface.
inline const cv::Rect TROPHY_PILL{18, 18, 170, 44};
inline const cv::Rect TROPHY_ROI{64, 22, 116, 36};
inline const cv::Rect BUILDER_PANEL{600, 14, 290, 48};
inline const cv::Rect BUILDER_COUNT{812, 14, 76, 48};
inline const cv::Rect BUILDER_FREE{896, 14, 48, 48};
inline const cv::Rect OWN_GOLD_PILL{1336, 22, 206, 44};
inline const cv::Rect OWN_ELIXIR_PILL{1336, 76, 206, 44};
inline const cv::Rect OWN_DARK_PILL{1360, 128, 182, 44};
inline const cv::Rect OWN_GOLD_ROI{1348, 26, 185, 36};
inline const cv::Rect OWN_ELIXIR_ROI{1348, 80, 185, 36};
inline const cv::Rect OWN_DARK_ROI{1372, 132, 160, 36};
inline const cv::Rect ARMY_FULL_INDICATOR{22, 668, 160, 42};
inline const cv::Rect ATTACK_BUTTON{20, 720, 160, 160};
inline const cv::Rect ARMY_BUTTON{196, 790, 92, 90};
inline const cv::Rect TRAIN_TROOPS_TAB{298, 790, 92, 90};
inline const cv::Rect CLAN_CASTLE_BUTTON{1180, 796, 84, 84};
inline const cv::Rect LAB_BUTTON{1274, 796, 84, 84};
inline const cv::Rect SHOP_BUTTON{1444, 760, 136, 120};  // home_village and build_shop_button

// Attack menu, army review, army screens.
inline const cv::Rect PANEL{90, 50, 1420, 800};
inline const cv::Rect CLOSE_BUTTON{1436, 60, 60, 60};
inline const cv::Rect FIND_MATCH_BUTTON{170, 560, 380, 140};
inline const cv::Rect CONFIRM_ATTACK_BUTTON{1230, 730, 260, 100};
inline const cv::Rect ARMY_TAB{120, 64, 240, 60};
inline const cv::Rect ARMY_TRAIN_TAB{376, 64, 280, 60};
inline const cv::Rect ARMY_COUNT_ROI{190, 170, 200, 44};
inline const cv::Rect SPELL_COUNT_ROI{190, 470, 160, 44};
inline const cv::Rect ARMY_TRAINING_ROI{760, 170, 420, 44};
inline const cv::Rect ARMY_TRAIN_CONFIRM{1230, 730, 260, 90};
// Unit cards on the training tab: column i of row j.
inline cv::Rect train_card(int index) {
  return {140 + (index % 7) * 180, 250 + (index / 7) * 220, 160, 190};
}
inline const cv::Rect LAB_RESEARCH_SLOT{200, 200, 200, 200};
inline const cv::Rect RESEARCH_CONFIRM_BUTTON{1230, 730, 260, 90};
inline const cv::Rect DONATION_REQUEST_BUTTON{640, 600, 320, 90};

// Scout and battle.
inline const cv::Rect SCOUT_PANEL{0, 0, 340, 272};
inline const cv::Rect DEAD_BASE_SHIELD_ROI{16, 12, 56, 66};
inline const cv::Rect LOOT_GOLD_ROI{50, 90, 236, 38};
inline const cv::Rect LOOT_ELIXIR_ROI{50, 134, 236, 38};
inline const cv::Rect LOOT_DARK_ROI{50, 178, 236, 38};
inline const cv::Rect SCOUT_TROPHY{50, 224, 230, 34};
inline const cv::Rect BATTLE_TIMER{660, 12, 280, 44};
inline const cv::Rect DESTRUCTION{1340, 184, 202, 40};
inline const cv::Rect NEXT_BUTTON{1400, 596, 180, 104};
inline const cv::Rect END_BATTLE_BUTTON{20, 636, 200, 70};  // also surrender_button
inline const cv::Rect DEPLOY_BAR{0, 722, 1600, 178};
constexpr int CARD_FIRST_X = 188;  // centre of card 0
constexpr int CARD_PITCH = 121;
constexpr int CARD_HALF_W = 55;
constexpr int CARD_TOP = 734;
constexpr int CARD_BOTTOM = 866;
constexpr int CARD_SLOTS = 11;
inline cv::Rect card(int slot) {
  int cx = CARD_FIRST_X + slot * CARD_PITCH;
  return {cx - CARD_HALF_W, CARD_TOP, 2 * CARD_HALF_W, CARD_BOTTOM - CARD_TOP};
}

// Dialogs.
inline const cv::Rect DIALOG{450, 250, 700, 400};
inline const cv::Rect SURRENDER_OK{850, 520, 180, 74};  // ok_button
inline const cv::Rect SURRENDER_CANCEL{570, 520, 180, 74};
inline const cv::Rect CONNECTION_LOST_DIALOG{450, 250, 700, 100};
inline const cv::Rect RECONNECT_BUTTON{670, 520, 260, 80};
inline const cv::Rect WELCOME_BACK_DIALOG{450, 250, 700, 100};
inline const cv::Rect WELCOME_OK{710, 540, 180, 74};  // ok_button
inline const cv::Rect EXIT_CANCEL{570, 520, 180, 74};
inline const cv::Rect EXIT_CONFIRM{850, 520, 180, 74};

// Result screen.
inline const cv::Rect RESULT_BANNER{500, 70, 600, 100};
inline const cv::Rect VICTORY_STARS{540, 190, 170, 160};  // the first star, lit on every win
inline const cv::Rect RESULT_BUTTON{670, 690, 260, 90};   // return_home_button / _claim

// Shield screen (tap points at fixed fractions of the screen).
inline const cv::Rect MAGIC_SHIELD_SCREEN{560, 90, 480, 120};
inline const cv::Rect SHIELD_REMOVE{377, 270, 180, 70};
inline const cv::Rect SHIELD_CLOSE{701, 735, 200, 68};
inline const cv::Rect SHIELD_OK{879, 540, 180, 74};  // ok_button

// Event windows.
inline const cv::Rect EVENT_WINDOW{380, 160, 840, 560};
inline const cv::Rect EVENT_CONTINUE_BUTTON{680, 600, 240, 80};
inline const cv::Rect EVENT_TAP_PROMPT{520, 780, 560, 56};
inline const cv::Rect EVENT_CARD_PACK{660, 230, 280, 400};
inline const cv::Rect SIDE_PANEL{0, 90, 430, 660};
inline const cv::Rect SIDE_PANEL_COLLAPSE{430, 360, 56, 120};
inline const cv::Rect SKIP_BUTTON{1350, 790, 220, 74};

// Builder and shop.
inline const cv::Rect BUILDING_PANEL{500, 720, 600, 170};
inline const cv::Rect WALL_UPGRADE_BUTTON{880, 740, 120, 130};
inline const cv::Rect UPGRADE_CONFIRM_BUTTON{660, 560, 280, 90};
inline const cv::Rect BUILD_BUILDINGS_TAB{360, 62, 340, 64};
inline const cv::Rect BUILD_PLACE_CONFIRM{700, 700, 90, 90};
inline const cv::Rect BUILD_PLACE_CANCEL{810, 700, 90, 90};
inline cv::Rect build_category_button(int index) { return {110 + index * 290, 150, 270, 70}; }
// Shop cards: centres and bands of a 1920x1080 shop, scaled like the rest.
inline const int SHOP_CARD_CENTERS_1920[4] = {242, 687, 1132, 1577};

// Launcher and loading screen.
inline const cv::Rect LOADING_SCREEN{520, 240, 560, 200};
inline const cv::Rect LAUNCHER_GAME_ICON{420, 300, 140, 140};
}  // namespace ref

// Open-ground geometry of the battle map, in reference pixels at the widest zoom.
namespace battle_map {
constexpr double CX = 800, CY = 423;
constexpr double FORBID_A = 520, FORBID_B = 290;  // diamond where troops cannot land
constexpr double FLOOR_A = 470, FLOOR_B = 262;    // the base's own floor
constexpr double MAP_A = 940, MAP_B = 540;        // playable map; forest beyond
}  // namespace battle_map

// A named element of one screen: its reference rectangle.
struct Element {
  std::string name;
  std::string screen;
  cv::Rect rect;
};

}  // namespace vdevice::world
