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

// TM_CCOEFF_NORMED of two 8-bit BGR patches of the same size (one score, no transform).
double same_size_correlation(const cv::Mat& window, const cv::Mat& templ);

// How the shape of a match is scored by tiled_score: by the correlation of the whole, or by the
// better of that and the parts' mean correlation (inside the element's own region, where a soft
// shadow may lower the whole's correlation; on a whole screenshot more unrelated things would
// pass that way).
enum class ShapeScore { Whole, BestOfParts };

// The kept score of a match, judged in parts (three columns by two rows): a soft shadow
// darkening part of an element weakens some parts but leaves at least one at the template's
// strength, while a window dimming everything in front of it weakens every one. The brightness
// is judged by the best part's gain (correlation times the ratio of spreads, the slope of the
// screen's levels against the template's), so a window that dims towards a colour, leaving the
// mean level of a dark element nearly as it was, still shows as dimmed; the colour is that of
// the same part. `window` and `templ` are 8-bit BGR of the same size.
double tiled_score(const cv::Mat& window, const cv::Mat& templ, double raw, const PhotometricTolerance& tol = {},
                   ShapeScore shape = ShapeScore::BestOfParts);

}  // namespace sarvik::vision
