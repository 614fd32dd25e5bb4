/*
 * Finds where, and at which scale, an image best matches a frame. FrameAnalysis owns the frame and
 * lazily builds its reduced copies and transforms, which all searches on that frame share. A
 * search correlates every fitting scale on a reduced copy, ranks the scales by their best coarse
 * score, then rescores a few places of the leading scales at full size; only those full-size
 * scores decide the result. The batch form prepares the needed levels first and then runs one
 * search per image, on a pool if given. Once-flags guard the shared copies and a mutex guards the
 * counters.
 */
#include "vision/scaled_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "vision/correlation.h"
#include "vision/worker_pool.h"

namespace sarvik::vision {

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A candidate place of one scale: top-left corner in full-frame pixels.
struct Peak {
  cv::Point at;
  // Starts below -1, the lowest value a correlation coefficient can take, so any real score
  // replaces it.
  double coarse = -2.0;
  int level = 0;
};

struct ScaleCandidates {
  size_t index = 0;  // position in the caller's scale list
  double scale = 0;
  cv::Mat full;      // the image at this scale
  std::vector<Peak> peaks;
  double best_coarse = -2.0;
};

// The highest `count` peaks of a score map, each at least a template's half size from the
// ones before it.
std::vector<cv::Point> top_peaks(cv::Mat scores, int count, const cv::Size& templ) {
  std::vector<cv::Point> out;
  for (int i = 0; i < count; ++i) {
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
    // Blanked areas hold -2.0, so once they cover the whole map the loop ends here and fewer than
    // `count` places come back.
    if (!std::isfinite(best) || best <= -1.5) break;
    out.push_back(at);
    const int rx = std::max(1, templ.width / 2), ry = std::max(1, templ.height / 2);
    // Blanks the neighbourhood of the peak so the next round finds a different place. A 20x10
    // template gives rx 10 and ry 5, a 21x11 rectangle, which is clipped to the map before it is
    // written.
    cv::Rect around(at.x - rx, at.y - ry, 2 * rx + 1, 2 * ry + 1);
    around &= cv::Rect(0, 0, scores.cols, scores.rows);
    scores(around).setTo(-2.0f);
  }
  return out;
}

// The exact score around a coarse place: the full-size image matched in a small window.
std::optional<ScaledHit> refine(const cv::Mat& frame, const cv::Mat& full, const Peak& peak, double scale) {
  // A coarse place is only known to within the reduction factor, so the window grows by that plus
  // two pixels on each side. At level 2 the margin is 6, and a 100x50 image is matched in a 112x62
  // window, giving 13x13 positions.
  const int margin = FrameAnalysis::factor(peak.level) + 2;
  cv::Rect window(peak.at.x - margin, peak.at.y - margin, full.cols + 2 * margin, full.rows + 2 * margin);
  window &= cv::Rect(0, 0, frame.cols, frame.rows);
  // Clipping at the frame's edge can leave a window smaller than the scaled image, which then has
  // no position inside it; the place is given up.
  if (window.width < full.cols || window.height < full.rows) return std::nullopt;
  cv::Mat scores;
  cv::matchTemplate(frame(window), full, scores, cv::TM_CCOEFF_NORMED);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
  if (!std::isfinite(best)) return std::nullopt;
  // The match position is relative to the window, so the clipped window's corner is added to
  // return to frame pixels.
  return ScaledHit{cv::Rect(window.x + at.x, window.y + at.y, full.cols, full.rows), best, scale};
}

// The fine pass visits scales in order of coarse score, not list order, so ties need the list
// positions to give the same winner whatever the visiting order.
bool better(const std::optional<ScaledHit>& best, const ScaledHit& hit, size_t best_index, size_t index) {
  if (!best) return true;
  if (hit.score > best->score) return true;
  // Equal scores keep the scale that comes first in the caller's list.
  return hit.score == best->score && index < best_index;
}
}  // namespace

cv::Size scaled_size(const cv::Size& image, double scale) {
  return {std::max(1, static_cast<int>(std::floor(image.width * scale))),
          std::max(1, static_cast<int>(std::floor(image.height * scale)))};
}

FrameAnalysis::FrameAnalysis(cv::Mat frame) : frame_(std::move(frame)) {
  CV_Assert(!frame_.empty() && frame_.type() == CV_8UC3);
}

// Defined here because destroying the unique_ptr members needs the complete PreparedImage type,
// which the header only declares.
FrameAnalysis::~FrameAnalysis() = default;

