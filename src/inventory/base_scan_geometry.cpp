/*
 * Turns the scanner's geometry file into pixel positions that fit the connected screen.
 * load_geometry gives the raw map, geometry_from_map lays its usable entries over the defaults,
 * and fit_geometry_to_screen scales a copy and checks it. Bad entries raise no error while
 * reading: a button stays unset and other values keep their defaults. Scaling comes before the
 * bounds checks, so these work in the pixels of the real screen. A non-empty problem in the result
 * means the geometry does not suit this screen.
 */
#include "inventory/base_scan_geometry.h"

#include <cmath>
#include <filesystem>

#include "app/app_paths.h"
#include "app/text_util.h"
#include "app/yaml_io.h"
#include "inventory/base_scan_log.h"
#include "vision/regions.h"

namespace sarvik::inventory {

namespace {


// Missing, non-numeric, infinite and NaN values all come back as absent, so the readers below
// round only finite numbers.
std::optional<double> number(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->as_double();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Both coordinates must be valid in a list of exactly two; half a point is no point.
std::optional<cv::Point2d> point(const Value& map, const char* key) {
  const Value* v = map.find_path(key);
  if (v == nullptr || !v->is_list() || v->as_list().size() != 2) return std::nullopt;
  const auto x = number(&v->as_list()[0]), y = number(&v->as_list()[1]);
  if (!x || !y) return std::nullopt;
  return cv::Point2d(*x, *y);
}

// The read overloads leave `out` untouched when the entry is missing or bad, which is what
// preserves the defaults in geometry_from_map.
void read(const Value& map, const char* key, double& out) {
  if (auto d = number(map.find_path(key))) out = *d;
}
void read(const Value& map, const char* key, int& out) {
  if (auto d = number(map.find_path(key))) out = int(std::lround(*d));
}
// Replaces the pair only when both numbers are valid, so a default bound is never mixed with one
// from the file.
void read(const Value& map, const char* key, std::pair<int, int>& out) {
  const Value* v = map.find_path(key);
  if (v == nullptr || !v->is_list() || v->as_list().size() != 2) return;
  const auto a = number(&v->as_list()[0]), b = number(&v->as_list()[1]);
  if (a && b) out = {int(std::lround(*a)), int(std::lround(*b))};
}
void read(const Value& map, const char* key, std::array<int, 3>& out) {
  const Value* v = map.find_path(key);
  if (v == nullptr || !v->is_list() || v->as_list().size() != 3) return;
  // Collected aside first: a bad third entry would otherwise leave the first two already
  // overwritten.
  std::array<int, 3> tmp{};
  for (size_t i = 0; i < 3; ++i) {
    const auto d = number(&v->as_list()[i]);
    if (!d) return;
    tmp[i] = int(std::lround(*d));
  }
  out = tmp;
}

// Zero means "unknown" to the callers. 1280 passes; 1280.5, negatives and NaN give 0, and the
// upper limit keeps the cast within int.
int positive_whole(const Value* v) {
  if (v == nullptr || !v->is_number()) return 0;
  const double d = v->as_double();
  if (!(d > 0) || d != std::floor(d) || d > 100000) return 0;
  return int(d);
}

double rounded(double v) { return round_half_even(v); }

}  // namespace

std::string default_geometry_path() {
  return (std::filesystem::path(program_data_dir()) / BASE_SCAN_GEOMETRY_FILE).string();
}

// The result is a map in every case: a missing file, a parse error or a file whose top level is a
// list gives an empty one and a warning.
Value load_geometry(const std::optional<std::string>& path) {
  const std::string file = path ? *path : default_geometry_path();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    base_scan_log.warning("base_scan: geometriya fayli topilmadi (%s) — bo'sh", file);
    return Value::map();
  }
  try {
    Value v = yaml::load_file(file);
    if (v.is_map()) return v;
    base_scan_log.warning("base_scan: geometriya o'qib bo'lmadi (%s) — bo'sh", file);
  } catch (const std::exception& e) {
    base_scan_log.warning("base_scan: geometriya o'qib bo'lmadi (%s) — bo'sh", file);
    base_scan_log.debug("base_scan: geometriya xatosi: %s", e.what());
  }
  return Value::map();
}

// An empty map gives the defaults with no buttons set and no reference size.
ScanGeometry geometry_from_map(const Value& map) {
  ScanGeometry g;
  if (!map.is_map()) return g;
  auto& b = g.buttons;
  b.layout_editor_entry = point(map, "buttons.layout_editor_entry");
  b.empty_layout_slot = point(map, "buttons.empty_layout_slot");
  b.edit_confirm = point(map, "buttons.edit_confirm");
  b.wrench = point(map, "buttons.wrench");
  b.cancel_edit = point(map, "buttons.cancel_edit");
  b.exit_x = point(map, "buttons.exit_x");
  auto& t = g.timing;
  read(map, "timing.after_editor_entry_ms", t.after_editor_entry_ms);
  read(map, "timing.after_slot_select_ms", t.after_slot_select_ms);
  read(map, "timing.after_edit_confirm_ms", t.after_edit_confirm_ms);
  read(map, "timing.after_swipe_ms", t.after_swipe_ms);
  read(map, "timing.after_wrench_ms", t.after_wrench_ms);
  read(map, "timing.after_cancel_ms", t.after_cancel_ms);
  read(map, "timing.after_exit_ms", t.after_exit_ms);
  read(map, "timing.exit_reconnect_ms", t.exit_reconnect_ms);
  auto& s = g.scroll;
  read(map, "scroll.duration_ms", s.duration_ms);
  read(map, "scroll.swipe_y", s.swipe_y);
  read(map, "scroll.swipe_from_x", s.swipe_from_x);
  read(map, "scroll.swipe_to_x", s.swipe_to_x);
  read(map, "scroll.touch_slop", s.touch_slop);
  read(map, "scroll.max_swipes", s.max_swipes);
  read(map, "scroll.min_swipes", s.min_swipes);
  read(map, "scroll.end_shift_min_px", s.end_shift_min_px);
  auto& r = g.tray;
  read(map, "tray.first_slot_center_x", r.first_slot_center_x);
  read(map, "tray.slot_pitch_x", r.slot_pitch_x);
  read(map, "tray.icon_y", r.icon_y);
  read(map, "tray.count_y", r.count_y);
  read(map, "tray.level_y", r.level_y);
  read(map, "tray.corr_y", r.corr_y);
  read(map, "tray.corr_x", r.corr_x);
  read(map, "tray.level_x0", r.level_x0);
  read(map, "tray.level_x1", r.level_x1);
  read(map, "tray.count_x0", r.count_x0);
  read(map, "tray.count_w", r.count_w);
  read(map, "tray.center_search_half", r.center_search_half);
  // tile_half is optional and stays absent without a valid entry, so the read overloads for plain
  // numbers do not fit it.
  if (auto d = number(map.find_path("tray.tile_half"))) r.tile_half = *d;
  read(map, "tray.tile_hsv_lower", r.tile_hsv_lower);
  read(map, "tray.tile_hsv_upper", r.tile_hsv_upper);
  read(map, "tray.tile_min_fill", r.tile_min_fill);
  read(map, "tray.max_empty_run", r.max_empty_run);
  read(map, "tray.scan_left_margin", r.scan_left_margin);
  read(map, "tray.scan_right_margin", r.scan_right_margin);
  read(map, "tray.scan_center_x", r.scan_center_x);
  const Value* rw = map.find("reference_width");
  const Value* rh = map.find("reference_height");
  // The screen.* keys count only when the top-level key is absent; a top-level value that is
  // present but invalid is not replaced by them.
  if (rw == nullptr) rw = map.find_path("screen.width");
  if (rh == nullptr) rh = map.find_path("screen.height");
  g.reference_width = positive_whole(rw);
  g.reference_height = positive_whole(rh);
  // One known side is not enough to scale by, so both are cleared and fit_geometry_to_screen then
  // skips scaling.
  if (g.reference_width == 0 || g.reference_height == 0) g.reference_width = g.reference_height = 0;
  return g;
}

// The caller's geometry is not changed. Check problem before using the result, since scaled can
// already be true when a later bounds check fails.
FittedGeometry fit_geometry_to_screen(const ScanGeometry& geometry, int width, int height) {
  FittedGeometry out{geometry, false, ""};
  if (width <= 0 || height <= 0) {
    out.problem = "ekran o'lchami noma'lum";
    return out;
  }
  ScanGeometry& g = out.geometry;
  // Without a reference size the coordinates are taken as pixels of this very screen and only the
  // bounds are checked.
  if (g.reference_width > 0) {
    const auto ratios = vision::resolution_scale_ratios(g.reference_width, g.reference_height, width, height);
    // Each side may differ by up to 2 %: for a reference width of 1280, 1305 still counts as the
    // same and 1306 does not.
    const bool same = std::fabs(width / double(g.reference_width) - 1) <= 0.02 &&
                      std::fabs(height / double(g.reference_height) - 1) <= 0.02;
    if (!same && !ratios.needs_scaling) {
      out.problem = sarvik::format("geometriya %dx%d ekran uchun, qurilma %dx%d (boshqa shakl)", g.reference_width,
                                   g.reference_height, width, height);
      return out;
    }
    if (ratios.needs_scaling) {
      const double sx = ratios.ratio_w, sy = ratios.ratio_h;
      // An unset button stays unset; a set one is moved to whole pixels.
      auto pt = [&](std::optional<cv::Point2d>& p) {
        if (p) *p = cv::Point2d(rounded(p->x * sx), rounded(p->y * sy));
      };
      auto& b = g.buttons;
      for (auto* p : {&b.layout_editor_entry, &b.empty_layout_slot, &b.edit_confirm, &b.wrench, &b.cancel_edit, &b.exit_x})
        pt(*p);
      // Horizontal values take sx and vertical ones sy. Durations and swipe counts are not pixel
      // measures and stay as read.
      auto& s = g.scroll;
      s.swipe_y = rounded(s.swipe_y * sy);
      s.swipe_from_x = rounded(s.swipe_from_x * sx);
      s.swipe_to_x = rounded(s.swipe_to_x * sx);
      s.touch_slop *= sx;
      // Kept at one pixel or more, so a small screen cannot shrink the threshold towards zero: 3
      // at a ratio of 0.25 would be 0.75 and becomes 1.
      s.end_shift_min_px = std::max(1.0, s.end_shift_min_px * sx);
      auto& r = g.tray;
      // Both bounds are rounded separately: 100..150 at 1.5 becomes 150..225. A band can get too
      // thin on a small screen, which the row check below catches.
      auto rows = [&](std::pair<int, int>& p) {
        p = {int(rounded(p.first * sy)), int(rounded(p.second * sy))};
      };
      r.first_slot_center_x *= sx;
      r.slot_pitch_x *= sx;
      rows(r.icon_y);
      rows(r.count_y);
      rows(r.level_y);
      rows(r.corr_y);
      r.corr_x = {int(rounded(r.corr_x.first * sx)), int(rounded(r.corr_x.second * sx))};
      r.level_x0 *= sx;
      r.level_x1 *= sx;
      r.count_x0 *= sx;
      r.count_w *= sx;
      r.center_search_half *= sx;
      if (r.tile_half) *r.tile_half *= sx;
      r.scan_left_margin *= sx;
      r.scan_right_margin *= sx;
      r.scan_center_x *= sx;
      // The reference must follow the coordinates; with the old size kept, a second fit would
      // scale them again.
      g.reference_width = width;
      g.reference_height = height;
      out.scaled = true;
    }
  }
  // Nothing is ever tapped or read outside the screen.
  const auto& b = g.buttons;
  const std::pair<const char*, const std::optional<cv::Point2d>*> named[] = {
      {"layout_editor_entry", &b.layout_editor_entry}, {"empty_layout_slot", &b.empty_layout_slot},
      {"edit_confirm", &b.edit_confirm},               {"wrench", &b.wrench},
      {"cancel_edit", &b.cancel_edit},                 {"exit_x", &b.exit_x}};
  for (const auto& [name, p] : named) {
    // Only buttons that are set are checked; a missing one is no problem at this point. The last
    // valid pixel is width - 1 or height - 1.
    if (*p && ((*p)->x < 0 || (*p)->y < 0 || (*p)->x > width - 1 || (*p)->y > height - 1)) {
      out.problem = sarvik::format("'%s' tugmasi ekrandan tashqarida (%.0f, %.0f; ekran %dx%d)", name, (*p)->x, (*p)->y,
                                   width, height);
      return out;
    }
  }
  const auto& r = g.tray;
  for (const auto& rows : {r.icon_y, r.count_y, r.level_y, r.corr_y}) {
    // The second value is an exclusive end, so it may equal the height: on a screen 720 high,
    // 700..720 passes, 700..721 does not, and 700..704 has fewer than the five rows required.
    if (rows.first < 0 || rows.second > height || rows.second - rows.first < 5) {
      out.problem = sarvik::format("lotok qatorlari %d..%d ekranga sig'maydi (balandlik %d)", rows.first, rows.second, height);
      return out;
    }
  }
  const auto& s = g.scroll;
  if (s.swipe_y < 0 || s.swipe_y > height - 1 || s.swipe_from_x < 0 || s.swipe_from_x > width - 1 ||
      s.swipe_to_x < 0 || s.swipe_to_x > width - 1) {
    out.problem = "swipe nuqtalari ekrandan tashqarida";
    return out;
  }
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(r.slot_pitch_x > 0)) {
    out.problem = "tray.slot_pitch_x musbat emas";
    return out;
  }
  return out;
}

}  // namespace sarvik::inventory
