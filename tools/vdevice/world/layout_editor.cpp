/*
 * Runs the layout editor and paints it: a list of three layouts, an editing view with a scrolling
 * tray of building groups, and a dialog that saves or cancels. open fills the tray and shows the
 * list; tap, drag and back then move between the pages and report what happened as JSON events.
 * The drawing half reads that same page, selection and scroll, and changes nothing but a cached
 * picture of the bare ground. Button rectangles serve both for hit tests and for drawing, so
 * gestures must arrive in the coordinates of the drawn image. Badge text takes its own path:
 * glyphs are rendered once to masks, then placed by their visible width.
 */
#include "layout_editor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <unordered_map>

#include <opencv2/imgproc.hpp>

#include "paint.h"
#include "scenery.h"

namespace vdevice::world {

namespace {

using namespace layout_ref;

// Channels are in OpenCV's blue, green, red order, which is why RED carries its large value last.
const cv::Scalar PANEL_BG{62, 54, 48};
const cv::Scalar TRAY_BG{58, 46, 36};
const cv::Scalar TILE{215, 185, 40};        // the cyan editing tile
const cv::Scalar TILE_RIM{190, 160, 20};  // deeper than the tile: no light seam under a badge
const cv::Scalar COUNT_BADGE{120, 30, 60};  // saturated, and so are its edges blended with the tile
const cv::Scalar LEVEL_BADGE{175, 95, 30};  // saturated: the white letters stand out
const cv::Scalar GREEN{40, 170, 70};
const cv::Scalar BLUE{200, 130, 40};
const cv::Scalar RED{40, 50, 200};

// Text heights here are nominal: the box a text is drawn in is twice as tall, and the badge code
// relies on that ratio.
constexpr int LEVEL_TEXT_H = 18;
constexpr int COUNT_TEXT_H = 20;
constexpr int WORD_NUMBER_GAP = 7;  // px between the word and the number on a level badge
constexpr int GLYPH_GAP = 3;        // px between digits
constexpr int COUNT_GAP = 4;        // px between the glyphs of a group badge

// The ink of a text: its coverage mask, cut to the drawn pixels, and where its top sits
// below the top of the text box it was drawn in (so pieces of one height share a baseline).
struct Ink {
  // One channel, 0 to 255; stays empty when the text leaves no visible pixel.
  cv::Mat alpha;
  int top = 0;
};

// Renders a text once per height and keeps the mask for the life of the thread. White without
// outline on black makes any one channel equal to the coverage. Entries are never dropped, which
// suits the few words and single digits used here but not free text.
const Ink& ink_of(const std::string& text, int height) {
  thread_local std::unordered_map<std::string, Ink> cache;
  // The separator keeps text and height apart: without it "x1" at height 18 and "x" at height 118
  // would share the key "x118".
  const std::string key = text + '\x1f' + std::to_string(height);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  TextStyle st;
  st.height = height;
  st.color = cv::Scalar(255, 255, 255);
  st.outline = 0;
  // The box is wider than the measured text and the scratch image adds a margin of one height on
  // both sides, so ink that overhangs its measured width is not cut. The spare space is cropped
  // away below.
  const int w = text_width(text, st) + 2 * height;
  cv::Mat scratch(3 * height, w + 2 * height, CV_8UC3, cv::Scalar::all(0));
  draw_text(scratch, text, cv::Rect(height, 0, w, 2 * height), st);
  cv::Mat grey;
  cv::extractChannel(scratch, grey, 0);
  // With no ink the rectangle has zero width; the empty result is cached too, and blit skips it.
  const cv::Rect box = cv::boundingRect(grey > 0);
  Ink ink;
  if (box.width > 0) {
    // The clone detaches the mask from the scratch image, which would otherwise stay in memory as
    // long as the cache entry.
    ink.alpha = grey(box).clone();
    ink.top = box.y;
  }
  // References into an unordered_map survive later insertions, so callers may hold the result
  // while other texts are added.
  return cache.emplace(key, std::move(ink)).first->second;
}

// Blends a colour through the mask onto an 8-bit, three-channel image. `box_top` is the top of the
// text box, not of the ink; adding ink.top gives pieces of one height a common baseline.
void blit(cv::Mat& img, const Ink& ink, int x, int box_top, const cv::Scalar& color) {
  if (ink.alpha.empty()) return;
  const cv::Point at(x, box_top + ink.top);
  const cv::Rect dst(at, ink.alpha.size());
  // A mask wholly outside the image gives an empty rectangle, so the loops do not run.
  const cv::Rect clip = dst & cv::Rect(0, 0, img.cols, img.rows);
  for (int y = 0; y < clip.height; ++y) {
    // Skips the mask columns and rows lost to clipping: ink placed at x = -5 starts with its
    // column 5 at image column 0.
    const uchar* m = ink.alpha.ptr<uchar>(clip.y - at.y + y) + (clip.x - at.x);
    cv::Vec3b* p = img.ptr<cv::Vec3b>(clip.y + y) + clip.x;
    for (int xx = 0; xx < clip.width; ++xx) {
      const int a = m[xx];
      if (a == 0) continue;
      // Adding 127 rounds to the nearest value. A pixel of 100 under white at coverage 128 becomes
      // (12700 + 32640 + 127) / 255 = 178, and coverage 255 gives exactly the colour.
      for (int c = 0; c < 3; ++c) p[xx][c] = uchar((p[xx][c] * (255 - a) + int(color[c]) * a + 127) / 255);
    }
  }
}

// Pieces of text laid out by their ink with fixed gaps, centred on `centre_x` inside `badge`.
void draw_spaced(cv::Mat& img, const std::vector<std::pair<std::string, int>>& pieces, int height, int centre_x,
                 const cv::Rect& badge) {
  // Each pair is a text and the gap before it; the first gap is ignored here and in the drawing
  // loop, which must agree or the group drifts off centre.
  int total = 0;
  for (size_t i = 0; i < pieces.size(); ++i) total += ink_of(pieces[i].first, height).alpha.cols + (i ? pieces[i].second : 0);
  int x = centre_x - total / 2;
  // Centres a box two text heights tall, the same box ink_of drew in, so that ink.top remains a
  // valid offset. At height 18 the box is 36 px, starting 2 px down in a 40 px badge.
  const int box_top = badge.y + (badge.height - 2 * height) / 2;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Ink& ink = ink_of(pieces[i].first, height);
    if (i) x += pieces[i].second;
    blit(img, ink, x, box_top, cv::Scalar(255, 255, 255));
    x += ink.alpha.cols;
  }
}

// Splits a number so that its digits get fixed gaps instead of the font's own spacing. Value 12
// with gaps 7 and 3 gives "1" after 7 px and "2" after 3 px.
std::vector<std::pair<std::string, int>> digit_pieces(int value, int first_gap, int gap) {
  std::vector<std::pair<std::string, int>> out;
  const std::string digits = std::to_string(value);
  for (size_t i = 0; i < digits.size(); ++i) out.emplace_back(std::string(1, digits[i]), i == 0 ? first_gap : gap);
  return out;
}

// The word stays a single piece with the font's spacing; only the number is split into digits.
void draw_level_badge(cv::Mat& img, int cx, int level) {
  const cv::Rect b = level_badge(cx);
  fill_rounded(img, b, 12, LEVEL_BADGE);
  std::vector<std::pair<std::string, int>> pieces{{"Уровень", 0}};
  for (const auto& p : digit_pieces(level, WORD_NUMBER_GAP, GLYPH_GAP)) pieces.push_back(p);
  draw_spaced(img, pieces, LEVEL_TEXT_H, cx, b);
}

// The "x" is a piece of its own, so the same gap separates it from the first digit as separates
// the digits.
void draw_count_badge(cv::Mat& img, int cx, int count) {
  const cv::Rect b = count_badge(cx);
  fill_rounded(img, b, 10, COUNT_BADGE);
  std::vector<std::pair<std::string, int>> pieces{{"x", 0}};
  for (const auto& p : digit_pieces(count, COUNT_GAP, COUNT_GAP)) pieces.push_back(p);
  draw_spaced(img, pieces, COUNT_TEXT_H, cx, b);
}

using P = cv::Point;

// Tier 0 is a row of pointed posts, tier 1 a block of masonry, tier 2 a darker block with bright
// joints and studs on top.
void icon_wall(cv::Mat& img, P c, int tier) {
  const cv::Scalar body = tier == 0 ? cv::Scalar(40, 85, 135) : tier == 1 ? cv::Scalar(150, 150, 155) : cv::Scalar(70, 62, 70);
  const cv::Scalar line = tier == 0 ? cv::Scalar(20, 45, 80) : tier == 1 ? cv::Scalar(90, 90, 95) : cv::Scalar(40, 190, 235);
  if (tier == 0) {
    for (int i = -2; i <= 2; ++i) {
      // Outer posts start 3 px lower per step and are shorter by as much, so all five end at c.y +
      // 28.
      const cv::Rect post(c.x + i * 16 - 7, c.y - 30 + std::abs(i) * 3, 14, 58 - std::abs(i) * 3);
      fill_rounded(img, post, 5, body);
      cv::line(img, {post.x + 7, post.y + 4}, {post.x + 7, post.y + post.height - 4}, line, 2, cv::LINE_AA);
      cv::fillConvexPoly(img, std::vector<P>{{post.x, post.y}, {post.x + 14, post.y}, {post.x + 7, post.y - 9}}, body, cv::LINE_AA);
    }
    return;
  }
  const cv::Rect block(c.x - 44, c.y - 22, 88, 50);
  fill_rounded(img, block, 6, body);
  for (int row = 0; row < 3; ++row) {
    const int y = block.y + 3 + row * 16;
    cv::line(img, {block.x + 2, y + 15}, {block.x + block.width - 2, y + 15}, line, 2);
    for (int k = 0; k < 4; ++k) {
      // Odd rows shift by 11 px, half the joint spacing, to give a brick bond.
      const int x = block.x + 10 + k * 22 + (row % 2) * 11;
      // Drops a joint too near the right edge: the last one of the middle row falls at 10 + 66 +
      // 11 = 87, beyond the limit of 84 in the 88 px block.
      if (x < block.x + block.width - 4) cv::line(img, {x, y}, {x, y + 15}, line, 2);
    }
  }
  if (tier == 2) {
    for (int k = 0; k < 4; ++k)
      cv::circle(img, {block.x + 11 + k * 22, block.y - 4}, 6, line, cv::FILLED, cv::LINE_AA);
  }
}

// Painted back to front around the body centre `c`. The fuse and its spark rise about 20 px above
// the body, so callers place the centre lower in the tile.
void icon_bomb(cv::Mat& img, P c, int radius, int tier, bool skull) {
  // Offset down and right and drawn first, so only a thin crescent shows as a shadow.
  cv::circle(img, c + P(3, 4), radius, {30, 40, 35}, cv::FILLED, cv::LINE_AA);
  cv::circle(img, c, radius, {45, 40, 40}, cv::FILLED, cv::LINE_AA);
  cv::circle(img, c - P(radius / 3, radius / 3), std::max(2, radius / 4), {120, 115, 115}, cv::FILLED, cv::LINE_AA);
  cv::rectangle(img, c + P(-6, -radius - 6), c + P(6, -radius + 2), {90, 90, 95}, cv::FILLED);
  cv::line(img, c + P(0, -radius - 6), c + P(9, -radius - 16), {60, 150, 220}, 3, cv::LINE_AA);
  cv::circle(img, c + P(10, -radius - 17), 4, {40, 200, 250}, cv::FILLED, cv::LINE_AA);
  if (tier >= 1) {
    cv::ellipse(img, c, cv::Size(radius, radius / 3), 0, 0, 360, {40, 40, 190}, 4, cv::LINE_AA);
    for (int k = 0; k < 6; ++k) {
      // Six spikes at 60 degree steps, each reaching 8 px beyond the body.
      const double a = k * CV_PI / 3;
      cv::line(img, c + P(int(std::cos(a) * radius), int(std::sin(a) * radius)),
               c + P(int(std::cos(a) * (radius + 8)), int(std::sin(a) * (radius + 8))), {90, 90, 100}, 3, cv::LINE_AA);
    }
  }
  // The eyes have fixed offsets while the face scales with the radius: 32 gives a face of radius
  // 10, which holds them, but a much smaller bomb would not.
  if (skull) {
    cv::circle(img, c + P(0, -2), radius / 3, {235, 235, 235}, cv::FILLED, cv::LINE_AA);
    cv::circle(img, c + P(-4, -3), 3, {30, 30, 30}, cv::FILLED, cv::LINE_AA);
    cv::circle(img, c + P(4, -3), 3, {30, 30, 30}, cv::FILLED, cv::LINE_AA);
  }
}

void icon_spring(cv::Mat& img, P c) {
  const std::vector<P> plate{c + P(-42, 12), c + P(0, -8), c + P(42, 12), c + P(0, 32)};
  cv::fillConvexPoly(img, plate, {110, 120, 130}, cv::LINE_AA);
  cv::polylines(img, plate, true, {60, 65, 70}, 2, cv::LINE_AA);
  // Four rings, 9 px apart from bottom to top; the cap drawn next covers the upper edge of the
  // last one.
  for (int k = 0; k < 4; ++k)
    cv::ellipse(img, c + P(0, 8 - k * 9), cv::Size(16, 6), 0, 0, 360, {170, 180, 190}, 3, cv::LINE_AA);
  fill_rounded(img, cv::Rect(c.x - 22, c.y - 34, 44, 10), 4, {60, 110, 170});
}

void icon_air_bomb(cv::Mat& img, P c, int tier) {
  const cv::Scalar balloon = tier == 0 ? cv::Scalar(50, 50, 205) : cv::Scalar(160, 60, 150);
  cv::ellipse(img, c + P(0, -12), cv::Size(26, 30), 0, 0, 360, balloon, cv::FILLED, cv::LINE_AA);
  cv::ellipse(img, c + P(-8, -22), cv::Size(7, 10), 0, 0, 360, {230, 230, 250}, cv::FILLED, cv::LINE_AA);
  cv::line(img, c + P(-10, 16), c + P(-6, 26), {70, 70, 70}, 2, cv::LINE_AA);
  cv::line(img, c + P(10, 16), c + P(6, 26), {70, 70, 70}, 2, cv::LINE_AA);
  cv::circle(img, c + P(0, 34), 10, {40, 40, 40}, cv::FILLED, cv::LINE_AA);
}

// A small house: walls, a pitched roof and a door.
void icon_house(cv::Mat& img, P c, int w, int h, const cv::Scalar& wall, const cv::Scalar& roof) {
  // The rectangle covers the walls only: the roof rises another three quarters of `h` above it and
  // overhangs by 8 px on both sides.
  const cv::Rect body(c.x - w / 2, c.y - h / 2, w, h);
  cv::rectangle(img, body, wall, cv::FILLED);
  cv::rectangle(img, body, {40, 40, 40}, 2);
  cv::fillConvexPoly(img, std::vector<P>{{body.x - 8, body.y}, {c.x, body.y - h * 3 / 4}, {body.x + w + 8, body.y}}, roof,
                     cv::LINE_AA);
  // The door is always 22 px tall and stands on the wall's base, so `h` should not be smaller than
  // that.
  cv::rectangle(img, cv::Rect(c.x - 7, body.y + h - 22, 14, 22), {40, 50, 70}, cv::FILLED);
}

void icon_builder_hut(cv::Mat& img, P c) {
  icon_house(img, c + P(-8, 10), 44, 30, {90, 150, 190}, {60, 90, 150});
  icon_hammer(img, c + P(24, -8), 20);
}

void icon_barracks(cv::Mat& img, P c) {
  const cv::Rect body(c.x - 42, c.y - 6, 84, 36);
  cv::rectangle(img, body, {70, 95, 130}, cv::FILLED);
  // Five battlements at 18 px steps span 82 of the 84 px width; the outline follows so that it
  // stays visible along the wall top.
  for (int k = 0; k < 5; ++k) cv::rectangle(img, cv::Rect(body.x + k * 18, body.y - 10, 10, 10), {70, 95, 130}, cv::FILLED);
  cv::rectangle(img, body, {35, 45, 60}, 2);
  icon_sword(img, c + P(-12, 12), 14, {230, 230, 230});
  icon_sword(img, c + P(12, 12), 14, {230, 230, 230});
  cv::line(img, c + P(30, -16), c + P(30, -44), {60, 60, 60}, 3);
  cv::fillConvexPoly(img, std::vector<P>{c + P(30, -44), c + P(52, -38), c + P(30, -32)}, {40, 40, 200}, cv::LINE_AA);
}

void icon_laboratory(cv::Mat& img, P c) {
  cv::rectangle(img, cv::Rect(c.x - 9, c.y - 38, 18, 26), {200, 200, 210}, cv::FILLED);
  cv::circle(img, c + P(0, 8), 28, {200, 200, 210}, cv::FILLED, cv::LINE_AA);
  // The liquid is smaller than the bulb and sits 4 px lower, leaving a wide band of glass above it
  // and a thin one below.
  cv::circle(img, c + P(0, 12), 22, {80, 200, 90}, cv::FILLED, cv::LINE_AA);
  cv::circle(img, c + P(-8, 4), 5, {190, 250, 200}, cv::FILLED, cv::LINE_AA);
  cv::circle(img, c + P(8, 16), 4, {190, 250, 200}, cv::FILLED, cv::LINE_AA);
  cv::rectangle(img, cv::Rect(c.x - 13, c.y - 42, 26, 6), {120, 120, 130}, cv::FILLED);
}

}  // namespace

