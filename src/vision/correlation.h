// Normalised cross-correlation (the TM_CCOEFF_NORMED measure over all three colour channels)
// computed from spectra that are prepared once per searched image and once per scaled
// template, so that many templates and scales share the expensive part of the work.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include <opencv2/core.hpp>

#include "vision/photometry.h"

namespace sarvik::vision {

class WorkerPool;

// A searched 8-bit BGR image with the spectra of its zero-mean channels and the integral
// tables of its window sums.
class PreparedImage {
 public:
  // `pool` (optional) spreads the three channel transforms.
  PreparedImage(const cv::Mat& bgr, WorkerPool* pool);

  cv::Size size() const { return size_; }
  cv::Size dft_size() const { return dft_size_; }
  const cv::Mat& spectrum(int channel) const { return spectra_[static_cast<size_t>(channel)]; }
  const cv::Mat& sums() const { return sums_; }        // CV_32SC3, (rows+1) x (cols+1)
  const cv::Mat& square_sums() const { return sq_; }   // CV_64F, channels added
  size_t bytes() const;
  // Mean and spread of a window, from the integral tables.
  PatchStats window_stats(const cv::Rect& window) const;

 private:
  cv::Size size_;
  cv::Size dft_size_;
  std::array<cv::Mat, 3> spectra_;
  cv::Mat sums_;
  cv::Mat sq_;
};

// One scaled template transformed for one transform size.
struct PreparedTemplate {
  cv::Size size;
  bool flat = false;        // no variance: every window scores 1, as OpenCV defines it
  double norm = 0.0;        // sqrt of the summed squared deviations
  std::array<cv::Mat, 3> spectra;
  size_t bytes() const;
};

std::shared_ptr<const PreparedTemplate> prepare_template(const cv::Mat& bgr_template, cv::Size dft_size);

// The score map, (rows - th + 1) x (cols - tw + 1), CV_32F. The template must fit the image.
cv::Mat correlation_scores(const PreparedImage& image, const PreparedTemplate& templ);

// The straightforward form used as the reference: cv::matchTemplate with TM_CCOEFF_NORMED.
cv::Mat plain_correlation_scores(const cv::Mat& bgr_image, const cv::Mat& bgr_template);

}  // namespace sarvik::vision
