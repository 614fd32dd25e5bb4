// Small helpers on screenshots shared by the matcher and the readers.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "vision/region.h"

namespace sarvik::vision {

// 8-bit BGR form of any screenshot OpenCV can hold: grey and BGRA are converted, 16-bit
// depth is brought to 8 bits; empty when there is no sensible colour reading.
cv::Mat to_bgr8(const cv::Mat& image);

// A fast fingerprint of the pixel bytes (not cryptographic), to notice a buffer reused in place.
uint64_t frame_hash(const cv::Mat& image);

// The readers' clipping: the corner moves into the frame and the size is cut at its edges;
// empty when nothing is left.
cv::Rect clip_region(cv::Size frame, const Region& roi);

}  // namespace sarvik::vision
