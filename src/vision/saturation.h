// Colourfulness of an image crop: grey league badges, empty deploy cards, greyed shop cards.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace sarvik::vision {

inline constexpr int DEFAULT_SAT_DIFF = 25;

// Share of pixels whose largest channel spread (max of |R-G|, |G-B|, |R-B|) exceeds
// `sat_diff`. Absent for anything but a non-empty 8-bit 3-channel image.
std::optional<double> saturated_ratio(const cv::Mat& bgr, int sat_diff = DEFAULT_SAT_DIFF);

}  // namespace sarvik::vision
