// Where the layout editor's buttons and tray sit, read from base_scan_geometry.yaml beside the
// program (values measured on one reference screen; the defaults fit 1600 x 900), and its fit
// to the connected screen.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "app/value.h"

namespace sarvik::inventory {

inline constexpr const char* BASE_SCAN_GEOMETRY_FILE = "base_scan_geometry.yaml";

struct ScanGeometry {
  struct Buttons {
    std::optional<cv::Point2d> layout_editor_entry, empty_layout_slot, edit_confirm, wrench, cancel_edit, exit_x;
  } buttons;
  struct Timing {
    int after_editor_entry_ms = 2800, after_slot_select_ms = 2000, after_edit_confirm_ms = 3000, after_swipe_ms = 1300,
        after_wrench_ms = 1500, after_cancel_ms = 2000, after_exit_ms = 2200;
    // How long leaving the editor waits for a device that dropped off to come back.
    int exit_reconnect_ms = 30000;
  } timing;
  struct Scroll {
    int duration_ms = 1100;
    double swipe_y = 800, swipe_from_x = 1200, swipe_to_x = 700, touch_slop = 14;
    int max_swipes = 34, min_swipes = 2;
    double end_shift_min_px = 4;
  } scroll;
  struct Tray {
    double first_slot_center_x = 85, slot_pitch_x = 168;
    std::pair<int, int> icon_y{748, 850}, count_y{724, 766}, level_y{856, 894}, corr_y{745, 858};
    std::pair<int, int> corr_x{150, 750};  // columns of the current strip matched against the previous one
    double level_x0 = -82, level_x1 = 82;
    double count_x0 = -62, count_w = 128;  // columns of the "xN" badge relative to the slot centre
    double center_search_half = 90;         // px either side searched for the tile's centre
    std::optional<double> tile_half;  // absent: 74 for the tile test, half the pitch for the icon crop
    std::array<int, 3> tile_hsv_lower{85, 60, 110}, tile_hsv_upper{120, 255, 255};
    double tile_min_fill = 10;
    int max_empty_run = 3;
    double scan_left_margin = 74, scan_right_margin = 1400, scan_center_x = 780;

    double tile_test_half() const { return tile_half ? *tile_half : 74.0; }
    double icon_crop_half() const { return tile_half ? *tile_half : slot_pitch_x / 2.0; }
  } tray;
  int reference_width = 0;  // 0: the size it was measured on is unknown
  int reference_height = 0;
};

// base_scan_geometry.yaml in the program data folder.
std::string default_geometry_path();
// The file as a map; empty (with the warning) when it is missing or unreadable.
Value load_geometry(const std::optional<std::string>& path = std::nullopt);
// Typed geometry; keys that are absent or not numbers keep their defaults.
ScanGeometry geometry_from_map(const Value& map);

// The geometry for a screen of `width` x `height`: scaled from its reference size when that
// differs, refused (with the reason) when it was measured on a screen of another shape or
// when a button or tray row would lie outside this screen.
struct FittedGeometry {
  ScanGeometry geometry;
  bool scaled = false;
  std::string problem;  // empty when the geometry can be used
};
FittedGeometry fit_geometry_to_screen(const ScanGeometry& geometry, int width, int height);

}  // namespace sarvik::inventory
