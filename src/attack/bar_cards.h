// The deploy bar as it is drawn: card frames found from their own edges, empty slots from
// their dashed frames, the slot pitch measured on them, and the boxes (count badge, change
// strip, used-up test) placed on the card found. The fixed grid is the last resort, with the
// geometry measured on an earlier bar when there was one.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::attack {

// A column (or row) is an edge when at least this share of the band crosses a colour step of
// EDGE_STEP or more there. Card sides run straight through the band; dashed frames, text and
// round portraits do not.
inline constexpr int EDGE_STEP = 25;
inline constexpr double CARD_EDGE_MIN_FILL = 0.7;
inline constexpr double CARD_ROW_EDGE_MIN_FILL = 0.75;

enum class BarSource { Cards, Dashes, Grid };
const char* bar_source_name(BarSource source);  // "kartalar", "punktir", "grid"

// What the bar shows: the card frames left to right (screen pixels) and the slot pitch.
struct BarLayout {
  std::vector<cv::Rect> cards;
  std::vector<cv::Rect> empty_slots;  // dashed frames right of the cards
  int pitch = 0;                      // left edge to left edge; 0 when nothing gave it
  BarSource source = BarSource::Grid;
  std::vector<int> xs() const;  // card centres
  // The card whose columns hold x, else the nearest one within half a card width.
  const cv::Rect* card_at(int x) const;
};

// Geometry measured on a bar, kept for the fixed grid of a later bar.
struct BarGeometry {
  int first_left = 0;
  int pitch = 0;
  int card_w = 0;
  int top = 0;
  int bottom = 0;
  bool valid() const { return pitch > 0 && card_w > 0 && bottom > top; }
};

// A run of neighbouring edge columns (or rows): first and last index.
struct EdgeRun {
  int first = 0;
  int last = 0;
  bool operator==(const EdgeRun&) const = default;
};

// Per column, the share of the band's rows with a colour step (largest channel difference)
// of at least `step` to the right neighbour; the step between x and x + 1 counts for x.
std::vector<double> column_edge_fill(const cv::Mat& band, int step = EDGE_STEP);
// Runs of columns whose fill reaches `min_fill`, neighbours up to `max_gap` apart joined.
std::vector<EdgeRun> edge_runs(const std::vector<double>& fill, double min_fill = CARD_EDGE_MIN_FILL, int max_gap = 4);

// Card sides paired into frames [left, right): consecutive sides `width` apart (a width in
// [min_w, max_w] shared by the cards), kept while the cards follow one pitch from the first.
struct CardSpans {
  std::vector<std::pair<int, int>> spans;
  int pitch = 0;  // 0 with a single card
};
CardSpans pair_card_edges(const std::vector<EdgeRun>& edges, int min_w, int max_w);

// Dashed empty slots as frames [left, right): dashed-edge column centres paired by a frame
// width in [min_w, max_w].
std::vector<std::pair<int, int>> pair_dashed_edges(const std::vector<int>& dashed_columns, int min_w, int max_w);

// The bar read from one frame around the card row: card frames first; with fewer than two
// cards the pitch comes from the dashed frames; without any card frame the card slots are laid
// out left of the first dashed frame on the frames' own pitch. nullopt when neither is seen.
std::optional<BarLayout> detect_bar_layout(const cv::Mat& frame, int slot_y);

// The fixed grid over the bar: on the remembered geometry when there is one, else the
// oversampling dense grid (150 + 118 px steps at 1600 wide), cards assumed 90 x 80 around
// the card row.
BarLayout grid_layout(int screen_w, int screen_h, const std::optional<BarGeometry>& memory);
BarGeometry geometry_of(const BarLayout& layout);

// Count badge of a card: the card's width, from a little above its top to 42 % of its height.
cv::Rect card_badge_rect(const cv::Rect& card, int frame_w, int frame_h);
// What a hold on the card changes: the card with its badge.
cv::Rect card_change_rect(const cv::Rect& card, int frame_w, int frame_h);
// The card's body without its rim, for the used-up (grey) test.
cv::Rect card_body_rect(const cv::Rect& card, int frame_w, int frame_h);

// "Deploy bar (kartalar): 10 karta, qadam 121 px, x=[188, 309, ...]"
std::string bar_layout_log_line(const BarLayout& layout);

}  // namespace sarvik::attack