// Kinds with no icon of their own fall through to the village drawing at the end, so a new
// building kind still gets a picture. The vertical shifts make room for parts that rise above an
// icon's centre.
void draw_tray_icon(cv::Mat& img, const std::string& kind, int level, cv::Point c) {
  const int tier = icon_tier(kind, level);
  if (kind == "wall") return icon_wall(img, c + P(0, 2), tier);
  if (kind == "bomb") return icon_bomb(img, c + P(0, 8), 24, tier, false);
  // The tier is fixed at 0, so a giant bomb shows its skull and never the band and spikes,
  // whatever its level.
  if (kind == "giant_bomb") return icon_bomb(img, c + P(0, 8), 32, 0, true);
  if (kind == "spring_trap") return icon_spring(img, c + P(0, 6));
  if (kind == "air_bomb") return icon_air_bomb(img, c, tier);
  if (kind == "builder_hut") return icon_builder_hut(img, c);
  if (kind == "barracks") return icon_barracks(img, c);
  if (kind == "laboratory") return icon_laboratory(img, c);
  // The village's own building drawing, scaled into the tile.
  Building b{kind, {c.x - WORLD_MARGIN_X, c.y + 30 - WORLD_MARGIN_Y}, 62, level};
  draw_building(img, b, 1.0, false, false);
}

