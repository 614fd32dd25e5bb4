/*
 * Holds the screen table and the arithmetic of a calibration run, with no state beyond two
 * constant lists built on first use. The table ties each element to a screen, and the element and
 * screen lookups and the question text read from it. Live and master sizes become ratios, which
 * decide whether masters count as unchanged and add finer steps to the scale list around the
 * expected size. The remaining functions turn corners, boxes and bar strips into pixel positions,
 * answering unusable input with an empty result instead of throwing.
 */
#include "calibration/auto_calibrate_rules.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "vision/regions.h"

namespace sarvik::calibration {

// Order matters: `attack_mode` is reached by tapping `attack_button`, itself an element of the
// earlier `home` entry. An element name added here is not required until it is also in
// REQUIRED_ELEMENTS(); the two upgrade elements are listed only here.
const std::vector<AutoScreen>& AUTO_CALIBRATION_SCREENS() {
  static const std::vector<AutoScreen> screens = {
      {"home",
       "Asosiy qishloq (village) — home tugmasi, Attack tugmasi, kollektor/ombor/drill shu yerda",
       "",
       {"home_village", "attack_button", "reconnect_button", "gold_collector", "elixir_collector", "dark_elixir_drill",
        "gold_storage", "elixir_storage", "army_full_indicator", "upgrade_arrow_badge", "upgrade_confirm_button"}},
      {"attack_mode",
       "Hujum rejimi — Attack bosilgach chiqadigan 'Find a Match / Подбор' ekrani",
       "attack_button",
       {"find_match_button", "confirm_attack_button"}},
      {"battle",
       "JANG ekrani — qo'shin/hero/spell kartalari, Next, Surrender, Return Home, loot raqamlari (jang boshlanганда "
       "ko'rinadi)",
       "",
       {"super_goblin_card", "valkyrie_card", "hero_barbarian_king", "hero_archer_queen", "hero_grand_warden",
        "hero_royal_champion", "loot_gold_roi", "loot_elixir_roi", "loot_dark_roi", "next_button", "surrender_button",
        "ok_button", "skip_button", "return_home_button", "return_home_claim"}},
  };
  return screens;
}

const std::vector<std::string>& REQUIRED_ELEMENTS() {
  static const std::vector<std::string> names = {
      "home_village",      "attack_button",       "find_match_button",   "confirm_attack_button", "return_home_button",
      "return_home_claim", "surrender_button",    "ok_button",           "next_button",           "skip_button",
      "reconnect_button",  "army_full_indicator", "super_goblin_card",   "valkyrie_card",         "hero_barbarian_king",
      "hero_archer_queen", "hero_grand_warden",   "hero_royal_champion", "loot_gold_roi",         "loot_elixir_roi",
      "loot_dark_roi",     "gold_collector",      "elixir_collector",    "dark_elixir_drill",     "gold_storage",
      "elixir_storage"};
  return names;
}

std::string element_screen(const std::string& name) {
  // The first screen listing the name wins, so an element entered under two screens would belong
  // to the earlier one.
  for (const AutoScreen& s : AUTO_CALIBRATION_SCREENS())
    if (std::find(s.elements.begin(), s.elements.end(), name) != s.elements.end()) return s.key;
  return "home";
}

std::string screen_desc(const std::string& key) {
  for (const AutoScreen& s : AUTO_CALIBRATION_SCREENS())
    if (s.key == key) return s.description;
  return key;
}

bool is_auto_region_element(const std::string& name) {
  // The length test comes first because size() is unsigned and the subtraction would wrap on
  // shorter names.
  return name.size() >= 4 && name.compare(name.size() - 4, 4, "_roi") == 0;
}

ResolutionRatios resolution_ratios(int live_w, int live_h, int master_w, int master_h) {
  ResolutionRatios r;
  // The cast comes before the division to keep the fraction: 2560 over 1920 gives 1.333, not 1.
  r.ratio_w = master_w > 0 ? static_cast<double>(live_w) / master_w : 1.0;
  r.ratio_h = master_h > 0 ? static_cast<double>(live_h) / master_h : 1.0;
  r.ratio = (r.ratio_w + r.ratio_h) / 2.0;
  return r;
}

bool resolution_unchanged(const ResolutionRatios& r) {
  // Each axis is tested by itself, since ratios of 1.1 and 0.9 would average to 1. Against a 1920
  // master, a width of 1939 passes and 1940 does not.
  return std::abs(r.ratio_w - 1.0) <= 0.01 && std::abs(r.ratio_h - 1.0) <= 0.01;
}

std::vector<double> build_scale_steps(double ratio, double low, double high, double step) {
  // Rounding before insertion lets the set merge values differing only by floating-point noise.
  // With ratio 1.0, only 0.95 and 1.05 are new to the default grid of 15, giving 17 scales.
  auto round3 = [](double v) { return std::round(v * 1000.0) / 1000.0; };
  std::set<double> scales;
  // A zero or negative step would never pass `high`, so the grid is skipped.
  if (step > 0)
    for (int i = 0;; ++i) {
      const double v = low + i * step;
      // The small tolerance keeps the end value when low + i * step lands a hair above `high`.
      if (v > high + 1e-9) break;
      scales.insert(round3(v));
    }
  if (ratio > 0)
    for (double d : {-0.1, -0.05, 0.0, 0.05, 0.1}) {
      const double v = round3(ratio + d);
      if (v > 0.05) scales.insert(v);
    }
  return {scales.begin(), scales.end()};
}

vision::Region scale_roi(const vision::Region& region, double ratio_w, double ratio_h) {
  return vision::scale_roi_box(region, ratio_w, ratio_h);
}

std::optional<cv::Rect> crop_box(int x1, int y1, int x2, int y2, const cv::Size& screen) {
  // Right and bottom are exclusive edges, so they may equal the screen size. A box wholly outside
  // collapses to zero width or height and is rejected below.
  const int left = std::clamp(std::min(x1, x2), 0, screen.width);
  const int right = std::clamp(std::max(x1, x2), 0, screen.width);
  const int top = std::clamp(std::min(y1, y2), 0, screen.height);
  const int bottom = std::clamp(std::max(y1, y2), 0, screen.height);
  if (right - left < MIN_CROP_SIDE || bottom - top < MIN_CROP_SIDE) return std::nullopt;
  return cv::Rect(left, top, right - left, bottom - top);
}

cv::Point box_centre(const cv::Rect& box) {
  return {(box.x + box.x + box.width) / 2, (box.y + box.y + box.height) / 2};
}

std::string screen_request_message(const std::string& screen_key, const std::vector<std::string>& pending) {
  std::string names;
  for (const std::string& n : pending) names += (names.empty() ? "" : ", ") + n;
  return "Quyidagi elementlar '" + screen_desc(screen_key) + "' ekranida:\n  " + names +
         "\n\nShu ekranни oching (o'yinda), keyin OK bosing.\nBekor/o'tkazish uchun 'Yo'q'.";
}

std::vector<int> segment_even_slots(int x_start, int x_end, int n) {
  std::vector<int> out;
  if (n <= 0 || x_end <= x_start) return out;
  // The fractional part width stops rounding errors from adding up: 0 to 100 in 4 parts gives 12,
  // 37, 62, 87.
  const double part = static_cast<double>(x_end - x_start) / n;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<int>(std::floor(x_start + part * (i + 0.5))));
  return out;
}

