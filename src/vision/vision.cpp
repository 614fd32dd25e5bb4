#include "vision/vision.h"
#include "app/settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/log.h"
#include "vision/correlation.h"
#include "vision/frame_util.h"
#include "vision/neighbour_suppression.h"
#include "vision/ocr_engine.h"
#include "vision/worker_pool.h"

namespace sarvik::vision {

namespace fs = std::filesystem;

namespace {

const logging::Logger log("vision");

// Score maps with more acceptable positions than this keep only their best ones; only a
// template without texture comes near it.
constexpr size_t MAX_CANDIDATES_PER_MAP = 200000;
constexpr size_t MAX_CONTEXTS_PER_FRAME = 4;

cv::Size scaled_size(const cv::Mat& templ, double scale) {
  return {std::max(1, static_cast<int>(std::floor(templ.cols * scale))),
          std::max(1, static_cast<int>(std::floor(templ.rows * scale)))};
}

bool plain_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  return name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

// Template spectra shared by all screenshots of the same size, least recently used first out.
class SpectrumCache {
 public:
  explicit SpectrumCache(size_t cap) : cap_(cap) {}

  std::shared_ptr<const PreparedTemplate> get(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void put(const std::string& key, std::shared_ptr<const PreparedTemplate> value) {
    const size_t size = value->bytes();
    if (size > cap_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (index_.count(key)) return;
    order_.emplace_front(key, std::move(value));
    index_[key] = order_.begin();
    bytes_ += size;
    while (bytes_ > cap_ && !order_.empty()) {
      bytes_ -= order_.back().second->bytes();
      index_.erase(order_.back().first);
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
  using Entry = std::pair<std::string, std::shared_ptr<const PreparedTemplate>>;
  size_t cap_;
  size_t bytes_ = 0;
  std::mutex mutex_;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

struct BestOfMap {
  double score = 0.0;
  cv::Point loc;
};

}  // namespace

// One searched image at one size.
struct Vision::Level {
  cv::Mat image;
  std::shared_ptr<PreparedImage> prepared;
  std::mutex memo_mutex;
  std::map<std::string, BestOfMap> memo;  // (variant, scaled size) -> best of its map
};

struct Vision::SearchContext {
  cv::Rect rect;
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
        spectra(t.spectrum_cache_bytes) {}

  MatchTuning tuning;
  std::unique_ptr<WorkerPool> pool;
  SpectrumCache spectra;
  std::atomic<int64_t> correlations{0};

  // The screenshot the contexts belong to; the header keeps its buffer alive, so a later
  // screenshot can never arrive at the same address while this one is remembered.
  bool has_frame = false;
  cv::Mat source;
  uint64_t source_hash = 0;
  cv::Mat bgr;
  std::vector<std::shared_ptr<SearchContext>> contexts;

  int chunk() const { return tuning.plain ? 1 : pool->threads(); }

  void drop_frame() {
    has_frame = false;
    source.release();
    bgr.release();
    contexts.clear();
  }

  void ensure_prepared(Level& level, MatchStats& stats) {
    if (tuning.plain || level.prepared) return;
    level.prepared = std::make_shared<PreparedImage>(level.image, pool.get());
    ++stats.frames_prepared;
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
    cv::Mat scaled;
    cv::resize(templ, scaled, r.size, 0, 0, cv::INTER_AREA);
    cv::Mat scores;
    if (tuning.plain) {
      scores = plain_correlation_scores(level.image, scaled);
    } else {
      const cv::Size dft = level.prepared->dft_size();
      const std::string skey = key + "|" + std::to_string(dft.width) + "x" + std::to_string(dft.height);
      auto spectrum = spectra.get(skey);
      if (!spectrum) {
        spectrum = prepare_template(scaled, dft);
        spectra.put(skey, spectrum);
      }
      scores = correlation_scores(*level.prepared, *spectrum);
    }
    ++correlations;
    double max_value = 0;
    cv::minMaxLoc(scores, nullptr, &max_value, nullptr, &r.loc);
    r.score = max_value;
    if (!tuning.plain) {
      std::lock_guard<std::mutex> lock(level.memo_mutex);
      level.memo[key] = BestOfMap{r.score, r.loc};
    }
    if (candidate_threshold) {
      for (int y = 0; y < scores.rows; ++y) {
        const float* row = scores.ptr<float>(y);
        for (int x = 0; x < scores.cols; ++x) {
          // Compared in double, as the threshold test of a single match is.
          if (static_cast<double>(row[x]) >= *candidate_threshold) {
            r.candidates.push_back(Candidate{x + r.size.width / 2, y + r.size.height / 2, row[x], 0});
          }
        }
      }
      if (r.candidates.size() > MAX_CANDIDATES_PER_MAP) {
        std::stable_sort(r.candidates.begin(), r.candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        r.candidates.resize(MAX_CANDIDATES_PER_MAP);
      }
    }
    return r;
  }
};

// ---------------------------------------------------------------------------------------

Vision::Vision(std::string templates_dir, double default_confidence, std::vector<double> scale_steps,
               int ocr_threshold, int tesseract_psm, std::string tesseract_path, std::optional<int> screen_width,
               std::optional<std::vector<int>> auto_scale_widths, double max_scale_gap, MatchTuning tuning)
    : templates_dir_(std::move(templates_dir)),
      default_confidence_(default_confidence),
      base_steps_(std::move(scale_steps)),
      auto_widths_(auto_scale_widths ? *auto_scale_widths : KNOWN_TEMPLATE_WIDTHS),
      max_scale_gap_(max_scale_gap),
      impl_(std::make_unique<Impl>(tuning)),
      ocr_threshold_(ocr_threshold),
      tesseract_psm_(tesseract_psm) {
  set_screen_width(screen_width);
  ocr_ = std::make_unique<OcrEngine>(find_tesseract(tesseract_path));
}

namespace {

std::vector<double> steps_from(const Value& config) {
  std::vector<double> out;
  const Value* v = config.find_path("vision.scale_steps");
  if (v == nullptr || !v->is_list()) return DEFAULT_SCALE_STEPS;
  for (const auto& item : v->as_list()) {
    if (item.is_number()) out.push_back(item.as_double());
  }
  return out;
}

std::optional<std::vector<int>> widths_from(const Value& config) {
  const Value* v = config.find_path("vision.auto_scale_resolutions");
  if (v == nullptr || !v->is_list()) return std::nullopt;
  std::vector<int> out;
  for (const auto& item : v->as_list()) {
    if (item.is_number()) out.push_back(static_cast<int>(item.as_double()));
  }
  return out;
}

}  // namespace

Vision::Vision(const Value& config, std::string templates_dir, MatchTuning tuning)
    : Vision(std::move(templates_dir), read_number_setting(config, "vision.default_confidence", 0.8, 0.0, 1.0), steps_from(config),
             static_cast<int>(read_int_setting(config, "vision.ocr_threshold", 150, 0, 255)),
             static_cast<int>(read_int_setting(config, "vision.tesseract_psm", 7, 0, 13)),
             config.get_string("vision.tesseract_path", "auto"), std::nullopt, widths_from(config),
             DEFAULT_MAX_SCALE_GAP, tuning) {}

Vision::~Vision() = default;

std::vector<double> Vision::set_screen_width(std::optional<int> width) {
  scale_steps_ = working_scale_steps(base_steps_, width, auto_widths_, max_scale_gap_);
  return scale_steps_;
}

// --- templates ---

std::optional<cv::Mat> Vision::load_template(const std::string& name) {
  if (auto it = template_cache_.find(name); it != template_cache_.end()) return it->second;
  if (plain_name(name)) {
    for (const char* ext : {".png", ".jpg"}) {
      const fs::path path = fs::path(templates_dir_) / (name + ext);
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) continue;
      cv::Mat image;
      try {
        image = cv::imread(path.string(), cv::IMREAD_COLOR);
      } catch (const cv::Exception&) {
        image.release();
      }
      if (image.empty() || image.type() != CV_8UC3) continue;
      log.debug("Template yuklandi: %s", path.string());
      template_cache_[name] = image;
      return image;
    }
  }
  log.warning("Template topilmadi: %s (papka: %s)", name, templates_dir_);
  template_cache_[name] = std::nullopt;
  return std::nullopt;
}

std::vector<std::string> Vision::variant_names(const std::string& name) {
  if (auto it = variant_cache_.find(name); it != variant_cache_.end()) return it->second;
  std::vector<std::string> names{name};
  if (plain_name(name)) {
    const std::string prefix = name + "__";
    std::vector<std::string> png, jpg;
    try {
      std::error_code ec;
      if (fs::is_directory(templates_dir_, ec)) {
        for (const auto& entry : fs::directory_iterator(templates_dir_)) {
          const std::string file = entry.path().filename().string();
          if (file.size() <= prefix.size() + 4 || file.compare(0, prefix.size(), prefix) != 0) continue;
          const std::string ext = file.substr(file.size() - 4);
          if (ext == ".png") png.push_back(file);
          if (ext == ".jpg") jpg.push_back(file);
        }
      }
    } catch (const std::exception& e) {
      log.warning("Template variantlarini o'qib bo'lmadi (%s): %s", name, e.what());
    }
    for (auto* group : {&png, &jpg}) {
      std::sort(group->begin(), group->end());
      for (const auto& file : *group) {
        const std::string stem = file.substr(0, file.size() - 4);
        if (std::find(names.begin(), names.end(), stem) == names.end()) names.push_back(stem);
      }
    }
  }
  variant_cache_[name] = names;
  return names;
}

void Vision::clear_cache() {
  template_cache_.clear();
  variant_cache_.clear();
  impl_->spectra.clear();
  impl_->drop_frame();
}

Vision::Variants Vision::loaded_variants(const std::string& name) {
  Variants out;
  for (const auto& v : variant_names(name)) {
    if (auto image = load_template(v)) out.emplace_back(v, *image);
  }
  return out;
}

std::optional<std::pair<std::string, double>> Vision::last_hit(const std::string& name) const {
  auto it = last_hit_.find(name);
  if (it == last_hit_.end()) return std::nullopt;
  return it->second;
}

// --- frames ---

std::shared_ptr<Vision::SearchContext> Vision::context_for(const cv::Mat& screen, std::optional<Region> roi,
                                                           cv::Point* offset) {
  *offset = cv::Point(0, 0);
  if (screen.empty()) return nullptr;
  Impl& m = *impl_;
  const uint64_t hash = frame_hash(screen);
  const bool same = m.has_frame && m.source.data == screen.data && m.source.size() == screen.size() &&
                    m.source.type() == screen.type() && m.source.step == screen.step && m.source_hash == hash;
  if (!same) {
    m.drop_frame();
    m.bgr = to_bgr8(screen);
    if (m.bgr.empty()) {
      log.debug("Skrinshot formati qo'llab-quvvatlanmaydi (kanallar=%d)", screen.channels());
      return nullptr;
    }
    m.source = screen;
    m.source_hash = hash;
    m.has_frame = true;
  }
  cv::Rect rect(0, 0, m.bgr.cols, m.bgr.rows);
  if (roi) {
    const int x0 = std::max(0, roi->x), y0 = std::max(0, roi->y);
    const int x1 = std::min(m.bgr.cols, x0 + std::max(1, roi->w));
    const int y1 = std::min(m.bgr.rows, y0 + std::max(1, roi->h));
    // A region wholly outside the frame searches the whole frame.
    if (x1 > x0 && y1 > y0) rect = cv::Rect(x0, y0, x1 - x0, y1 - y0);
  }
  *offset = rect.tl();
  for (const auto& c : m.contexts) {
    if (c->rect == rect) return c;
  }
  auto ctx = std::make_shared<SearchContext>();
  ctx->rect = rect;
  ctx->full.image = m.bgr(rect);
  if (m.contexts.size() >= MAX_CONTEXTS_PER_FRAME) m.contexts.erase(m.contexts.begin());
  m.contexts.push_back(ctx);
  return ctx;
}

// --- matching ---

Vision::ScanOutcome Vision::scan(Level& level, const Variants& variants, const std::vector<Pair>& pairs,
                                 std::optional<double> stop_at, std::optional<double> candidate_threshold,
                                 std::vector<PairResult>& results) {
  Impl& m = *impl_;
  m.ensure_prepared(level, stats_);
  results.assign(pairs.size(), PairResult{});
  ScanOutcome out;
  // Without an early stop everything is one batch; with it, batches as wide as the pool,
  // read back in order, so the first acceptable pair wins exactly as in a sequential scan.
  const size_t chunk = stop_at ? static_cast<size_t>(m.chunk()) : pairs.size();
  for (size_t start = 0; start < pairs.size() && chunk > 0; start += chunk) {
    const size_t n = std::min(chunk, pairs.size() - start);
    m.pool->run(n, [&](size_t i) {
      const Pair& p = pairs[start + i];
      results[start + i] =
          m.evaluate(level, variants[p.variant].first, variants[p.variant].second, p.scale, candidate_threshold);
    });
    for (size_t i = start; i < start + n; ++i) {
      if (!results[i].evaluated) continue;
      if (!out.best || results[i].score > results[*out.best].score) out.best = i;
      if (stop_at && results[*out.best].score >= *stop_at) {
        out.reached = true;
        stats_.correlations = m.correlations;
        return out;
      }
    }
  }
  stats_.correlations = m.correlations;
  return out;
}

Vision::QuickVerdict Vision::quick_reject(SearchContext& ctx, const Variants& variants, double threshold) {
  if (!ctx.half_tried) {
    ctx.half_tried = true;
    try {
      const cv::Size size(std::max(1, static_cast<int>(std::floor(ctx.full.image.cols * QUICK_REJECT_DOWNSCALE))),
                          std::max(1, static_cast<int>(std::floor(ctx.full.image.rows * QUICK_REJECT_DOWNSCALE))));
      auto half = std::make_unique<Level>();
      cv::resize(ctx.full.image, half->image, size, 0, 0, cv::INTER_AREA);
      ctx.half = std::move(half);
      ++stats_.reduced_frames_built;
    } catch (const cv::Exception& e) {
      log.debug("Past-rezolyutsiya kichraytirish xatosi (e'tiborsiz): %s", e.what());
    }
  }
  if (!ctx.half) return {false, 0.0};
  const double low = std::max(0.0, threshold - QUICK_REJECT_MARGIN);
  std::vector<Pair> pairs;
  for (size_t v = 0; v < variants.size(); ++v) {
    for (double s : scale_steps_) pairs.push_back(Pair{v, s * QUICK_REJECT_DOWNSCALE, s});
  }
  std::vector<PairResult> results;
  const ScanOutcome o = scan(*ctx.half, variants, pairs, low, std::nullopt, results);
  const double best = o.best ? results[*o.best].score : 0.0;
  if (o.reached) return {false, best};
  ++stats_.quick_rejects;
  return {true, best};
}

std::optional<Match> Vision::template_match(const cv::Mat& screen, const std::string& name,
                                            std::optional<double> confidence, int method, std::optional<Region> roi) {
  if (method != cv::TM_CCOEFF_NORMED) throw std::invalid_argument("template_match: only TM_CCOEFF_NORMED is supported");
  const double threshold = confidence.value_or(default_confidence_);
  cv::Point offset;
  auto ctx = context_for(screen, roi, &offset);
  if (!ctx) return std::nullopt;
  const Variants variants = loaded_variants(name);
  if (variants.empty()) return std::nullopt;
  auto centre = [&](const PairResult& r) {
    return cv::Point(r.loc.x + r.size.width / 2 + offset.x, r.loc.y + r.size.height / 2 + offset.y);
  };

  std::optional<std::pair<std::string, double>> last = last_hit(name);
  std::optional<size_t> last_variant;
  if (last) {
    for (size_t i = 0; i < variants.size(); ++i) {
      if (variants[i].first == last->first) last_variant = i;
    }
  }
  std::vector<PairResult> results;
  if (last_variant) {
    scan(ctx->full, variants, {Pair{*last_variant, last->second, last->second}}, std::nullopt, std::nullopt, results);
    if (results[0].evaluated && results[0].score >= threshold) {
      const cv::Point c = centre(results[0]);
      log.debug("Template topildi '%s' (kesh, variant %s, masshtab %.4f): (%d,%d) score=%.3f", name, last->first,
                last->second, c.x, c.y, results[0].score);
      return Match{c.x, c.y, results[0].score};
    }
  }

  if (quick_reject(*ctx, variants, threshold).rejected) {
    log.debug("Template '%s' past-rezolyutsiyada RAD ETILDI (tez)", name);
    return std::nullopt;
  }

  ++stats_.full_scans;
  std::vector<double> by_distance = scale_steps_;
  std::stable_sort(by_distance.begin(), by_distance.end(),
                   [](double a, double b) { return std::fabs(a - 1.0) < std::fabs(b - 1.0); });
  std::vector<Pair> pairs;
  for (size_t v = 0; v < variants.size(); ++v) {
    std::vector<double> steps = by_distance;
    if (last_variant && *last_variant == v) {
      auto it = std::find(steps.begin(), steps.end(), last->second);
      if (it != steps.end()) std::rotate(steps.begin(), it, it + 1);
    }
    for (double s : steps) pairs.push_back(Pair{v, s, s});
  }
  const ScanOutcome o = scan(ctx->full, variants, pairs, threshold, std::nullopt, results);
  if (o.reached) {
    const Pair& p = pairs[*o.best];
    const PairResult& r = results[*o.best];
    last_hit_[name] = {variants[p.variant].first, p.step};
    const cv::Point c = centre(r);
    log.debug("Template topildi '%s' (variant %s, masshtab %.4f): (%d,%d) score=%.3f", name, variants[p.variant].first,
              p.step, c.x, c.y, r.score);
    return Match{c.x, c.y, r.score};
  }
  log.debug("Template topilmadi '%s' (eng yaxshi score=%.3f < %.3f)", name, o.best ? results[*o.best].score : 0.0,
            threshold);
  return std::nullopt;
}

bool Vision::is_visible(const cv::Mat& screen, const std::string& name, std::optional<double> confidence) {
  return template_match(screen, name, confidence).has_value();
}

double Vision::best_match_score(const cv::Mat& screen, const std::string& name, std::optional<Region> roi) {
  cv::Point offset;
  auto ctx = context_for(screen, roi, &offset);
  if (!ctx) return 0.0;
  const Variants variants = loaded_variants(name);
  if (variants.empty()) return 0.0;
  const double threshold = default_confidence_;
  std::vector<PairResult> results;
  if (auto last = last_hit(name)) {
    for (size_t i = 0; i < variants.size(); ++i) {
      if (variants[i].first != last->first) continue;
      scan(ctx->full, variants, {Pair{i, last->second, last->second}}, std::nullopt, std::nullopt, results);
      if (results[0].evaluated && results[0].score >= threshold) return results[0].score;
      break;
    }
  }
  const QuickVerdict q = quick_reject(*ctx, variants, threshold);
  if (q.rejected) return q.best;
  std::vector<Pair> pairs;
  for (size_t v = 0; v < variants.size(); ++v) {
    for (double s : scale_steps_) pairs.push_back(Pair{v, s, s});
  }
  const ScanOutcome o = scan(ctx->full, variants, pairs, std::nullopt, std::nullopt, results);
  if (!o.best) return 0.0;
  const double best = results[*o.best].score;
  if (best >= threshold) last_hit_[name] = {variants[pairs[*o.best].variant].first, pairs[*o.best].step};
  return best;
}

std::vector<Match> Vision::find_all(const cv::Mat& screen, const std::string& name, std::optional<double> confidence,
                                    double min_distance) {
  const double threshold = confidence.value_or(default_confidence_);
  cv::Point offset;
  auto ctx = context_for(screen, std::nullopt, &offset);
  if (!ctx) return {};
  const Variants variants = loaded_variants(name);
  if (variants.empty()) return {};
  auto to_matches = [](const std::vector<Candidate>& kept) {
    std::vector<Match> out;
    out.reserve(kept.size());
    for (const auto& c : kept) out.push_back(Match{c.x, c.y, c.score});
    return out;
  };
  std::vector<PairResult> results;
  if (auto last = last_hit(name)) {
    for (size_t i = 0; i < variants.size(); ++i) {
      if (variants[i].first != last->first) continue;
      scan(ctx->full, variants, {Pair{i, last->second, last->second}}, std::nullopt, threshold, results);
      if (!results[0].candidates.empty()) return to_matches(suppress_neighbours(results[0].candidates, min_distance));
      break;
    }
  }
  if (quick_reject(*ctx, variants, threshold).rejected) return {};
  std::vector<Pair> pairs;
  for (size_t v = 0; v < variants.size(); ++v) {
    for (double s : scale_steps_) pairs.push_back(Pair{v, s, s});
  }
  scan(ctx->full, variants, pairs, std::nullopt, threshold, results);
  std::vector<Candidate> pooled;
  for (size_t i = 0; i < results.size(); ++i) {
    for (auto c : results[i].candidates) {
      c.source = i;
      pooled.push_back(c);
    }
  }
  const std::vector<Candidate> kept = suppress_neighbours(std::move(pooled), min_distance);
  if (kept.empty()) return {};
  const Pair& p = pairs[kept.front().source];
  last_hit_[name] = {variants[p.variant].first, p.step};
  return to_matches(kept);
}

std::optional<Match> Vision::wait_for_template(const std::function<cv::Mat()>& screen_fn, const std::string& name,
                                               double timeout, double interval, std::optional<double> confidence,
                                               const std::function<bool()>& should_stop) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };
  auto stopping = [&] { return should_stop && should_stop(); };
  while (elapsed() < timeout) {
    if (stopping()) {
      log.info("wait_for_template '%s': stop signali — to'xtatildi", name);
      return std::nullopt;
    }
    if (auto hit = template_match(screen_fn(), name, confidence)) {
      log.info("Template paydo bo'ldi '%s' (%.1f soniyada)", name, elapsed());
      return hit;
    }
    double left = interval;
    while (left > 0) {
      if (stopping()) return std::nullopt;
      const double slice = std::min(0.25, left);
      std::this_thread::sleep_for(std::chrono::duration<double>(slice));
      left -= slice;
    }
  }
  log.warning("Template kutish vaqti tugadi: '%s'", name);
  return std::nullopt;
}

cv::Mat Vision::crop_roi(const cv::Mat& screen, const Region& roi) {
  const cv::Rect r = clip_region(screen.size(), roi);
  if (r.empty()) return cv::Mat();
  return screen(r).clone();
}

bool Vision::save_screenshot(const cv::Mat& screen, const std::string& path) {
  try {
    const fs::path p(path);
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    if (screen.empty() || !cv::imwrite(path, screen)) {
      log.warning("Skrinshotni saqlab bo'lmadi: %s", path);
      return false;
    }
  } catch (const std::exception& e) {
    log.warning("Skrinshotni saqlab bo'lmadi: %s (%s)", path, e.what());
    return false;
  }
  log.debug("Skrinshot saqlandi: %s", path);
  return true;
}

}  // namespace sarvik::vision