// The button is drawn without a label because the picture takes its upper part; the caption is
// then set separately below. Picture and caption box follow the rectangle, the text height does
// not.
void draw_editor_button(cv::Mat& img, const cv::Rect& r) {
  draw_button(img, r, {150, 110, 70}, "", 0);
  // A small plan: a grid of plots with one building on it.
  const cv::Point c(r.x + r.width / 2, r.y + r.height * 4 / 10);
  const int h = r.width / 4;
  cv::fillConvexPoly(img, std::vector<P>{c + P(-h, 0), c + P(0, -h / 2), c + P(h, 0), c + P(0, h / 2)}, {110, 170, 120},
                     cv::LINE_AA);
  // The two lines join the midpoints of opposite diamond edges, dividing the ground into four
  // plots.
  cv::line(img, c + P(-h / 2, -h / 4), c + P(h / 2, h / 4), {60, 100, 70}, 2, cv::LINE_AA);
  cv::line(img, c + P(h / 2, -h / 4), c + P(-h / 2, h / 4), {60, 100, 70}, 2, cv::LINE_AA);
  cv::rectangle(img, c + P(-h / 4, -h / 2), c + P(h / 4, -h / 8), {60, 90, 170}, cv::FILLED);
  TextStyle t;
  t.height = 18;
  t.outline = 2;
  t.align = Align::Center;
  draw_text(img, "Планировка", {r.x, r.y + r.height * 7 / 10, r.width, r.height / 4}, t);
}

