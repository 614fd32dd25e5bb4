#include "attack/bar_cards.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/text_format.h"
#include "attack/deploy_bar.h"

namespace sarvik::attack {
namespace {

bool cards_is_bgr8(const cv::Mat& m) { return !m.empty() && m.type() == CV_8UC3 && m.dims == 2; }

int channel_step(const cv::Vec3b& a, const cv::Vec3b& b) {
  return std::max({std::abs(int(a[0]) - int(b[0])), std::abs(int(a[1]) - int(b[1])), std::abs(int(a[2]) - int(b[2]))});
}

cv::Rect clip_rect(cv::Rect r, int w, int h) { return r & cv::Rect(0, 0, std::max(0, w), std::max(0, h)); }

int median_of(std::vector<int> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int width_tolerance(int w) { return std::max(3, int(std::lround(0.05 * w))); }

// Share of the columns [x0, x1) of row y with a colour step of `step` to the row below.
double row_edge_fill(const cv::Mat& frame, int y, int x0, int x1, int step) {
  if (y < 0 || y + 1 >= frame.rows || x1 <= x0) return 0.0;
  const auto* a = frame.ptr<cv::Vec3b>(y);
  const auto* b = frame.ptr<cv::Vec3b>(y + 1);
  int n = 0;
  for (int x = x0; x < x1; ++x)
    if (channel_step(a[x], b[x]) >= step) ++n;
  return double(n) / double(x1 - x0);
}

// Top and bottom of the cards: the outermost strong row of the step cluster met first when
// walking up from the band (the bar's own top edge lies further up), and the lowest strong row
// below it.
std::pair<int, int> card_rows(const cv::Mat& frame, int slot_y, const std::vector<std::pair<int, int>>& spans) {
  const int h = frame.rows;
  std::vector<int> tops, bottoms;
  const size_t probe = std::min<size_t>(spans.size(), 4);
  for (size_t i = 0; i < probe; ++i) {
    const int w = spans[i].second - spans[i].first;
    const int x0 = spans[i].first + w / 8, x1 = spans[i].second - w / 8;
    const int up_from = slot_y - int(0.04 * h), up_to = std::max(0, slot_y - int(0.16 * h));
    int top = -1;
    for (int y = up_from; y >= up_to; --y) {
      if (row_edge_fill(frame, y, x0, x1, EDGE_STEP) < CARD_ROW_EDGE_MIN_FILL) {
        if (top >= 0 && top - y > 4) break;
        continue;
      }
      top = y;
    }
    const int down_from = slot_y + int(0.04 * h), down_to = std::min(h - 2, slot_y + int(0.16 * h));
    int bottom = -1;
    for (int y = down_from; y <= down_to; ++y)
      if (row_edge_fill(frame, y, x0, x1, EDGE_STEP) >= CARD_ROW_EDGE_MIN_FILL) bottom = y;
    if (top >= 0) tops.push_back(top + 1);
    if (bottom >= 0) bottoms.push_back(bottom + 1);
  }
  const int w = spans.empty() ? 0 : spans.front().second - spans.front().first;
  const int top = tops.empty() ? slot_y - int(std::lround(0.69 * w)) : median_of(tops);
  const int bottom = bottoms.empty() ? slot_y + int(std::lround(0.51 * w)) : median_of(bottoms);
  return {std::clamp(top, 0, h - 1), std::clamp(bottom, top + 1, h)};
}

}  // namespace

const char* bar_source_name(BarSource source) {
  switch (source) {
    case BarSource::Cards: return "kartalar";
    case BarSource::Dashes: return "punktir";
    case BarSource::Grid: return "grid";
  }
  return "grid";
}

std::vector<int> BarLayout::xs() const {
  std::vector<int> out;
  out.reserve(cards.size());
  for (const cv::Rect& c : cards) out.push_back(c.x + c.width / 2);
  return out;
}

const cv::Rect* BarLayout::card_at(int x) const {
  const cv::Rect* best = nullptr;
  int best_d = 0;
  for (const cv::Rect& c : cards) {
    if (x >= c.x && x < c.x + c.width) return &c;
    const int d = std::abs(x - (c.x + c.width / 2));
    if (d <= c.width && (!best || d < best_d)) {
      best = &c;
      best_d = d;
    }
  }
  return best;
}

std::vector<double> column_edge_fill(const cv::Mat& band, int step) {
  if (!cards_is_bgr8(band) || band.cols < 3 || band.rows < 1) return {};
  std::vector<int> counts(band.cols, 0);
  for (int y = 0; y < band.rows; ++y) {
    const auto* row = band.ptr<cv::Vec3b>(y);
    for (int x = 1; x + 1 < band.cols; ++x)
      if (channel_step(row[x - 1], row[x + 1]) >= step) ++counts[x];
  }
  std::vector<double> fill(band.cols, 0.0);
  for (int x = 0; x < band.cols; ++x) fill[x] = double(counts[x]) / band.rows;
  return fill;
}

std::vector<EdgeRun> edge_runs(const std::vector<double>& fill, double min_fill, int max_gap) {
  std::vector<EdgeRun> runs;
  for (int x = 0; x < int(fill.size()); ++x) {
    if (fill[x] < min_fill) continue;
    if (!runs.empty() && x - runs.back().last <= max_gap) runs.back().last = x;
    else runs.push_back({x, x});
  }
  return runs;
}

CardSpans pair_card_edges(const std::vector<EdgeRun>& edges, int min_w, int max_w) {
  CardSpans out;
  // A card is a side run, then the next one: the step into the card lies one column left of
  // its first pixel, the step out of it ends on the first pixel after it.
  auto span_of = [&](size_t i, size_t j) { return std::make_pair(edges[i].first + 1, edges[j].last); };
  std::vector<int> widths;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const auto [l, r] = span_of(i, i + 1);
    if (r - l >= min_w && r - l <= max_w) widths.push_back(r - l);
  }
  if (widths.empty()) return out;
  // The card width is the most supported one (the widest among equals: gaps are narrower).
  int width = 0, support = 0;
  for (int w : widths) {
    const int tol = width_tolerance(w);
    const int s = int(std::count_if(widths.begin(), widths.end(), [&](int v) { return std::abs(v - w) <= tol; }));
    if (s > support || (s == support && w > width)) {
      width = w;
      support = s;
    }
  }
  const int tol = width_tolerance(width);
  std::vector<std::pair<int, int>> strict;
  for (size_t i = 0; i + 1 < edges.size();) {
    const auto sp = span_of(i, i + 1);
    if (std::abs(sp.second - sp.first - width) <= tol) {
      strict.push_back(sp);
      i += 2;
    } else {
      ++i;
    }
  }
  if (strict.empty()) return out;
  // The pitch: the shortest step between cards found whole that is longer than a card.
  int pitch = 0;
  for (size_t i = 0; i + 1 < strict.size(); ++i) {
    const int s = strict[i + 1].first - strict[i].first;
    if (s > width && (pitch == 0 || s < pitch)) pitch = s;
  }
  if (pitch == 0) {
    out.spans = {strict.front()};
    return out;
  }
  // Refine on every step that is one pitch long.
  const int ptol = width_tolerance(pitch);
  std::vector<int> steps;
  for (size_t i = 0; i + 1 < strict.size(); ++i) {
    const int s = strict[i + 1].first - strict[i].first;
    for (int k = 1; k <= 3; ++k)
      if (std::abs(s - k * pitch) <= ptol) {
        steps.push_back(int(std::lround(double(s) / k)));
        break;
      }
  }
  if (!steps.empty()) pitch = median_of(steps);
  // Walk the grid of that pitch from the first whole card, both ways: a slot counts when one
  // of its sides is seen where the grid puts it (a dark card may show only one side). Cards
  // are packed, so a missing slot between seen ones is still a card; the walk ends after two
  // slots without any side.
  auto side_near = [&](int pos, bool left) -> std::optional<int> {
    for (const EdgeRun& e : edges) {
      const int p = left ? e.first + 1 : e.last;
      if (std::abs(p - pos) <= tol) return p;
    }
    return std::nullopt;
  };
  const int l0 = strict.front().first;
  auto slot = [&](int k) -> std::optional<std::pair<int, int>> {
    const int l = l0 + k * pitch, r = l + width;
    const auto ls = side_near(l, true), rs = side_near(r, false);
    if (!ls && !rs) return std::nullopt;
    return std::make_pair(ls.value_or(rs ? *rs - width : l), rs.value_or(ls ? *ls + width : r));
  };
  int lo = 0;
  while (l0 + (lo - 1) * pitch >= 0 && slot(lo - 1)) --lo;
  std::vector<std::pair<int, int>> walk;
  int misses = 0;
  for (int k = lo; misses < 2; ++k) {
    const auto s = slot(k);
    if (!s) {
      ++misses;
      walk.emplace_back(l0 + k * pitch, l0 + k * pitch + width);  // provisional
      continue;
    }
    misses = 0;
    walk.push_back(*s);
  }
  walk.resize(walk.size() - 2);  // the two provisional slots after the last card
  out.spans = walk;
  if (out.spans.size() >= 2) out.pitch = pitch;
  return out;
}

std::vector<std::pair<int, int>> pair_dashed_edges(const std::vector<int>& dashed_columns, int min_w, int max_w) {
  std::vector<std::pair<int, int>> frames;
  std::vector<int> cols = dashed_columns;
  std::sort(cols.begin(), cols.end());
  for (size_t i = 0; i + 1 < cols.size();) {
    const int w = cols[i + 1] - cols[i];
    if (w >= min_w && w <= max_w) {
      // Column centres of the two dashed sides: the frame reaches about a line width beyond.
      frames.emplace_back(cols[i] - 1, cols[i + 1] + 2);
      i += 2;
    } else {
      ++i;
    }
  }
  return frames;
}

std::optional<BarLayout> detect_bar_layout(const cv::Mat& frame, int slot_y) {
  if (!cards_is_bgr8(frame) || frame.cols < 64 || frame.rows < 64) return std::nullopt;
  const int w = frame.cols, h = frame.rows;
  const int min_w = std::max(12, int(0.03 * w)), max_w = std::max(min_w + 1, int(0.16 * w));

  // Card sides inside the card row, well clear of the badges above and the labels below.
  const int half = std::max(6, int(0.04 * h));
  const cv::Rect core = clip_rect({0, slot_y - half, w, 2 * half}, w, h);
  if (core.height < 4) return std::nullopt;
  const CardSpans cards = pair_card_edges(edge_runs(column_edge_fill(frame(core))), min_w, max_w);

  // Dashed empty slots in the Part-sized band.
  std::vector<std::pair<int, int>> dashed;
  const cv::Rect band = dashed_band_rect(w, h, slot_y);
  if (!band.empty()) {
    const cv::Mat b = frame(band);
    if (const auto profile = deploy_bar_white_profile(b)) {
      const auto runs = deploy_bar_dash_runs(b);
      const auto cols = find_dashed_slot_columns(profile->counts, profile->band_height, DASHED_FILL_MIN, DASHED_FILL_MAX,
                                                 runs ? &*runs : nullptr, DASHED_MIN_RUNS);
      dashed = pair_dashed_edges(cols, min_w - 4, max_w);
    }
  }
  if (!cards.spans.empty()) {
    // Dashed frames only count right of the last card.
    std::erase_if(dashed, [&](const auto& f) { return f.first < cards.spans.back().second; });
  }

  BarLayout out;
  if (!cards.spans.empty()) {
    out.source = BarSource::Cards;
    out.pitch = cards.pitch;
    if (out.pitch == 0 && !dashed.empty()) out.pitch = dashed.front().first - cards.spans.back().first;
    if (out.pitch == 0 && dashed.size() >= 2) out.pitch = dashed[1].first - dashed[0].first;
    const auto [top, bottom] = card_rows(frame, slot_y, cards.spans);
    for (const auto& [l, r] : cards.spans) out.cards.emplace_back(l, top, r - l, bottom - top);
    for (const auto& [l, r] : dashed) out.empty_slots.emplace_back(l, top, r - l, bottom - top);
    return out;
  }
  if (dashed.empty()) return std::nullopt;

  // No card frame seen: the card slots lie left of the first empty one, on the frames' pitch.
  std::vector<int> steps;
  for (size_t i = 0; i + 1 < dashed.size(); ++i) steps.push_back(dashed[i + 1].first - dashed[i].first);
  const int pitch = median_of(steps);
  if (pitch <= 0) return std::nullopt;
  const int fw = median_of([&] {
    std::vector<int> ws;
    for (const auto& f : dashed) ws.push_back(f.second - f.first);
    return ws;
  }());
  const int bar_left = int(0.078 * w);
  const int top = std::max(0, slot_y - int(std::lround(0.69 * fw)));
  const int bottom = std::min(h, slot_y + int(std::lround(0.51 * fw)));
  for (int left = dashed.front().first - pitch; left >= bar_left - pitch / 4 && out.cards.size() < 12; left -= pitch)
    out.cards.insert(out.cards.begin(), cv::Rect(left, top, fw, bottom - top));
  for (const auto& [l, r] : dashed) out.empty_slots.emplace_back(l, top, r - l, bottom - top);
  if (out.cards.empty()) return std::nullopt;
  out.source = BarSource::Dashes;
  out.pitch = pitch;
  return out;
}

BarLayout grid_layout(int screen_w, int screen_h, const std::optional<BarGeometry>& memory) {
  BarLayout out;
  out.source = BarSource::Grid;
  const int end = int(0.9 * screen_w);
  if (memory && memory->valid()) {
    out.pitch = memory->pitch;
    for (int left = memory->first_left; left + memory->card_w <= end + memory->pitch / 2; left += memory->pitch)
      out.cards.emplace_back(left, memory->top, memory->card_w, memory->bottom - memory->top);
    return out;
  }
  const SlotGrid dense = dense_slot_grid(screen_w);
  const int y = card_row_y(screen_h);
  out.pitch = dense.step;
  for (int x : dense.xs) out.cards.push_back(clip_rect({x - 45, y - 40, 90, 80}, screen_w, screen_h));
  return out;
}

BarGeometry geometry_of(const BarLayout& layout) {
  BarGeometry g;
  if (layout.cards.empty()) return g;
  g.first_left = layout.cards.front().x;
  g.pitch = layout.pitch;
  g.card_w = layout.cards.front().width;
  g.top = layout.cards.front().y;
  g.bottom = layout.cards.front().y + layout.cards.front().height;
  return g;
}

// Only a sliver above the card: the bar's top edge is a few pixels higher, and whatever walks
// on the map beyond it (white sprites, moving troops) belongs to neither the badge nor the card.
namespace {
int above_card(const cv::Rect& card) { return int(std::lround(0.05 * card.height)); }
}  // namespace

cv::Rect card_badge_rect(const cv::Rect& card, int frame_w, int frame_h) {
  const int above = above_card(card);
  const int below = int(std::lround(0.42 * card.height));
  return clip_rect({card.x, card.y - above, card.width, above + below}, frame_w, frame_h);
}

cv::Rect card_change_rect(const cv::Rect& card, int frame_w, int frame_h) {
  const int above = above_card(card);
  return clip_rect({card.x, card.y - above, card.width, card.height + above}, frame_w, frame_h);
}

cv::Rect card_body_rect(const cv::Rect& card, int frame_w, int frame_h) {
  const int mx = std::max(2, card.width / 10), my = std::max(2, card.height / 10);
  return clip_rect({card.x + mx, card.y + my, card.width - 2 * mx, card.height - 2 * my}, frame_w, frame_h);
}

std::string bar_layout_log_line(const BarLayout& layout) {
  const std::vector<int> xs = layout.xs();
  switch (layout.source) {
    case BarSource::Cards:
      return sarvik::format("Deploy bar (kartalar): %d karta, qadam %d px, x=%s", int(xs.size()), layout.pitch,
                            format_int_list(xs));
    case BarSource::Dashes:
      return sarvik::format("Deploy bar: PUNKTIR-aniqlash → %d haqiqiy karta sloti %s", int(xs.size()),
                            format_int_list(xs));
    case BarSource::Grid: break;
  }
  return sarvik::format("Deploy bar: kartalar ko'rinmadi — grid (%d slot, qadam %d px)", int(xs.size()), layout.pitch);
}

}  // namespace sarvik::attack
