// Vision: multi-scale, multi-variant template matching over 8-bit BGR screenshots and the
// OCR readers of the game's numbers. One instance belongs to one bot and is used on its
// thread only; what does not change while bots run (template images, their cached spectra,
// the OCR engines) is shared by every instance of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/value.h"
#include "vision/ocr_check.h"
#include "vision/ocr_parse.h"
#include "vision/region.h"
#include "vision/scale_steps.h"

namespace sarvik::vision {

struct Match {
  int x = 0;  // centre, full-screen pixels
  int y = 0;
  double score = 0.0;
};

// How matching is carried out; none of these changes a result.
struct MatchTuning {
  int threads = 2;                                 // workers, the calling thread included
  size_t spectrum_cache_bytes = size_t{48} << 20;  // spectra of accepted matches kept between screenshots
  bool plain = false;  // resize + cv::matchTemplate per step on one thread (reference form)
};

// Counters for diagnostics and tests.
struct MatchStats {
  int64_t frames_prepared = 0;         // searched images transformed at full size
  int64_t reduced_frames_built = 0;    // half-size copies made for the quick reject
  int64_t correlations = 0;            // (variant, scale) score maps computed
  int64_t spectra_reused = 0;          // template spectra taken from the cache instead of computed
  int64_t full_scans = 0;
  int64_t quick_rejects = 0;           // quick passes that answered "absent"
};

// The game-font reader of "X/Y" counters tried before Tesseract by ocr_army_count.
struct RatioReading {
  int64_t current = 0;
  int64_t capacity = 0;
  double confidence = 0.0;
};
class ArmyRatioReader {
 public:
  virtual ~ArmyRatioReader() = default;
  virtual bool ratio_available() const = 0;
  virtual std::optional<RatioReading> read_ratio(const cv::Mat& crop) = 0;
};

inline const std::string OCR_WHITELIST = "0123456789.,KMB ";
inline const std::string ARMY_WHITELIST = "0123456789.,/ ";
inline const std::string TEXT_WHITELIST = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._- ";

class OcrEngine;

class Vision {
 public:
  Vision(std::string templates_dir = "templates", double default_confidence = 0.8,
         std::vector<double> scale_steps = DEFAULT_SCALE_STEPS, int ocr_threshold = 150, int tesseract_psm = 7,
         std::string tesseract_path = "auto", std::optional<int> screen_width = std::nullopt,
         std::optional<std::vector<int>> auto_scale_widths = std::nullopt,
         double max_scale_gap = DEFAULT_MAX_SCALE_GAP, MatchTuning tuning = {});
  // The `vision` section of a configuration tree (defaults where keys are missing); the bot
  // passes "templates".
  Vision(const Value& config, std::string templates_dir, MatchTuning tuning = {});
  ~Vision();
  Vision(const Vision&) = delete;
  Vision& operator=(const Vision&) = delete;

  // --- matching ---
  std::vector<double> set_screen_width(std::optional<int> width);
  const std::vector<double>& scale_steps() const { return scale_steps_; }
  double default_confidence() const { return default_confidence_; }
  const std::string& templates_dir() const { return templates_dir_; }

  // Where each template can be on the screen, in device pixels. A template without an entry is
  // searched on the whole frame; a call that names its own region keeps it.
  void set_search_regions(std::map<std::string, Region> regions);
  std::optional<Region> search_region(const std::string& name) const;

  std::optional<cv::Mat> load_template(const std::string& name);
  std::vector<std::string> variant_names(const std::string& name);
  void clear_cache();
  // Lets the current screenshot and its prepared analysis go (a bot about to wait: its next
  // look is at a new screenshot, and bots sharing a process should not all hold theirs at once).
  void release_frame();

  std::optional<Match> template_match(const cv::Mat& screen, const std::string& name,
                                      std::optional<double> confidence = std::nullopt,
                                      int method = cv::TM_CCOEFF_NORMED,
                                      std::optional<Region> roi = std::nullopt);
  bool is_visible(const cv::Mat& screen, const std::string& name, std::optional<double> confidence = std::nullopt);
  double best_match_score(const cv::Mat& screen, const std::string& name, std::optional<Region> roi = std::nullopt);
  std::vector<Match> find_all(const cv::Mat& screen, const std::string& name,
                              std::optional<double> confidence = std::nullopt, double min_distance = 30);
  std::optional<Match> wait_for_template(const std::function<cv::Mat()>& screen_fn, const std::string& name,
                                         double timeout = 30, double interval = 1.5,
                                         std::optional<double> confidence = std::nullopt,
                                         const std::function<bool()>& should_stop = {});

  static cv::Mat crop_roi(const cv::Mat& screen, const Region& roi);
  bool save_screenshot(const cv::Mat& screen, const std::string& path);

  // The remembered (variant, scale) of a template's last accepted match.
  std::optional<std::pair<std::string, double>> last_hit(const std::string& name) const;
  const MatchStats& stats() const { return stats_; }

