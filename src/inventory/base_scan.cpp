/*
 * Drives the game's layout editor over the device connection and reads the buildings lying in its
 * tray. run_scan fits the geometry to the screen, opens the editor, has scan_tray swipe through
 * the tray, and then leaves the editor again, also after a failure or a stop. Scrolling collects
 * the tray rows of each useful frame with its offset; recognition starts after the last swipe,
 * when extract_slots picks one frame for each planned slot and read_slot reads type, count and
 * level. The methods share the geometry, the band limits set by scan_tray, the last screenshot
 * error and the timings.
 */
#include "inventory/base_scan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "device/adb_client.h"
#include "inventory/base_scan_digits.h"
#include "inventory/base_scan_log.h"
#include "inventory/base_scan_types.h"

namespace sarvik::inventory {

namespace {


using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Adds the time of a scope to one counter.
class Stopwatch {
 public:
  // Holds a reference to the counter, which must outlive the scope. Scopes may overlap: a
  // screenshot taken while leaving the editor counts both as navigation and as screenshot time.
  explicit Stopwatch(double& into) : into_(into), t0_(Clock::now()) {}
  ~Stopwatch() { into_ += seconds_since(t0_); }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  double& into_;
  Clock::time_point t0_;
};

// The end coordinates are exclusive and the area is clipped to the image: x from -5 to 20 gives
// columns 0 to 19. The result is a view on the same pixels, not a copy, and is empty when nothing
// overlaps.
cv::Mat crop(const cv::Mat& img, int x0, int x1, int y0, int y1) {
  const cv::Rect r = cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)) & cv::Rect(0, 0, img.cols, img.rows);
  if (r.width <= 0 || r.height <= 0) return {};
  return img(r);
}

// The count badge reads like "x12", so the letter must be allowed here; the level badge is read
// with digits alone.
const char* const COUNT_WHITELIST = "xX0123456789";
const char* const DIGITS = "0123456789";

}  // namespace

