// Template images and screens built from them for handler-unit tests: a distinct noise patch
// per name (correlation finds exactly one place), pasted at given points of a plain screen.
#pragma once

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "image_codec/image_codec.h"

namespace sarvik::testing {

inline cv::Mat noise_patch(const std::string& name, int w = 64, int h = 40) {
  cv::Mat img(h, w, CV_8UC3);
  std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(name)));
  std::uniform_int_distribution<int> d(0, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at<cv::Vec3b>(y, x) = cv::Vec3b(d(rng), d(rng), d(rng));
  return img;
}

// A 1600x900 screen of one dull colour with the named patches at their top-left corners.
inline cv::Mat screen_of(const std::vector<std::pair<std::string, cv::Point>>& parts,
                         cv::Scalar ground = cv::Scalar(70, 90, 80)) {
  cv::Mat screen(900, 1600, CV_8UC3, ground);
  for (const auto& [name, at] : parts) noise_patch(name).copyTo(screen(cv::Rect(at.x, at.y, 64, 40)));
  return screen;
}

// Writes one template file per name into `dir`/templates and returns that folder.
inline std::string write_templates(const std::string& dir, const std::vector<std::string>& names) {
  const std::filesystem::path t = std::filesystem::path(dir) / "templates";
  std::filesystem::create_directories(t);
  for (const auto& n : names) sarvik::image_codec::write_file((t / (n + ".png")).string(), noise_patch(n));
  return t.string();
}

}  // namespace sarvik::testing
