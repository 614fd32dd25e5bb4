/*
 * Operates the game's account panel through adb taps, drags and screenshots. switch_to fits the
 * geometry to the screen, opens the panel, scrolls through the cards until the target is found and
 * tapped, waits for the village to load and resets the zoom; discover_accounts walks the same list
 * to collect its cards. Both rely on follow_scroll, which turns the measured movement into
 * row_phase_, the offset scan_visible_cards uses to place its rows. The geometry must be fitted
 * before coordinates are used, and waits end early once the screen has changed and settled.
 */
#include "accounts/account_switcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "accounts/account_messages.h"
#include "accounts/account_switch_log.h"
#include "accounts/account_switch_rules.h"
#include "accounts/avatar_hash.h"
#include "accounts/rotation_state.h"
#include "app/text_util.h"
#include "app/text_format.h"
#include "device/adb_client.h"
#include "vision/frame_util.h"
#include "vision/vision.h"

namespace sarvik::accounts {

namespace {


using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// How much two frames differ: the mean absolute difference of their grey, quarter-size forms.
double frame_difference(const cv::Mat& a, const cv::Mat& b, const cv::Rect& area) {
  // Frames that can't be compared count as completely different, so a wait that starts without a
  // first frame takes the first one it gets as a change.
  if (a.empty() || b.empty() || a.size() != b.size() || a.type() != b.type()) return 255.0;
  const cv::Rect full(0, 0, a.cols, a.rows);
  // An empty area means the whole frame, while a non-empty area that lies outside the frame gives
  // 0, no change.
  const cv::Rect r = area.area() > 0 ? (area & full) : full;
  if (r.area() <= 0) return 0.0;
  cv::Mat ga, gb, sa, sb;
  cv::cvtColor(a(r), ga, a.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  cv::cvtColor(b(r), gb, b.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  // Averaging down to a quarter of each side evens out pixel noise that would otherwise blur the
  // line between CHANGED and SETTLED.
  const cv::Size small(std::max(1, r.width / 4), std::max(1, r.height / 4));
  cv::resize(ga, sa, small, 0, 0, cv::INTER_AREA);
  cv::resize(gb, sb, small, 0, 0, cv::INTER_AREA);
  cv::Mat d;
  cv::absdiff(sa, sb, d);
  return cv::mean(d)[0];
}

// How far the list moved up between two frames (screen pixels): a band from the middle of
// the old list found again in the new one. Absent when the band is not found clearly.
std::optional<double> list_shift(const cv::Mat& before, const cv::Mat& after, const cv::Rect& area) {
  if (before.empty() || after.empty() || before.size() != after.size()) return std::nullopt;
  const cv::Rect r = area & cv::Rect(0, 0, before.cols, before.rows);
  if (r.height < 40 || r.width < 20) return std::nullopt;
  cv::Mat a, b;
  cv::cvtColor(before(r), a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(after(r), b, cv::COLOR_BGR2GRAY);
  // A band of a fifth of the list's height, taken low in the old frame (the list moves up).
  const int band_h = std::max(10, r.height / 5);
  // For a list 575 px high the band is 115 px high and starts at min(460, 345) = 345. If it is
  // found again at 178, the list moved up by 167.
  const int band_y = std::min(r.height - band_h, r.height * 3 / 5);
  const cv::Rect band(r.width / 8, band_y, r.width * 3 / 4, band_h);
  cv::Mat score;
  // The search strip has the band's own x position and width, so only vertical movement can be
  // found.
  cv::matchTemplate(b(cv::Rect(band.x, 0, band.width, r.height)), a(band), score, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
  // Rows of cards look alike, so a weak match could be the wrong row; the caller then assumes a
  // shift of its own.
  if (best < 0.85) return std::nullopt;
  return double(band_y - at.y);
}

constexpr double CHANGED = 1.5;  // mean grey difference of a screen that changed
constexpr double SETTLED = 0.6;  // and of two frames of a screen at rest
// Seconds between two looks in wait_for_change.
constexpr double POLL_S = 0.15;

}  // namespace

AccountSwitcher::AccountSwitcher(device::AdbClient& adb, vision::Vision& vision, SwitcherOptions options)
    : adb_(adb), vision_(vision), options_(std::move(options)) {
  geo_ = options_.geometry.is_map() ? options_.geometry : load_geometry();
  // A given size that isn't positive is ignored, and current_screen_size then asks the device.
  if (options_.screen_size && options_.screen_size->first > 0 && options_.screen_size->second > 0)
    size_ = options_.screen_size;
  options_.zoom_reset_pinches = std::max(1, options_.zoom_reset_pinches);
}

// Returns false when the wait was cut short or a stop is pending, so callers can leave their loops
// at once. The time spent is added to the timings either way.
bool AccountSwitcher::wait_ms(double ms) {
  if (!(ms > 0)) return !stop_requested();
  const auto t0 = Clock::now();
  bool ok = true;
  if (options_.sleep) {
    ok = options_.sleep(ms / 1000.0);
  } else {
    // Slept in slices of at most 0.25 s so that a stop is noticed soon: 600 ms is slept as 0.25,
    // 0.25 and 0.1.
    double left = ms / 1000.0;
    while (left > 0 && !stop_requested()) {
      const double slice = std::min(0.25, left);
      std::this_thread::sleep_for(std::chrono::duration<double>(slice));
      left -= slice;
    }
    ok = !stop_requested();
  }
  timings_.wait_s += since(t0);
  return ok;
}

// A failed capture throws before the counters are touched, so the timings cover successful ones
// only.
cv::Mat AccountSwitcher::screenshot() {
  const auto t0 = Clock::now();
  cv::Mat frame = adb_.screencap();
  timings_.adb_s += since(t0);
  ++timings_.screenshots;
  return frame;
}

// Works in two phases: first the frame must differ from `before`, then two frames in a row must be
// nearly equal. If the time runs out or a stop comes, the latest frame is returned, or `before`
// itself if none was taken, so a returned frame is no proof of a change.
cv::Mat AccountSwitcher::wait_for_change(const cv::Mat& before, double max_ms, const cv::Rect& area) {
  const auto t0 = Clock::now();
  cv::Mat last = before;
  bool changed = false;
  double waited_ms = 0;  // the sleeps alone: the budget also holds under a simulated clock
  while (!stop_requested()) {
    // The larger of slept and real time is charged, so slow screenshots use up the budget as well.
    // With 300 ms there are at most two looks.
    const double left_ms = max_ms - std::max(waited_ms, since(t0) * 1000.0);
    if (left_ms <= 0) break;
    const double slice = std::min(POLL_S * 1000.0, left_ms);
    waited_ms += slice;
    if (!wait_ms(slice)) break;
    cv::Mat now;
    try {
      now = screenshot();
    } catch (const std::exception& e) {
      account_switch_log.debug("account_switch: skrinshot olinmadi: %s", e.what());
      // The sleep was charged before the capture, so repeated failures still run into the time
      // limit.
      continue;
    }
    if (!changed) {
      // Measured against the starting frame, not the previous one, so a slow fade adds up to a
      // change. The settling test comes with the next frame at the earliest.
      changed = frame_difference(before, now, area) >= CHANGED;
    } else if (frame_difference(last, now, area) <= SETTLED) {
      return now;  // changed, then at rest
    }
    last = now;
  }
  return last;
}

// Tries the cached size, then the device's window size, then the dimensions of a screenshot. Only
// a success is cached, so a failure is tried again at the next call.
std::optional<std::pair<int, int>> AccountSwitcher::current_screen_size() {
  if (size_) return size_;
  try {
    const auto [w, h] = adb_.wm_size();
    if (w > 0 && h > 0) size_ = std::make_pair(w, h);
  } catch (const std::exception& e) {
    account_switch_log.debug("account_switch: wm size o'qilmadi: %s", e.what());
  }
  if (!size_) {
    try {
      const cv::Mat s = screenshot();
      if (!s.empty()) size_ = std::make_pair(s.cols, s.rows);
    } catch (const std::exception& e) {
      account_switch_log.debug("account_switch: skrinshot olinmadi: %s", e.what());
    }
  }
  return size_;
}

// Has to succeed before geo_ is used for taps or scans. The fitted copy replaces geo_, so the work
// is done once and later calls return the stored result.
bool AccountSwitcher::ensure_geometry_scaled() {
  if (geo_fitted_) return geo_ok_;
  const auto size = current_screen_size();
  if (!size) {
    if (!size_error_logged_) account_switch_log.error(text::NO_SCREEN_SIZE);
    size_error_logged_ = true;
    return false;  // tried again at the next call: the size may be known later
  }
  geo_fitted_ = true;
  geo_ok_ = true;
  const auto [w, h] = *size;
  const auto [ref_w, ref_h] = geometry_reference_size(geo_);
  auto [fitted, scaled] = scale_geometry(geo_, w, h);
  if (scaled) {
    geo_ = std::move(fitted);
    // Kept for the offsets written as plain numbers in this file, which are not part of geo_. From
    // a 1920x1080 reference to 1280x720 both ratios are about 0.667.
    geo_ratio_ = {double(w) / ref_w, double(h) / ref_h};
    account_switch_log.info(text::GEOMETRY_SCALED, ref_w, ref_h, w, h, geo_ratio_.first, geo_ratio_.second);
  } else if (ref_w > 0 && ref_h > 0 && (ref_w != w || ref_h != h)) {
    // A size that differs but wasn't scaled only brings a warning, and only beyond the tolerance;
    // the coordinates are then used as they are.
    const vision::ScaleRatios r = geometry_scale_ratios(ref_w, ref_h, w, h);
    if (std::fabs(r.ratio_w - 1.0) > GEOMETRY_SCALE_TOLERANCE || std::fabs(r.ratio_h - 1.0) > GEOMETRY_SCALE_TOLERANCE)
      account_switch_log.warning(text::GEOMETRY_NOT_SCALED, ref_w, ref_h, w, h);
  } else if (ref_w <= 0 || ref_h <= 0) {
    account_switch_log.warning(text::GEOMETRY_NO_REFERENCE);
  }
  const auto invalid = invalid_geometry_points(geo_, w, h);
  // Points off the screen are reported once and don't fail the fit, because the other points
  // remain usable and button() turns down the bad ones one by one.
  if (!invalid.empty() && !off_screen_logged_) {
    std::string names;
    for (const auto& n : invalid) names += (names.empty() ? "" : ", ") + n;
    account_switch_log.error(text::POINTS_OFF_SCREEN, int(invalid.size()), w, h, names);
    off_screen_logged_ = true;
  }
  return true;
}

// The last gate before a tap or the start of a drag. It doesn't look up the size itself, so
// without an earlier successful fit it refuses.
bool AccountSwitcher::check_point(const std::string& label, int x, int y) {
  if (!size_) {
    account_switch_log.error(text::POINT_NO_SIZE, label);
    return false;
  }
  const auto [w, h] = *size_;
  if (!point_within_screen(Value::list({x, y}), w, h)) {
    account_switch_log.error(text::POINT_OFF_SCREEN, label, std::to_string(x), std::to_string(y), w, h);
    return false;
  }
  return true;
}

// Absent when the size is unknown or the entry is missing, malformed or off the screen, so callers
// have to test the result before tapping.
std::optional<ScreenPoint> AccountSwitcher::button(const std::string& name) {
  if (!ensure_geometry_scaled() || !size_) {
    account_switch_log.error(text::BUTTON_NO_SIZE, name);
    return std::nullopt;
  }
  const Value* v = geo_.find_path("buttons." + name);
  if (v == nullptr || !v->is_list() || v->as_list().size() != 2) return std::nullopt;
  const Value& x = v->as_list()[0];
  const Value& y = v->as_list()[1];
  // A float is accepted only when it is whole: 950.0 passes, 950.5 is reported as broken and not
  // rounded.
  auto whole = [](const Value& n) {
    return n.is_int() || (n.is_float() && std::isfinite(n.as_double()) && n.as_double() == std::floor(n.as_double()));
  };
  if (!whole(x) || !whole(y)) {
    account_switch_log.error(text::BUTTON_BROKEN, name, v->to_display());
    return std::nullopt;
  }
  if (!point_within_screen(*v, size_->first, size_->second)) return std::nullopt;
  return ScreenPoint{int(x.as_double()), int(y.as_double())};
}

// True means the tap was sent, not that the game reacted; callers learn that from the frames that
// follow.
bool AccountSwitcher::tap_point(const std::string& label, int x, int y) {
  if (!check_point(label, x, y)) return false;
  const auto t0 = Clock::now();
  adb_.tap(x, y);
  timings_.adb_s += since(t0);
  ++timings_.taps;
  return true;
}

bool AccountSwitcher::tap_button(const std::string& name) {
  const auto p = button(name);
  if (!p || !tap_point(name, p->x, p->y)) {
    account_switch_log.warning(text::BUTTON_NOT_TAPPED, name);
    return false;
  }
  return true;
}

// Only the start has to lie on the screen. The end is pulled to the edge, because a long drag may
// well aim past it.
bool AccountSwitcher::drag(const std::string& label, int x1, int y1, int x2, int y2, int duration_ms) {
  if (!check_point(label + std::string(text::SWIPE_START_LABEL), x1, y1)) return false;
  const auto [w, h] = *size_;
  // On a screen 1080 px high an end at y = 1450 becomes 1079.
  const int cx = std::clamp(x2, 0, w - 1), cy = std::clamp(y2, 0, h - 1);
  if (cx != x2 || cy != y2)
    account_switch_log.debug(text::SWIPE_END_CLAMPED, label, std::to_string(x2), std::to_string(y2), cx, cy);
  const auto t0 = Clock::now();
  adb_.swipe(x1, y1, cx, cy, duration_ms);
  timings_.adb_s += since(t0);
  ++timings_.drags;
  return true;
}

double AccountSwitcher::timing_ms(const char* key, double fallback) const {
  return geometry_number(geo_, std::string("timing.") + key, fallback);
}

cv::Rect AccountSwitcher::list_area() const {
  const auto px = geometry_pair(geo_, "account_list.panel_x", {1250, 1890});
  const auto vy = geometry_pair(geo_, "account_list.viewport_y", {505, 1080});
  // Width and height are at least 1 because frame_difference reads an empty area as the whole
  // screen, where movement outside the list would count. The defaults give 640 x 575.
  return {int(px.first), int(vy.first), std::max(1, int(px.second - px.first)), std::max(1, int(vy.second - vy.first))};
}

// Expects a screen that shows the settings button. Each wait is an upper limit, and the frame it
// returns is the starting point of the next one.
bool AccountSwitcher::open_account_panel() {
  if (!ensure_geometry_scaled()) return false;
  cv::Mat before;
  try {
    before = screenshot();
  } catch (const std::exception&) {
  }
  if (!tap_button("settings_gear")) return false;
  before = wait_for_change(before, timing_ms("after_gear_ms", 2000));
  if (!tap_button("quillon_swap")) return false;
  cv::Mat panel = wait_for_change(before, timing_ms("after_swap_ms", 3000));
  try {
    // This step depends on the screen: the button is tapped only when its picture is recognised,
    // and an error here is logged and passed over, since the list may already be open.
    if (!panel.empty() && vision_.is_visible(panel, "choose_saved_button") && tap_button("choose_saved"))
      wait_for_change(panel, timing_ms("after_choose_saved_ms", 3000));
  } catch (const std::exception& e) {
    account_switch_log.debug("account_switch: choose_saved qadami o'tkazib yuborildi: %s", e.what());
  }
  // True tells that the required taps were sent, not that the panel was recognised.
  return !stop_requested();
}

// Cuts out the box, keeps only the near-white pixels as a mask, enlarges it and hands it to OCR,
// then normalises the text. Absent means that no believable name was there; errors from vision
// pass through to the caller. AccountRotation uses the same reading for the name on the home
// screen.
std::optional<std::string> AccountSwitcher::_ocr_name(const cv::Mat& screen, const cv::Rect& region) {
  if (screen.empty()) return std::nullopt;
  cv::Rect r = region;
  // A box that starts left of or above the screen is moved to the edge with its size kept; only
  // what sticks out on the right or bottom is cut off.
  r.x = std::max(0, r.x);
  r.y = std::max(0, r.y);
  r &= cv::Rect(0, 0, screen.cols, screen.rows);
  if (r.area() <= 0) return std::nullopt;
  const cv::Mat crop = vision::to_bgr8(screen(r));
  if (crop.empty()) return std::nullopt;
  cv::Mat mask;
  // All three channels must reach 151, which drops coloured backgrounds. The test after it asks
  // for a minimum of such pixels: a 280 x 32 box needs 8960 / 200 = 44, and small boxes at least
  // 12.
  cv::inRange(crop, cv::Scalar(151, 151, 151), cv::Scalar(255, 255, 255), mask);  // white text
  // Next to no white: nothing is written there (the reader makes up letters on blank images).
  if (cv::countNonZero(mask) < std::max(12, int(mask.total() / 200))) return std::nullopt;
  cv::Mat big, bordered;
  // Larger letters with a dark margin are easier for the reader than small ones touching the edge
  // of the image.
  cv::resize(mask, big, {}, 3, 3, cv::INTER_CUBIC);
  cv::copyMakeBorder(big, bordered, 15, 15, 15, 15, cv::BORDER_CONSTANT, cv::Scalar(0));
  const auto raw = vision_.ocr_raw_text(bordered);
  if (!raw) return std::nullopt;
  std::string name = normalize_account_name(*raw);
  // Dots, dashes and underscores alone are the edge of something else, not a name.
  if (name.find_first_not_of(".-_") == std::string::npos) return std::nullopt;
  return name;
}

// Computes where the rows must be from the geometry and row_phase_ instead of searching for them,
// so row_phase_ has to match this frame. Cards without a readable name are returned too; callers
// test c.name.
std::vector<CardReading> AccountSwitcher::scan_visible_cards(const cv::Mat& screen, int max_rows) {
  std::vector<CardReading> cards;
  if (screen.empty()) return cards;
  const double f = geometry_number(geo_, "account_list.first_card_center_y", DEFAULT_FIRST_CARD_CENTER_Y);
  const double p = geometry_number(geo_, "account_list.row_pitch", DEFAULT_ROW_PITCH);
  const double t = geometry_number(geo_, "account_list.tap_x", 1453);
  const auto ax = geometry_pair(geo_, "account_list.avatar_x", {1275, 1365});
  const auto [rx, ry] = geo_ratio_;
  const Value* marker = geo_.find_path("account_list.end_marker");
  const bool has_marker = marker && marker->is_string() && !trim(marker->as_string()).empty();
  const auto px = geometry_pair(geo_, "account_list.panel_x", {1250, 1890});
  // Cleared for each scan, so after a scan the flag speaks of that frame alone.
  last_scan_saw_marker_ = false;
  for (int row = 0; row < max_rows; ++row) {
    const double y = row_center_y(row, f, p) - row_phase_;
    // Rows cut off by the frame are left out, as half a card gives wrong readings. With the
    // defaults on a 1080 px high screen, row 2 has its centre at 988 and ends at 1071.75, so it
    // fits; row 3 at 1155.5 doesn't.
    if (y - p / 2 < 0 || y + p / 2 > screen.rows) continue;
    if (has_marker) {
      // The row below the last account ("Add account"): it and the rows under it are no cards.
      cv::Rect band(int(px.first), int(y - p / 2), int(px.second - px.first), int(p));
      band &= cv::Rect(0, 0, screen.cols, screen.rows);
      if (band.area() > 0 && is_end_marker_text(vision_.ocr_raw_text(vision::to_bgr8(screen(band))), marker->as_string())) {
        last_scan_saw_marker_ = true;
        break;
      }
    }
    CardReading c;
    c.row = row;
    // Includes the scroll offset, so it can be used directly as the tap position of this card in
    // this frame.
    c.y = int(std::lround(y));
    // The plain numbers are reference pixels, scaled by the ratios. At ratio 1, with tap_x 1453
    // and y 653, the box runs from x 1313 to 1593 and from y 619 to 651, the upper part of the
    // card.
    const cv::Rect name_box(int(std::floor(t - 140 * rx)), int(std::floor(y - 34 * ry)), int(round_half_even(280 * rx)),
                            std::max(1, int(round_half_even(32 * ry))));
    try {
      c.name = _ocr_name(screen, name_box);
    } catch (const std::exception& e) {
      account_switch_log.debug(text::OCR_NAME_ERROR, row, e.what());
    }
    try {
      // 84 reference pixels high around the row's centre: for y 653 it spans 611 to 695.
      cv::Rect avatar(int(ax.first), int(std::floor(y - 42 * ry)), int(ax.second - ax.first),
                      std::max(1, int(round_half_even(84 * ry))));
      avatar &= cv::Rect(0, 0, screen.cols, screen.rows);
      if (avatar.area() > 0) c.avatar_hash = avatar_hash(screen(avatar));
    } catch (const std::exception&) {
      // 0 stands for no avatar, and discover_accounts then recognises the card by its name
      // instead.
      c.avatar_hash = 0;
    }
    cards.push_back(std::move(c));
  }
  return cards;
}

// A second look for the marker at the bottom of the list, for when it doesn't fall into a whole
// row of the scan. It needs account_list.end_marker in the geometry; without it the answer is
// false.
bool AccountSwitcher::sees_end_marker(const cv::Mat& screen) {
  const Value* marker = geo_.find_path("account_list.end_marker");
  if (marker == nullptr || !marker->is_string() || trim(marker->as_string()).empty() || screen.empty()) return false;
  try {
    cv::Rect r;
    const Value* roi = geo_.find_path("account_list.end_marker_roi");
    if (roi != nullptr && roi->is_list() && roi->as_list().size() == 4 && roi->as_list()[0].is_number() &&
        roi->as_list()[1].is_number() && roi->as_list()[2].is_number() && roi->as_list()[3].is_number()) {
      const ValueList& l = roi->as_list();
      r = cv::Rect(int(l[0].as_double()), int(l[1].as_double()), int(l[2].as_double()), int(l[3].as_double()));
    } else {
      const auto px = geometry_pair(geo_, "account_list.panel_x", {1250, 1890});
      const auto vy = geometry_pair(geo_, "account_list.viewport_y", {505, 1080});
      const double ry = geo_ratio_.second;
      // Without an explicit region, the strip is 120 reference pixels high and starts 130 above
      // the viewport's end: 950 to 1070 for an end at 1080.
      r = cv::Rect(int(px.first), std::max(0, int(vy.second - round_half_even(130 * ry))), int(px.second - px.first),
                   std::max(1, int(round_half_even(120 * ry))));
    }
    r &= cv::Rect(0, 0, screen.cols, screen.rows);
    if (r.area() <= 0) return false;
    return is_end_marker_text(vision_.ocr_raw_text(vision::to_bgr8(screen(r))), marker->as_string());
  } catch (const std::exception&) {
    // An error counts as not seen, so the listing goes on until one of its other limits ends it.
    return false;
  }
}

// The touch slop is added to the row height so that the list itself moves one row: with the
// defaults the finger goes from y 950 up to 768, 182 px in one second.
bool AccountSwitcher::drag_one_row() {
  const int x = int(geometry_number(geo_, "scroll.swipe_x", 1568));
  const int from = int(geometry_number(geo_, "scroll.swipe_from_y", 950));
  const int length = scroll_finger_px(1, geometry_number(geo_, "scroll.row_pitch", DEFAULT_ROW_PITCH),
                                      geometry_number(geo_, "scroll.touch_slop", DEFAULT_TOUCH_SLOP));
  const int duration = int(geometry_number(geo_, "scroll.duration_ms", 1000));
  return drag("account_list", x, from, x, from - length, duration);
}

// Needs the panel open with the list at its top, since the rows are counted from phase 0. It
// scans, drags one row and scans again until a stop rule holds. An error at the first screenshot
// or a stop request returns what was found so far, possibly nothing.
std::vector<CardReading> AccountSwitcher::discover_accounts(int max_swipes) {
  std::vector<CardReading> found;
  if (!ensure_geometry_scaled()) return found;
  // The geometry's own limits take precedence; the argument is the fallback.
  const int limit = int(geometry_number(geo_, "scroll.max_swipes", max_swipes));
  const int stall_limit = int(geometry_number(geo_, "scroll.stall_limit", 2));
  cv::Mat screen;
  try {
    screen = screenshot();
  } catch (const std::exception&) {
    return found;
  }
  std::vector<uint64_t> seen;
  // Adds the cards of one frame that are new and returns how many were added, which feeds the
  // stall count.
  auto merge = [&](const cv::Mat& s) {
    int added = 0;
    for (CardReading& c : scan_visible_cards(s)) {
      if (c.avatar_hash != 0) {
        // A drag moves the list about one row while several are visible, so most cards appear in
        // more than one frame. A similar avatar marks the repeat even when OCR reads the name
        // differently.
        const bool dup = std::any_of(seen.begin(), seen.end(), [&](uint64_t h) { return is_same_avatar(h, c.avatar_hash); });
        if (dup) continue;
      }
      // Two accounts with the same name are both kept when both have avatars and these differ; the
      // name decides only where one avatar is missing.
      if (c.name) {
        // Without an avatar a card is known again by its name.
        const bool again = std::any_of(found.begin(), found.end(), [&](const CardReading& f) {
          return f.name == c.name && (c.avatar_hash == 0 || f.avatar_hash == 0);
        });
        if (again) continue;
        found.push_back(c);
        ++added;
      }
      if (c.avatar_hash != 0) seen.push_back(c.avatar_hash);
    }
    return added;
  };
  row_phase_ = 0;
  double scrolled = 0;
  merge(screen);
  int swipes = 0, stall = 0;
  const cv::Rect area = list_area();
  while (true) {
    const bool marker = last_scan_saw_marker_ || sees_end_marker(screen);
    // Checked before the drag, so a list that fits on one screen and shows the marker is finished
    // without any swipe.
    if (should_stop_scrolling(swipes, stall, limit, marker, stall_limit)) {
      if (marker) account_switch_log.debug(text::END_MARKER_SEEN, swipes);
      else if (swipes >= limit) account_switch_log.warning(text::DISCOVER_MAX_SWIPES, limit);
      break;
    }
    if (stop_requested() || !drag_one_row()) break;
    ++swipes;
    cv::Mat next = wait_for_change(screen, timing_ms("after_scroll_ms", 2000), area);
    if (next.empty()) break;
    // Must come before merge, because the scan inside it places its rows by the row_phase_ set
    // here.
    const double moved = follow_scroll(screen, next, scrolled);
    screen = next;
    stall = merge(screen) > 0 ? 0 : stall + 1;
    // A list that didn't move won't move at the next drag either, so the stall count jumps to its
    // limit at once. The frame has been merged by then, so nothing on it is lost.
    if (is_scroll_at_end(moved, geometry_number(geo_, "scroll.end_epsilon", END_OF_SCROLL_EPSILON)))
      stall = std::max(stall, stall_limit);  // the list did not move: its end
  }
  return found;
}

// Adds the movement of one drag to `scrolled` and derives row_phase_ from the sum, so that drags
// slightly off a whole row don't drift away from the grid. Returns the movement, which callers
// test for the end of the list.
double AccountSwitcher::follow_scroll(const cv::Mat& before, const cv::Mat& after, double& scrolled) {
  const double pitch = geometry_number(geo_, "account_list.row_pitch", DEFAULT_ROW_PITCH);
  // An unchanged list is taken as not moved without any matching, which could otherwise find a
  // similar row elsewhere.
  const bool changed = frame_difference(before, after, list_area()) >= CHANGED;
  // Unmeasurable but changed: the drag moved one row, as slow drags do.
  const double moved = !changed ? 0.0 : list_shift(before, after, list_area()).value_or(pitch);
  scrolled += moved;
  // The rows sit this far above their places of the unscrolled list (negative: below); the
  // end of a list stops short of a whole row.
  double phase = pitch > 0 ? std::fmod(scrolled, pitch) : 0.0;
  // The nearest row position is used, in either direction. With a pitch of 167.5, a total of 160
  // gives -7.5, rows 7.5 px below their places, while 40 gives 40, rows 40 px above them.
  if (phase > pitch / 2) phase -= pitch;
  row_phase_ = phase;
  return moved;
}

// Pulls the list down until a drag changes nothing, at most 12 times. row_phase_ is set to 0
// beforehand, which fits the list once it rests at its top.
void AccountSwitcher::scroll_to_top() {
  const int x = int(geometry_number(geo_, "scroll.swipe_x", 1568));
  const double r = geo_ratio_.second;
  const int from = int(round_half_even(550 * r));
  // Aims past the screen on purpose: at ratio 1 this is 550 + 900 = 1450, and drag() shortens it
  // to the lower edge.
  const int to = from + int(round_half_even(900 * r));
  const int duration = int(geometry_number(geo_, "scroll.duration_ms", 1000));
  const cv::Rect area = list_area();
  cv::Mat before;
  try {
    before = screenshot();
  } catch (const std::exception&) {
  }
  row_phase_ = 0;
  for (int i = 0; i < 12; ++i) {
    if (stop_requested() || !drag("account_list (tepaga)", x, from, x, to, duration)) return;
    // When the first screenshot failed there is nothing to compare with, so at least one more drag
    // is made before the top can be recognised.
    cv::Mat after = wait_for_change(before, 300, area);
    // A drag that moved nothing: the top is reached.
    if (!before.empty() && frame_difference(before, after, area) < CHANGED) return;
    before = after;
  }
}

// Starts from the top so that `scrolled` and row_phase_ begin at 0 together, then scans and drags
// in turn, with up to max_swipes + 1 looks. True means a matching card was tapped, not that the
// account has loaded.
bool AccountSwitcher::find_and_tap_account(const std::string& target_name, int max_swipes) {
  if (!ensure_geometry_scaled()) return false;
  scroll_to_top();
  const double tap_x = geometry_number(geo_, "account_list.tap_x", 1453);
  const cv::Rect area = list_area();
  double scrolled = 0;
  cv::Mat screen;
  for (int look = 0; look <= max_swipes; ++look) {
    if (stop_requested()) return false;
    try {
      // Only the first look takes its own screenshot; later ones reuse the settled frame from the
      // wait after the drag.
      screen = screen.empty() ? screenshot() : screen;
    } catch (const std::exception&) {
      return false;
    }
    // A name missing from known_ is searched with avatar hash 0; a listed one brings its stored
    // hash to the comparison.
    KnownAccount target{target_name, 0};
    for (const auto& k : known_)
      if (k.name == target_name) target = k;
    for (const CardReading& c : scan_visible_cards(screen)) {
      if (c.name && card_is_account(*c.name, c.avatar_hash, target, known_))
        return tap_point(format(text::CARD_LABEL, target_name), int(std::lround(tap_x)), c.y);
    }
    // Nobody would look at the list after one more drag, so the last look ends here.
    if (look == max_swipes) break;
    // Tested after the cards, because the target can be on the same frame as the end marker.
    if (last_scan_saw_marker_ || sees_end_marker(screen)) {
      account_switch_log.debug(text::TARGET_NOT_FOUND_AT_END, target_name, look);
      break;
    }
    if (!drag_one_row()) return false;
    cv::Mat next = wait_for_change(screen, timing_ms("after_scroll_ms", 2000), area);
    const double moved = follow_scroll(screen, next, scrolled);
    // The list stood still, so the new frame would show the cards just scanned.
    if (is_scroll_at_end(moved, geometry_number(geo_, "scroll.end_epsilon", END_OF_SCROLL_EPSILON))) break;
    screen = next;
  }
  return false;
}

// last_failure_ is set to the cause of the coming stage before that stage starts, so an early
// return already carries the right reason; only a finished switch sets None. A stop also returns
// false with the current stage's value, so callers check for a stop before they read it.
bool AccountSwitcher::switch_to(const std::string& target_name, std::optional<double> max_wait_load) {
  last_failure_ = SwitchFailure::NoScreenSize;
  const auto started = Clock::now();
  timings_.clear();
  if (!ensure_geometry_scaled()) return false;
  last_failure_ = SwitchFailure::PanelNotOpened;
  const double max_wait = max_wait_load ? *max_wait_load : geometry_number(geo_, "timing.load_wait_max_s", 60);
  if (!open_account_panel()) {
    account_switch_log.warning(text::PANEL_NOT_OPENED);
    return false;
  }
  last_failure_ = SwitchFailure::CardNotFound;
  bool tapped = false;
  // Each attempt scrolls back to the top and reads the cards anew, which gives a misread name
  // another chance. The panel is not opened again in between.
  for (int attempt = 1; attempt <= 3 && !tapped; ++attempt) {
    if (stop_requested()) return false;
    tapped = find_and_tap_account(target_name);
    if (!tapped) account_switch_log.warning(text::CARD_NOT_FOUND, target_name, attempt, 3);
  }
  if (!tapped) return false;
  last_failure_ = SwitchFailure::LoadTimeout;
  cv::Mat before;
  try {
    before = screenshot();
  } catch (const std::exception&) {
  }
  wait_for_change(before, timing_ms("after_account_tap_ms", 4000));
  // The load limit starts only now, so the wait right after the tap is not part of max_wait.
  const auto t0 = Clock::now();
  while (true) {
    if (stop_requested()) return false;
    cv::Mat s;
    try {
      s = screenshot();
    } catch (const std::exception&) {
      if (!wait_ms(1000)) return false;
      continue;
    }
    const bool welcome = vision_.is_visible(s, "welcome_back_dialog");
    // At most one of the three flags is true, and the remaining pictures are not searched once one
    // has been found.
    const bool retry = !welcome && vision_.is_visible(s, "connection_lost_dialog");
    const bool home = !welcome && !retry && (vision_.is_visible(s, "home_village") || vision_.is_visible(s, "attack_button"));
    const double elapsed = since(t0);
    const std::string action = decide_post_switch_action(welcome, retry, home, elapsed, max_wait);
    if (action == "tap_welcome_ok") {
      if (const auto p = button("welcome_ok")) tap_point("welcome_ok", p->x, p->y);
      // Waits for the dialog to go and then judges a new frame; if the dialog is still there, the
      // next round taps it again.
      wait_for_change(s, 1500);
    } else if (action == "tap_retry") {
      if (const auto p = button("retry_connect")) tap_point("retry_connect", p->x, p->y);
      wait_for_change(s, 2000);
    } else if (action == "done") {
      account_switch_log.info(text::SWITCH_DONE, target_name, elapsed);
      break;
    } else if (action == "timeout") {
      account_switch_log.warning(text::SWITCH_TIMEOUT, target_name, elapsed);
      return false;
    } else {
      wait_for_change(s, 1000);
    }
  }
  last_failure_ = SwitchFailure::None;
  const auto size = size_.value_or(std::make_pair(1920, 1080));
  // The result is not used: the account has changed by now, and a failed zoom must not report the
  // switch as failed.
  reset_zoom(options_.zoom_reset_pinches, size.first, size.second);
  account_switch_log.info("account_switch: almashtirish %.1fs — adb %.1fs, kutish %.1fs; %d skrinshot, %d tap, %d swipe",
                          since(started), timings_.adb_s, timings_.wait_s, timings_.screenshots, timings_.taps, timings_.drags);
  return true;
}

// Writes the gesture as raw Linux multi-touch events: 3/47 selects the finger's slot, 3/57 its
// tracking id, 3/53 and 3/54 its position, 1/330 is touch down or up, and 0/0 ends a report. On
// 1920x1080 the fingers start at x 442 and 1478 and finish at 801 and 1119, both at y 540.
std::string fallback_pinch_command(int w, int h) {
  const std::string dev = std::string("sendevent ") + ZOOM_EVENT_DEVICE + " ";
  const int cx = w / 2, cy = h / 2;
  const int start = int(std::floor(0.27 * w)), end = int(std::floor(0.083 * w));
  // Rounds down for negative values too, where plain integer division would cut towards zero: -359
  // / 15 gives -24 for the right finger, not -23.
  auto floordiv = [](int a, int b) { return int(std::floor(double(a) / b)); };
  std::vector<std::string> lines;
  auto ev = [&](int type, int code, long long value) {
    lines.push_back(dev + std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value));
  };
  // Two fingers down on the centre line, then 15 steps towards each other, then both up.
  ev(3, 47, 0), ev(3, 57, 100), ev(3, 53, cx - start), ev(3, 54, cy), ev(1, 330, 1);
  ev(3, 47, 1), ev(3, 57, 101), ev(3, 53, cx + start), ev(3, 54, cy), ev(0, 0, 0);
  for (int i = 1; i <= 15; ++i) {
    const int left = (cx - start) + floordiv(((cx - end) - (cx - start)) * i, 15);
    const int right = (cx + start) + floordiv(((cx + end) - (cx + start)) * i, 15);
    ev(3, 47, 0), ev(3, 53, left), ev(3, 47, 1), ev(3, 53, right), ev(0, 0, 0);
  }
  // 4294967295 is -1 as an unsigned 32-bit number, the tracking id that lifts a finger. Without it
  // for both slots the device would go on seeing the fingers as down.
  ev(3, 47, 0), ev(1, 330, 0), ev(3, 57, 4294967295LL);
  ev(3, 47, 1), ev(3, 57, 4294967295LL), ev(0, 0, 0);
  std::string out;
  // Joined into one shell command, so the steps run without a round trip between them, and a
  // failing sendevent ends the chain.
  for (const auto& l : lines) out += (out.empty() ? "" : " && ") + l;
  return out;
}

// The supplied zoom function is preferred and its answer is final, even when it is false; only an
// exception leads on to the raw pinches. Those return true as soon as one of them was sent.
bool AccountSwitcher::reset_zoom(int pinches, int screen_w, int screen_h) {
  pinches = std::max(1, pinches);
  if (options_.zoom_fn) {
    try {
      return options_.zoom_fn(pinches, "switch");
    } catch (const std::exception& e) {
      account_switch_log.warning(text::ZOOM_FN_ERROR, e.what());
    }
  }
  std::string command;
  try {
    command = fallback_pinch_command(screen_w, screen_h);
  } catch (const std::exception& e) {
    account_switch_log.warning(text::ZOOM_GESTURE_ERROR, e.what());
    return false;
  }
  bool any = false;
  for (int i = 1; i <= pinches; ++i) {
    if (stop_requested()) break;
    try {
      const auto t0 = Clock::now();
      adb_.shell_raw(command);
      timings_.adb_s += since(t0);
      any = true;
    } catch (const std::exception& e) {
      // One failed pinch doesn't end the loop, since the remaining ones can still zoom out.
      account_switch_log.warning(text::ZOOM_SEND_ERROR, i, pinches, e.what());
    }
    // The pause separates the gestures, so none follows the last one, and a stop during it ends
    // the loop.
    if (i < pinches && !wait_ms(250)) break;
  }
  return any;
}

}  // namespace sarvik::accounts
