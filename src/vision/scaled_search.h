// Finding reference images of unknown size in one frame. The frame is analysed once — its
// reduced copies and their spectra, each made on first use — and every image at every scale is
// searched against that shared analysis: a coarse pass on a reduced copy finds the likely
// scales and places, a fine pass at full size scores those places exactly.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::vision {

class PreparedImage;
class WorkerPool;

struct ScaledHit {
  cv::Rect box;        // the scaled image's place, full-frame pixels
  double score = 0.0;  // normalised correlation coefficient (TM_CCOEFF_NORMED) at full size
  double scale = 0.0;
};

// The size of an image scaled by s: max(1, floor(w * s)) x max(1, floor(h * s)).
cv::Size scaled_size(const cv::Size& image, double scale);

struct ScaledSearchStats {
  int64_t levels_prepared = 0;      // frame copies transformed (at most one per level)
  int64_t coarse_correlations = 0;  // (image, scale) score maps on a reduced copy
  int64_t fine_windows = 0;         // full-size windows scored
  double seconds_preparing = 0.0;   // the frame's analysis
  double seconds_searching = 0.0;   // the per-image work, summed over workers
};

class FrameAnalysis {
 public:
  static constexpr int MAX_LEVEL = 2;  // reductions by 2 and by 4

  explicit FrameAnalysis(cv::Mat frame);
  ~FrameAnalysis();
  FrameAnalysis(const FrameAnalysis&) = delete;
  FrameAnalysis& operator=(const FrameAnalysis&) = delete;

  const cv::Mat& frame() const { return frame_; }
  // The frame reduced by 2^level with area interpolation (level 0: the frame itself).
  const cv::Mat& image(int level);
  // Its transform, made once and shared; safe to call from several threads.
  const PreparedImage& prepared(int level);
  static int factor(int level) { return 1 << level; }

  ScaledSearchStats stats() const;
  void add_search_time(double seconds, int64_t coarse, int64_t fine);

 private:
  cv::Mat frame_;
  std::array<std::once_flag, MAX_LEVEL + 1> image_once_;
  std::array<std::once_flag, MAX_LEVEL + 1> prepared_once_;
  std::array<cv::Mat, MAX_LEVEL + 1> images_;
  std::array<std::unique_ptr<PreparedImage>, MAX_LEVEL + 1> prepared_;
  mutable std::mutex stats_mutex_;
  ScaledSearchStats stats_;
};

struct ScaledSearchOptions {
  int min_coarse_side = 10;  // a reduced image keeps at least this many pixels on its shorter side
  int refine_scales = 3;     // the best coarse scales scored again at full size
  int refine_peaks = 2;      // places per scale
};

// The reduction level the coarse pass uses for an image of this (scaled) size.
int coarse_level(const cv::Size& scaled, const ScaledSearchOptions& options = {});

// The best placement of `image` over `scales` (taken in the given order; scales whose size
// exceeds the frame are skipped; a later scale wins only with a strictly higher score).
// Absent for an empty image or when no scale fits.
std::optional<ScaledHit> find_best_scaled(FrameAnalysis& frame, const cv::Mat& image, const std::vector<double>& scales,
                                          const ScaledSearchOptions& options = {});

// The exhaustive form: every scale matched over the whole frame with cv::matchTemplate. The
// reference the shared form is checked against, and what it costs without the sharing.
std::optional<ScaledHit> find_best_scaled_plain(const cv::Mat& frame, const cv::Mat& image,
                                                const std::vector<double>& scales);

// Many images against one analysis, spread over `pool` (may be null); results in input order.
// `should_stop` is asked before each image; images not searched come back absent.
std::vector<std::optional<ScaledHit>> find_best_scaled_many(FrameAnalysis& frame, const std::vector<cv::Mat>& images,
                                                            const std::vector<double>& scales, WorkerPool* pool,
                                                            const ScaledSearchOptions& options = {},
                                                            const std::function<bool()>& should_stop = {});

}  // namespace sarvik::vision
