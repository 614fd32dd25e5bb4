// The rules of the automatic calibration as plain functions: its screens and required
// elements, the scale list, region scaling, the crop rule, the texts of its questions and
// report, and the deploy-bar slot helpers offered beside them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "vision/region.h"

namespace sarvik::calibration {

struct AutoScreen {
  std::string key;
  std::string description;
  std::string nav_tap;  // master whose centre is tapped to reach the screen; empty: none
  std::vector<std::string> elements;
};

// In flow order.
const std::vector<AutoScreen>& AUTO_CALIBRATION_SCREENS();
// A required element without a master is reported as missing.
const std::vector<std::string>& REQUIRED_ELEMENTS();

inline constexpr double AUTO_MATCH_CONFIDENCE = 0.75;
inline constexpr double NAV_WAIT_S = 2.5;
inline constexpr double USER_WAIT_S = 0.3;
inline constexpr int MIN_CROP_SIDE = 2;
inline constexpr int DEFAULT_MASTER_WIDTH = 1920;
inline constexpr int DEFAULT_MASTER_HEIGHT = 1080;

// Screen key of an element; `home` when it is not in the table.
std::string element_screen(const std::string& name);
// Description of a screen; the key itself when unknown.
std::string screen_desc(const std::string& key);
// Names ending in `_roi` take their region from the master metadata.
bool is_auto_region_element(const std::string& name);

struct ResolutionRatios {
  double ratio_w = 1.0;
  double ratio_h = 1.0;
  double ratio = 1.0;  // their mean
};
// Live size over master size; 1.0 where the master size is 0.
ResolutionRatios resolution_ratios(int live_w, int live_h, int master_w, int master_h);
// Both ratios within 0.01 of 1: masters are copied byte for byte.
bool resolution_unchanged(const ResolutionRatios& r);

// 0.4 ... 1.8 by 0.1, plus ratio -0.1, -0.05, 0, +0.05, +0.1 (only values above 0.05), each
// rounded to 3 decimals, ascending, without repeats.
std::vector<double> build_scale_steps(double ratio, double low = 0.4, double high = 1.8, double step = 0.1);

// x and w by ratio_w, y and h by ratio_h, halves to even.
vision::Region scale_roi(const vision::Region& region, double ratio_w, double ratio_h);

// Corners ordered and clamped to the screen; absent when narrower or lower than MIN_CROP_SIDE.
std::optional<cv::Rect> crop_box(int x1, int y1, int x2, int y2, const cv::Size& screen);

// The centre of a box, as the navigation tap hits it (integer halves of the edges).
cv::Point box_centre(const cv::Rect& box);

// The question asked when a screen's elements are still pending.
inline constexpr const char* ASK_SCREEN_TITLE = "Avto-kalibratsiya — ekranни oching";
std::string screen_request_message(const std::string& screen_key, const std::vector<std::string>& pending);

// Centres of n equal parts of [x_start, x_end).
std::vector<int> segment_even_slots(int x_start, int x_end, int n);
// Slots of a grey strip: runs of columns brighter than the strip's mean, at least
// max(2, floor(width * min_gap_fraction)) long, each giving the run's integer midpoint.
std::vector<int> detect_card_slots(const cv::Mat& grey_strip, double min_gap_fraction = 0.02);

}  // namespace sarvik::calibration