const char* tray_end_name(TrayEnd end) {
  switch (end) {
    case TrayEnd::NotScanned: return "not_scanned";
    case TrayEnd::TrayEnd: return "tray_end";
    case TrayEnd::MaxSwipes: return "max_swipes";
    case TrayEnd::Stopped: return "stopped";
    case TrayEnd::NoScreenshot: return "no_screenshot";
    case TrayEnd::NoTray: return "no_tray";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "?";
}

// Falls back to 1 for an empty crop, a missing engine, an exception or a reading that never
// exceeds 1, so the caller gets a usable count.
int ocr_count_robust(const cv::Mat& count_crop, const OcrFunction& ocr) {
  try {
    if (!ocr || count_crop.empty()) return 1;
    cv::Mat grey, white, bordered, big, prepared;
    if (count_crop.channels() == 3) cv::cvtColor(count_crop, grey, cv::COLOR_BGR2GRAY);
    else if (count_crop.channels() == 4) cv::cvtColor(count_crop, grey, cv::COLOR_BGRA2GRAY);
    else grey = count_crop;
    // Pixels brighter than 228 turn white and the rest black, which separates the bright badge
    // text from the picture behind it.
    cv::threshold(grey, white, 228, 255, cv::THRESH_BINARY);
    // No bright pixel, no badge: a single building (the engine would read nothing either).
    if (cv::countNonZero(white) == 0) return 1;
    // The margin keeps text off the image edge. A 40x20 crop becomes 64x44 here and 192x132 after
    // tripling; nearest-neighbour scaling keeps it pure black and white, and the inversion gives
    // dark text on a light ground.
    cv::copyMakeBorder(white, bordered, 12, 12, 12, 12, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::resize(bordered, big, cv::Size(), 3, 3, cv::INTER_NEAREST);
    cv::bitwise_not(big, prepared);
    // The modes are tried in this order until one reads more than 1. A reading of 1 is not taken
    // at once, because it is also the fallback.
    for (int psm : {7, 8, 6, 13}) {
      const int n = parse_slot_count(ocr(prepared, psm, COUNT_WHITELIST));
      if (n > 1) return n;
    }
  } catch (const std::exception& e) {
    base_scan_log.debug("base_scan: xN o'qish xatosi: %s", e.what());
  }
  return 1;
}

BaseScanner::BaseScanner(device::AdbClient& device, ScanGeometry geometry, ScanReaders readers, ScannerOptions options)
    : device_(device), geo_(std::move(geometry)), readers_(std::move(readers)), options_(std::move(options)) {}

// A missing callback or one that throws counts as no stop, so a failing callback does not end the
// scan.
bool BaseScanner::stop_requested() const {
  try {
    return options_.should_stop && options_.should_stop();
  } catch (const std::exception&) {
    return false;
  }
}

// Sleeps in steps of at most 50 ms so that a stop is noticed quickly: 120 ms become 50, 50 and 20.
// With whole set the stop is ignored, which the exit steps need to give the game its full time.
// The tiny limit in the loop absorbs rounding left over from the subtractions.
void BaseScanner::pause_ms(int ms, bool whole) {
  double left = std::max(0, ms) / 1000.0;
  while (left > 1e-9) {
    if (!whole && stop_requested()) return;
    const double step = std::min(0.05, left);
    if (options_.sleep) options_.sleep(step);
    else std::this_thread::sleep_for(std::chrono::duration<double>(step));
    left -= step;
  }
}

// Exceptions from the progress callback are logged and dropped, so a failing display can't
// interrupt the scan.
void BaseScanner::report(const std::string& stage, int swipes, int frames, int slots) const {
  if (!options_.progress) return;
  try {
    options_.progress({stage, swipes, frames, slots});
  } catch (const std::exception& e) {
    base_scan_log.debug("base_scan: progress xatosi: %s", e.what());
  }
}

// True means the tap was sent, not that the game reacted to it.
bool BaseScanner::tap_button(const std::optional<cv::Point2d>& p, const char* name) {
  if (!p) {
    base_scan_log.debug("base_scan: '%s' koordinatasi yo'q (kalibrlanmagan) — o'tkazildi", name);
    return false;
  }
  device_.tap(int(std::lround(p->x)), int(std::lround(p->y)));
  return true;
}

// False covers both a missing button and a stop during the pause; in the second case the tap has
// already gone out.
bool BaseScanner::open_layout_editor() {
  Stopwatch sw(timings_.navigation_s);
  report("open", 0, 0, 0);
  if (!tap_button(geo_.buttons.layout_editor_entry, "layout_editor_entry")) return false;
  pause_ms(geo_.timing.after_editor_entry_ms);
  return !stop_requested();
}

bool BaseScanner::enter_edit_mode() {
  Stopwatch sw(timings_.navigation_s);
  report("edit", 0, 0, 0);
  // Both buttons must be known before the first tap, so the sequence does not halt half way. The
  // tap_button call here gets the missing one, the slot first if both are missing, and thus only
  // logs its name.
  if (!geo_.buttons.empty_layout_slot || !geo_.buttons.edit_confirm) {
    tap_button(geo_.buttons.empty_layout_slot ? geo_.buttons.edit_confirm : geo_.buttons.empty_layout_slot,
               geo_.buttons.empty_layout_slot ? "edit_confirm" : "empty_layout_slot");
    return false;
  }
  tap_button(geo_.buttons.empty_layout_slot, "empty_layout_slot");
  pause_ms(geo_.timing.after_slot_select_ms);
  if (stop_requested()) return false;
  // Choosing the layout alone does not start editing it.
  tap_button(geo_.buttons.edit_confirm, "edit_confirm");
  pause_ms(geo_.timing.after_edit_confirm_ms);
  return !stop_requested();
}

// Returns nothing on failure and leaves the reason in screenshot_error_, which run_scan puts into
// the result.
std::optional<cv::Mat> BaseScanner::screenshot() {
  Stopwatch sw(timings_.screenshots_s);
  try {
    cv::Mat img = device_.screencap();
    // Later steps convert from three-channel BGR, so another pixel format is treated like an empty
    // picture.
    if (img.empty() || img.type() != CV_8UC3) {
      screenshot_error_ = "bo'sh skrinshot";
      return std::nullopt;
    }
    return img;
  } catch (const std::exception& e) {
    screenshot_error_ = e.what();
    base_scan_log.debug("base_scan: skrinshot olinmadi: %s", e.what());
    return std::nullopt;
  }
}

// Works on a band, not on a full frame. The geometry gives screen rows, so band_y0_ is subtracted,
// and scan_tray must have set it first.
cv::Mat BaseScanner::strip_of(const cv::Mat& band) const {
  const auto& r = geo_.tray;
  const cv::Mat rows = crop(band, 0, band.cols, r.corr_y.first - band_y0_, r.corr_y.second - band_y0_);
  if (rows.empty()) return {};
  cv::Mat grey;
  cv::cvtColor(rows, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

// Takes a full frame, so the rows need no shift and it can be used before the band limits are set.
bool BaseScanner::tray_visible(const cv::Mat& frame) const {
  if (frame.empty() || frame.type() != CV_8UC3) return false;
  const auto& r = geo_.tray;
  const cv::Mat rows = crop(frame, int(r.scan_left_margin), int(r.scan_right_margin), r.icon_y.first, r.icon_y.second);
  if (rows.empty()) return false;
  cv::Mat hsv, mask;
  cv::cvtColor(rows, hsv, cv::COLOR_BGR2HSV);
  cv::inRange(hsv, cv::Scalar(r.tile_hsv_lower[0], r.tile_hsv_lower[1], r.tile_hsv_lower[2]),
              cv::Scalar(r.tile_hsv_upper[0], r.tile_hsv_upper[1], r.tile_hsv_upper[2]), mask);
  // Tiles one pitch apart in a row: at some phase, four or more in a row show a tile. Buttons
  // of a similar colour elsewhere on the screen never line up like that.
  const double half = r.tile_test_half();
  const double pitch = r.slot_pitch_x;
  // The tray can rest at any scroll position, so the tile grid is tried at starts 4 pixels apart
  // over one pitch.
  for (double phase = 0; phase < pitch; phase += 4) {
    int run = 0;
    for (double x = half + phase; x + half <= mask.cols; x += pitch) {
      const cv::Mat w = crop(mask, int(x - half), int(x + half), 0, mask.rows);
      // The mask holds 0 or 255, so the mean tells how much of the window has the tile colour: 51
      // would be a fifth of it. The limit is four times the one in extract_slots, and one failing
      // window starts the run again.
      run = (!w.empty() && cv::mean(w)[0] > r.tile_min_fill * 4) ? run + 1 : 0;
      if (run >= 4) return true;
    }
  }
  return false;
}

// Slots are returned also when scrolling ends early by a stop or a lost screenshot; tray_end_
// tells how complete they are.
std::vector<SlotRecord> BaseScanner::scan_tray() {
  tray_end_ = TrayEnd::NotScanned;
  const auto& s = geo_.scroll;
  const auto& r = geo_.tray;
  // The band spans the icon, count, level and correlation rows. Only y is shifted by it: the
  // columns stay screen columns.
  band_y0_ = std::min({r.icon_y.first, r.count_y.first, r.level_y.first, r.corr_y.first});
  band_y1_ = std::max({r.icon_y.second, r.count_y.second, r.level_y.second, r.corr_y.second});
  auto first = screenshot();
  if (!first) {
    tray_end_ = TrayEnd::NoScreenshot;
    return {};
  }
  screen_w_ = first->cols;
  // The clone lets the full screenshot be freed; a plain view would keep all its pixels alive for
  // as long as the frame is stored.
  auto band_of = [&](const cv::Mat& img) { return crop(img, 0, img.cols, band_y0_, band_y1_).clone(); };
  if (!tray_visible(*first)) {
    base_scan_log.warning("base_scan: tahrirlash lotogi ko'rinmadi — skaner to'xtatildi");
    tray_end_ = TrayEnd::NoTray;
    return {};
  }
  std::vector<Frame> frames{{band_of(*first), 0.0}};
  cv::Mat prev_strip;
  {
    Stopwatch sw(timings_.recognition_s);
    prev_strip = strip_of(frames.back().band);
  }
  const auto [x_from, x_to] = tray_swipe_targets(s.swipe_from_x, s.swipe_to_x, s.touch_slop);
  const int y = int(std::lround(s.swipe_y));
  int swipes = 0;
  // Assumed until one of the breaks below sets another reason.
  tray_end_ = TrayEnd::MaxSwipes;
  while (swipes < s.max_swipes) {
    if (stop_requested()) {
      tray_end_ = TrayEnd::Stopped;
      break;
    }
    report("scroll", swipes, int(frames.size()), 0);
    {
      Stopwatch sw(timings_.scrolling_s);
      device_.swipe(int(std::lround(x_from)), y, int(std::lround(x_to)), y, s.duration_ms);
      ++swipes;
      pause_ms(geo_.timing.after_swipe_ms);
    }
    auto cur = screenshot();
    if (!cur) {
      tray_end_ = TrayEnd::NoScreenshot;
      break;
    }
    cv::Mat band = band_of(*cur);
    StripShift shift;
    cv::Mat strip;
    {
      Stopwatch sw(timings_.recognition_s);
      strip = strip_of(band);
      shift = measure_strip_shift(prev_strip, strip, geo_.tray.corr_x);
    }
    // A strip that hardly moved means the end of the tray, but only once min_swipes is reached,
    // since an early swipe may simply not have registered. With a minimum of 3, a still picture
    // after swipe 2 is dropped and scrolling goes on, while one after swipe 3 ends the loop.
    if (std::abs(shift.shift) < s.end_shift_min_px) {
      if (swipes >= s.min_swipes) {
        base_scan_log.debug("base_scan: lotok oxiri (strip siljimadi shift=%.1f score=%.2f, %d swipe)", shift.shift, shift.score,
                            swipes);
        tray_end_ = TrayEnd::TrayEnd;
        break;
      }
      prev_strip = strip;
      continue;
    }
    // Offsets add up from the first frame: shifts of 300 and 280 give offsets 0, 300 and 580. They
    // let extract_slots place a slot independently of the frame that shows it.
    frames.push_back({std::move(band), frames.back().offset + shift.shift});
    prev_strip = strip;
  }
  if (tray_end_ == TrayEnd::MaxSwipes)
    base_scan_log.warning("base_scan: scan_tray max_swipes (%d) chegarasiga yetdi — to'xtatildi", s.max_swipes);
  report("read", swipes, int(frames.size()), 0);
  std::vector<SlotRecord> slots;
  {
    Stopwatch sw(timings_.recognition_s);
    slots = extract_slots(frames);
  }
  base_scan_log.info("base_scan: %d kadr yig'ildi, %d absolyut slot o'qildi", frames.size(), slots.size());
  report("read", swipes, int(frames.size()), int(slots.size()));
  return slots;
}

// Walks the planned slots, corrects the centre of each from the tile colour, skips empty places
// and reads the rest. The plan names one frame for a slot, so a building visible in several frames
// is read once.
std::vector<SlotRecord> BaseScanner::extract_slots(const std::vector<Frame>& frames) {
  const auto& r = geo_.tray;
  std::vector<double> offsets;
  for (const Frame& f : frames) offsets.push_back(f.offset);
  const auto plan = plan_absolute_slots(offsets, r.first_slot_center_x, r.slot_pitch_x, screen_w_, r.scan_left_margin,
                                        r.scan_right_margin, r.scan_center_x);
  // The cyan mask of each frame's icon rows, made when a slot first needs it.
  std::vector<cv::Mat> masks(frames.size());
  auto mask_of = [&](int f) -> const cv::Mat& {
    cv::Mat& m = masks[size_t(f)];
    if (m.empty()) {
      const cv::Mat rows = crop(frames[size_t(f)].band, 0, frames[size_t(f)].band.cols, r.icon_y.first - band_y0_,
                                r.icon_y.second - band_y0_);
      cv::Mat hsv;
      cv::cvtColor(rows, hsv, cv::COLOR_BGR2HSV);
      cv::inRange(hsv, cv::Scalar(r.tile_hsv_lower[0], r.tile_hsv_lower[1], r.tile_hsv_lower[2]),
                  cv::Scalar(r.tile_hsv_upper[0], r.tile_hsv_upper[1], r.tile_hsv_upper[2]), m);
    }
    return m;
  };
  std::vector<SlotRecord> slots;
  int empty_run = 0;
  const auto t0 = Clock::now();
  for (const PlannedSlot& p : plan) {
    const cv::Mat& mask = mask_of(p.frame);
    int x = p.x;
    // Centre of the tile's cyan pixels near the planned place.
    try {
      // Averages the columns weighted by their tile pixels. With a planned x of 100, a reach of 10
      // and an even tile across columns 95 to 109, the centre moves to 102. Without such pixels
      // the planned x stays.
      const int reach = int(std::lround(r.center_search_half));
      const cv::Mat near = crop(mask, x - reach, x + reach + 1, 0, mask.rows);
      if (!near.empty()) {
        cv::Mat cols;
        cv::reduce(near, cols, 0, cv::REDUCE_SUM, CV_64F);
        double total = 0, weighted = 0;
        // Must match the clipping in crop: for x 6 and reach 10 the crop starts at column 0, not
        // at -4, and the sum would otherwise be off by 4.
        const int x_first = std::max(0, x - reach);
        for (int i = 0; i < cols.cols; ++i) {
          total += cols.at<double>(0, i);
          weighted += cols.at<double>(0, i) * (x_first + i);
        }
        if (total > 0) x = int(std::lround(weighted / total));
      }
    } catch (const std::exception& e) {
      base_scan_log.debug("base_scan: slot %d markazi: %s", p.slot, e.what());
    }
    // Tested around the corrected centre. If the test throws, the slot counts as present and is
    // read rather than lost.
    bool present = true;
    try {
      const double half = r.tile_test_half();
      const cv::Mat window = crop(mask, int(std::lround(x - half)), int(std::lround(x + half)), 0, mask.rows);
      present = !window.empty() && cv::mean(window)[0] > r.tile_min_fill;
    } catch (const std::exception&) {
      present = true;
    }
    if (!present) {
      // With a limit of 3, the third empty place in a row ends the reading. A shorter gap is
      // skipped, and later slots keep their planned index.
      if (++empty_run >= r.max_empty_run) break;
      continue;
    }
    empty_run = 0;
    slots.push_back(read_slot(frames[size_t(p.frame)].band, p.slot, x));
  }
  // This time is also part of recognition_s, because scan_tray measures the whole call.
  timings_.recognition_slots_s += seconds_since(t0);
  timings_.slots_read += int(slots.size());
  return slots;
}

// Type, count and level are read in separate try blocks, so a failure in one leaves the others
// intact. x is a screen column, while rows are taken relative to the band.
SlotRecord BaseScanner::read_slot(const cv::Mat& band, int abs_index, int x) {
  const auto& r = geo_.tray;
  SlotRecord rec;
  rec.abs_index = abs_index;
  rec.x = x;
  rec.y = (r.icon_y.first + r.icon_y.second) / 2;
  const int y0 = band_y0_;
  try {
    if (readers_.types && readers_.types->available()) {
      const double half = r.icon_crop_half();
      const cv::Mat icon = crop(band, int(std::lround(x - half)), int(std::lround(x + half)), r.icon_y.first - y0,
                                r.icon_y.second - y0);
      rec.type = normalize_building_type(readers_.types->identify(icon));
    }
  } catch (const std::exception& e) {
    base_scan_log.debug("base_scan: slot %d turi: %s", abs_index, e.what());
  }
  try {
    // Rounds the left edge once and adds a fixed width, so the badge crop keeps the same width
    // wherever the slot lies, except at the image edge.
    const int cx0 = int(std::lround(x + r.count_x0));
    const cv::Mat badge = crop(band, cx0, cx0 + int(std::lround(r.count_w)), r.count_y.first - y0, r.count_y.second - y0);
    std::optional<int64_t> n;
    // The digit reader goes first; when it is absent or gives no value, the OCR fallback supplies
    // at least 1.
    if (readers_.digits && readers_.digits->count_available()) n = readers_.digits->read_count(badge).value;
    rec.count = n ? int(*n) : ocr_count_robust(badge, readers_.ocr);
  } catch (const std::exception& e) {
    base_scan_log.debug("base_scan: slot %d soni: %s", abs_index, e.what());
  }
  try {
    const cv::Mat badge = crop(band, int(std::lround(x + r.level_x0)), int(std::lround(x + r.level_x1)),
                               r.level_y.first - y0, r.level_y.second - y0);
    if (readers_.digits && readers_.digits->available()) {
      if (auto v = readers_.digits->read_level(badge).value) rec.level = int(*v);
    }
    // OCR is asked only when the digit reader gave no level. Blank text moves on to the next mode,
    // while the first text with content is parsed and ends the search.
    if (!rec.level && readers_.ocr && !badge.empty()) {
      for (int psm : {7, 6, 8}) {
        const auto text = readers_.ocr(badge, psm, DIGITS);
        if (!text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
        rec.level = parse_building_level(text);
        break;
      }
    }
  } catch (const std::exception& e) {
    base_scan_log.debug("base_scan: slot %d darajasi: %s", abs_index, e.what());
  }
  return rec;
}

// Returns at once for a device that answers. Otherwise it reconnects about once a second until
// exit_reconnect_ms has passed.
bool BaseScanner::ensure_device() {
  if (device_.device_alive()) return true;
  base_scan_log.warning("base_scan: qurilma javob bermayapti — tahrirlovchidan chiqish uchun qayta ulanish kutilmoqda");
  const auto t0 = Clock::now();
  double waited = 0;
  while (waited * 1000 < geo_.timing.exit_reconnect_ms) {
    try {
      // A fresh connection: the old one may linger half-dead after the device dropped off.
      device_.disconnect();
      if (device_.connect() && device_.device_alive()) {
        base_scan_log.info("base_scan: qurilma qaytdi — tahrirlovchi bekor qilinadi");
        return true;
      }
    } catch (const std::exception& e) {
      base_scan_log.debug("base_scan: qayta ulanish xatosi: %s", e.what());
    }
    pause_ms(1000, true);
    // With a supplied sleep function the real clock may not advance, so each round counts as one
    // second: a limit of 5000 ms then gives five rounds.
    waited = options_.sleep ? waited + 1.0 : seconds_since(t0);
  }
  base_scan_log.warning("base_scan: qurilma qaytmadi — tahrirlovchi ochiq qolgan bo'lishi mumkin");
  return false;
}

// The order follows the screens: the wrench, then cancelling the edit, then closing. Without a
// cancel button three back presses take its place. The pauses run in full even after a stop, so
// that a tap does not arrive before the game is ready for it.
void BaseScanner::leave_sequence() {
  const auto& b = geo_.buttons;
  const auto& t = geo_.timing;
  if (b.wrench) {
    tap_button(b.wrench, "wrench");
    pause_ms(t.after_wrench_ms, true);
  }
  if (b.cancel_edit) {
    tap_button(b.cancel_edit, "cancel_edit");
    pause_ms(t.after_cancel_ms, true);
  } else {
    for (int i = 0; i < 3; ++i) {
      device_.press_back();
      pause_ms(600, true);
    }
  }
  if (b.exit_x) {
    tap_button(b.exit_x, "exit_x");
    pause_ms(t.after_exit_ms, true);
  }
}

// The outcome goes to last_left_, which run_scan copies into the result; the return value only
// says that the sequence ran through.
bool BaseScanner::cancel_and_exit() {
  Stopwatch sw(timings_.navigation_s);
  report("exit", 0, 0, 0);
  // A device that dropped off would swallow the taps: wait for it first.
  const bool reachable = ensure_device();
  // Sent even if the device did not come back, but the editor is then reported as not left, since
  // no screenshot confirms it.
  leave_sequence();
  bool left = true;
  if (reachable) {
    // The tray still on screen means a tap got lost: cancel once more, then back out.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto frame = screenshot();
      if (!frame || !tray_visible(*frame)) break;
      base_scan_log.warning("base_scan: tahrirlash rejimi hali ochiq — bekor qilish qaytarilmoqda");
      if (attempt == 0) {
        leave_sequence();
      } else {
        for (int i = 0; i < 3; ++i) {
          device_.press_back();
          pause_ms(600, true);
        }
      }
    }
    // This last look decides. A missing screenshot counts as not left, because nothing proves that
    // the tray is gone.
    auto frame = screenshot();
    left = frame && !tray_visible(*frame);
  } else {
    left = false;
  }
  last_left_ = left;
  return true;
}

// The steps depend on their order: fit the geometry, open the editor, scan, leave, then copy the
// timings. The result carries a reason for each outcome and ok only for a finished tray.
ScanResult BaseScanner::run_scan() {
  ScanResult result;
  timings_ = {};
  if (!geo_.buttons.layout_editor_entry) {
    base_scan_log.debug("base_scan: '%s' koordinatasi yo'q (kalibrlanmagan) — o'tkazildi", "layout_editor_entry");
    result.reason = "layout_editor_ochilmadi";
    return result;
  }
  // The geometry must fit this screen before anything is tapped.
  {
    auto first = screenshot();
    if (!first) {
      base_scan_log.warning("base_scan: skaner xatosi: %s", screenshot_error_);
      result.reason = "xato:" + screenshot_error_;
      result.timings = timings_;
      return result;
    }
    // The first screenshot serves only to give the screen size. A geometry that can't be fitted
    // ends the run here, with the editor still closed.
    FittedGeometry fit = fit_geometry_to_screen(geo_, first->cols, first->rows);
    if (!fit.problem.empty()) {
      base_scan_log.warning("base_scan: geometriya bu ekranga mos emas: %s — skaner o'tkazildi", fit.problem);
      result.reason = "geometriya_mos_emas";
      result.timings = timings_;
      return result;
    }
    if (fit.scaled) base_scan_log.info("base_scan: geometriya %dx%d ekranga moslashtirildi", first->cols, first->rows);
    // Replaces the stored geometry, so the methods called below, and a later run too, work with
    // the fitted coordinates.
    geo_ = std::move(fit.geometry);
  }
  try {
    const bool opened = open_layout_editor();
    // A tap on the entry opens the editor even when a stop comes during the pause after it.
    result.editor_opened = true;
    if (!opened) {
      // Both steps return false for a stop as well as for a missing button, so the stop is asked
      // again to choose the reason.
      result.reason = stop_requested() ? "to'xtatildi" : "layout_editor_ochilmadi";
    } else if (!enter_edit_mode()) {
      result.reason = stop_requested() ? "to'xtatildi" : "tahrirlash_rejimi_ochilmadi";
    } else {
      result.slots = scan_tray();
      result.tray_end = tray_end_;
      // Done before the end reason is looked at, so a stopped scan still hands back what it read,
      // with ok left unset.
      result.inventory = aggregate_inventory(result.slots);
      switch (tray_end_) {
        case TrayEnd::TrayEnd:
        // Reaching the swipe limit counts as success, although scan_tray has logged a warning
        // about it.
        case TrayEnd::MaxSwipes:
          result.ok = true;
          result.reason = "ok";
          break;
        case TrayEnd::Stopped: result.reason = "to'xtatildi"; break;
        case TrayEnd::NoTray: result.reason = "tahrirlash_rejimi_ochilmadi"; break;
        case TrayEnd::NoScreenshot: result.reason = "xato:" + screenshot_error_; break;
        case TrayEnd::NotScanned: result.reason = "xato:lotok o'qilmadi"; break;
      }
    }
  } catch (const std::exception& e) {
    base_scan_log.warning("base_scan: skaner xatosi: %s", e.what());
    result.ok = false;
    result.reason = std::string("xato:") + e.what();
  }
  // Runs after a failed or stopped scan too, so the game is not left in the editor. An exception
  // here is logged and does not change the scan's own result.
  if (result.editor_opened) {
    try {
      cancel_and_exit();
      result.editor_left = last_left_;
    } catch (const std::exception& e) {
      base_scan_log.warning("base_scan: bekor-chiqish xatosi: %s", e.what());
    }
  }
  // Copied after leaving, so that the navigation time includes the way out.
  result.timings = timings_;
  return result;
}

}  // namespace sarvik::inventory