  // --- OCR ---
  // Numbers are read through several independent preparations of the crop and returned only
  // when two of them agree on a reading that fits the glyphs seen and `shape`; absent otherwise.
  std::optional<int64_t> ocr_number(const cv::Mat& screen, const Region& roi, const std::string& debug_save = "");
  std::optional<int64_t> ocr_number(const cv::Mat& screen, const Region& roi, const NumberShape& shape,
                                    const std::string& debug_save = "");
  std::optional<int64_t> ocr_number_white(const cv::Mat& screen, const Region& roi, int white_thr = 175);
  std::optional<int64_t> ocr_number_white(const cv::Mat& screen, const Region& roi, const NumberShape& shape,
                                          int white_thr = 175);
  std::optional<ArmyCount> ocr_army_count(const cv::Mat& screen, const Region& roi);
  std::optional<std::string> ocr_raw_text(const cv::Mat& image, const std::string& whitelist = TEXT_WHITELIST);
  bool ocr_available();

  // The images the engine reads, one per preparation of the crop (dark glyphs on light ground).
  static std::vector<cv::Mat> _ocr_preprocess_variants(const cv::Mat& crop, int ocr_threshold);
  // Page-segmentation modes: the preferred one, then 7, 6, 8.
  std::vector<int> ocr_modes() const;
  // The modes a number's preparation is read in, until one gives a reading that fits: the
  // preferred one, then 7 and 8.
  std::vector<int> ocr_number_modes() const;

  // Seam for the game-font digit reader; the factory runs on the first army read.
  void set_army_reader_factory(std::function<std::unique_ptr<ArmyRatioReader>()> factory);

 private:
  struct Impl;
  struct Pair;
  struct SearchContext;
  struct ScanOutcome {
    std::optional<size_t> best;  // index of the best evaluated pair (first among equals)
    bool reached = false;        // the scan stopped at a pair that reached the stop score
  };
  struct QuickVerdict {
    bool rejected = false;
    double best = 0.0;
  };
  using Variants = std::vector<std::pair<std::string, cv::Mat>>;

 public:
  // Internal, named here only so the implementation's helpers can use them.
  struct Level;
  struct PairResult;

 private:
  std::optional<int64_t> read_number(const cv::Mat& crop, const Region& roi, const NumberShape& shape,
                                     const PreparationParams& params);
  // Where the half-size pass saw the template: a centre in the searched area's pixels.
  struct Place {
    cv::Point centre;
    double score = 0.0;
  };

  ScanOutcome scan(Level& level, const Variants& variants, const std::vector<Pair>& pairs,
                   std::optional<double> stop_at, std::optional<double> candidate_threshold,
                   std::vector<PairResult>& results);
  QuickVerdict quick_reject(SearchContext& ctx, const Variants& variants, double threshold);
  // Every place of the half-size pass scoring at least the quick-reject level, best first;
  // absent when no half-size copy could be made.
  std::optional<std::vector<Place>> half_size_places(SearchContext& ctx, const Variants& variants, double threshold,
                                                     size_t max_places, double* best, bool stop_when_clear = false);
  std::pair<Pair, PairResult> refine_step(Level& level, const Variants& variants, const Pair& found,
                                          const PairResult& result);
  std::vector<Pair> scan_order(const Variants& variants, std::optional<size_t> last_variant,
                               std::optional<double> last_scale) const;
  std::vector<Pair> all_pairs(const Variants& variants) const;
  std::optional<size_t> variant_index(const Variants& variants, const std::string& name) const;

  bool use_frame(const cv::Mat& screen);
  std::shared_ptr<SearchContext> context_at(const cv::Rect& rect, bool smoothed);
  std::shared_ptr<SearchContext> context_for(const cv::Mat& screen, std::optional<Region> roi, cv::Point* offset,
                                             bool smoothed = false);
  // A window of `area` around `centre` (area pixels): `size` plus `margin` on every side.
  std::shared_ptr<SearchContext> window_context(const SearchContext& area, cv::Point centre, cv::Size size, int margin);
  std::shared_ptr<SearchContext> last_place_window(SearchContext& area, const std::string& name,
                                                   const Variants& variants, size_t variant, double scale);
  bool is_large(const SearchContext& ctx) const;
  Level* half_level(SearchContext& ctx);
  Variants loaded_variants(const std::string& name);

  std::string templates_dir_;
  double default_confidence_;
  std::vector<double> base_steps_;
  std::vector<int> auto_widths_;
  double max_scale_gap_;
  std::vector<double> scale_steps_;
  std::map<std::string, std::shared_ptr<const cv::Mat>> template_cache_;  // null: no such template
  std::map<std::string, std::vector<std::string>> variant_cache_;
  std::map<std::string, std::pair<std::string, double>> last_hit_;
  std::map<std::string, Region> search_regions_;
  std::map<std::string, cv::Point> last_place_;  // centre of the last accepted match, frame pixels
  MatchStats stats_;
  std::unique_ptr<Impl> impl_;

  int ocr_threshold_;
  int tesseract_psm_;
  std::unique_ptr<OcrEngine> ocr_;
  std::function<std::unique_ptr<ArmyRatioReader>()> army_reader_factory_;
  std::unique_ptr<ArmyRatioReader> army_reader_;
  bool army_reader_made_ = false;
};

}  // namespace sarvik::vision
