/*
 * Measures how much of an image is coloured by testing each pixel's channel spread against a
 * threshold.
 */
#include "vision/saturation.h"

#include <algorithm>
#include <cstdlib>

namespace sarvik::vision {

std::optional<double> saturated_ratio(const cv::Mat& bgr, int sat_diff) {
  if (bgr.empty() || bgr.type() != CV_8UC3) return std::nullopt;
  int64_t coloured = 0;
  for (int r = 0; r < bgr.rows; ++r) {
    const cv::Vec3b* row = bgr.ptr<cv::Vec3b>(r);
    for (int c = 0; c < bgr.cols; ++c) {
      const int b = row[c][0], g = row[c][1], red = row[c][2];
      const int spread = std::max({std::abs(red - g), std::abs(g - b), std::abs(red - b)});
      // The comparison is strict: at sat_diff 25, channels 100, 110, 125 (spread 25) do not count.
      if (spread > sat_diff) ++coloured;
    }
  }
  return static_cast<double>(coloured) / static_cast<double>(bgr.total());
}

}  // namespace sarvik::vision
