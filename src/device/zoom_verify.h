// Judging a pinch from two screenshots: how the game world moved and scaled between them.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <string>

namespace sarvik::zoom {

// Fractions cut before comparing: left and right of the width, top and bottom of the height
// (the screen's edges carry the fixed interface, not the world).
struct CropMargin {
  double left, right, top, bottom;
};
inline constexpr CropMargin WORLD_CROP_MARGIN{0.1, 0.1, 0.18, 0.08};

// Share of pixels whose largest per-channel difference exceeds threshold; 0.0 for missing,
// empty or differently shaped frames.
double screen_change_ratio(const cv::Mat& before, const cv::Mat& after, int threshold = 12);
bool zoom_verified(double change_ratio, double min_ratio = 0.02);

struct WorldTransform {
  double scale = 1.0;  // world object size after / before
  double dx = 0.0;
  double dy = 0.0;
  int inliers = 0;
  int matches = 0;
};
// ORB features inside the crop, cross-checked Hamming matches, similarity fit by RANSAC.
std::optional<WorldTransform> world_transform(const cv::Mat& before, const cv::Mat& after,
                                              const CropMargin& crop = WORLD_CROP_MARGIN, int min_inliers = 25);

enum class GestureVerdict { Zoomed, ZoomedIn, Panned, NoEffect, Unknown };
// "zoomed", "zoomed_in", "panned", "no_effect", "unknown"
const char* gesture_verdict_name(GestureVerdict v);
GestureVerdict classify_zoom_gesture(const std::optional<WorldTransform>& transform, double min_shrink = 0.03,
                                     double pan_px = 40.0);

}  // namespace sarvik::zoom
