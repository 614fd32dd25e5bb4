/*
 * Scores a template at each position of an image through Fourier transforms, giving the same
 * measure as OpenCV's normalised coefficient without comparing pixels window by window.
 * PreparedImage holds the reusable half: three channel spectra and integral tables.
 * prepare_template makes the matching spectra, which must use the image's dft_size().
 * correlation_scores multiplies the two, inverts the product once to get the numerators, then
 * divides each by the template norm and the window's deviation from the tables. Both prepared
 * objects are only read while scoring, so one image can serve many templates and scales.
 */
#include "vision/correlation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/worker_pool.h"

namespace sarvik::vision {

namespace {

// Spectrum of one channel minus `mean`, zero-padded to `dft_size`. Only the first rows
// carry data, which the transform exploits.
cv::Mat channel_spectrum(const cv::Mat& bgr, int channel, double mean, cv::Size dft_size) {
  // The zeros outside the copied rows and columns are the padding itself, so dft_size must be at
  // least as large as the image in both directions.
  cv::Mat padded = cv::Mat::zeros(dft_size, CV_32F);
  for (int y = 0; y < bgr.rows; ++y) {
    const uint8_t* src = bgr.ptr<uint8_t>(y) + channel;
    float* dst = padded.ptr<float>(y);
    for (int x = 0; x < bgr.cols; ++x) dst[x] = static_cast<float>(src[3 * x] - mean);
  }
  cv::Mat spectrum;
  // OpenCV refuses the row hint for single-column transforms.
  cv::dft(padded, spectrum, 0, dft_size.width > 1 ? bgr.rows : 0);
  return spectrum;
}

size_t mat_bytes(const cv::Mat& m) { return m.empty() ? 0 : m.total() * m.elemSize(); }

}  // namespace

// Four independent tasks fill the object: 0 to 2 write one spectrum each, 3 writes both integral
// tables. No two tasks touch the same member, so they need no lock.
PreparedImage::PreparedImage(const cv::Mat& bgr, WorkerPool* pool) {
  CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty());
  size_ = bgr.size();
  // Padding to the image size is enough although the product is circular: only offsets where the
  // template fits are read. With a width of 100 and a template of 20, the last offset is 80 and
  // its last column 99, so nothing wraps round.
  dft_size_ = cv::Size(cv::getOptimalDFTSize(bgr.cols), cv::getOptimalDFTSize(bgr.rows));
  const cv::Scalar means = cv::mean(bgr);
  auto task = [&](size_t i) {
    if (i < 3) {
      spectra_[i] = channel_spectrum(bgr, static_cast<int>(i), means[static_cast<int>(i)], dft_size_);
      return;
    }
    // Integral tables: per-channel sums (exact in 32 bits for any screen size we meet) and
    // the squares of all channels together (exact in doubles).
    const int rows = bgr.rows, cols = bgr.cols;
    // The extra zero row and column let a window at the top or left edge use the same four-corner
    // formula as the others. A channel total fits int32 up to 8,421,504 pixels of value 255.
    sums_ = cv::Mat::zeros(rows + 1, cols + 1, CV_32SC3);
    sq_ = cv::Mat::zeros(rows + 1, cols + 1, CV_64F);
    for (int y = 0; y < rows; ++y) {
      const uint8_t* src = bgr.ptr<uint8_t>(y);
      const int32_t* sprev = sums_.ptr<int32_t>(y);
      int32_t* srow = sums_.ptr<int32_t>(y + 1);
      const double* qprev = sq_.ptr<double>(y);
      double* qrow = sq_.ptr<double>(y + 1);
      int32_t acc[3] = {0, 0, 0};
      int64_t acc2 = 0;
      for (int x = 0; x < cols; ++x) {
        for (int k = 0; k < 3; ++k) {
          const int v = src[3 * x + k];
          acc[k] += v;
          acc2 += v * v;
          srow[3 * (x + 1) + k] = sprev[3 * (x + 1) + k] + acc[k];
        }
        qrow[x + 1] = qprev[x + 1] + static_cast<double>(acc2);
      }
    }
  };
  // The task refers to locals of this constructor, so run must have finished all four before it
  // returns.
  if (pool != nullptr) {
    pool->run(4, task);
  } else {
    for (size_t i = 0; i < 4; ++i) task(i);
  }
}

size_t PreparedImage::bytes() const {
  size_t n = mat_bytes(sums_) + mat_bytes(sq_);
  for (const auto& s : spectra_) n += mat_bytes(s);
  return n;
}

// The window must lie inside the image, as the table lookups are not clipped; an empty one returns
// the default statistics.
PatchStats PreparedImage::window_stats(const cv::Rect& w) const {
  PatchStats out;
  const double area = static_cast<double>(w.width) * w.height;
  if (area <= 0) return out;
  const int32_t* s0 = sums_.ptr<int32_t>(w.y);
  const int32_t* s1 = sums_.ptr<int32_t>(w.y + w.height);
  const int a = 3 * w.x, b = 3 * (w.x + w.width);
  double mean2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double t = static_cast<double>(static_cast<int64_t>(s1[b + k]) - s1[a + k] - s0[b + k] + s0[a + k]);
    out.mean[k] = t / area;
    mean2 += out.mean[k] * out.mean[k];
  }
  const double q = sq_.at<double>(w.y + w.height, w.x + w.width) - sq_.at<double>(w.y, w.x + w.width) -
                   sq_.at<double>(w.y + w.height, w.x) + sq_.at<double>(w.y, w.x);
  // The spread is the root of the average channel variance. Two grey pixels of 10 and 20 give 1500
  // / 2 - 675 = 75, then 75 / 3 = 25 and a spread of 5. Rounding can push the difference just
  // below zero, hence the clamp.
  out.sdv = std::sqrt(std::max(0.0, q / area - mean2) / 3.0);
  return out;
}

