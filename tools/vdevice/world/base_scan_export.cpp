// The base scanner's part of the calibration set, cut from the simulated game's own frames:
// tray icons per building type (one per look), the digit, slash and "x" glyphs of the game's
// number font, and the geometry file with the layout editor's buttons and tray.
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "game_world.h"
#include "image_codec/image_codec.h"

namespace vdevice::world {

namespace {

namespace fs = std::filesystem;
using namespace layout_ref;

// Light, unsaturated pixels: the letters of the game's badges and counters.
cv::Mat letter_mask(const cv::Mat& bgr) {
  cv::Mat hsv, mask;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  // Hue is left open, since 8-bit OpenCV hues stay below 180; low saturation and sufficient
  // brightness alone decide.
  cv::inRange(hsv, cv::Scalar(0, 0, 136), cv::Scalar(180, 84, 255), mask);
  return mask;
}

// Splits a mask into glyphs, left to right, wherever a column has no set pixel. Glyphs that touch
// come out as one run. The ranges are half-open, and runs one column wide are dropped: set columns
// 1, 2 and 4 give just [1, 3).
std::vector<cv::Range> glyph_columns(const cv::Mat& mask) {
  cv::Mat cols;
  cv::reduce(mask, cols, 0, cv::REDUCE_MAX);
  std::vector<cv::Range> runs;
  int start = -1;
  // One step past the last column, so that a run reaching the right edge is closed too.
  for (int x = 0; x <= cols.cols; ++x) {
    const bool on = x < cols.cols && cols.at<uchar>(0, x) != 0;
    if (on && start < 0) start = x;
    if (!on && start >= 0) {
      if (x - start >= 2) runs.emplace_back(start, x);
      start = -1;
    }
  }
  return runs;
}

void write_png(const fs::path& path, const cv::Mat& img) {
  // An empty crop counts as a failure, so no template is silently left out.
  if (img.empty() || !sarvik::image_codec::write_file(path.string(), img)) throw std::runtime_error("cannot write " + path.string());
}

void clear_pngs(const fs::path& dir) {
  // With the error code, a directory that cannot be opened yields an empty listing instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".png") fs::remove(e.path(), ec);
}

// A frame of the tray editing the spare layout with these slots, slot `index` near the middle.
struct TrayShot {
  cv::Mat frame;
  int cx = 0;  // reference x of the slot's centre
};
// Each shot gets its own GameWorld, so no scroll or edit carries over from another. The first four
// slots are taken at scroll 0; from index 4 on, the tray scrolls one pitch per slot, for example
// seven pitches for index 10.
TrayShot tray_shot(const Scenario& sc, cv::Size size, const std::vector<TrayGroup>& groups, int index) {
  GameWorld w(sc, size);
  w.debug_open(Screen::LayoutEditor, 1.0);
  const double scroll = std::max(0.0, (index - 3) * SLOT_PITCH);
  w.debug_layout_editor().debug_edit(groups, scroll);
  TrayShot s;
  s.frame = w.frame(1.5);
  // The centre is asked from the editor rather than worked out from the requested scroll, so the
  // crop follows where the editor places the slot.
  s.cx = int(std::lround(w.layout_editor().slot_center_x(index)));
  return s;
}

double round2(double v) { return std::round(v * 100) / 100; }

sarvik::Value pair_of(double a, double b) { return sarvik::Value::list({round2(a), round2(b)}); }

}  // namespace

// Returns the number of PNG files written, which leaves out the geometry file. Failures are thrown
// as exceptions. Old PNGs are cleared first, so a template whose name is no longer produced does
// not stay behind.
int export_base_scan_set(const std::string& root_dir, cv::Size size, const Scenario& sc) {
  const fs::path root(root_dir);
  const fs::path digits_dir = root / "templates" / "base_digits";
  const fs::path types_dir = root / "templates" / "base_types";
  fs::create_directories(digits_dir);
  fs::create_directories(types_dir);
  clear_pngs(digits_dir);
  clear_pngs(types_dir);
  const Scaler S(size);
  int written = 0;

  // Tray icons: one template per look of every kind.
  std::vector<TrayGroup> groups;
  std::vector<std::string> names;
  for (const std::string& kind : tray_kinds()) {
    const auto levels = tier_sample_levels(kind);
    for (size_t t = 0; t < levels.size(); ++t) {
      groups.push_back({tray_type_of(kind), kind, levels[t], 1});
      // The first look has the bare type name, later ones a suffix counted from two: "_2", "_3".
      // names and groups grow together, so one index serves both below.
      names.push_back(tray_type_of(kind) + (t == 0 ? "" : "_" + std::to_string(t + 1)));
    }
  }
  for (size_t k = 0; k < groups.size(); ++k) {
    const TrayShot shot = tray_shot(sc, size, groups, int(k));
    const double half = SLOT_PITCH / 2;
    // The crop is one slot pitch wide around the centre. Its corners use the same ICON_TOP and
    // ICON_BOTTOM as tray.icon_y in the geometry file.
    const cv::Rect r(cv::Point(S.x(shot.cx - half), S.y(ICON_TOP)), cv::Point(S.x(shot.cx + half), S.y(ICON_BOTTOM)));
    write_png(types_dir / (names[k] + ".png"), shot.frame(r).clone());
    ++written;
  }

  // Digits from level badges ("Уровень 1" … "Уровень 9", the 0 of "Уровень 10"), "x" from a
  // group badge.
  std::vector<TrayGroup> levels;
  // Slot l - 1 holds level l. Level 2 alone has a count of two, which supplies the "x2" badge for
  // the "x" template.
  for (int l = 1; l <= 10; ++l) levels.push_back({"zambarak", "cannon", l, l == 2 ? 2 : 1});
  for (int l = 1; l <= 10; ++l) {
    const TrayShot shot = tray_shot(sc, size, levels, l - 1);
    const cv::Rect badge(cv::Point(S.x(shot.cx - 82), S.y(856)), cv::Point(S.x(shot.cx + 82), S.y(894)));
    const cv::Mat mask = letter_mask(shot.frame(badge));
    const auto runs = glyph_columns(mask);
    if (runs.empty()) throw std::runtime_error("level badge without glyphs");
    // The last run is the level's final digit, so level 10 supplies d0.png. The full badge height
    // is kept, so the template's height equals that of the tray.level_y band.
    write_png(digits_dir / ("d" + std::to_string(l % 10) + ".png"), mask(cv::Range::all(), runs.back()).clone());
    ++written;
    if (l == 2) {
      const cv::Rect cb(cv::Point(S.x(shot.cx - 62), S.y(724)), cv::Point(S.x(shot.cx + 66), S.y(766)));
      const cv::Mat cm = letter_mask(shot.frame(cb));
      const auto cr = glyph_columns(cm);
      // Exactly "x" and "2" are expected; any other split would make the first run unreliable as
      // the "x".
      if (cr.size() != 2) throw std::runtime_error("group badge x2 not read as two glyphs");
      write_png(digits_dir / "dx.png", cm(cv::Range::all(), cr.front()).clone());
      ++written;
    }
  }

  // The slash of the army counter "X/Y".
  {
    GameWorld w(sc, size);
    w.debug_open(Screen::ArmyReview, 1.0);
    const cv::Mat frame = w.frame(1.5);
    const auto roi = w.element_rect("army_count_roi");
    if (!roi) throw std::runtime_error("army counter not drawn");
    int troops = 0;
    if (sc.army_start_full)
      for (const UnitSpec& u : sc.units)
        if (u.kind == "troop") troops += u.count * u.space;
    // The slash follows the digits of the troop count, so their number is its index among the
    // runs: "0/..." puts it at run 1, "200/..." at run 3. The count is zero unless the scenario
    // starts with a full army.
    const size_t slash = std::to_string(troops).size();
    const cv::Mat mask = letter_mask(frame(*roi & cv::Rect(0, 0, frame.cols, frame.rows)));
    const auto runs = glyph_columns(mask);
    if (runs.size() <= slash) throw std::runtime_error("army counter glyphs not found");
    write_png(digits_dir / "dslash.png", mask(cv::Range::all(), runs[slash]).clone());
    ++written;
  }

  // The geometry, measured on this screen.
  using sarvik::Value;
  auto pt = [&](const cv::Rect& r) {
    const cv::Point c = centre(r);
    return pair_of(S.x(c.x), S.y(c.y));
  };
  auto rows = [&](int a, int b) { return pair_of(S.y(a), S.y(b)); };
  // For lengths and for offsets from a slot's centre, which may be negative: scaled by the width
  // ratio and kept to two decimals.
  auto xs = [&](double v) { return round2(v * S.sx); };
  Value g = Value::map();
  g.set_path("reference_width", size.width);
  g.set_path("reference_height", size.height);
  g.set_path("buttons.layout_editor_entry", pt(EDITOR_BUTTON));
  g.set_path("buttons.empty_layout_slot", pt(layout_card(SPARE_LAYOUT)));
  g.set_path("buttons.edit_confirm", pt(EDIT_BUTTON));
  g.set_path("buttons.wrench", pt(WRENCH_BUTTON));
  g.set_path("buttons.cancel_edit", pt(CANCEL_EDIT_BUTTON));
  g.set_path("buttons.exit_x", pt(CLOSE_BUTTON));
  // The waits are fixed milliseconds and do not depend on the screen size.
  g.set_path("timing.after_editor_entry_ms", 2800);
  g.set_path("timing.after_slot_select_ms", 2000);
  g.set_path("timing.after_edit_confirm_ms", 3000);
  g.set_path("timing.after_swipe_ms", 1300);
  g.set_path("timing.after_wrench_ms", 1500);
  g.set_path("timing.after_cancel_ms", 2000);
  g.set_path("timing.after_exit_ms", 2200);
  g.set_path("timing.exit_reconnect_ms", 30000);
  g.set_path("scroll.duration_ms", 1100);
  g.set_path("scroll.swipe_y", S.y(800));
  // The swipe runs leftwards over 500 reference units, from 1200 to 700, at the height given by
  // scroll.swipe_y.
  g.set_path("scroll.swipe_from_x", S.x(1200));
  g.set_path("scroll.swipe_to_x", S.x(700));
  g.set_path("scroll.touch_slop", xs(TOUCH_SLOP));
  g.set_path("scroll.max_swipes", 34);
  g.set_path("scroll.min_swipes", 2);
  g.set_path("scroll.end_shift_min_px", 4);
  g.set_path("tray.first_slot_center_x", xs(FIRST_SLOT_X));
  g.set_path("tray.slot_pitch_x", xs(SLOT_PITCH));
  g.set_path("tray.icon_y", rows(ICON_TOP, ICON_BOTTOM));
  // These bands and offsets repeat the crops above: rows 724 to 766 and 856 to 894, 82 to either
  // side for the level, and -62 with width 128, ending at 66, for the count. Change both together,
  // or templates and search bands no longer agree.
  g.set_path("tray.count_y", rows(724, 766));
  g.set_path("tray.level_y", rows(856, 894));
  g.set_path("tray.level_x0", xs(-82));
  g.set_path("tray.level_x1", xs(82));
  g.set_path("tray.count_x0", xs(-62));
  g.set_path("tray.count_w", xs(128));
  g.set_path("tray.center_search_half", xs(90));
  g.set_path("tray.tile_hsv_lower", Value::list({85, 60, 110}));
  g.set_path("tray.tile_hsv_upper", Value::list({120, 255, 255}));
  g.set_path("tray.tile_min_fill", 10);
  g.set_path("tray.max_empty_run", 3);
  g.set_path("tray.scan_left_margin", xs(74));
  g.set_path("tray.scan_right_margin", xs(TRAY_CAP.x - 10));
  g.set_path("tray.scan_center_x", xs(780));
  g.set_path("tray.corr_y", rows(745, 858));
  g.set_path("tray.corr_x", pair_of(S.x(150), S.x(750)));
  const std::string header =
      "# Layout-editor geometry of the base scanner, measured on the reference screen below\n"
      "# (other sizes of the same shape are scaled). There is no save or select button here on\n"
      "# purpose: the scanner only ever cancels.\n";
  // The YAML comment lines go in front of the dumped map.
  sarvik::write_file_atomic((root / "base_scan_geometry.yaml").string(), header + sarvik::yaml::dump(g));
  return written;
}

}  // namespace vdevice::world
