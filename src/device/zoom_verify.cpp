/*
 * Measures what a pinch did by comparing the screenshots taken before and after it.
 * world_transform matches features between the frames and fits one scale, rotation and shift;
 * classify_zoom_gesture turns that fit into a verdict, with Unknown when there is no usable fit.
 * screen_change_ratio with zoom_verified is the coarser test, which sees that pixels changed but
 * not how.
 */
#include "device/zoom_verify.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sarvik::zoom {
namespace {

cv::Mat to_grey(const cv::Mat& m) {
  if (m.channels() == 1) return m;
  cv::Mat g;
  cv::cvtColor(m, g, m.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return g;
}

}  // namespace

double screen_change_ratio(const cv::Mat& before, const cv::Mat& after, int threshold) {
  if (before.empty() || after.empty() || before.size() != after.size() || before.type() != after.type()) return 0.0;
  cv::Mat diff;
  // absdiff gives the size of the difference without wrapping, so 10 against 200 counts the same
  // in either direction.
  cv::absdiff(before, after, diff);
  if (diff.channels() > 1) {
    std::vector<cv::Mat> ch;
    cv::split(diff, ch);
    cv::Mat mx = ch[0];
    for (size_t i = 1; i < ch.size(); ++i) cv::max(mx, ch[i], mx);
    diff = mx;
  }
  // The comparison is strict: with threshold 12 a difference of 12 is unchanged and 13 is changed.
  const int changed = cv::countNonZero(diff > threshold);
  return static_cast<double>(changed) / static_cast<double>(diff.total());
}

bool zoom_verified(double change_ratio, double min_ratio) { return change_ratio >= min_ratio; }

std::optional<WorldTransform> world_transform(const cv::Mat& before, const cv::Mat& after, const CropMargin& crop,
                                              int min_inliers) {
  try {
    if (before.empty() || after.empty() || before.size() != after.size() || before.type() != after.type()) {
      return std::nullopt;
    }
    if (before.depth() != CV_8U || (before.channels() != 1 && before.channels() != 3 && before.channels() != 4)) {
      return std::nullopt;
    }
    const int w = before.cols, h = before.rows;
    if (w < 60 || h < 60) return std::nullopt;
    const int x0 = static_cast<int>(crop.left * w), x1 = static_cast<int>((1.0 - crop.right) * w);
    const int y0 = static_cast<int>(crop.top * h), y1 = static_cast<int>((1.0 - crop.bottom) * h);
    cv::Mat mask = cv::Mat::zeros(h, w, CV_8U);
    // For 1600x900 and the default margins the kept area runs from 160 to 1440 across and 162 to
    // 828 down. If less than 40 pixels remain on a side, the whole frame is used instead.
    if (x1 - x0 < 40 || y1 - y0 < 40) {
      mask.setTo(255);
    } else {
      mask(cv::Rect(x0, y0, x1 - x0, y1 - y0)).setTo(255);
    }
    const cv::Mat g0 = to_grey(before), g1 = to_grey(after);
    auto orb = cv::ORB::create(3000);
    std::vector<cv::KeyPoint> k0, k1;
    cv::Mat d0, d1;
    // The crop is applied as a mask, not by cutting the image, so keypoints keep full-frame
    // coordinates and the fitted shift refers to the frame's top-left corner.
    orb->detectAndCompute(g0, mask, k0, d0);
    orb->detectAndCompute(g1, mask, k1, d1);
    if (d0.empty() || d1.empty() || k0.size() < 10 || k1.size() < 10) return std::nullopt;
    cv::BFMatcher matcher(cv::NORM_HAMMING, true);
    std::vector<cv::DMatch> matches;
    matcher.match(d0, d1, matches);
    // Sorted by distance so that the cut to 400 keeps the closest matches; the stable sort keeps
    // equal distances in their matched order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const cv::DMatch& a, const cv::DMatch& b) { return a.distance < b.distance; });
    if (matches.size() > 400) matches.resize(400);
    if (matches.size() < 10) return std::nullopt;
    std::vector<cv::Point2f> p0, p1;
    for (const auto& m : matches) {
      p0.push_back(k0[m.queryIdx].pt);
      p1.push_back(k1[m.trainIdx].pt);
    }
    std::vector<uchar> inlier_mask;
    const cv::Mat m = cv::estimateAffinePartial2D(p0, p1, inlier_mask, cv::RANSAC, 3.0);
    if (m.empty()) return std::nullopt;
    const int inliers = cv::countNonZero(inlier_mask);
    if (inliers < min_inliers) return std::nullopt;
    const double m00 = m.at<double>(0, 0), m10 = m.at<double>(1, 0);
    // The first column of the fit is scale times (cos, sin), so its length is the scale whatever
    // the rotation: 0.9 and 0 give 0.9.
    const double scale = std::sqrt(m00 * m00 + m10 * m10);
    // Written as a negated range so that a NaN scale is rejected too.
    if (!(scale > 0.05 && scale < 20)) return std::nullopt;
    return WorldTransform{scale, m.at<double>(0, 2), m.at<double>(1, 2), inliers, static_cast<int>(matches.size())};
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
}

const char* gesture_verdict_name(GestureVerdict v) {
  switch (v) {
    case GestureVerdict::Zoomed: return "zoomed";
    case GestureVerdict::ZoomedIn: return "zoomed_in";
    case GestureVerdict::Panned: return "panned";
    case GestureVerdict::NoEffect: return "no_effect";
    case GestureVerdict::Unknown: return "unknown";
  }
  return "unknown";
}

GestureVerdict classify_zoom_gesture(const std::optional<WorldTransform>& t, double min_shrink, double pan_px) {
  if (!t || !std::isfinite(t->scale) || !std::isfinite(t->dx) || !std::isfinite(t->dy)) return GestureVerdict::Unknown;
  const double shrink = std::max(0.0, min_shrink);
  // Scale is judged before shift because zooming about the centre also moves the corner: 0.9 on a
  // 1600x900 frame gives a shift of 80 and 45, which would pass for a pan. With the defaults, 0.96
  // is Zoomed, and 0.99 with dx 55 is Panned.
  if (t->scale <= 1 - shrink) return GestureVerdict::Zoomed;
  if (t->scale >= 1 + shrink) return GestureVerdict::ZoomedIn;
  if (std::max(std::fabs(t->dx), std::fabs(t->dy)) >= pan_px) return GestureVerdict::Panned;
  return GestureVerdict::NoEffect;
}

}  // namespace sarvik::zoom
