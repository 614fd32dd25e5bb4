// Internals of Vision shared by its source files: the prepared levels of a screenshot, the
// spectrum cache, and the scoring of one (template, scale).
#pragma once

#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "vision/correlation.h"
#include "vision/neighbour_suppression.h"
#include "vision/photometry.h"
#include "vision/vision.h"
#include "vision/worker_pool.h"

namespace sarvik::vision {

namespace internal {

// Score maps with more acceptable positions than this keep only their best ones; only a
// template without texture comes near it.
constexpr size_t MAX_CANDIDATES_PER_MAP = 200000;
constexpr size_t MAX_KEPT_SPECTRUM_BYTES = size_t{6} << 20;
// Searched areas of one screenshot kept prepared: the whole frame and the templates' regions.
constexpr size_t MAX_CONTEXTS_PER_FRAME = 48;
constexpr size_t MAX_CONTEXT_BYTES = size_t{96} << 20;
// Both the screenshot and every scaled template are smoothed (Gaussian, this many pixels of a
// full-size frame) before they are compared: what a display's compression, noise, sparks and
// the hinting of text at another size change lies in the finest detail, which a slight blur
// takes out while keeping the element's shapes and colours.
constexpr double MATCH_SMOOTHING = 1.0;

// Pixels at the edge of a smoothed template that saw beyond it (its own reflection, not what
// surrounds the element on the screen); they are left out of the comparison.
inline int smoothing_border(double smoothing, cv::Size size) {
  if (smoothing <= 0) return 0;
  const int b = static_cast<int>(std::ceil(2.5 * smoothing));
  // Never more than a quarter of the template's side.
  return std::min(b, std::min(size.width, size.height) / 4);
}

// A template at `size`, smoothed like the level it is scored on, without its edge band: the
// interior of `size` shrunk by smoothing_border on every side.
inline cv::Mat scaled_template(const cv::Mat& templ, cv::Size size, double smoothing) {
  cv::Mat scaled;
  cv::resize(templ, scaled, size, 0, 0, cv::INTER_AREA);
  if (smoothing <= 0) return scaled;
  cv::GaussianBlur(scaled, scaled, cv::Size(0, 0), smoothing);
  const int b = smoothing_border(smoothing, size);
  return scaled(cv::Rect(b, b, size.width - 2 * b, size.height - 2 * b)).clone();
}

inline cv::Size scaled_size(const cv::Mat& templ, double scale) {
  return {std::max(1, static_cast<int>(std::floor(templ.cols * scale))),
          std::max(1, static_cast<int>(std::floor(templ.rows * scale)))};
}

// Template spectra shared by all screenshots of the same size and by every Vision of the
// process (see shared_spectrum_cache), least recently used first out. Each entry holds the
// template it was computed from, so the template's pixels (whose address is part of the key)
// cannot be freed and their address given to another image while the entry lives.
class SpectrumCache {
 public:
  explicit SpectrumCache(size_t cap) : cap_(cap) {}

  std::shared_ptr<const PreparedTemplate> get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->spectrum;
  }

