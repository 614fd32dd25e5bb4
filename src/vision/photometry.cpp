#include "vision/photometry.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace sarvik::vision {

PatchStats patch_stats(const cv::Mat& bgr) {
  PatchStats s;
  if (bgr.empty()) return s;
  cv::Scalar mean, sdv;
  cv::meanStdDev(bgr, mean, sdv);
  for (int c = 0; c < 3; ++c) s.mean[c] = mean[c];
  s.sdv = std::sqrt((sdv[0] * sdv[0] + sdv[1] * sdv[1] + sdv[2] * sdv[2]) / 3.0);
  return s;
}

namespace {

// 1 inside [1/tol, tol], then (tol / ratio)^power beyond.
double ratio_factor(double ratio, double tol, int power) {
  if (!(ratio > 0)) return 0.0;
  const double r = ratio >= 1 ? ratio : 1.0 / ratio;
  if (r <= tol) return 1.0;
  return std::pow(tol / r, power);
}

// Brightness falls off steeply: a window dimming the screen to two thirds must already leave
// the score well below any tolerance band of the callers.
constexpr int BRIGHTNESS_POWER = 4;

}  // namespace

double photometric_factor(const PatchStats& window, const PatchStats& templ, const PhotometricTolerance& tol) {
  // Small offsets keep dark or flat templates from turning a few grey levels into large ratios.
  const double wm = (window.mean[0] + window.mean[1] + window.mean[2]) / 3.0;
  const double tm = (templ.mean[0] + templ.mean[1] + templ.mean[2]) / 3.0;
  const double brightness = (wm + 12.0) / (tm + 12.0);
  const double contrast = (window.sdv + 6.0) / (templ.sdv + 6.0);
  double colour = 0.0;
  for (int c = 0; c < 3; ++c) colour = std::max(colour, std::fabs(window.mean[c] - templ.mean[c] * wm / std::max(tm, 1.0)));
  const double colour_factor = colour <= tol.colour ? 1.0 : (tol.colour / colour) * (tol.colour / colour);
  return ratio_factor(brightness, tol.brightness, BRIGHTNESS_POWER) * ratio_factor(contrast, tol.contrast, 2) *
         colour_factor;
}

double tiled_score(const cv::Mat& window, const cv::Mat& templ, double raw, const PhotometricTolerance& tol) {
  CV_Assert(window.size() == templ.size() && window.type() == CV_8UC3 && templ.type() == CV_8UC3);
  const int hw = templ.cols / 2, hh = templ.rows / 2;
  if (hw < 3 || hh < 3) return raw * photometric_factor(patch_stats(window), patch_stats(templ), tol);
  double correlation_sum = 0.0;
  int textured = 0;
  // The quarter whose strokes kept most of their strength (its gain: correlation times the
  // ratio of spreads, the slope of the screen's levels against the template's) stands for
  // the element's look; a shadow weakens some quarters, a dimming window every one of them.
  double best_gain = -1.0;
  PatchStats ref_w, ref_t;
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      const cv::Rect r(tx * hw, ty * hh, tx == 0 ? hw : templ.cols - hw, ty == 0 ? hh : templ.rows - hh);
      const cv::Mat w = window(r), t = templ(r);
      const PatchStats ws = patch_stats(w), ts = patch_stats(t);
      if (ts.sdv < 4.0) continue;
      cv::Mat one;
      cv::matchTemplate(w, t, one, cv::TM_CCOEFF_NORMED);
      const double ncc = one.at<float>(0, 0);
      correlation_sum += ncc;
      ++textured;
      const double gain = std::max(0.0, ncc) * (ws.sdv + 2.0) / (ts.sdv + 2.0);
      if (gain > best_gain) {
        best_gain = gain;
        ref_w = ws;
        ref_t = ts;
      }
    }
  }
  if (textured == 0) return raw * photometric_factor(patch_stats(window), patch_stats(templ), tol);
  const double shape = std::max(raw, correlation_sum / textured);
  double gain_factor = 1.0;
  if (best_gain < 1.0 / tol.brightness) gain_factor = std::pow(best_gain * tol.brightness, BRIGHTNESS_POWER);
  return shape * gain_factor * photometric_factor(ref_w, ref_t, tol);
}

}  // namespace sarvik::vision
