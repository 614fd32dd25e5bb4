// Numbers in the game's own font (a level badge "Уровень 12", an "X/Y" counter, an "xN" group
// badge) read glyph by glyph against digit templates cut from the game, scored by the
// overlap of binary shapes. Without its templates the reader is unavailable and reads nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::inventory {

constexpr int NORM_H = 30;
constexpr int CANVAS_W = 30;
constexpr double DEFAULT_MIN_DIGIT_SCORE = 0.55;
// A glyph whose best two digits score closer than this is doubtful (a small "0" and "6").
constexpr double MIN_DIGIT_MARGIN = 0.02;

// templates/base_digits beside the program.
std::string default_digit_template_dir();

// A column stretch [start, end) of the mask that holds text.
struct ColumnRun {
  int start = 0;
  int end = 0;
  int width() const { return end - start; }
  bool operator==(const ColumnRun&) const = default;
};

// Light, unsaturated pixels (S < 85, V > 135) as 255; empty for anything but a non-empty
// 3-channel image.
cv::Mat text_mask(const cv::Mat& bgr);
// Maximal stretches of true columns.
std::vector<ColumnRun> column_runs(const std::vector<bool>& on);
std::vector<ColumnRun> column_runs(const cv::Mat& mask);
// A new cluster starts where the gap to the previous run exceeds `gap_thr`.
std::vector<std::vector<ColumnRun>> cluster_runs(const std::vector<ColumnRun>& runs, int gap_thr = 18);
// The runs of the number after the word of a level badge; absent when there is no number.
std::optional<std::vector<ColumnRun>> isolate_number_runs(const cv::Mat& mask, int word_number_gap = 4, int gap_thr = 18);
std::vector<ColumnRun> segment_digit_runs(const std::vector<ColumnRun>& number_runs, int min_width = 2);
// "1","1","0","/","1","1","0" -> (110, 110); exactly one slash with digits on both sides.
std::optional<std::pair<int64_t, int64_t>> tokens_to_ratio(const std::vector<std::string>& tokens);

// A glyph scaled to NORM_H rows, centred on a CANVAS_W-wide 0/1 canvas; empty for an empty glyph.
cv::Mat to_canvas(const cv::Mat& glyph);
double glyph_iou(const cv::Mat& a, const cv::Mat& b);

struct DigitMatch {
  std::optional<int> digit;
  double score = 0.0;
  double runner_up = 0.0;  // the second best digit's score
  bool clear() const { return digit && score - runner_up >= MIN_DIGIT_MARGIN; }
};
// Best digit template for a glyph (the lower digit on ties).
DigitMatch match_digit(const cv::Mat& glyph, const std::array<cv::Mat, 10>& canvases);

struct NumberReading {
  std::optional<int64_t> value;
  double confidence = 0.0;  // lowest glyph score
};
struct RatioReading {
  std::optional<std::pair<int64_t, int64_t>> ratio;
  double confidence = 0.0;
};

class DigitReader {
 public:
  // Loads d0.png … d9.png, dslash.png and (optional) dx.png from the folder; none given: the
  // default folder. Never throws.
  explicit DigitReader(std::optional<std::string> template_dir = std::nullopt,
                       double min_digit_score = DEFAULT_MIN_DIGIT_SCORE);

  // At least nine digit templates.
  bool available() const { return digit_count_ >= 9; }
  bool ratio_available() const { return available() && !slash_.empty(); }
  // The group-count route needs the "x" glyph as well.
  bool count_available() const { return available() && !x_.empty(); }
  const std::string& template_dir() const { return template_dir_; }
  double min_digit_score() const { return min_digit_score_; }

  // The number after the word of a badge, within [min_value, max_value].
  NumberReading read_number(const cv::Mat& bgr, int64_t min_value = 0, int64_t max_value = 999) const;
  NumberReading read_level(const cv::Mat& bgr) const { return read_number(bgr, 1, 20); }
  RatioReading read_ratio(const cv::Mat& bgr, int64_t max_value = 9999) const;
  // An "xN" group badge (white glyphs on a dark badge): N in 1..max_value.
  NumberReading read_count(const cv::Mat& bgr, int64_t max_value = 400) const;

  // For tests: the prepared canvases (empty where a template is missing).
  const std::array<cv::Mat, 10>& canvases() const { return digits_; }

 private:
  std::string template_dir_;
  double min_digit_score_;
  std::array<cv::Mat, 10> digits_;
  int digit_count_ = 0;
  cv::Mat slash_;
  cv::Mat x_;
};

}  // namespace sarvik::inventory
