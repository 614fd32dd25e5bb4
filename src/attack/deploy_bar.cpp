/*
 * Locates the cards on the deploy bar by pixel tests and turns slot positions into an ordered
 * deploy list. In detect_bar_card_slots a band around the card row is cut from the frame, white
 * pixels and white runs are counted per column, columns that look like dashed edges are merged,
 * and their spacing votes for a pitch from which card centres are stepped off to the left. When
 * the evidence runs out the result is nullopt, and choose_bar_slots then takes the evenly spaced
 * grid. The remaining helpers cut clipped crops and split slots into kinds by position. No state
 * is kept between calls.
 */
#include "attack/deploy_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "app/text_format.h"
#include "vision/saturation.h"

namespace sarvik::attack {
namespace {

bool bar_is_bgr8(const cv::Mat& m) { return !m.empty() && m.type() == CV_8UC3 && m.dims == 2; }

// Both limits are strict. With 150 and 60, the pixel (200, 190, 150) has a spread of 50 and
// passes, while (200, 190, 140) has a spread of 60 and fails.
bool is_white(const cv::Vec3b& p, int bright_min, int max_chroma) {
  const int hi = std::max({p[0], p[1], p[2]});
  const int lo = std::min({p[0], p[1], p[2]});
  return hi > bright_min && hi - lo < max_chroma;
}

// Both per-column scans use this same test, so for one band either both give a result or neither
// does.
bool band_usable(const cv::Mat& band) { return bar_is_bgr8(band) && band.rows >= 4 && band.cols >= 8; }

// x1 and y1 lie one past the last pixel. A span from -15 to 75 becomes x 0 with width 75; a box
// wholly outside the frame gives nullopt, never a zero or negative size.
std::optional<cv::Rect> clip(int x0, int y0, int x1, int y1, int w, int h) {
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  x1 = std::min(w, x1);
  y1 = std::min(h, y1);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

const char* card_kind_name(CardKind kind) {
  switch (kind) {
    case CardKind::Troop: return "troop";
    case CardKind::Siege: return "siege";
    case CardKind::Hero: return "hero";
    case CardKind::Spell: return "spell";
  }
  // Reached only by a value outside the enumerators, which then reads as a troop.
  return "troop";
}

bool slot_is_empty(const cv::Mat& crop, int sat_diff, double min_saturated_ratio) {
  // Without a ratio the answer is false, so a slot that could not be measured stays in play as a
  // card.
  const auto ratio = vision::saturated_ratio(crop, sat_diff);
  return ratio && *ratio < min_saturated_ratio;
}

std::optional<WhiteProfile> deploy_bar_white_profile(const cv::Mat& band, int bright_min, int max_chroma) {
  if (!band_usable(band)) return std::nullopt;
  WhiteProfile out;
  out.counts.assign(band.cols, 0);
  out.band_height = band.rows;
  for (int y = 0; y < band.rows; ++y) {
    const auto* row = band.ptr<cv::Vec3b>(y);
    for (int x = 0; x < band.cols; ++x) {
      if (is_white(row[x], bright_min, max_chroma)) ++out.counts[x];
    }
  }
  return out;
}

std::optional<std::vector<int>> deploy_bar_dash_runs(const cv::Mat& band, int bright_min, int max_chroma) {
  if (!band_usable(band)) return std::nullopt;
  std::vector<int> runs(band.cols, 0);
  std::vector<char> above(band.cols, 0);
  for (int y = 0; y < band.rows; ++y) {
    const auto* row = band.ptr<cv::Vec3b>(y);
    for (int x = 0; x < band.cols; ++x) {
      const bool white = is_white(row[x], bright_min, max_chroma);
      // A run is counted at its top pixel only, so the flag for the row above must be updated
      // after this test. The flags start at 0, which lets white in the first row open a run. Going
      // down a column, white, white, dark, white gives 2.
      if (white && !above[x]) ++runs[x];
      above[x] = white;
    }
  }
  return runs;
}

std::vector<int> _column_clusters(std::vector<int> cols, int max_gap) {
  std::sort(cols.begin(), cols.end());
  std::vector<int> centres;
  size_t start = 0;
  for (size_t i = 1; i <= cols.size(); ++i) {
    // The extra pass at i == cols.size() closes the last cluster. Only neighbours are compared, so
    // with a gap of 4 the columns 10, 14, 18 chain into one cluster although they span 8, and its
    // centre is 42 / 3 = 14.
    if (i == cols.size() || cols[i] - cols[i - 1] > max_gap) {
      if (i > start) {
        int64_t sum = 0;
        for (size_t k = start; k < i; ++k) sum += cols[k];
        centres.push_back(static_cast<int>(std::floor(static_cast<double>(sum) / static_cast<double>(i - start))));
      }
      start = i;
    }
  }
  return centres;
}

// Both fill bounds are inclusive: in a band of 100 rows, 20 to 60 white pixels pass, which drops
// dark columns and nearly solid white ones. The run count then drops a single white block of
// similar height. Run data whose length differs from counts is ignored, leaving the fill test
// alone.
std::vector<int> find_dashed_slot_columns(const std::vector<int>& counts, int band_height, double fill_min,
                                          double fill_max, const std::vector<int>* runs, int min_runs) {
  if (band_height <= 0 || counts.empty()) return {};
  const bool use_runs = runs && runs->size() == counts.size();
  std::vector<int> idx;
  for (size_t i = 0; i < counts.size(); ++i) {
    const double fill = static_cast<double>(counts[i]) / band_height;
    if (fill < fill_min || fill > fill_max) continue;
    if (use_runs && (*runs)[i] < min_runs) continue;
    idx.push_back(static_cast<int>(i));
  }
  return _column_clusters(idx);
}

// Tries each pitch and counts the columns that have a partner one pitch to the right, within tol.
// For 500, 602, 700 the pitch 100 finds two partners, each 2 off, for a squared error of 8; 99 and
// 101 also find two but score 10, so 100 wins. Fewer than two supporting columns give no pitch.
GridPitch _vote_grid_pitch(std::vector<int> cols, int min_pitch, int max_pitch, int tol) {
  std::sort(cols.begin(), cols.end());
  if (cols.size() < 3) return {};
  // A pitch wider than the span of the columns could pair them only through the tolerance, so the
  // search stops there.
  const int limit = std::min(max_pitch, cols.back() - cols.front());
  int best_pitch = 0, best_support = 0;
  int64_t best_error = 0;
  for (int p = min_pitch; p <= std::max(min_pitch, limit); ++p) {
    int support = 0;
    int64_t error = 0;
    for (int c : cols) {
      // Columns are sorted: the nearest partner of c + p is next to its insertion point.
      const int target = c + p;
      const auto it = std::lower_bound(cols.begin(), cols.end(), target);
      // -1 marks a missing partner, which keeps an exact hit at distance 0 countable.
      int nearest = -1;
      if (it != cols.end()) nearest = *it - target;
      if (it != cols.begin() && (nearest < 0 || target - *std::prev(it) < nearest)) nearest = target - *std::prev(it);
      if (nearest > tol) nearest = -1;
      if (nearest >= 0) {
        ++support;
        error += static_cast<int64_t>(nearest) * nearest;
      }
    }
    if (support == 0) continue;
    // Ascending p: a later pitch wins only on strictly better support or error.
    if (support > best_support || (support == best_support && error < best_error)) {
      best_pitch = p;
      best_support = support;
      best_error = error;
    }
  }
  if (best_support < 2) return {};
  GridPitch out;
  out.pitch = best_pitch;
  // Columns with no partner one pitch to either side are dropped, so a stray bright edge does not
  // become the leftmost grid column that the card positions are measured from.
  for (int c : cols) {
    for (int o : cols) {
      if (std::abs(c + best_pitch - o) <= tol || std::abs(c - best_pitch - o) <= tol) {
        out.grid_columns.push_back(c);
        break;
      }
    }
  }
  return out;
}

std::optional<std::vector<int>> deploy_bar_card_slots(const std::vector<int>& counts, int band_height,
                                                      int bar_left, int min_pitch, int max_slots,
                                                      const std::vector<int>* runs) {
  const auto cols = find_dashed_slot_columns(counts, band_height, DASHED_FILL_MIN, DASHED_FILL_MAX, runs,
                                             DASHED_MIN_RUNS);
  if (cols.size() < 3) return std::nullopt;
  const auto grid = _vote_grid_pitch(cols, min_pitch);
  if (!grid.pitch || grid.grid_columns.size() < 2) return std::nullopt;
  const int pitch = *grid.pitch;
  const int leftmost = *std::min_element(grid.grid_columns.begin(), grid.grid_columns.end());
  std::vector<int> centres;
  // Starts half a pitch left of the first frame edge and walks left while the whole slot stays
  // right of bar_left. With the edge at 500, pitch 100 and bar_left 124 this gives 450, 350, 250;
  // 150 is refused because its slot would begin at 100. When max_slots cuts the walk short, the
  // slots nearest the dashed frames are kept.
  for (int cx = leftmost - pitch / 2;
       cx - pitch / 2 >= bar_left && static_cast<int>(centres.size()) < max_slots; cx -= pitch) {
    centres.push_back(cx);
  }
  if (centres.empty()) return std::nullopt;
  std::sort(centres.begin(), centres.end());
  return centres;
}

int card_row_y(int screen_h) { return static_cast<int>(0.9 * screen_h); }

SlotGrid dense_slot_grid(int screen_w) {
  // Positions scale from a 1600-pixel width, where the grid runs 150, 268 and so on up to 1330, 11
  // slots in all. The lower limit of 0.1 keeps the step positive, so the loop below ends even for
  // a zero width.
  const double s = std::max(0.1, screen_w / 1600.0);
  SlotGrid g;
  const int first = static_cast<int>(150 * s);
  g.step = std::max(1, static_cast<int>(118 * s));
  const int end = static_cast<int>(0.9 * screen_w);
  for (int x = first; x < end; x += g.step) g.xs.push_back(x);
  return g;
}

// The band starts at x = 0, so its column indexes are frame x values and need no shift later. At a
// height of 900 and slot_y 810 it covers rows 736 to 883. An empty rectangle means the row lies
// outside the frame.
cv::Rect dashed_band_rect(int frame_w, int frame_h, int slot_y) {
  const int half = std::max(8, static_cast<int>(0.083 * frame_h));
  return clip(0, slot_y - half, frame_w, slot_y + half, frame_w, frame_h).value_or(cv::Rect());
}

std::optional<std::vector<int>> detect_bar_card_slots(const cv::Mat& frame, int slot_y) {
  if (frame.empty()) return std::nullopt;
  const cv::Rect band_rect = dashed_band_rect(frame.cols, frame.rows, slot_y);
  if (band_rect.empty()) return std::nullopt;
  const cv::Mat band = frame(band_rect);
  const auto profile = deploy_bar_white_profile(band);
  if (!profile) return std::nullopt;
  const auto runs = deploy_bar_dash_runs(band);
  return deploy_bar_card_slots(profile->counts, profile->band_height, static_cast<int>(0.078 * frame.cols), 40,
                               12, runs ? &*runs : nullptr);
}

BarSlots choose_bar_slots(const SlotGrid& dense, const std::optional<std::vector<int>>& detected) {
  BarSlots out;
  if (detected && !detected->empty()) {
    out.xs = *detected;
    out.from_dashes = true;
    out.step = dense.step;
    // Detected centres ascend at one even pitch, so the first gap holds for the whole bar.
    if (out.xs.size() >= 2) out.step = std::max(1, static_cast<int>(std::lround(out.xs[1] - out.xs[0])));
    out.log_line = sarvik::format("Deploy bar: PUNKTIR-aniqlash → %d haqiqiy karta sloti %s",
                                  static_cast<int>(out.xs.size()), format_int_list(out.xs));
  } else {
    out.xs = dense.xs;
    out.step = dense.step;
    out.log_line = sarvik::format("Deploy bar: punktir aniqlanmadi — eski zich-grid (%d slot)",
                                  static_cast<int>(out.xs.size()));
  }
  return out;
}

// Near an edge the crop shrinks on one side instead of moving: sx 30 with half_w 45 gives x 0 to
// 74, and the card is then off the crop's centre.
std::optional<cv::Rect> slot_crop_rect(int frame_w, int frame_h, int sx, int sy, int half_w, int half_h) {
  return clip(sx - half_w, sy - half_h, sx + half_w, sy + half_h, frame_w, frame_h);
}

// Not clipped to the frame, unlike the other rectangles here: an sx below 45 gives a negative x,
// and cv::Mat does not accept a region outside its bounds.
cv::Rect troop_badge_rect(int sx, int slot_y) {
  return {sx + TROOP_BADGE_ROI_OFFSET.dx, slot_y + TROOP_BADGE_ROI_OFFSET.dy, TROOP_BADGE_ROI_OFFSET.w,
          TROOP_BADGE_ROI_OFFSET.h};
}

std::optional<cv::Rect> bar_strip_rect(int frame_w, int frame_h, int slot_y, std::optional<int> card_x) {
  const int half = std::max(6, static_cast<int>(0.06 * frame_h));
  int right = static_cast<int>(0.62 * frame_w);
  // The badge ends 75 pixels right of the card centre. At a width of 1600 the strip ends at 992,
  // so a card at 900 changes nothing and one at 950 moves the end to 1025.
  if (card_x) right = std::max(right, *card_x + TROOP_BADGE_ROI_OFFSET.dx + TROOP_BADGE_ROI_OFFSET.w);
  return clip(0, slot_y - half, right, slot_y + half, frame_w, frame_h);
}

cv::Mat slot_crop(const cv::Mat& frame, int sx, int sy, int half_w, int half_h) {
  if (frame.empty()) return {};
  const auto r = slot_crop_rect(frame.cols, frame.rows, sx, sy, half_w, half_h);
  // This is a view that shares the frame's pixels, so later writes to the frame show through it.
  return r ? frame(*r) : cv::Mat();
}

cv::Mat bar_strip(const cv::Mat& frame, int slot_y, std::optional<int> card_x) {
  if (frame.empty()) return {};
  const auto r = bar_strip_rect(frame.cols, frame.rows, slot_y, card_x);
  // Cloned so that the strip keeps its pixels when the frame's buffer is reused, as a
  // before-and-after comparison needs.
  return r ? frame(*r).clone() : cv::Mat();
}

std::optional<int> sane_troop_count(std::optional<long long> reading) {
  // The range check comes before the narrowing cast, so a huge reading cannot wrap into a
  // plausible count.
  if (!reading || *reading < TROOP_COUNT_SANE_MIN || *reading > TROOP_COUNT_SANE_MAX) return std::nullopt;
  return static_cast<int>(*reading);
}

// For slots 100 to 500 in steps of 100, a hero hit at 300, two spells and one siege, the order is
// troops 100 and 200, spell 400, hero 300, siege 500. Repeated x values are merged first, so no
// slot is listed twice.
std::vector<DeployEntry> plan_deploy_sequence(std::vector<int> all_x, std::vector<int> hero_xs, int hero_tol,
                                              int right_spell_count, int siege_count) {
  std::sort(all_x.begin(), all_x.end());
  all_x.erase(std::unique(all_x.begin(), all_x.end()), all_x.end());
  std::sort(hero_xs.begin(), hero_xs.end());
  std::vector<int> heroes, others;
  for (int x : all_x) {
    const bool hero = std::any_of(hero_xs.begin(), hero_xs.end(), [&](int h) { return std::abs(x - h) <= hero_tol; });
    (hero ? heroes : others).push_back(x);
  }
  const int n = static_cast<int>(others.size());
  // At least one non-hero slot stays a troop, however large the spell count is.
  const int spells = std::clamp(right_spell_count, 0, std::max(0, n - 1));
  std::vector<int> troops(others.begin(), others.end() - spells);
  std::vector<int> spell_xs(others.end() - spells, others.end());
  std::vector<int> sieges;
  if (siege_count > 0) {
    // Sieges come only out of the slots just taken as spells, so with right_spell_count 0 a siege
    // count has no effect.
    const int carve = std::min<int>(siege_count, static_cast<int>(spell_xs.size()));
    sieges.assign(spell_xs.end() - carve, spell_xs.end());
    spell_xs.resize(spell_xs.size() - carve);
  }
  std::vector<DeployEntry> out;
  for (int x : troops) out.push_back({CardKind::Troop, x});
  for (int x : spell_xs) out.push_back({CardKind::Spell, x});
  for (int x : heroes) out.push_back({CardKind::Hero, x});
  for (int x : sieges) out.push_back({CardKind::Siege, x});
  return out;
}

std::string format_int_list(const std::vector<int>& xs) {
  std::string s = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(xs[i]);
  }
  return s + "]";
}

}  // namespace sarvik::attack