// `emit` must be callable: events are sent through it without a check.
LayoutEditor::LayoutEditor(Emit emit, uint64_t seed) : emit_(std::move(emit)), seed_(seed) {}

// The distance the tray can move before the last tile's right edge, plus the end padding, meets
// the fixed cap on the right. Zero when everything fits, so the scroll range is never negative.
double LayoutEditor::max_scroll() const {
  if (groups_.empty()) return 0;
  const double last = FIRST_SLOT_X + (double(groups_.size()) - 1) * SLOT_PITCH;
  return std::max(0.0, last + TILE_HALF + TRAY_END_PAD - TRAY_CAP.x);
}

// Starts afresh on the list whatever page was showing. The saved and applied flags are
// deliberately outside this reset, since close reports them as "ever".
void LayoutEditor::open(std::vector<TrayGroup> groups) {
  groups_ = std::move(groups);
  page_ = Page::List;
  selected_ = 0;
  editing_ = -1;
  scroll_ = 0;
  // Marks the new inventory for static_key, which sees only the number of groups and not their
  // content.
  ++opened_;
  nlohmann::json inv = nlohmann::json::array();
  int total = 0;
  for (const TrayGroup& g : groups_) {
    inv.push_back({{"type", g.type}, {"kind", g.kind}, {"level", g.level}, {"count", g.count}});
    total += g.count;
  }
  // "slots" counts groups and "total_buildings" their members: 50 equal walls and one barracks
  // make 2 slots and 51 buildings.
  emit_({{"event", "layout_editor_opened"}, {"inventory", inv}, {"slots", groups_.size()}, {"total_buildings", total}});
}

