#include "vision/ocr_prepare.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace sarvik::vision {

namespace {

int odd_at_least(double v, int lo) {
  int n = std::max(lo, static_cast<int>(std::lround(v)));
  return n % 2 == 1 ? n : n + 1;
}

// The darkest channel of each pixel: high only where all three are high, i.e. on white strokes,
// whatever the colour of the ground.
cv::Mat whiteness(const cv::Mat& bgr) {
  std::vector<cv::Mat> ch;
  cv::split(bgr, ch);
  cv::Mat w;
  cv::min(ch[0], ch[1], w);
  cv::min(w, ch[2], w);
  return w;
}

cv::Mat enlarged(const cv::Mat& grey) {
  cv::Mat big;
  cv::resize(grey, big, cv::Size(), OCR_ENLARGE, OCR_ENLARGE, cv::INTER_CUBIC);
  return big;
}

// Strokes brighter than most of the way from their neighbourhood's darkest to its brightest
// value, where that neighbourhood holds both (a stroke and its outline): a change of brightness
// over a few characters moves both ends and leaves the decision alone, and a bright ground
// stays below the cut.
cv::Mat levelled(const cv::Mat& w4, int crop_rows) {
  // Strokes are lighter than the ground they are drawn on; on a bright ground the ground next
  // to a dark frame must not pass for a stroke.
  cv::Mat sorted = w4.reshape(1, 1).clone();
  std::nth_element(sorted.begin<uint8_t>(), sorted.begin<uint8_t>() + sorted.total() / 2, sorted.end<uint8_t>());
  const int ground = sorted.at<uint8_t>(0, static_cast<int>(sorted.total() / 2));
  const int floor_level = std::max(60, ground + (255 - ground) / 5);
  const int k = odd_at_least(crop_rows * OCR_ENLARGE * 0.6, 9);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {k, k});
  cv::Mat hi, lo;
  cv::dilate(w4, hi, kernel);
  cv::erode(w4, lo, kernel);
  cv::Mat out(w4.size(), CV_8U);
  for (int y = 0; y < w4.rows; ++y) {
    const uint8_t* v = w4.ptr<uint8_t>(y);
    const uint8_t* a = hi.ptr<uint8_t>(y);
    const uint8_t* b = lo.ptr<uint8_t>(y);
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < w4.cols; ++x) {
      const int contrast = a[x] - b[x];
      // Flat ground (noise, compression) is never text; strokes need a clear step to their outline.
      o[x] = contrast >= 48 && v[x] >= floor_level && (v[x] - b[x]) * 20 > contrast * 13 ? 255 : 0;
    }
  }
  return out;
}

// One cut for the whole crop, a little above half way from the ground's level (the most common
// one) to the brightest strokes.
cv::Mat ground_to_top(const cv::Mat& w4) {
  int hist[256] = {0};
  for (int y = 0; y < w4.rows; ++y) {
    const uint8_t* p = w4.ptr<uint8_t>(y);
    for (int x = 0; x < w4.cols; ++x) ++hist[p[x]];
  }
  const int64_t total = int64_t(w4.rows) * w4.cols;
  auto level_at = [&](double share) {
    int64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += hist[v];
      if (seen >= share * total) return v;
    }
    return 255;
  };
  const int ground = level_at(0.5), top = level_at(0.995);
  cv::Mat out;
  if (top - ground < 40) return cv::Mat::zeros(w4.size(), CV_8U);
  cv::threshold(w4, out, ground + 0.55 * (top - ground), 255, cv::THRESH_BINARY);
  return out;
}

cv::Mat local_contrast(const cv::Mat& w4, int crop_rows) {
  const int block = odd_at_least(crop_rows * OCR_ENLARGE * 0.6, 9);
  cv::Mat above, floor_mask, out;
  cv::adaptiveThreshold(w4, above, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, block, -14);
  cv::threshold(w4, floor_mask, 59, 255, cv::THRESH_BINARY);
  cv::bitwise_and(above, floor_mask, out);
  return out;
}

cv::Mat fixed_grey(const cv::Mat& bgr, int level) {
  cv::Mat grey, out;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(enlarged(grey), out, level, 255, cv::THRESH_BINARY);
  return out;
}

