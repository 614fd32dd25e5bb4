/*
 * Reduces a picture to a coarse pattern of bright and dark cells and compares two such patterns by
 * the number of bits that differ, so a smaller distance means more alike pictures.
 */
#include "accounts/avatar_hash.h"

#include <bit>

#include <opencv2/imgproc.hpp>

namespace sarvik::accounts {

uint64_t avatar_hash(const cv::Mat& image, int hash_size) {
  if (image.empty() || hash_size <= 0) return 0;
  hash_size = std::min(hash_size, 8);
  cv::Mat grey;
  if (image.channels() == 3) cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
  else if (image.channels() == 4) cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
  else grey = image;
  cv::Mat real, small;
  grey.convertTo(real, CV_32F);
  cv::resize(real, small, cv::Size(hash_size, hash_size), 0, 0, cv::INTER_AREA);
  // The comparison with the mean is strict: with hash_size 2, cells 10, 105, 105, 200 have mean
  // 105 and give 0001.
  const double mean = cv::mean(small)[0];
  uint64_t bits = 0;
  for (int y = 0; y < hash_size; ++y)
    for (int x = 0; x < hash_size; ++x) bits = (bits << 1) | (small.at<float>(y, x) > mean ? 1u : 0u);
  return bits;
}

int hash_distance(uint64_t a, uint64_t b) { return std::popcount(a ^ b); }

bool is_same_avatar(uint64_t a, uint64_t b, int max_distance) { return hash_distance(a, b) <= max_distance; }

}  // namespace sarvik::accounts
