// Frame measurements shared by the simulated game's tests.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace vdevice::world {

// Similarity transform between two frames, measured the way the zoom verification measures it:
// ORB inside the world crop, cross-checked Hamming matches, RANSAC partial affine.
struct Transform {
  double scale = 0, dx = 0, dy = 0;
  int inliers = 0;
};
// Maps points of a to points of b. Both frames must have one size, since the mask is made from a.
// Too few features, matches or inliers give nullopt instead of a doubtful result.
inline std::optional<Transform> world_transform(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat ga, gb;
  cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
  int w = a.cols, h = a.rows;
  cv::Mat mask = cv::Mat::zeros(a.size(), CV_8U);
  // At 1600x900 this keeps about x 160 to 1440 and y 162 to 828. Fixed controls near the borders
  // would otherwise vote for no movement.
  mask(cv::Rect(int(0.1 * w), int(0.18 * h), int(0.9 * w) - int(0.1 * w), int(0.92 * h) - int(0.18 * h))).setTo(255);
  auto orb = cv::ORB::create(3000);
  std::vector<cv::KeyPoint> ka, kb;
  cv::Mat da, db;
  orb->detectAndCompute(ga, mask, ka, da);
  orb->detectAndCompute(gb, mask, kb, db);
  if (da.empty() || db.empty() || ka.size() < 10 || kb.size() < 10) return std::nullopt;
  cv::BFMatcher bf(cv::NORM_HAMMING, true);
  std::vector<cv::DMatch> m;
  bf.match(da, db, m);
  std::sort(m.begin(), m.end(), [](auto& x, auto& y) { return x.distance < y.distance; });
  if (m.size() > 400) m.resize(400);
  if (m.size() < 10) return std::nullopt;
  std::vector<cv::Point2f> pa, pb;
  for (auto& d : m) {
    pa.push_back(ka[d.queryIdx].pt);
    pb.push_back(kb[d.trainIdx].pt);
  }
  cv::Mat inl;
  cv::Mat M = cv::estimateAffinePartial2D(pa, pb, inl, cv::RANSAC, 3.0);
  if (M.empty()) return std::nullopt;
  Transform t;
  t.inliers = cv::countNonZero(inl);
  if (t.inliers < 25) return std::nullopt;
  // The first column is (s cos, s sin), so its length is the scale whatever the rotation.
  t.scale = std::hypot(M.at<double>(0, 0), M.at<double>(1, 0));
  // The shift of the frame's origin: when the scale is not 1 it also contains the effect of the
  // zoom centre.
  t.dx = M.at<double>(0, 2);
  t.dy = M.at<double>(1, 2);
  return t;
}


}  // namespace vdevice::world
