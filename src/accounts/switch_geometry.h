// The account panel's geometry file (account_switch_geometry.yaml): its coordinates were
// measured on one reference screen; these functions fit them to the actual screen and refuse
// every point that falls outside it. Nothing is ever tapped off screen: a stray tap in this
// panel can spend premium currency.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/value.h"
#include "vision/regions.h"

namespace sarvik::accounts {

inline const std::string GEOMETRY_FILE = "account_switch_geometry.yaml";
inline constexpr double GEOMETRY_SCALE_TOLERANCE = 0.02;
inline constexpr double GEOMETRY_MAX_ASPECT_DIFF = 0.15;

struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The file as a map; an empty map when it is missing (debug line), unreadable or not a map
// (warning). `path` empty: the file in the program data folder.
Value load_geometry(const std::string& path = "");

// (reference_width, reference_height), each falling back to screen.width / screen.height;
// (0, 0) when either is not a positive whole number.
std::pair<int, int> geometry_reference_size(const Value& geo);

vision::ScaleRatios geometry_scale_ratios(double ref_w, double ref_h, double cur_w, double cur_h,
                                          double tol = GEOMETRY_SCALE_TOLERANCE,
                                          double max_aspect_diff = GEOMETRY_MAX_ASPECT_DIFF);

// [x, y] times the ratios, rounded half to even; absent when the value is not two numbers.
std::optional<ScreenPoint> scale_point(const Value& point, double ratio_w, double ratio_h);

// Two numbers with margin <= x <= w-1-margin and margin <= y <= h-1-margin on a positive size.
bool point_within_screen(const Value& point, int screen_w, int screen_h, int margin = 0);

// The geometry fitted to (cur_w, cur_h): a scaled deep copy whose reference is the current
// size (so scaling it again changes nothing) and true, or the geometry unchanged and false
// when no scaling is needed or the shapes differ too much.
std::pair<Value, bool> scale_geometry(const Value& geo, int cur_w, int cur_h, double tol = GEOMETRY_SCALE_TOLERANCE,
                                      double max_aspect_diff = GEOMETRY_MAX_ASPECT_DIFF);

// The names of the `buttons` entries that fail the screen-bounds gate, in name order.
std::vector<std::string> invalid_geometry_points(const Value& geo, int screen_w, int screen_h, int margin = 0);

// A number of the geometry at a dotted path, else `fallback`.
double geometry_number(const Value& geo, const std::string& dotted, double fallback);
// A pair [a, b] of numbers at a dotted path, else `fallback`.
std::pair<double, double> geometry_pair(const Value& geo, const std::string& dotted,
                                        std::pair<double, double> fallback);

}  // namespace sarvik::accounts
