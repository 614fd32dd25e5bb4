#include "vision/photometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// Sums over a part of the screen and the same part of the template, from which both parts'
// statistics and their normalised correlation follow; sums of neighbouring parts add up to
// the sums of the whole. cv::matchTemplate would answer the single score of two equal sizes
// through a Fourier transform, and a kept score judges up to six parts at every candidate place.
struct PartSums {
  std::int64_t window[3] = {0, 0, 0}, templ[3] = {0, 0, 0};
  std::int64_t window_sq = 0, templ_sq = 0, cross = 0;
  std::int64_t pixels = 0;

  PartSums& operator+=(const PartSums& o) {
    for (int c = 0; c < 3; ++c) {
      window[c] += o.window[c];
      templ[c] += o.templ[c];
    }
    window_sq += o.window_sq;
    templ_sq += o.templ_sq;
    cross += o.cross;
    pixels += o.pixels;
    return *this;
  }
};

PartSums part_sums(const cv::Mat& w, const cv::Mat& t) {
  PartSums s;
  const int bytes = w.cols * 3;
  for (int y = 0; y < w.rows; ++y) {
    const uchar* pw = w.ptr<uchar>(y);
    const uchar* pt = t.ptr<uchar>(y);
    // Products and squares run over the row's bytes (the channels are summed together), in
    // 32-bit pieces short enough not to overflow.
    constexpr int PIECE = 30000;
    for (int from = 0; from < bytes; from += PIECE) {
      const int to = std::min(bytes, from + PIECE);
      std::int32_t ww = 0, tt = 0, wt = 0;
      for (int i = from; i < to; ++i) {
        const std::int32_t a = pw[i], b = pt[i];
        ww += a * a;
        tt += b * b;
        wt += a * b;
      }
      s.window_sq += ww;
      s.templ_sq += tt;
      s.cross += wt;
    }
    std::int32_t sw[3] = {0, 0, 0}, st[3] = {0, 0, 0};
    for (int i = 0; i < bytes; i += 3) {
      for (int c = 0; c < 3; ++c) {
        sw[c] += pw[i + c];
        st[c] += pt[i + c];
      }
    }
    for (int c = 0; c < 3; ++c) {
      s.window[c] += sw[c];
      s.templ[c] += st[c];
    }
  }
  s.pixels = static_cast<std::int64_t>(w.rows) * w.cols;
  return s;
}

// Means per channel and the spread over all three (root of their mean variance), as patch_stats.
PatchStats stats_of(const std::int64_t (&sum)[3], std::int64_t sum_sq, std::int64_t pixels) {
  PatchStats p;
  if (pixels <= 0) return p;
  const double n = static_cast<double>(pixels);
  double mean_sq = 0.0;
  for (int c = 0; c < 3; ++c) {
    p.mean[c] = sum[c] / n;
    mean_sq += p.mean[c] * p.mean[c];
  }
  p.sdv = std::sqrt(std::max(0.0, (sum_sq / n - mean_sq) / 3.0));
  return p;
}

// TM_CCOEFF_NORMED, with the library's rules: a flat template matches everything, a flat
// window nothing, and rounding just past +-1 is clamped.
double correlation_of(const PartSums& s) {
  if (s.pixels <= 0) return 0.0;
  const double n = static_cast<double>(s.pixels);
  double cross = static_cast<double>(s.cross);
  double templ_norm2 = static_cast<double>(s.templ_sq);
  double window_norm2 = static_cast<double>(s.window_sq);
  for (int c = 0; c < 3; ++c) {
    cross -= static_cast<double>(s.window[c]) * s.templ[c] / n;
    templ_norm2 -= static_cast<double>(s.templ[c]) * s.templ[c] / n;
    window_norm2 -= static_cast<double>(s.window[c]) * s.window[c] / n;
  }
  if (!(templ_norm2 > 0)) return 1.0;
  const double denom = std::sqrt(std::max(window_norm2, 0.0) * templ_norm2);
  if (std::fabs(cross) < denom) return cross / denom;
  if (std::fabs(cross) < denom * 1.125) return cross > 0 ? 1.0 : -1.0;
  return 0.0;
}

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

double same_size_correlation(const cv::Mat& window, const cv::Mat& templ) {
  CV_Assert(window.size() == templ.size() && window.type() == CV_8UC3 && templ.type() == CV_8UC3);
  return correlation_of(part_sums(window, templ));
}

double tiled_score(const cv::Mat& window, const cv::Mat& templ, double raw, const PhotometricTolerance& tol,
                   ShapeScore shape_score) {
  CV_Assert(window.size() == templ.size() && window.type() == CV_8UC3 && templ.type() == CV_8UC3);
  // Three columns by two rows: shadows run mostly across, so some column usually escapes.
  constexpr int COLS = 3, ROWS = 2;
  const int tw = templ.cols / COLS, th = templ.rows / ROWS;
  if (tw < 3 || th < 3) return raw * photometric_factor(patch_stats(window), patch_stats(templ), tol);
  PartSums parts[ROWS][COLS];
  PartSums whole;
  for (int ty = 0; ty < ROWS; ++ty) {
    for (int tx = 0; tx < COLS; ++tx) {
      const cv::Rect r(tx * tw, ty * th, tx == COLS - 1 ? templ.cols - tx * tw : tw,
                       ty == ROWS - 1 ? templ.rows - ty * th : th);
      parts[ty][tx] = part_sums(window(r), templ(r));
      whole += parts[ty][tx];
    }
  }
  double correlation_sum = 0.0;
  int textured = 0;
  // The part whose strokes kept most of their strength (its gain: correlation times the ratio
  // of spreads, the slope of the screen's levels against the template's) stands for the
  // element's look; a shadow weakens some parts, a dimming window every one of them.
  double best_gain = -1.0;
  PatchStats ref_w, ref_t;
  // Only parts with real strokes say how strong they came through: in a nearly flat part the
  // screen's noise passes for contrast.
  const double strong = std::max(12.0, 0.5 * stats_of(whole.templ, whole.templ_sq, whole.pixels).sdv);
  for (const auto& row : parts) {
    for (const PartSums& part : row) {
      const PatchStats ts = stats_of(part.templ, part.templ_sq, part.pixels);
      if (ts.sdv < 4.0) continue;
      const PatchStats ws = stats_of(part.window, part.window_sq, part.pixels);
      const double ncc = static_cast<float>(correlation_of(part));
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
