// A fast PNG writer for screenshots: 8-bit RGB, one filter for every row, zlib at a low
// level. OpenCV's writer tries every filter on every row, which costs several times more on a
// 1600x900 frame.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace vdevice {

// `bgr` is 8-bit, 3 channels. `level` is the zlib level 0..9. Throws std::runtime_error when
// zlib fails.
std::string encode_png_fast(const cv::Mat& bgr, int level);

}  // namespace vdevice