// Does nothing when already closed, so one opening yields at most one closed event. An edit in
// progress ends with it and gets no cancelled event of its own.
void LayoutEditor::close(const std::string& cause) {
  if (page_ == Page::Closed) return;
  page_ = Page::Closed;
  editing_ = -1;
  emit_({{"event", "layout_editor_closed"}, {"cause", cause}, {"saved_ever", saved_}, {"applied_ever", applied_}});
}

// Shared by the cancel button and the back key. The event goes first because it reports editing_,
// which is cleared right after.
void LayoutEditor::finish_edit(const std::string& how) {
  emit_({{"event", "layout_edit_cancelled"}, {"layout", editing_}, {"via", how}});
  editing_ = -1;
  page_ = Page::List;
}

// Jumps straight into editing the spare layout without sending events.
void LayoutEditor::debug_edit(std::vector<TrayGroup> groups, double scroll) {
  groups_ = std::move(groups);
  page_ = Page::Edit;
  selected_ = editing_ = SPARE_LAYOUT;
  // max_scroll depends on the number of groups, so they must be set before this.
  scroll_ = std::clamp(scroll, 0.0, max_scroll());
}

// Handles a tap by the page it lands on, and each tap changes the page at most once.
void LayoutEditor::tap(cv::Point2d p) {
  const cv::Point q(int(p.x), int(p.y));
  switch (page_) {
    case Page::Closed: return;
    case Page::List:
      if (CLOSE_BUTTON.contains(q)) return close("exit_button");
      for (int i = 0; i < 3; ++i)
        if (layout_card(i).contains(q) && selected_ != i) {
          // Reached only when the choice changes; tapping the selected card again sends nothing.
          selected_ = i;
          emit_({{"event", "layout_selected"}, {"layout", i}});
        }
      if (EDIT_BUTTON.contains(q)) {
        editing_ = selected_;
        scroll_ = 0;
        page_ = Page::Edit;
        emit_({{"event", "layout_edit_started"}, {"layout", editing_}, {"spare", editing_ == SPARE_LAYOUT}});
      } else if (APPLY_BUTTON.contains(q)) {
        applied_ = true;
        emit_({{"event", "layout_applied"}, {"layout", selected_}});
      }
      return;
    case Page::Edit:
      if (WRENCH_BUTTON.contains(q)) page_ = Page::Panel;
      return;
    case Page::Panel:
      if (CANCEL_EDIT_BUTTON.contains(q)) return finish_edit("cancel_button");
      // Saving leaves by its own path, not through finish_edit, so that no cancelled event follows
      // the saved one.
      if (SAVE_BUTTON.contains(q)) {
        saved_ = true;
        emit_({{"event", "layout_saved"}, {"layout", editing_}});
        editing_ = -1;
        page_ = Page::List;
        return;
      }
      // A tap beside the dialog returns to the edit with its scroll kept; one inside it but off
      // the buttons is ignored.
      if (!DIALOG.contains(q)) page_ = Page::Edit;
      return;
  }
}