const cv::Mat& FrameAnalysis::image(int level) {
  const auto l = static_cast<size_t>(std::clamp(level, 0, MAX_LEVEL));
  // The first caller for a level builds the copy while others asking for that level wait. After
  // that the entry is not written again, so the returned reference can be read without a lock for
  // as long as this object lives.
  std::call_once(image_once_[l], [&] {
    if (l == 0) {
      // Assigning a cv::Mat shares its pixels, so level 0 costs no copy of the frame.
      images_[0] = frame_;
      return;
    }
    const int f = factor(static_cast<int>(l));
    const cv::Size size(std::max(1, frame_.cols / f), std::max(1, frame_.rows / f));
    cv::resize(frame_, images_[l], size, 0, 0, cv::INTER_AREA);
  });
  return images_[l];
}

const PreparedImage& FrameAnalysis::prepared(int level) {
  const auto l = static_cast<size_t>(std::clamp(level, 0, MAX_LEVEL));
  // The nested image() call uses a different set of once-flags, so it cannot wait on the flag
  // being held here. If building throws, the flag stays unset and the next caller tries again.
  std::call_once(prepared_once_[l], [&] {
    const auto t0 = std::chrono::steady_clock::now();
    prepared_[l] = std::make_unique<PreparedImage>(image(static_cast<int>(l)), nullptr);
    std::lock_guard<std::mutex> s(stats_mutex_);
    ++stats_.levels_prepared;
    stats_.seconds_preparing += seconds_since(t0);
  });
  return *prepared_[l];
}

int coarse_level(const cv::Size& scaled, const ScaledSearchOptions& options) {
  int level = FrameAnalysis::MAX_LEVEL;
  // Steps down from the strongest reduction until the shorter side keeps enough pixels. With a
  // minimum of 10, a 60x30 image gives 7 at level 2 and 15 at level 1, so level 1 is used. Level 0
  // is accepted however small the image is.
  while (level > 0 && std::min(scaled.width, scaled.height) / FrameAnalysis::factor(level) < options.min_coarse_side)
    --level;
  return level;
}

ScaledSearchStats FrameAnalysis::stats() const {
  std::lock_guard<std::mutex> s(stats_mutex_);
  return stats_;
}

void FrameAnalysis::add_search_time(double seconds, int64_t coarse, int64_t fine) {
  std::lock_guard<std::mutex> s(stats_mutex_);
  stats_.seconds_searching += seconds;
  stats_.coarse_correlations += coarse;
  stats_.fine_windows += fine;
}

std::optional<ScaledHit> find_best_scaled(FrameAnalysis& frame, const cv::Mat& image, const std::vector<double>& scales,
                                          const ScaledSearchOptions& options) {
  const cv::Mat& screen = frame.frame();
  if (screen.empty() || image.empty() || image.type() != CV_8UC3) return std::nullopt;
  const auto t0 = std::chrono::steady_clock::now();
  int64_t coarse_count = 0, fine_count = 0;

  // Coarse pass: each scale on the most reduced copy that still shows the image in detail.
  std::vector<ScaleCandidates> candidates;
  for (size_t i = 0; i < scales.size(); ++i) {
    const double s = scales[i];
    // The negated test also skips NaN, which a plain `s <= 0` would let through.
    if (!(s > 0)) continue;
    const cv::Size size = scaled_size(image.size(), s);
    if (size.width > screen.cols || size.height > screen.rows) continue;
    ScaleCandidates c;
    c.index = i;
    c.scale = s;
    cv::resize(image, c.full, size, 0, 0, cv::INTER_AREA);
    const int level = coarse_level(size, options);
    const int f = FrameAnalysis::factor(level);
    const PreparedImage& prepared = frame.prepared(level);
    cv::Mat reduced;
    if (level == 0) {
      reduced = c.full;
    } else {
      const cv::Size rs(std::max(1, size.width / f), std::max(1, size.height / f));
      cv::resize(c.full, reduced, rs, 0, 0, cv::INTER_AREA);
    }
    if (reduced.cols > prepared.size().width || reduced.rows > prepared.size().height) continue;
    const cv::Mat scores = correlation_scores(prepared, *prepare_template(reduced, prepared.dft_size()));
    ++coarse_count;
    // top_peaks blanks the map it is given, and passing a cv::Mat by value still shares the
    // pixels. Without the clone, the scores read below would be the blanked -2.0.
    for (const cv::Point& at : top_peaks(scores.clone(), std::max(1, options.refine_peaks), reduced.size())) {
      // Coarse positions are multiplied back to frame pixels: (12, 7) at level 2 becomes (48, 28).
      Peak p{cv::Point(at.x * f, at.y * f), scores.at<float>(at), level};
      c.best_coarse = std::max(c.best_coarse, p.coarse);
      c.peaks.push_back(p);
    }
    if (!c.peaks.empty()) candidates.push_back(std::move(c));
  }
  if (candidates.empty()) {
    frame.add_search_time(seconds_since(t0), coarse_count, fine_count);
    return std::nullopt;
  }

  // Fine pass: the most promising scales, each at its best places, scored at full size.
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return candidates[a].best_coarse > candidates[b].best_coarse; });
  // Bounds the full-size work: with the default options, at most three scales with two places
  // each, so six windows per image. A setting below 1 still refines one scale.
  order.resize(std::min<size_t>(order.size(), static_cast<size_t>(std::max(1, options.refine_scales))));

  std::optional<ScaledHit> best;
  size_t best_index = 0;
  for (size_t k : order) {
    const ScaleCandidates& c = candidates[k];
    for (const Peak& p : c.peaks) {
      std::optional<ScaledHit> hit = refine(screen, c.full, p, c.scale);
      ++fine_count;
      if (hit && better(best, *hit, best_index, c.index)) {
        best = hit;
        best_index = c.index;
      }
    }
  }
  frame.add_search_time(seconds_since(t0), coarse_count, fine_count);
  return best;
}

