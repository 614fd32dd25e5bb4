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

double tiled_score(const cv::Mat& window, const cv::Mat& templ, double raw, const PhotometricTolerance& tol,
                   ShapeScore shape_score) {
  CV_Assert(window.size() == templ.size() && window.type() == CV_8UC3 && templ.type() == CV_8UC3);
  // Three columns by two rows: shadows run mostly across, so some column usually escapes.
  constexpr int COLS = 3, ROWS = 2;
  const int tw = templ.cols / COLS, th = templ.rows / ROWS;
  if (tw < 3 || th < 3) return raw * photometric_factor(patch_stats(window), patch_stats(templ), tol);
  double correlation_sum = 0.0;
  int textured = 0;
  // The part whose strokes kept most of their strength (its gain: correlation times the ratio
  // of spreads, the slope of the screen's levels against the template's) stands for the
  // element's look; a shadow weakens some parts, a dimming window every one of them.
  double best_gain = -1.0;
  PatchStats ref_w, ref_t;
  // Only parts with real strokes say how strong they came through: in a nearly flat part the
  // screen's noise passes for contrast.
  const double strong = std::max(12.0, 0.5 * patch_stats(templ).sdv);
  for (int ty = 0; ty < ROWS; ++ty) {
    for (int tx = 0; tx < COLS; ++tx) {
      const cv::Rect r(tx * tw, ty * th, tx == COLS - 1 ? templ.cols - tx * tw : tw,
                       ty == ROWS - 1 ? templ.rows - ty * th : th);
      const cv::Mat w = window(r), t = templ(r);
      const PatchStats ws = patch_stats(w), ts = patch_stats(t);
      if (ts.sdv < 4.0) continue;
      cv::Mat one;
      cv::matchTemplate(w, t, one, cv::TM_CCOEFF_NORMED);
      const double ncc = one.at<float>(0, 0);
      correlation_sum += ncc;
      ++textured;
      if (ts.sdv < strong) continue;
      const double gain = std::max(0.0, ncc) * (ws.sdv + 2.0) / (ts.sdv + 2.0);
      if (gain > best_gain) {
        best_gain = gain;
        ref_w = ws;
        ref_t = ts;
      }
    }
  }
  if (textured == 0 || best_gain < 0) return raw * photometric_factor(patch_stats(window), patch_stats(templ), tol);
  const double shape = shape_score == ShapeScore::BestOfParts ? std::max(raw, correlation_sum / textured) : raw;
  // Darkening is judged by the best part's gain alone; its colour must still be the template's.
  const double gain_factor = ratio_factor(std::max(best_gain, 1e-6), tol.brightness, BRIGHTNESS_POWER);
  PatchStats levelled_w = ref_w;
  const double wm = (ref_w.mean[0] + ref_w.mean[1] + ref_w.mean[2]) / 3.0;
  const double tm = (ref_t.mean[0] + ref_t.mean[1] + ref_t.mean[2]) / 3.0;
  // Only the colour is compared: brightness and contrast are the gain's business.
  for (int c = 0; c < 3; ++c) levelled_w.mean[c] = ref_w.mean[c] * (tm + 1.0) / (wm + 1.0);
  levelled_w.sdv = ref_t.sdv;
  return shape * gain_factor * photometric_factor(levelled_w, ref_t, tol);
}

}  // namespace sarvik::vision
