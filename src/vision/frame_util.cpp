/*
 * Brings screenshots to one pixel format, fingerprints their contents and cuts regions to the
 * frame. The three functions share no state and leave their input unchanged.
 */
#include "vision/frame_util.h"

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace sarvik::vision {

cv::Mat to_bgr8(const cv::Mat& image) {
  if (image.empty() || image.dims != 2) return cv::Mat();
  // This copies only the header, so an 8-bit BGR input is returned sharing its pixels with the
  // caller's image.
  cv::Mat eight = image;
  if (image.depth() == CV_16U) {
    // 65535 / 257 is exactly 255, so full white stays full white.
    image.convertTo(eight, CV_8U, 1.0 / 257.0);
  } else if (image.depth() != CV_8U) {
    image.convertTo(eight, CV_8U);
  }
  switch (eight.channels()) {
    case 3:
      return eight;
    case 1: {
      cv::Mat out;
      cv::cvtColor(eight, out, cv::COLOR_GRAY2BGR);
      return out;
    }
    case 4: {
      cv::Mat out;
      cv::cvtColor(eight, out, cv::COLOR_BGRA2BGR);
      return out;
    }
    default:
      return cv::Mat();
  }
}

uint64_t frame_hash(const cv::Mat& image) {
  const uint64_t prime = 0x100000001b3ULL;
  uint64_t lanes[4] = {0xcbf29ce484222325ULL, 0x84222325cbf29ce4ULL, 0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL};
  const size_t row_bytes = image.cols * image.elemSize();
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* p = image.ptr<uint8_t>(y);
    size_t i = 0;
    // Rows are read through their own pointers, so padding between rows never enters the hash.
    // Bytes left after the 32-byte blocks go into the first lane.
    for (; i + 32 <= row_bytes; i += 32) {
      for (int k = 0; k < 4; ++k) {
        uint64_t v;
        std::memcpy(&v, p + i + 8 * k, 8);
        lanes[k] = (lanes[k] ^ v) * prime;
      }
    }
    for (; i < row_bytes; ++i) lanes[0] = (lanes[0] ^ p[i]) * prime;
  }
  uint64_t h = static_cast<uint64_t>(image.rows) * 31 + static_cast<uint64_t>(image.cols);
  for (uint64_t l : lanes) h = (h ^ l) * prime ^ (h >> 29);
  return h;
}

// A negative corner does not shorten the region: x = -10 with w = 50 covers columns 0 to 49 in a
// wide enough frame.
cv::Rect clip_region(cv::Size frame, const Region& roi) {
  const int x = std::max(0, roi.x), y = std::max(0, roi.y);
  const int w = std::min(roi.w, frame.width - x), h = std::min(roi.h, frame.height - y);
  if (w <= 0 || h <= 0) return cv::Rect();
  return cv::Rect(x, y, w, h);
}

}  // namespace sarvik::vision