std::optional<ScaledHit> find_best_scaled_plain(const cv::Mat& frame, const cv::Mat& image,
                                                const std::vector<double>& scales) {
  if (frame.empty() || image.empty()) return std::nullopt;
  std::optional<ScaledHit> best;
  for (double s : scales) {
    if (!(s > 0)) continue;
    const cv::Size size = scaled_size(image.size(), s);
    if (size.width > frame.cols || size.height > frame.rows) continue;
    cv::Mat scaled;
    cv::resize(image, scaled, size, 0, 0, cv::INTER_AREA);
    cv::Mat scores;
    cv::matchTemplate(frame, scaled, scores, cv::TM_CCOEFF_NORMED);
    double score = 0;
    cv::Point at;
    cv::minMaxLoc(scores, nullptr, &score, nullptr, &at);
    // The strict comparison keeps the earlier scale on equal scores, the same tie rule as the
    // shared search.
    if (!best || score > best->score) best = ScaledHit{cv::Rect(at, size), score, s};
  }
  return best;
}

std::vector<std::optional<ScaledHit>> find_best_scaled_many(FrameAnalysis& frame, const std::vector<cv::Mat>& images,
                                                            const std::vector<double>& scales, WorkerPool* pool,
                                                            const ScaledSearchOptions& options,
                                                            const std::function<bool()>& should_stop) {
  // Sized up front so that each task writes only its own slot, which needs no lock and keeps the
  // results in input order.
  std::vector<std::optional<ScaledHit>> out(images.size());
  // The levels every search will use are transformed first, side by side.
  std::vector<int> levels;
  for (const cv::Mat& img : images) {
    if (img.empty()) continue;
    for (double s : scales) {
      if (!(s > 0)) continue;
      const int l = coarse_level(scaled_size(img.size(), s), options);
      if (std::find(levels.begin(), levels.end(), l) == levels.end()) levels.push_back(l);
    }
  }
  // Each index is a different level, so these tasks do not wait for one another. If the searches
  // built the levels themselves, those needing the same one would queue behind its once-flag.
  auto warm = [&](size_t i) { frame.prepared(levels[i]); };
  if (pool != nullptr) {
    pool->run(levels.size(), warm);
  } else {
    for (size_t i = 0; i < levels.size(); ++i) warm(i);
  }
  // Captures locals by reference, so pool->run must not return before its tasks have finished.
  // With a pool, should_stop has to tolerate calls from several threads.
  auto task = [&](size_t i) {
    if (should_stop && should_stop()) return;
    out[i] = find_best_scaled(frame, images[i], scales, options);
  };
  if (pool != nullptr) {
    pool->run(images.size(), task);
  } else {
    for (size_t i = 0; i < images.size(); ++i) task(i);
  }
  return out;
}

}  // namespace sarvik::vision