cv::Mat white_mask(const cv::Mat& bgr, int level) {
  const double lo = std::clamp(level + 1, 0, 256);
  cv::Mat mask, big;
  cv::inRange(bgr, cv::Scalar(lo, lo, lo), cv::Scalar(255, 255, 255), mask);
  cv::resize(mask, big, cv::Size(), OCR_ENLARGE, OCR_ENLARGE, cv::INTER_NEAREST);
  return big;
}

int median(std::vector<int> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace

cv::Mat text_mask(const cv::Mat& bgr_crop, TextPreparation how, const PreparationParams& params) {
  if (bgr_crop.empty() || bgr_crop.type() != CV_8UC3) return cv::Mat();
  switch (how) {
    case TextPreparation::Levelled: return levelled(enlarged(whiteness(bgr_crop)), bgr_crop.rows);
    case TextPreparation::LocalContrast: return local_contrast(enlarged(whiteness(bgr_crop)), bgr_crop.rows);
    case TextPreparation::GroundToTop: return ground_to_top(enlarged(whiteness(bgr_crop)));
    case TextPreparation::FixedGrey: return fixed_grey(bgr_crop, params.fixed_grey);
    case TextPreparation::WhiteMask: return white_mask(bgr_crop, params.white_level);
  }
  return cv::Mat();
}

GlyphLayout glyph_layout(const cv::Mat& mask) {
  GlyphLayout out;
  if (mask.empty()) return out;
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  std::vector<cv::Rect> parts;
  for (int i = 1; i < n; ++i) {
    const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    if (stats.at<int>(i, cv::CC_STAT_AREA) < 6) continue;
    // Thin upright lines are frames and edges of the ground, not characters (even a "1" has a body).
    if (r.width * 5 < r.height) continue;
    parts.push_back(r);
  }
  // A character's height: the tallest part that is not the frame of the region itself.
  int tallest = 0;
  for (const cv::Rect& r : parts)
    if (r.height <= 0.95 * mask.rows && r.height >= 0.2 * mask.rows) tallest = std::max(tallest, r.height);
  if (tallest == 0) return out;
  std::vector<cv::Rect> wide;
  for (const cv::Rect& r : parts) {
    if (r.height > 0.95 * mask.rows) continue;  // the region's own frame, not a character
    if (r.height < 0.6 * tallest) continue;
    if (r.width > 1.25 * tallest) {
      wide.push_back(r);  // wider than a character: strokes run together, or a bar
    } else {
      out.glyphs.push_back(r);
    }
  }
  // Characters run together on the text line make the count unknowable; a bar elsewhere
  // (the edge of a pill) does not.
  bool clutter = false;
  for (const cv::Rect& g : out.glyphs)
    for (const cv::Rect& w : wide) {
      const int overlap = std::min(g.y + g.height, w.y + w.height) - std::max(g.y, w.y);
      if (overlap > 0.5 * g.height) clutter = true;
    }
  if (out.glyphs.empty() && !wide.empty()) clutter = true;
  std::sort(out.glyphs.begin(), out.glyphs.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  std::vector<int> heights, bottoms;
  for (const cv::Rect& g : out.glyphs) {
    heights.push_back(g.height);
    bottoms.push_back(g.y + g.height);
  }
  out.glyph_height = median(heights);
  const int baseline = median(bottoms);
  const int top = out.glyphs.empty() ? 0 : std::min_element(out.glyphs.begin(), out.glyphs.end(), [](auto& a, auto& b) {
                                            return a.y < b.y;
                                          })->y;
  const int left = out.glyphs.empty() ? 0 : out.glyphs.front().x;
  const int right = out.glyphs.empty() ? 0 : out.glyphs.back().x + out.glyphs.back().width;
  for (const cv::Rect& r : parts) {
    if (r.height >= 0.6 * tallest || r.height > 0.95 * mask.rows) continue;
    // Points and commas sit on the baseline, between the characters, and are not specks.
    const bool on_baseline = std::abs(r.y + r.height - baseline) <= 0.3 * out.glyph_height &&
                             r.y > top + out.glyph_height / 2;
    const bool between = r.x > left && r.x + r.width < right;
    const bool sized = r.width >= 0.12 * out.glyph_height && r.height >= 0.12 * out.glyph_height;
    if (on_baseline && between && sized) out.marks.push_back(r);
  }
  // Groups from the spacing of character centres: inside a group characters step evenly; a
  // separator adds a clearly wider step.
  if (!out.glyphs.empty()) {
    std::vector<double> steps;
    for (size_t i = 1; i < out.glyphs.size(); ++i)
      steps.push_back((out.glyphs[i].x + out.glyphs[i].width / 2.0) -
                      (out.glyphs[i - 1].x + out.glyphs[i - 1].width / 2.0));
    const double shortest = steps.empty() ? 0 : *std::min_element(steps.begin(), steps.end());
    int group = 1;
    for (double s : steps) {
      // A separator adds half a character's step; twice the step means a character is missing
      // there (lost to a shadow, say), and the line cannot be read from these glyphs.
      if (s > 1.8 * shortest) out.gapped = true;
      if (s > 1.28 * shortest) {
        out.groups.push_back(group);
        group = 1;
      } else {
        ++group;
      }
    }
    out.groups.push_back(group);
  }
  out.usable = !out.glyphs.empty() && !clutter && !out.gapped && out.glyphs.size() <= 14;
  return out;
}

std::vector<cv::Rect> outline_boxes(const cv::Mat& bgr_crop) {
  std::vector<cv::Rect> out;
  if (bgr_crop.empty() || bgr_crop.type() != CV_8UC3) return out;
  const cv::Mat w4 = enlarged(whiteness(bgr_crop));
  cv::Mat sorted = w4.reshape(1, 1).clone();
  std::nth_element(sorted.begin<uint8_t>(), sorted.begin<uint8_t>() + sorted.total() / 2, sorted.end<uint8_t>());
  const int ground = sorted.at<uint8_t>(0, static_cast<int>(sorted.total() / 2));
  if (ground < 60) return out;  // on dark ground the outline hardly differs from it
  cv::Mat dark, labels, stats, centroids;
  cv::threshold(w4, dark, ground / 2, 255, cv::THRESH_BINARY_INV);
  const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
  for (int i = 1; i < n; ++i) {
    const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    // The frame of a pill touches the crop's edges; an outline lies inside.
    if (r.x == 0 || r.y == 0 || r.x + r.width >= dark.cols || r.y + r.height >= dark.rows) continue;
    out.push_back(r);
  }
  return out;
}

bool glyph_partly_shaded(const cv::Mat& bgr_crop, const GlyphLayout& layout) {
  if (bgr_crop.empty() || bgr_crop.type() != CV_8UC3) return false;
  const cv::Mat w = whiteness(bgr_crop);
  const cv::Rect crop(0, 0, w.cols, w.rows);
  // Below this share of the brightest column, a column of the same character is in a shade:
  // a shade keeps about half, drift, noise and compression a few percent.
  constexpr double SHADED = 0.7;
  for (size_t i = 0; i < layout.glyphs.size(); ++i) {
    const cv::Rect& g = layout.glyphs[i];
    const int x0 = static_cast<int>(std::floor(g.x / OCR_ENLARGE));
    const int x1 = static_cast<int>(std::ceil((g.x + g.width) / OCR_ENLARGE));
    const int y0 = static_cast<int>(std::floor(g.y / OCR_ENLARGE));
    const int y1 = static_cast<int>(std::ceil((g.y + g.height) / OCR_ENLARGE));
    // The outermost columns are the strokes' soft edges.
    const cv::Rect inner = cv::Rect(x0 + 1, y0, x1 - x0 - 2, y1 - y0) & crop;
    if (inner.width < 3 || inner.height < 1) continue;
    double low = 255.0, high = 0.0;
    for (int x = inner.x; x < inner.x + inner.width; ++x) {
      double top = 0.0;
      cv::minMaxLoc(w(cv::Rect(x, inner.y, 1, inner.height)), nullptr, &top);
      low = std::min(low, top);
      high = std::max(high, top);
    }
    if (low < SHADED * high) return true;
    // Beside the glyph, up to its neighbours: a part of the character that every preparation
    // lost to the shade shows as strokes at a shaded level over a ground darkened by the same
    // share. The ground is read above and below the line, clear of the outline.
    const int band_top = y0 - 3, band_bottom = y1 + 3;
    auto ground_at = [&](int x) {
      std::vector<int> v;
      for (int y = 0; y < w.rows; ++y)
        if (y < band_top || y > band_bottom) v.push_back(w.at<uint8_t>(y, x));
      if (v.size() < 3) return -1;
      std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
      return v[v.size() / 2];
    };
    std::vector<int> own;
    for (int x = x0; x < x1 && x < w.cols; ++x) own.push_back(ground_at(x));
    if (own.empty() || own.front() < 0) continue;
    std::nth_element(own.begin(), own.begin() + own.size() / 2, own.end());
    const int lit_ground = own[own.size() / 2];
    if (lit_ground < 10) continue;
    const int reach = std::max(2, (x1 - x0) / 3);
    auto lost_part = [&](int x) {
      const int top_row = std::max(0, y0), rows = std::min(w.rows, y1) - top_row;
      if (x < 0 || x >= w.cols || rows <= 0) return false;
      double t = 0;
      cv::minMaxLoc(w(cv::Rect(x, top_row, 1, rows)), nullptr, &t);
      const int g = ground_at(x);
      if (g < 0 || t < g + 30 || t < 0.3 * high || t > SHADED * high || g > SHADED * lit_ground) return false;
      // A shade takes the same share of the strokes and of the ground.
      return std::fabs(t / high - double(g) / lit_ground) <= 0.15;
    };
    const int left_end = i > 0 ? static_cast<int>(std::ceil((layout.glyphs[i - 1].x + layout.glyphs[i - 1].width) / OCR_ENLARGE)) : 0;
    const int right_end =
        i + 1 < layout.glyphs.size() ? static_cast<int>(std::floor(layout.glyphs[i + 1].x / OCR_ENLARGE)) : w.cols;
    for (int x = std::max(left_end + 1, x0 - reach); x < x0; ++x)
      if (lost_part(x) && lost_part(x - 1)) return true;
    for (int x = x1; x + 1 < std::min(right_end, x1 + reach); ++x)
      if (lost_part(x) && lost_part(x + 1)) return true;
  }
  return false;
}

bool glyph_is_zero(const cv::Mat& mask, const cv::Rect& glyph) {
  const cv::Rect r = glyph & cv::Rect(0, 0, mask.cols, mask.rows);
  if (r.width < 3 || r.height < 5) return false;
  cv::Mat part;
  cv::copyMakeBorder(mask(r), part, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(part, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  int outer = 0;
  std::vector<cv::Rect> holes;
  for (size_t i = 0; i < contours.size(); ++i) {
    const cv::Rect b = cv::boundingRect(contours[i]);
    if (hierarchy[i][3] < 0) {
      if (b.height >= 0.6 * r.height) ++outer;
    } else if (cv::contourArea(contours[i]) >= 0.04 * r.area()) {
      holes.push_back(b);
    }
  }
  if (outer != 1 || holes.size() != 1) return false;
  const cv::Rect& h = holes[0];
  const double cy = (h.y - 1 + h.height / 2.0) / r.height, cx = (h.x - 1 + h.width / 2.0) / r.width;
  const double aspect = double(r.width) / r.height;
  return h.height >= 0.45 * r.height && cy > 0.38 && cy < 0.62 && cx > 0.35 && cx < 0.65 && aspect > 0.4 &&
         aspect < 0.95;
}

cv::Mat engine_image(const cv::Mat& mask, const GlyphLayout& layout, int glyph_px) {
  if (layout.glyphs.empty() || layout.glyph_height <= 0) return cv::Mat();
  cv::Mat kept = cv::Mat::zeros(mask.size(), CV_8U);
  cv::Rect box = layout.glyphs.front();
  auto keep = [&](const cv::Rect& r) {
    mask(r).copyTo(kept(r), mask(r));
    box |= r;
  };
  for (const cv::Rect& r : layout.glyphs) keep(r);
  for (const cv::Rect& r : layout.marks) keep(r);
  const double scale = double(glyph_px) / layout.glyph_height;
  cv::Mat small;
  const cv::Size size(std::max(1, int(std::lround(box.width * scale))), std::max(1, int(std::lround(box.height * scale))));
  cv::resize(kept(box), small, size, 0, 0, cv::INTER_AREA);
  cv::Mat dark;
  cv::bitwise_not(small, dark);
  const int margin = std::max(8, glyph_px / 2);
  cv::Mat out;
  cv::copyMakeBorder(dark, out, margin, margin, margin, margin, cv::BORDER_CONSTANT, cv::Scalar(255));
  return out;
}

}  // namespace sarvik::vision
