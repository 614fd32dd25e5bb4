/*
 * Reads numbers in the game's font by turning a crop into a black-and-white text mask, cutting
 * that into column runs and scoring each run against templates by shape overlap. Templates and
 * glyphs both pass through to_canvas, so they have the same size and pixel values when they are
 * compared. The constructor loads the templates once; the const read methods first check that the
 * ones they need are present, then mask, segment and match. They differ mainly in how they pick
 * the runs that belong to the number. A single doubtful glyph drops the whole reading, so a caller
 * gets a complete number or none.
 */
#include "inventory/base_scan_digits.h"

#include <algorithm>
#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "app/app_paths.h"
#include "app/log.h"
#include "app/text_util.h"
#include "image_codec/image_codec.h"

namespace sarvik::inventory {

namespace {

const logging::Logger base_scan_digits_log("base_scan_digits");

// A missing or undecodable file gives an empty canvas, which match_digit skips, so a missing
// template costs one symbol and not the whole set.
cv::Mat load_glyph_canvas(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  cv::Mat grey = sarvik::image_codec::read_file(file.string(), sarvik::image_codec::ReadMode::grey);
  if (grey.empty()) return {};
  cv::Mat glyph;
  cv::threshold(grey, glyph, 127, 255, cv::THRESH_BINARY);
  return to_canvas(glyph);
}

// The token of one glyph in a counter: a digit, "/" or "x", or empty when it is doubtful.
struct Token {
  std::string text;
  double score = 0.0;
};

// The extra symbol wins ties with the best digit, and needs only min_score, while a digit must
// also lead its runner-up clearly. With min_score 0.55, scores of 0.60 for "/" and 0.60 for a
// digit give "/"; 0.50 and 0.48 give an empty text, which makes the callers give up.
Token classify_glyph(const cv::Mat& glyph, const std::array<cv::Mat, 10>& digits, const cv::Mat& other,
                     const char* other_text, double min_score) {
  const DigitMatch d = match_digit(glyph, digits);
  double other_score = 0.0;
  if (!other.empty()) other_score = glyph_iou(to_canvas(glyph), other);
  if (!other.empty() && other_score >= d.score && other_score >= min_score) return {other_text, other_score};
  if (d.clear() && d.score >= min_score) return {std::to_string(*d.digit), d.score};
  return {"", std::max(d.score, other_score)};
}

// The glyphs are views into the mask at full height, not copies; the runs must lie within its
// columns. Empty rows above and below are trimmed later by to_canvas.
std::vector<cv::Mat> run_glyphs(const cv::Mat& mask, const std::vector<ColumnRun>& runs) {
  std::vector<cv::Mat> out;
  out.reserve(runs.size());
  for (const ColumnRun& r : runs) out.push_back(mask(cv::Range::all(), cv::Range(r.start, r.end)));
  return out;
}

}  // namespace

std::string default_digit_template_dir() {
  return (std::filesystem::path(program_data_dir()) / "templates" / "base_digits").string();
}

// inRange includes both bounds, hence 136 and 84 for V > 135 and S < 85. Hue spans its whole 8-bit
// range of 0 to 180, so it plays no part.
cv::Mat text_mask(const cv::Mat& bgr) {
  if (bgr.empty() || bgr.channels() != 3 || bgr.depth() != CV_8U) return {};
  cv::Mat hsv, mask;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  // S < 85 and V > 135: white or light grey letters on a saturated badge.
  cv::inRange(hsv, cv::Scalar(0, 0, 136), cv::Scalar(180, 84, 255), mask);
  return mask;
}

// The end is exclusive: columns 0,1,1,0,1 give [1,3) and [4,5).
std::vector<ColumnRun> column_runs(const std::vector<bool>& on) {
  std::vector<ColumnRun> runs;
  int start = -1;
  for (int i = 0; i < int(on.size()); ++i) {
    if (on[size_t(i)] && start < 0) start = i;
    if (!on[size_t(i)] && start >= 0) {
      runs.push_back({start, i});
      start = -1;
    }
  }
  // A run that touches the last column has no off column after it to close it.
  if (start >= 0) runs.push_back({start, int(on.size())});
  return runs;
}

// A column counts as text as soon as one of its pixels is set, so glyphs that overlap in any
// column come out as one run.
std::vector<ColumnRun> column_runs(const cv::Mat& mask) {
  if (mask.empty()) return {};
  cv::Mat cols;
  cv::reduce(mask, cols, 0, cv::REDUCE_MAX);
  std::vector<bool> on(size_t(cols.cols));
  for (int x = 0; x < cols.cols; ++x) on[size_t(x)] = cols.at<uchar>(0, x) != 0;
  return column_runs(on);
}

// Expects the runs from left to right, as column_runs gives them. With the default threshold of
// 18, [0,5) and [23,28) share a cluster, since the gap is exactly 18; a start at 24 would open a
// new one.
std::vector<std::vector<ColumnRun>> cluster_runs(const std::vector<ColumnRun>& runs, int gap_thr) {
  std::vector<std::vector<ColumnRun>> clusters;
  for (const ColumnRun& r : runs) {
    if (clusters.empty() || r.start - clusters.back().back().end > gap_thr) clusters.emplace_back();
    clusters.back().push_back(r);
  }
  return clusters;
}

// Takes the cluster with the most runs (the leftmost on ties) and cuts it at its widest gap, the
// one between word and number. Runs [0,6) [8,14) [20,26) [28,34) have gaps 2, 6, 2, so the last
// two are returned.
std::optional<std::vector<ColumnRun>> isolate_number_runs(const cv::Mat& mask, int word_number_gap, int gap_thr) {
  const auto clusters = cluster_runs(column_runs(mask), gap_thr);
  const std::vector<ColumnRun>* badge = nullptr;
  for (const auto& c : clusters)
    if (!badge || c.size() > badge->size()) badge = &c;
  if (!badge || badge->size() < 2) return std::nullopt;
  size_t split = 1;
  int largest = -1;
  for (size_t i = 1; i < badge->size(); ++i) {
    const int gap = (*badge)[i].start - (*badge)[i - 1].end;
    if (gap >= largest) {  // the later gap on ties
      largest = gap;
      split = i;
    }
  }
  // Without a gap wider than ordinary letter spacing nothing marks where the number begins, so no
  // guess is made.
  if (largest < word_number_gap) return std::nullopt;
  return std::vector<ColumnRun>(badge->begin() + long(split), badge->end());
}

// With the default width this removes one-column specks. read_count filters before clustering, so
// specks cannot make a cluster look larger there.
std::vector<ColumnRun> segment_digit_runs(const std::vector<ColumnRun>& number_runs, int min_width) {
  std::vector<ColumnRun> out;
  for (const ColumnRun& r : number_runs)
    if (r.width() >= min_width) out.push_back(r);
  return out;
}

// Digits after the first slash all go to the right side; a second slash is noticed only by the
// count check after the loop.
std::optional<std::pair<int64_t, int64_t>> tokens_to_ratio(const std::vector<std::string>& tokens) {
  std::string left, right;
  int slashes = 0;
  for (const std::string& t : tokens) {
    if (t == "/") {
      ++slashes;
      continue;
    }
    if (t.size() != 1 || t[0] < '0' || t[0] > '9') return std::nullopt;
    (slashes == 0 ? left : right) += t;
  }
  if (slashes != 1 || left.empty() || right.empty()) return std::nullopt;
  // Nine digits at most on a side: anything longer is no counter of this game.
  if (left.size() > 9 || right.size() > 9) return std::nullopt;
  return std::make_pair(std::stoll(left), std::stoll(right));
}

// Crops to the set pixels and scales to full height with the aspect ratio kept. A box 10 wide and
// 20 high becomes 15 wide and starts at column 7; one 40 wide becomes 60 and keeps its middle 30
// columns.
cv::Mat to_canvas(const cv::Mat& glyph) {
  if (glyph.empty() || glyph.channels() != 1) return {};
  cv::Mat nz;
  cv::compare(glyph, 0, nz, cv::CMP_NE);
  const cv::Rect box = cv::boundingRect(nz);
  if (box.width <= 0 || box.height <= 0) return {};
  const cv::Mat cut = nz(box);
  // A very thin box can round to zero columns, which resize would refuse: 1 by 100 gives 0.3.
  const int width = std::max(1, int(round_half_even(box.width * double(NORM_H) / box.height)));
  cv::Mat scaled;
  cv::resize(cut, scaled, cv::Size(width, NORM_H), 0, 0, cv::INTER_NEAREST);
  cv::Mat canvas = cv::Mat::zeros(NORM_H, CANVAS_W, CV_8U);
  if (width > CANVAS_W) {
    const int x0 = (width - CANVAS_W) / 2;
    scaled(cv::Rect(x0, 0, CANVAS_W, NORM_H)).copyTo(canvas);
  } else {
    scaled.copyTo(canvas(cv::Rect((CANVAS_W - width) / 2, 0, width, NORM_H)));
  }
  // The mask holds 255 here; both sides of glyph_iou need the same non-zero value, as it works on
  // bits.
  canvas.setTo(1, canvas != 0);
  return canvas;
}

// Shared pixels over pixels set in either: 90 of 120 gives 0.75. Two blank canvases score 0
// instead of dividing by zero.
double glyph_iou(const cv::Mat& a, const cv::Mat& b) {
  if (a.empty() || b.empty() || a.size() != b.size() || a.type() != b.type()) return 0.0;
  cv::Mat both, either;
  cv::bitwise_and(a, b, both);
  cv::bitwise_or(a, b, either);
  const int u = cv::countNonZero(either);
  if (u == 0) return 0.0;
  return cv::countNonZero(both) / double(u);
}

// Equal best scores land in runner_up, so clear() then refuses the match even though a digit is
// set.
DigitMatch match_digit(const cv::Mat& glyph, const std::array<cv::Mat, 10>& canvases) {
  const cv::Mat canvas = to_canvas(glyph);
  DigitMatch best;
  if (canvas.empty()) return best;
  for (int d = 0; d < 10; ++d) {
    if (canvases[size_t(d)].empty()) continue;
    const double s = glyph_iou(canvas, canvases[size_t(d)]);
    if (!best.digit || s > best.score) {
      // The old best is never below the old runner-up, so it takes that place. Scores 0.5, 0.7,
      // 0.6 leave best 0.7 and runner-up 0.6.
      if (best.digit) best.runner_up = best.score;
      best.digit = d;
      best.score = s;
    } else if (s > best.runner_up) {
      best.runner_up = s;
    }
  }
  if (!best.digit) return {};
  return best;
}

DigitReader::DigitReader(std::optional<std::string> template_dir, double min_digit_score)
    : template_dir_(template_dir ? *template_dir : default_digit_template_dir()), min_digit_score_(min_digit_score) {
  namespace fs = std::filesystem;
  try {
    std::error_code ec;
    const fs::path dir(template_dir_);
    if (!fs::is_directory(dir, ec)) {
      base_scan_digits_log.debug("base_scan_digits: template papka yo'q (%s) — NO-OP", template_dir_);
      return;
    }
    for (int d = 0; d < 10; ++d) {
      digits_[size_t(d)] = load_glyph_canvas(dir / ("d" + std::to_string(d) + ".png"));
      // available() rests on this count, so one digit may be missing; that digit is then never
      // proposed.
      if (!digits_[size_t(d)].empty()) ++digit_count_;
    }
    slash_ = load_glyph_canvas(dir / "dslash.png");
    x_ = load_glyph_canvas(dir / "dx.png");
    base_scan_digits_log.debug("base_scan_digits: %d raqam-template yuklandi (slash=%s)", digit_count_, slash_.empty() ? "False" : "True");
  } catch (const std::exception& e) {
    base_scan_digits_log.debug("base_scan_digits: template o'qib bo'lmadi (%s): %s", template_dir_, e.what());
  }
}

// Builds the value from left to right, so glyphs 1 and 2 go 0, 1, 12. The confidence is that of
// the weakest glyph: 0.9 and 0.7 give 0.7.
NumberReading DigitReader::read_number(const cv::Mat& bgr, int64_t min_value, int64_t max_value) const {
  if (!available()) return {};
  const cv::Mat mask = text_mask(bgr);
  if (mask.empty()) return {};
  const auto number_runs = isolate_number_runs(mask);
  if (!number_runs) return {};
  const auto runs = segment_digit_runs(*number_runs);
  if (runs.empty() || runs.size() > 9) return {};
  int64_t value = 0;
  double confidence = 1.0;
  for (const cv::Mat& glyph : run_glyphs(mask, runs)) {
    const DigitMatch m = match_digit(glyph, digits_);
    if (!m.clear() || m.score < min_digit_score_) return {};
    value = value * 10 + *m.digit;
    confidence = std::min(confidence, m.score);
  }
  if (value < min_value || value > max_value) return {};
  return {value, confidence};
}

// There is no clustering here: every run of at least two columns must be a digit or the slash, so
// the crop has to hold the counter alone.
RatioReading DigitReader::read_ratio(const cv::Mat& bgr, int64_t max_value) const {
  if (!ratio_available()) return {};
  const cv::Mat mask = text_mask(bgr);
  if (mask.empty()) return {};
  const auto runs = segment_digit_runs(column_runs(mask));
  if (runs.empty()) return {};
  std::vector<std::string> tokens;
  double confidence = 1.0;
  for (const cv::Mat& glyph : run_glyphs(mask, runs)) {
    const Token t = classify_glyph(glyph, digits_, slash_, "/", min_digit_score_);
    if (t.text.empty()) return {};
    tokens.push_back(t.text);
    confidence = std::min(confidence, t.score);
  }
  const auto ratio = tokens_to_ratio(tokens);
  // A zero on the right is refused, while a zero on the left is valid, as in "0/50".
  if (!ratio || ratio->first > max_value || ratio->second > max_value || ratio->second <= 0) return {};
  return {ratio, confidence};
}

NumberReading DigitReader::read_count(const cv::Mat& bgr, int64_t max_value) const {
  if (!count_available()) return {};
  const cv::Mat mask = text_mask(bgr);
  if (mask.empty()) return {};
  // The badge is the cluster with the most glyphs; pieces of a neighbour form smaller ones.
  const auto clusters = cluster_runs(segment_digit_runs(column_runs(mask)));
  const std::vector<ColumnRun>* badge = nullptr;
  for (const auto& c : clusters)
    if (!badge || c.size() > badge->size()) badge = &c;
  // An "x" and one to three digits make two to four runs.
  if (!badge || badge->size() < 2 || badge->size() > 4) return {};
  // The badge's line of text: the longest band of rows with text in its columns. The picture
  // under a group badge can reach into the crop; those pixels lie below the band.
  const cv::Mat cols = mask(cv::Range::all(), cv::Range(badge->front().start, badge->back().end));
  cv::Mat rows;
  cv::reduce(cols, rows, 1, cv::REDUCE_MAX);
  std::vector<bool> on(size_t(rows.rows));
  for (int y = 0; y < rows.rows; ++y) on[size_t(y)] = rows.at<uchar>(y, 0) != 0;
  ColumnRun band;
  // These runs span rows, not columns; the upper band stays on ties.
  for (const ColumnRun& r : column_runs(on))
    if (r.width() > band.width()) band = r;
  // Only rows are cut, so the badge's column positions still fit this view.
  const cv::Mat line = mask(cv::Range(band.start, band.end), cv::Range::all());
  int64_t value = 0;
  double confidence = 1.0;
  bool first = true;
  for (const cv::Mat& glyph : run_glyphs(line, *badge)) {
    const Token t = classify_glyph(glyph, digits_, x_, "x", min_digit_score_);
    // "x" first, digits after it; anything else is no group badge.
    if (t.text.empty() || (first != (t.text == "x"))) return {};
    if (!first) value = value * 10 + (t.text[0] - '0');
    confidence = std::min(confidence, t.score);
    first = false;
  }
  if (value < 1 || value > max_value) return {};
  return {value, confidence};
}

}  // namespace sarvik::inventory