std::vector<int> detect_card_slots(const cv::Mat& grey_strip, double min_gap_fraction) {
  std::vector<int> out;
  if (grey_strip.empty() || grey_strip.dims != 2 || grey_strip.cols < 10) return out;
  cv::Mat grey;
  if (grey_strip.channels() == 1) {
    grey_strip.convertTo(grey, CV_64F);
  } else {
    return out;  // not a grey strip
  }
  cv::Mat cols;
  // Collapses the rows into one row holding each column's average brightness.
  cv::reduce(grey, cols, 0, cv::REDUCE_AVG, CV_64F);
  const double mean = cv::mean(cols)[0];
  // Despite its name, min_gap_fraction limits the bright run, not the gap: one dark column is
  // enough to split two slots. A width of 320 at 0.02 needs runs of 6.
  const int min_run = std::max(2, static_cast<int>(std::floor(grey.cols * min_gap_fraction)));
  int start = -1;
  // Goes one step past the last column, where `bright` is false, so a run touching the right edge
  // is closed too. `x` is the exclusive end: columns 10 to 19 close at 20, with length 10 and
  // midpoint 15.
  for (int x = 0; x <= cols.cols; ++x) {
    const bool bright = x < cols.cols && cols.at<double>(0, x) > mean;
    if (bright && start < 0) start = x;
    if (!bright && start >= 0) {
      if (x - start >= min_run) out.push_back((start + x) / 2);
      start = -1;
    }
  }
  return out;
}

}  // namespace sarvik::calibration
