// The game's layout editor: a list of village layouts (the active one, a second one and an
// empty spare), edit mode with the tray of every building as slots along the bottom (icon,
// "xN" group badge, "Уровень N" level badge; more slots than fit, so the tray scrolls), the
// wrench panel with cancel and save, and the close button. Saving or applying a layout is
// recorded: a scanner must never do either.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "village_inventory.h"

namespace vdevice::world {

// Reference rectangles (1600x900) of the editor.
namespace layout_ref {
inline const cv::Rect EDITOR_BUTTON{1462, 646, 100, 96};  // on the village screen
inline const cv::Rect PANEL{90, 50, 1420, 800};
inline const cv::Rect CLOSE_BUTTON{1436, 60, 60, 60};    // exit_x
inline cv::Rect layout_card(int i) { return {170 + i * 440, 190, 380, 380}; }
constexpr int SPARE_LAYOUT = 2;
inline const cv::Rect EDIT_BUTTON{430, 640, 300, 96};     // edit_confirm
inline const cv::Rect APPLY_BUTTON{870, 640, 300, 96};    // never pressed by a scanner
inline const cv::Rect TRAY_BAND{0, 716, 1600, 184};
inline const cv::Rect TRAY_CAP{1410, 716, 190, 184};      // the controls over the tray's right end
inline const cv::Rect WRENCH_BUTTON{1446, 750, 120, 110};
inline const cv::Rect DIALOG{450, 250, 700, 400};
inline const cv::Rect CANCEL_EDIT_BUTTON{500, 520, 280, 90};
inline const cv::Rect SAVE_BUTTON{820, 520, 280, 90};
constexpr double FIRST_SLOT_X = 85;
constexpr double SLOT_PITCH = 168;
constexpr int TILE_HALF = 74;
constexpr int TILE_TOP = 742, TILE_BOTTOM = 854;
constexpr int ICON_TOP = 748, ICON_BOTTOM = 850;
// Above the icon, so the group badge hides as little of the picture as it can.
inline const cv::Rect count_badge(int cx) { return {cx - 32, 724, 64, 28}; }
inline const cv::Rect level_badge(int cx) { return {cx - 70, 858, 140, 34}; }
constexpr double TOUCH_SLOP = 14;     // finger travel the tray absorbs before it moves
constexpr double TRAY_END_PAD = 30;   // background after the last tile
inline cv::Point centre(const cv::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
}  // namespace layout_ref

class LayoutEditor {
 public:
  enum class Page { Closed, List, Edit, Panel };
  using Emit = std::function<void(nlohmann::json)>;

  LayoutEditor(Emit emit, uint64_t seed);

  // Opened from the village with what the village holds now (recorded as the truth).
  void open(std::vector<TrayGroup> groups);
  // The game left the editor by itself (reconnect, crash, stop).
  void close(const std::string& cause);
  Page page() const { return page_; }
  bool is_open() const { return page_ != Page::Closed; }

  // Input in reference coordinates.
  void tap(cv::Point2d p);
  void drag(cv::Point2d from, cv::Point2d to, int duration_ms);
  void back();

  // Draws the editor over `img` (reference size, the village view already in it).
  void draw(cv::Mat& img);
  std::string static_key() const;

  // Ground truth.
  const std::vector<TrayGroup>& groups() const { return groups_; }
  bool ever_saved() const { return saved_; }
  bool ever_applied() const { return applied_; }
  double scroll() const { return scroll_; }
  double max_scroll() const;
  // Reference x of a slot's centre at the current scroll.
  double slot_center_x(int index) const { return layout_ref::FIRST_SLOT_X + index * layout_ref::SLOT_PITCH - scroll_; }

  // Export and test hook: straight into editing the spare layout with these slots.
  void debug_edit(std::vector<TrayGroup> groups, double scroll);

 private:
  void draw_list(cv::Mat& img);
  void draw_edit(cv::Mat& img);
  void draw_tray(cv::Mat& img);
  void draw_slot(cv::Mat& img, const TrayGroup& g, int cx);
  void finish_edit(const std::string& how);

  Emit emit_;
  uint64_t seed_;
  Page page_ = Page::Closed;
  int selected_ = 0;
  int editing_ = -1;
  std::vector<TrayGroup> groups_;
  double scroll_ = 0;
  bool saved_ = false;
  bool applied_ = false;
  int opened_ = 0;
  cv::Mat empty_ground_;
};

// The village screen's button that opens the editor.
void draw_editor_button(cv::Mat& img, const cv::Rect& r);

// The tray icon of a building kind at a level, centred on (cx, cy) at reference scale.
void draw_tray_icon(cv::Mat& img, const std::string& kind, int level, cv::Point centre);

// Writes the scanner's part of the calibration set into `root`: the geometry file
// base_scan_geometry.yaml, the digit glyphs (templates/base_digits) and the tray icons
// (templates/base_types), all cut from this game's frames at `size`. Returns the number of
// template files written.
struct Scenario;
int export_base_scan_set(const std::string& root, cv::Size size, const Scenario& scenario);

}  // namespace vdevice::world
