/*
 * Reads the panel's measurements from a loosely typed YAML tree and turns them into numbers that
 * fit the current screen. load_geometry gives the tree, scale_geometry returns a copy with
 * positions and lengths multiplied by the width or height ratio, and invalid_geometry_points names
 * the buttons that lie outside a given size. The small helpers at the top check types before
 * reading, so a malformed entry ends as an absent value, a fallback or an untouched node rather
 * than an exception. The functions keep no state between calls.
 */
#include "accounts/switch_geometry.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "accounts/account_messages.h"
#include "accounts/account_switch_log.h"
#include "app/app_paths.h"
#include "app/text_util.h"
#include "app/yaml_io.h"

namespace sarvik::accounts {

namespace {


// Takes a null pointer so that the result of a find() can be passed straight in. Infinity and NaN
// count as absent, because they would spoil the rounding and the conversions to int further on.
std::optional<double> number(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->as_double();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The list must hold exactly two finite numbers; [10, 20, 30] or [10, "a"] is absent as a whole.
std::optional<std::pair<double, double>> two_numbers(const Value& v) {
  if (!v.is_list() || v.as_list().size() != 2) return std::nullopt;
  const auto a = number(&v.as_list()[0]), b = number(&v.as_list()[1]);
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

// Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
Value rounded(double v) { return Value(static_cast<int64_t>(round_half_even(v))); }
// Keeps hundredths: 101.5 * 0.75 = 76.125 becomes 7612.5, then 7612, and is stored as 76.12.
Value rounded2(double v) { return Value(round_half_even(v * 100.0) / 100.0); }

// Scales a number in place when it is one; anything else stays as it is.
void scale_number(ValueMap& section, const char* key, double ratio, bool two_decimals = false) {
  // The pointer leads into the section itself, so the assignment below changes the tree. For a
  // missing key it is null, which number() answers with an absent value.
  Value* v = section.find(key);
  if (const auto d = number(v)) *v = two_decimals ? rounded2(*d * ratio) : rounded(*d * ratio);
}

// Both numbers take the same ratio, so this suits two positions along one axis, not an [x, y]
// point.
void scale_pair(ValueMap& section, const char* key, double ratio) {
  Value* v = section.find(key);
  if (v == nullptr) return;
  if (const auto p = two_numbers(*v)) *v = Value::list({rounded(p->first * ratio), rounded(p->second * ratio)});
}

// Accepts 1920 and 1920.0, but not 1920.5, zero, a negative number or anything from 1048576 up.
// The upper bound is tested before the cast, so the result fits an int.
std::optional<int> positive_whole(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int() && v->as_int() > 0 && v->as_int() < (1 << 20)) return static_cast<int>(v->as_int());
  if (v->is_float()) {
    const double d = v->as_double();
    if (std::isfinite(d) && d > 0 && d == std::floor(d) && d < (1 << 20)) return static_cast<int>(d);
  }
  return std::nullopt;
}

}  // namespace

Value load_geometry(const std::string& path) {
  const std::string file =
      path.empty() ? (std::filesystem::path(program_data_dir()) / GEOMETRY_FILE).string() : path;
  // With an error code, a failed check does not throw; it reads as a missing file.
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    account_switch_log.debug(text::GEOMETRY_MISSING, file);
    return Value(ValueMap());
  }
  try {
    Value geo = yaml::load_file(file);
    if (geo.is_map()) return geo;
    // A null document gives the empty map without a warning, while a list or a scalar gets one.
    if (!geo.is_null()) account_switch_log.warning(text::GEOMETRY_UNREADABLE, "YAML xarita emas");
  } catch (const std::exception& e) {
    account_switch_log.warning(text::GEOMETRY_UNREADABLE, e.what());
  }
  return Value(ValueMap());
}

std::pair<int, int> geometry_reference_size(const Value& geo) {
  if (!geo.is_map()) return {0, 0};
  const Value* w = geo.find("reference_width");
  const Value* h = geo.find("reference_height");
  const Value* screen = geo.find("screen");
  if (screen != nullptr && screen->is_map()) {
    // Only an absent key falls back to the screen map. A reference_width that is present but
    // invalid, such as 0, is not replaced by screen.width and makes the result (0, 0).
    if (w == nullptr) w = screen->find("width");
    if (h == nullptr) h = screen->find("height");
  }
  const auto rw = positive_whole(w), rh = positive_whole(h);
  if (!rw || !rh) return {0, 0};
  return {*rw, *rh};
}

vision::ScaleRatios geometry_scale_ratios(double ref_w, double ref_h, double cur_w, double cur_h, double tol,
                                          double max_aspect_diff) {
  return vision::resolution_scale_ratios(ref_w, ref_h, cur_w, cur_h, tol, max_aspect_diff);
}

std::optional<ScreenPoint> scale_point(const Value& point, double ratio_w, double ratio_h) {
  const auto p = two_numbers(point);
  if (!p) return std::nullopt;
  // The products are checked while still doubles, because converting a double outside the range of
  // int is undefined behaviour. The limit of 1e9 lies well inside that range.
  const double x = round_half_even(p->first * ratio_w), y = round_half_even(p->second * ratio_h);
  if (std::fabs(x) > 1e9 || std::fabs(y) > 1e9) return std::nullopt;
  return ScreenPoint{static_cast<int>(x), static_cast<int>(y)};
}

// The last pixel is size - 1, so a width of 1280 with a margin of 10 allows x from 10 to 1269. A
// value that is not a pair of numbers fails the check.
bool point_within_screen(const Value& point, int screen_w, int screen_h, int margin) {
  if (screen_w <= 0 || screen_h <= 0) return false;
  const auto p = two_numbers(point);
  if (!p) return false;
  return p->first >= margin && p->first <= screen_w - 1 - margin && p->second >= margin &&
         p->second <= screen_h - 1 - margin;
}

std::pair<Value, bool> scale_geometry(const Value& geo, int cur_w, int cur_h, double tol, double max_aspect_diff) {
  const auto [ref_w, ref_h] = geometry_reference_size(geo);
  // A reference of (0, 0) means that no usable size was found, so there is nothing to form a ratio
  // from.
  if (ref_w <= 0 || ref_h <= 0 || cur_w <= 0 || cur_h <= 0) return {geo, false};
  const vision::ScaleRatios r = geometry_scale_ratios(ref_w, ref_h, cur_w, cur_h, tol, max_aspect_diff);
  if (!r.needs_scaling) return {geo, false};
  Value out = geo;  // a deep copy: Value holds its children by value
  ValueMap& root = out.as_map();
  if (Value* buttons = root.find("buttons"); buttons != nullptr && buttons->is_map()) {
    // Entries that are not pairs stay as they are, so invalid_geometry_points still reports them
    // after scaling.
    for (auto& [name, value] : buttons->as_map()) {
      if (const auto p = two_numbers(value)) value = Value::list({rounded(p->first * r.ratio_w), rounded(p->second * r.ratio_h)});
    }
  }
  if (Value* list = root.find("account_list"); list != nullptr && list->is_map()) {
    ValueMap& m = list->as_map();
    scale_pair(m, "panel_x", r.ratio_w);
    scale_pair(m, "avatar_x", r.ratio_w);
    scale_pair(m, "viewport_y", r.ratio_h);
    // The list's start and pitch keep two decimals because an error in the pitch grows with the
    // row number: 96.4 cut to 96 would be 4 pixels off ten rows down.
    scale_number(m, "first_card_center_y", r.ratio_h, true);
    scale_number(m, "row_pitch", r.ratio_h, true);
    scale_number(m, "tap_x", r.ratio_w);
    // The four numbers are x, y, width and height. If one of them is not a number the whole list
    // stays unscaled, so the region is never scaled in part.
    if (Value* roi = m.find("end_marker_roi"); roi != nullptr && roi->is_list() && roi->as_list().size() == 4) {
      const ValueList& l = roi->as_list();
      const auto x = number(&l[0]), y = number(&l[1]), w = number(&l[2]), h = number(&l[3]);
      if (x && y && w && h)
        *roi = Value::list({rounded(*x * r.ratio_w), rounded(*y * r.ratio_h), rounded(*w * r.ratio_w),
                            rounded(*h * r.ratio_h)});
    }
  }
  if (Value* scroll = root.find("scroll"); scroll != nullptr && scroll->is_map()) {
    ValueMap& m = scroll->as_map();
    scale_number(m, "swipe_x", r.ratio_w);
    scale_number(m, "swipe_from_y", r.ratio_h);
    scale_number(m, "touch_slop", r.ratio_h);
    scale_number(m, "end_epsilon", r.ratio_h);
    // The drag length is one row pitch plus the slop: both are lengths on the screen, so the
    // pitch follows the screen like the list's own pitch (left unscaled, one drag would move
    // the list by more or less than one row and the rows read after it would miss the cards).
    scale_number(m, "row_pitch", r.ratio_h, true);
  }
  // The new size goes to the top level even when the old one came from the screen map, since
  // geometry_reference_size looks there first. An existing screen map is updated as well, so that
  // the two agree.
  root.set("reference_width", Value(cur_w));
  root.set("reference_height", Value(cur_h));
  if (Value* screen = root.find("screen"); screen != nullptr && screen->is_map()) {
    screen->as_map().set("width", Value(cur_w));
    screen->as_map().set("height", Value(cur_h));
  }
  return {out, true};
}

// Without a buttons map the result is empty, just as when every button passes, so an empty result
// does not show that buttons exist.
std::vector<std::string> invalid_geometry_points(const Value& geo, int screen_w, int screen_h, int margin) {
  std::vector<std::string> names;
  const Value* buttons = geo.is_map() ? geo.find("buttons") : nullptr;
  if (buttons == nullptr || !buttons->is_map()) return names;
  for (const auto& [name, value] : buttons->as_map())
    if (!point_within_screen(value, screen_w, screen_h, margin)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// The fallback covers a root that is not a map, a missing path, and a value that is not a finite
// number.
double geometry_number(const Value& geo, const std::string& dotted, double fallback) {
  const auto d = number(geo.is_map() ? geo.find_path(dotted) : nullptr);
  return d ? *d : fallback;
}

// One bad element rejects the whole pair: the fallback is never mixed with a number from the file.
std::pair<double, double> geometry_pair(const Value& geo, const std::string& dotted,
                                        std::pair<double, double> fallback) {
  const Value* v = geo.is_map() ? geo.find_path(dotted) : nullptr;
  if (v == nullptr) return fallback;
  const auto p = two_numbers(*v);
  return p ? *p : fallback;
}

}  // namespace sarvik::accounts
