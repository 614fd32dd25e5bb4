// What correlation ignores: a match's brightness, contrast and colour against the template's.
// The normalised correlation score is the same for a button and for a copy of it dimmed to
// half by a window in front, so a match also compares the matched area's statistics with the
// template's and keeps only part of its score when they differ beyond what a display's
// drift, compression and noise bring.
#pragma once

#include <opencv2/core.hpp>

namespace sarvik::vision {

struct PatchStats {
  cv::Vec3d mean;    // per channel, B, G, R
  double sdv = 0.0;  // spread over all three channels (root of their mean variance)
};

PatchStats patch_stats(const cv::Mat& bgr);

// Tolerances: brightness (ratio of mean levels), contrast (ratio of spreads) and colour (mean
// level difference per channel once brightness is accounted for).
struct PhotometricTolerance {
  double brightness = 1.25;
  double contrast = 1.6;
  double colour = 32.0;
};

// 1.0 while the matched area's statistics are within tolerance of the template's, falling off
// with how far beyond they are (brightness steeply); multiplied into the correlation score.
double photometric_factor(const PatchStats& window, const PatchStats& templ, const PhotometricTolerance& tol = {});

// The kept score of a match inside the element's own region, judged in four quarters: a soft
// shadow darkening part of a button lowers the correlation of the whole, but not that of each
// quarter against its own level, and leaves at least one quarter at the template's brightness;
// a window dimming everything leaves none. The shape score is the better of `raw` and the
// quarters' mean correlation; brightness, contrast and colour are those of the brightest
// quarter. `window` and `templ` are 8-bit BGR of the same size.
double tiled_score(const cv::Mat& window, const cv::Mat& templ, double raw, const PhotometricTolerance& tol = {});

}  // namespace sarvik::vision
