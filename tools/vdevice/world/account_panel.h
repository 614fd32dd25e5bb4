// The game maker's account panel of the simulated game (Quillon ID): the settings button on
// the village, the settings window, and the scrollable list of saved accounts as cards with an
// avatar and a name, ending in an "Add account" row. The list scrolls like a real one: a slow
// drag moves it by the finger's travel minus a touch slop, a quick one flings it further.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "layout.h"

namespace vdevice::world {

// Reference rectangles (1600x900); the panel's list is the 1920x1080 geometry scaled by 5/6.
namespace account_ref {
inline const cv::Rect SETTINGS_GEAR{546, 14, 48, 48};  // in the top bar, clear of the village
inline const cv::Rect NAME_PILL{200, 18, 340, 44};
inline const cv::Rect ACCOUNT_NAME_ROI{212, 20, 320, 40};  // the player's name on the village
inline const cv::Rect SETTINGS_WINDOW{400, 150, 800, 520};
inline const cv::Rect QUILLON_BUTTON{600, 380, 400, 100};
inline const cv::Rect SETTINGS_CLOSE{1120, 166, 60, 60};
constexpr double PANEL_X0 = 1041.67, PANEL_X1 = 1575;
constexpr double VIEW_Y0 = 420.83, VIEW_Y1 = 900;
constexpr double FIRST_CENTER_Y = 544.17;
constexpr double ROW_PITCH = 139.58;
constexpr double AVATAR_X0 = 1062.5, AVATAR_X1 = 1137.5;
constexpr double NAME_X0 = 1148, NAME_X1 = 1330;
constexpr double TOUCH_SLOP = 14.0 * REF_H / 1080.0;  // 14 px of a 1080-high screen
constexpr int SLOW_DRAG_MS = 1000;                     // quicker drags fling the list
constexpr double FLING_FACTOR = 1.6;
}  // namespace account_ref

struct AccountCardSpec {
  std::string name;
  int avatar = 0;  // picture number
};

class AccountPanel {
 public:
  void set_cards(std::vector<AccountCardSpec> cards) { cards_ = std::move(cards); }
  const std::vector<AccountCardSpec>& cards() const { return cards_; }
  void open() { scroll_ = 0; }
  double scroll() const { return scroll_; }
  double max_scroll() const;
  // Centre y (reference) of card `i` (cards.size() = the "Add account" row) at the scroll.
  double row_center(int i) const;

  // The settings window and the list, drawn over the (dimmed) village at the reference size.
  void draw_settings(cv::Mat& img, const Scaler& R) const;
  void draw_list(cv::Mat& img, const Scaler& R, int current) const;
  std::string static_key() const;

  // The card under a reference point (only inside the visible list), else absent.
  std::optional<int> card_at(cv::Point2d ref) const;
  bool inside_list(cv::Point2d ref) const;
  // A drag starting on the list scrolls it; the list moved by this many reference pixels.
  double drag(cv::Point2d from, cv::Point2d to, int duration_ms);

 private:
  std::vector<AccountCardSpec> cards_;
  double scroll_ = 0;
};

// The avatar picture `n`: saturated colours without white, so a name reader that keeps only
// white pixels never sees it.
void draw_avatar(cv::Mat& img, const cv::Rect& r, int n);

}  // namespace vdevice::world