// Only the spare layout has tiles to scroll. The drag must begin on the tray but may end anywhere.
void LayoutEditor::drag(cv::Point2d from, cv::Point2d to, int duration_ms) {
  if (page_ != Page::Edit || editing_ != SPARE_LAYOUT) return;
  if (!TRAY_BAND.contains(cv::Point(int(from.x), int(from.y)))) return;
  // Positive when the finger moves left, which brings later groups into view.
  const double travel = from.x - to.x;
  // The first pixels of a touch do not scroll. Were the slop 10, a 250 px drag would move the tray
  // 240 px, or 336 px if it took under 300 ms.
  double moved = std::max(0.0, std::abs(travel) - TOUCH_SLOP);
  if (duration_ms < 300) moved *= 1.4;  // a flick carries on a little
  const double before = scroll_;
  scroll_ = std::clamp(scroll_ + (travel > 0 ? moved : -moved), 0.0, max_scroll());
  // Sent even when the tray is already at its end; "from" and "to" are then equal.
  emit_({{"event", "layout_tray_scrolled"}, {"from", before}, {"to", scroll_}});
}

// Steps out one level at a time: dialog to edit, edit to list, list to closed. Leaving the edit
// this way counts as cancelling it.
void LayoutEditor::back() {
  switch (page_) {
    case Page::Closed: return;
    case Page::List: return close("back");
    case Page::Edit: return finish_edit("back");
    case Page::Panel: page_ = Page::Edit; return;
  }
}

// Must name everything draw depends on. State that changes the picture but is missing here would
// let a frame cached under this key be shown after it went stale.
std::string LayoutEditor::static_key() const {
  std::ostringstream k;
  k << 'L' << int(page_) << '/' << selected_ << '/' << editing_ << '/' << scroll_ << '/' << opened_ << '/'
    << groups_.size();
  return k.str();
}