size_t PreparedTemplate::bytes() const {
  size_t n = sizeof(PreparedTemplate);
  for (const auto& s : spectra) n += mat_bytes(s);
  return n;
}

std::shared_ptr<const PreparedTemplate> prepare_template(const cv::Mat& bgr_template, cv::Size dft_size) {
  CV_Assert(bgr_template.type() == CV_8UC3 && !bgr_template.empty());
  auto out = std::make_shared<PreparedTemplate>();
  out->size = bgr_template.size();
  // Same statistics, in the same order, as OpenCV's own normalisation.
  cv::Scalar mean, sdv;
  cv::meanStdDev(bgr_template, mean, sdv);
  double norm = sdv[0] * sdv[0] + sdv[1] * sdv[1] + sdv[2] * sdv[2] + sdv[3] * sdv[3];
  if (norm < DBL_EPSILON) {
    out->flat = true;
    return out;
  }
  const double inv_area = 1.0 / (static_cast<double>(bgr_template.rows) * bgr_template.cols);
  // Dividing by the root of the inverse area turns a deviation per pixel into one over the whole
  // template: summed variances of 12 over 100 pixels give sqrt(1200), about 34.6.
  out->norm = std::sqrt(norm) / std::sqrt(inv_area);
  for (int c = 0; c < 3; ++c) out->spectra[static_cast<size_t>(c)] = channel_spectrum(bgr_template, c, mean[c], dft_size);
  return out;
}

cv::Mat correlation_scores(const PreparedImage& image, const PreparedTemplate& templ) {
  const int tw = templ.size.width, th = templ.size.height;
  const cv::Size isz = image.size();
  CV_Assert(tw <= isz.width && th <= isz.height);
  const int rw = isz.width - tw + 1, rh = isz.height - th + 1;
  cv::Mat scores(rh, rw, CV_32F);
  // This has to come before the size check below, because a flat template carries no spectra.
  if (templ.flat) {
    scores.setTo(1.0f);
    return scores;
  }
  CV_Assert(templ.spectra[0].size() == image.dft_size());

  // Both sides are zero-mean, so the correlation is the numerator of the coefficient.
  cv::Mat product, part;
  // The final true conjugates the template's spectrum, which makes the product a correlation;
  // without it the result would be a convolution, matching a mirrored template.
  cv::mulSpectrums(image.spectrum(0), templ.spectra[0], product, 0, true);
  for (int c = 1; c < 3; ++c) {
    cv::mulSpectrums(image.spectrum(c), templ.spectra[static_cast<size_t>(c)], part, 0, true);
    product += part;
  }
  cv::Mat numerators;
  // DFT_SCALE undoes the growth of the unscaled forward transforms. The row count tells OpenCV
  // that only the first rh rows of the result are wanted.
  cv::idft(product, numerators, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE, product.cols > 1 ? rh : 0);

  const double inv_area = 1.0 / (static_cast<double>(th) * tw);
  const double tnorm = templ.norm;
  const cv::Mat& sums = image.sums();
  const cv::Mat& sq = image.square_sums();
  for (int i = 0; i < rh; ++i) {
    const int32_t* s0 = sums.ptr<int32_t>(i);
    const int32_t* s1 = sums.ptr<int32_t>(i + th);
    const double* q0 = sq.ptr<double>(i);
    const double* q1 = sq.ptr<double>(i + th);
    const float* num_row = numerators.ptr<float>(i);
    float* out = scores.ptr<float>(i);
    for (int j = 0; j < rw; ++j) {
      const int a = 3 * j, b = 3 * (j + tw);
      double mean2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double t = static_cast<double>(static_cast<int64_t>(s0[a + k]) - s0[b + k] - s1[a + k] + s1[b + k]);
        mean2 += t * t;
      }
      mean2 *= inv_area;
      const double sum2 = q0[j] - q0[j + tw] - q1[j] + q1[j + tw];
      const double diff2 = std::max(sum2 - mean2, 0.0);
      double t = 0.0;
      // A window with almost no variance keeps t at 0 and so ends with score 0, rather than
      // dividing by rounding noise.
      if (!(diff2 <= std::min(0.5, 10 * FLT_EPSILON * sum2))) t = std::sqrt(diff2) * tnorm;
      double num = num_row[j];
      // Rounding may lift a perfect match slightly above 1. With t = 1000, a numerator of 900
      // scores 0.9, 1050 is held at 1, and 1200 is treated as unreliable and scores 0.
      if (std::fabs(num) < t) {
        num /= t;
      } else if (std::fabs(num) < t * 1.125) {
        num = num > 0 ? 1 : -1;
      } else {
        num = 0;
      }
      out[j] = static_cast<float>(num);
    }
  }
  return scores;
}

cv::Mat plain_correlation_scores(const cv::Mat& bgr_image, const cv::Mat& bgr_template) {
  cv::Mat scores;
  cv::matchTemplate(bgr_image, bgr_template, scores, cv::TM_CCOEFF_NORMED);
  return scores;
}

}  // namespace sarvik::vision