  void put(const std::string& key, std::shared_ptr<const PreparedTemplate> value, cv::Mat source) {
    const size_t size = value->bytes();
    if (size > cap_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (index_.count(key)) return;
    order_.push_front(Entry{key, std::move(value), std::move(source)});
    index_[key] = order_.begin();
    bytes_ += size;
    while (bytes_ > cap_ && !order_.empty()) {
      bytes_ -= order_.back().spectrum->bytes();
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    order_.clear();
    index_.clear();
    bytes_ = 0;
  }

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const PreparedTemplate> spectrum;
    cv::Mat source;
  };
  size_t cap_;
  size_t bytes_ = 0;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The process-wide cache of template spectra for a size limit (Visions built with the same
// limit share one).
std::shared_ptr<SpectrumCache> shared_spectrum_cache(size_t cap);

// What a template's spectrum depends on: its pixels (their address and layout: a template is
// shared read-only, see shared_templates.h), the scaled size, the smoothing and the transform size.
inline std::string spectrum_key(const cv::Mat& templ, cv::Size size, double smoothing, cv::Size dft) {
  char key[160];
  std::snprintf(key, sizeof key, "%p|%dx%d|%zu|%dx%d|%.4f|%dx%d", static_cast<const void*>(templ.data), templ.cols,
                templ.rows, templ.step[0], size.width, size.height, smoothing, dft.width, dft.height);
  return key;
}

struct BestOfMap {
  double score = 0.0;
  cv::Point loc;
};

// Copies of an element score the same up to rounding, which differs between ways of computing
// the map: of the positions within a hair of the best one, the first in reading order counts.
inline cv::Point first_near(const cv::Mat& scores, double best, cv::Point at) {
  const float floor_value = static_cast<float>(best - 1e-5);
  for (int y = 0; y <= at.y; ++y) {
    const float* row = scores.ptr<float>(y);
    const int end = y == at.y ? at.x : scores.cols;
    for (int x = 0; x < end; ++x)
      if (row[x] >= floor_value) return {x, y};
  }
  return at;
}

// The best score once the matched area's look is judged (see photometry.h). When the best
// correlation lies on an area that looks unlike the template (dimmed, discoloured), the next
// few peaks are tried, as a true copy may score a little lower elsewhere. `kept_at(loc, raw)`
// gives the kept score of a position. `scores` is used as scratch.
template <class Kept>
double best_kept_score(cv::Mat& scores, cv::Size templ, const Kept& kept_at, cv::Point* loc) {
  constexpr int PEAKS_TRIED = 5;
  constexpr double WORTH_A_LOOK = 0.5;  // correlation below this cannot become a match
  double best = 0.0;
  for (int i = 0; i < PEAKS_TRIED; ++i) {
    double raw = 0;
    cv::Point at;
    cv::minMaxLoc(scores, nullptr, &raw, nullptr, &at);
    at = first_near(scores, raw, at);
    if (i > 0 && raw < WORTH_A_LOOK) break;
    const double kept = kept_at(at, raw);
    if (i == 0 || kept > best) {
      best = kept;
      *loc = at;
    }
    // The best correlation looks like the template: it is the element.
    if (kept >= raw || raw < WORTH_A_LOOK) break;
    // Blank out this peak's neighbourhood before looking for the next one.
    const cv::Rect around(at.x - templ.width / 2, at.y - templ.height / 2, templ.width, templ.height);
    scores(around & cv::Rect(0, 0, scores.cols, scores.rows)).setTo(-1.0f);
  }
  return best;
}

}  // namespace internal

using namespace internal;

// One searched image at one size.
struct Vision::Level {
  cv::Mat image;
  bool robust = false;  // judged in parts (see tiled_score): the element's own region
  double smoothing = MATCH_SMOOTHING;  // blur of `image`, applied to the templates scored on it
  std::shared_ptr<PreparedImage> prepared;
  std::mutex memo_mutex;
  std::map<std::string, BestOfMap> memo;  // (variant, scaled size) -> best of its map
};

struct Vision::SearchContext {
  cv::Rect rect;
  bool smoothed = false;  // compared on the smoothed screenshot
  Level full;
  bool half_tried = false;
  bool half_failed = false;
  std::unique_ptr<Level> half;
};

struct Vision::Pair {
  size_t variant = 0;   // index into the loaded variants
  double scale = 1.0;   // applied to the template
  double step = 1.0;    // the working step it stands for
};

struct Vision::PairResult {
  bool evaluated = false;
  double score = 0.0;
  cv::Point loc;
  cv::Size size;
  std::vector<Candidate> candidates;
};

using Level = Vision::Level;
using PairResult = Vision::PairResult;

struct Vision::Impl {
  explicit Impl(const MatchTuning& t)
      : tuning(t), pool(std::make_unique<WorkerPool>(t.plain ? 1 : std::max(1, t.threads))),
        spectra(shared_spectrum_cache(t.spectrum_cache_bytes)) {}

  MatchTuning tuning;
  std::unique_ptr<WorkerPool> pool;
  std::shared_ptr<SpectrumCache> spectra;
  std::atomic<int64_t> correlations{0};
  std::atomic<int64_t> spectra_reused{0};

  // The screenshot the contexts belong to; the header keeps its buffer alive, so a later
  // screenshot can never arrive at the same address while this one is remembered.
  bool has_frame = false;
  cv::Mat source;
  uint64_t source_hash = 0;
  cv::Mat bgr;
  cv::Mat smooth;  // bgr, smoothed once for every template and area
  std::vector<std::shared_ptr<SearchContext>> contexts;

  int chunk() const { return tuning.plain ? 1 : pool->threads(); }

  void drop_frame() {
    has_frame = false;
    source.release();
    bgr.release();
    smooth.release();
    contexts.clear();
  }

  void ensure_prepared(Level& level, MatchStats& stats) {
    if (tuning.plain || level.prepared) return;
    level.prepared = std::make_shared<PreparedImage>(level.image, pool.get());
    ++stats.frames_prepared;
  }

  // Keeps the spectrum of an accepted (template, scale) on this level's transform size, so that
  // the next screenshot's last-hit try skips the template's transform. Spectra of whole-frame
  // transforms are too large to keep many of; they are recomputed instead.
  void remember(Level& level, const std::string& /*variant*/, const cv::Mat& templ, double scale) {
    if (tuning.plain || !level.prepared) return;
    const cv::Size size = scaled_size(templ, scale);
    if (size.width > level.image.cols || size.height > level.image.rows) return;
    const cv::Size dft = level.prepared->dft_size();
    if (size_t(dft.area()) * 3 * sizeof(float) > MAX_KEPT_SPECTRUM_BYTES) return;
    const std::string skey = spectrum_key(templ, size, level.smoothing, dft);
    if (spectra->get(skey)) return;
    spectra->put(skey, prepare_template(scaled_template(templ, size, level.smoothing), dft), templ);
  }

  // Scores one (template, scale) on one level; safe to call from several workers at once.
  PairResult evaluate(Level& level, const std::string& variant, const cv::Mat& templ, double scale,
                      std::optional<double> candidate_threshold) {
    PairResult r;
    r.size = scaled_size(templ, scale);
    if (r.size.width > level.image.cols || r.size.height > level.image.rows) return r;
    r.evaluated = true;
    const std::string key = variant + "|" + std::to_string(r.size.width) + "x" + std::to_string(r.size.height);
    if (!tuning.plain && !candidate_threshold) {
      std::lock_guard<std::mutex> lock(level.memo_mutex);
      auto it = level.memo.find(key);
      if (it != level.memo.end()) {
        r.score = it->second.score;
        r.loc = it->second.loc;
        return r;
      }
    }
    const cv::Mat scaled = scaled_template(templ, r.size, level.smoothing);
    cv::Mat scores;
    if (tuning.plain) {
      scores = plain_correlation_scores(level.image, scaled);
    } else {
      const cv::Size dft = level.prepared->dft_size();
      // Only the spectra of accepted matches are kept (see remember); the many pairs a scan
      // tries on the way would crowd them out.
      auto spectrum = spectra->get(spectrum_key(templ, r.size, level.smoothing, dft));
      if (spectrum)
        ++spectra_reused;
      else
        spectrum = prepare_template(scaled, dft);
      scores = correlation_scores(*level.prepared, *spectrum);
    }
    ++correlations;
    // Positions below are those of the compared interior; the element's own top-left lies
    // `border` further up and left.
    const cv::Size inner = scaled.size();
    const int border = (r.size.width - inner.width) / 2;
    auto kept_at = [&](cv::Point loc, double raw) {
      const cv::Rect window(loc, inner);
      return tiled_score(level.image(window), scaled, raw, {},
                         level.robust ? ShapeScore::BestOfParts : ShapeScore::Whole);
    };
    if (candidate_threshold) {
      for (int y = 0; y < scores.rows; ++y) {
        const float* row = scores.ptr<float>(y);
        for (int x = 0; x < scores.cols; ++x) {
          // Compared in double, as the threshold test of a single match is.
          if (static_cast<double>(row[x]) < *candidate_threshold) continue;
          const double kept = kept_at({x, y}, row[x]);
          if (kept >= *candidate_threshold)
            r.candidates.push_back(Candidate{x + inner.width / 2, y + inner.height / 2, static_cast<float>(kept), 0});
        }
      }
      if (r.candidates.size() > MAX_CANDIDATES_PER_MAP) {
        std::stable_sort(r.candidates.begin(), r.candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        r.candidates.resize(MAX_CANDIDATES_PER_MAP);
      }
    }
    r.score = best_kept_score(scores, inner, kept_at, &r.loc);
    r.loc -= cv::Point(border, border);
    if (!tuning.plain) {
      std::lock_guard<std::mutex> lock(level.memo_mutex);
      level.memo[key] = BestOfMap{r.score, r.loc};
    }
    return r;
  }
};


}  // namespace sarvik::vision