// The dialog is laid over a freshly drawn edit page, so that page must come first. A closed editor
// leaves the image untouched.
void LayoutEditor::draw(cv::Mat& img) {
  if (page_ == Page::List) return draw_list(img);
  if (page_ == Page::Edit || page_ == Page::Panel) draw_edit(img);
  if (page_ == Page::Panel) {
    cv::Mat dim(img.size(), img.type(), cv::Scalar(0, 0, 0));
    // Darkens what is already there to 45 percent: a channel of 200 becomes 90.
    cv::addWeighted(img, 0.45, dim, 0.55, 0, img);
    fill_rounded(img, DIALOG, 18, PANEL_BG);
    TextStyle t;
    t.height = 34;
    t.outline = 2;
    t.align = Align::Center;
    draw_text(img, "Редактирование", {DIALOG.x, DIALOG.y + 30, DIALOG.width, 50}, t);
    t.height = 26;
    draw_text(img, "Сохранить изменения планировки?", {DIALOG.x, DIALOG.y + 130, DIALOG.width, 50}, t);
    draw_button(img, CANCEL_EDIT_BUTTON, RED, "Отмена", 30);
    draw_button(img, SAVE_BUTTON, GREEN, "Сохранить", 30);
  }
}

// Expects the image to hold the view behind the window already, since it only dims it. Names,
// cards and selected_ share one index.
void LayoutEditor::draw_list(cv::Mat& img) {
  cv::Mat dim(img.size(), img.type(), cv::Scalar(0, 0, 0));
  cv::addWeighted(img, 0.45, dim, 0.55, 0, img);
  fill_rounded(img, PANEL, 20, PANEL_BG);
  TextStyle t;
  t.height = 38;
  t.outline = 3;
  draw_text(img, "Планировки деревни", {PANEL.x + 40, PANEL.y + 20, 800, 60}, t);
  draw_button(img, CLOSE_BUTTON, RED, "", 0);
  icon_cross(img, centre(CLOSE_BUTTON), 16, {255, 255, 255}, 6);
  static const char* names[] = {"Планировка 1", "Планировка 2", "Пустая"};
  for (int i = 0; i < 3; ++i) {
    const cv::Rect r = layout_card(i);
    fill_rounded(img, r, 16, i == SPARE_LAYOUT ? cv::Scalar(80, 72, 64) : cv::Scalar(70, 120, 90));
    if (i == SPARE_LAYOUT) {
      for (int k = 0; k < 10; ++k) {
        const int x0 = r.x + 20 + k * 35;
        // Dashes of 20 px every 35 px; the last runs from 335 to 355, and the minimum trims it on
        // cards narrower than 375 px.
        cv::line(img, {x0, r.y + 20}, {std::min(x0 + 20, r.x + r.width - 20), r.y + 20}, {200, 200, 200}, 3);
        cv::line(img, {x0, r.y + r.height - 80}, {std::min(x0 + 20, r.x + r.width - 20), r.y + r.height - 80},
                 {200, 200, 200}, 3);
      }
      cv::line(img, {r.x + r.width / 2 - 40, r.y + 150}, {r.x + r.width / 2 + 40, r.y + 150}, {230, 230, 230}, 10);
      cv::line(img, {r.x + r.width / 2, r.y + 110}, {r.x + r.width / 2, r.y + 190}, {230, 230, 230}, 10);
    } else {
      // A small picture of a planned village.
      const cv::Point c(r.x + r.width / 2, r.y + 140);
      cv::fillConvexPoly(img, std::vector<cv::Point>{c + P(-130, 0), c + P(0, -80), c + P(130, 0), c + P(0, 80)},
                         {96, 150, 176}, cv::LINE_AA);
      for (int k = 0; k < 7; ++k)
        cv::rectangle(img, c + P(-70 + (k % 4) * 40, -40 + (k / 4) * 50), c + P(-50 + (k % 4) * 40, -20 + (k / 4) * 50),
                      cv::Scalar(60 + k * 20, 90, 160), cv::FILLED);
    }
    TextStyle n;
    n.height = 28;
    n.outline = 2;
    n.align = Align::Center;
    draw_text(img, names[i], {r.x, r.y + r.height - 70, r.width, 40}, n);
    if (i == 0) {
      n.height = 20;
      draw_text(img, "активная", {r.x, r.y + r.height - 34, r.width, 28}, n);
    }
    // Drawn last so that the selection frame lies over the card's fill and captions.
    if (i == selected_) stroke_rounded(img, r, 16, {40, 210, 250}, 6);
  }
  draw_button(img, EDIT_BUTTON, BLUE, "Редактировать", 28);
  draw_button(img, APPLY_BUTTON, GREEN, "Применить", 28);
}

// The spare layout replaces the whole image with bare ground; any other layout keeps the picture
// already in the image as its background.
void LayoutEditor::draw_edit(cv::Mat& img) {
  if (editing_ == SPARE_LAYOUT) {
    // The empty spare layout: bare ground, nothing placed yet.
    if (empty_ground_.empty()) {
      // Built once, at the size of the first image, and reused; later images must have the same
      // size and type. The floor goes onto a clone so that the rendered ground itself stays
      // unpainted.
      const cv::Mat ground = render_ground(1.0, seed_, {800, 430}, 900, 520);
      cv::Mat canvas = ground.clone();
      draw_base_floor(canvas, 1.0, {800, 430}, 560, 300, false);
      // Cuts the visible screen out of the larger canvas by removing the world margins; the clone
      // lets that canvas be freed.
      empty_ground_ = canvas(cv::Rect(int(WORLD_MARGIN_X), int(WORLD_MARGIN_Y), img.cols, img.rows)).clone();
    }
    empty_ground_.copyTo(img);
  }
  fill_rounded(img, {560, 12, 480, 48}, 20, {50, 44, 40});
  TextStyle t;
  t.height = 24;
  t.outline = 2;
  t.align = Align::Center;
  draw_text(img, editing_ == SPARE_LAYOUT ? "Пустая планировка" : "Планировка", {560, 12, 480, 48}, t);
  draw_tray(img);
}

void LayoutEditor::draw_tray(cv::Mat& img) {
  cv::rectangle(img, TRAY_BAND, TRAY_BG, cv::FILLED);
  cv::line(img, {0, TRAY_BAND.y}, {TRAY_BAND.width, TRAY_BAND.y}, {90, 80, 70}, 3);
  // Every building of an edited layout other than the empty one is placed: its tray is empty.
  if (editing_ == SPARE_LAYOUT) {
    // A view into `img`, not a copy: writing to it changes the image.
    cv::Mat slots = img(cv::Rect(0, TRAY_BAND.y, TRAY_CAP.x, TRAY_BAND.height));
    // Tiles are drawn on a full copy, where they may spill over the tray's edges; only the band
    // left of the cap is copied back, which clips them cleanly.
    cv::Mat work = img.clone();
    for (size_t k = 0; k < groups_.size(); ++k) {
      const int cx = int(std::lround(slot_center_x(int(k))));
      // Skips slots out of sight, with 40 px to spare for badges or icons wider than their tile.
      if (cx + TILE_HALF + 40 < 0 || cx - TILE_HALF - 40 > TRAY_CAP.x) continue;
      draw_slot(work, groups_[k], cx);
    }
    work(cv::Rect(0, TRAY_BAND.y, TRAY_CAP.x, TRAY_BAND.height)).copyTo(slots);
  } else {
    TextStyle t;
    t.height = 26;
    t.outline = 2;
    t.align = Align::Center;
    draw_text(img, "Все здания размещены", {0, TRAY_BAND.y, TRAY_CAP.x, TRAY_BAND.height}, t);
  }
  cv::rectangle(img, TRAY_CAP, {44, 36, 30}, cv::FILLED);
  draw_button(img, WRENCH_BUTTON, {60, 140, 200}, "", 0);
  const cv::Point w = centre(WRENCH_BUTTON);
  cv::line(img, w + P(-26, 26), w + P(14, -14), {235, 235, 235}, 12, cv::LINE_AA);
  cv::circle(img, w + P(18, -18), 16, {235, 235, 235}, cv::FILLED, cv::LINE_AA);
  // A disc in the button's own colour bites the opening out of the wrench head.
  cv::circle(img, w + P(24, -24), 8, {60, 140, 200}, cv::FILLED, cv::LINE_AA);
}

void LayoutEditor::draw_slot(cv::Mat& img, const TrayGroup& g, int cx) {
  const cv::Rect tile(cx - TILE_HALF, TILE_TOP, 2 * TILE_HALF, TILE_BOTTOM - TILE_TOP);
  fill_rounded(img, tile, 14, TILE);
  stroke_rounded(img, tile, 14, TILE_RIM, 2);
  draw_tray_icon(img, g.kind, g.level, {cx, (ICON_TOP + ICON_BOTTOM) / 2});
  // A single building shows no count; the level badge is drawn for each tile, and last, so it
  // covers any icon that reaches down to it.
  if (g.count > 1) draw_count_badge(img, cx, g.count);
  draw_level_badge(img, cx, g.level);
}

}  // namespace vdevice::world
