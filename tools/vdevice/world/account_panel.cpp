/*
 * Draws a settings window and a scrolling list of cards, and turns points and drags into a card
 * index or a new scroll. Geometry is kept in 1600x900 reference units; Scaler converts it to
 * pixels only while drawing. row_center is the one source of row positions for both draw_list and
 * card_at, so what is drawn and what is hit stay together. The shared state is scroll_: open sets
 * it to zero, drag changes it within max_scroll, and the next drawing, hit test or static_key uses
 * the new value.
 */
#include "account_panel.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "paint.h"

namespace vdevice::world {

namespace {

namespace A = account_ref;

const cv::Scalar PANEL_BG{72, 52, 40};
const cv::Scalar CARD_BG{110, 84, 66};
const cv::Scalar CARD_CURRENT{60, 130, 70};

// Rounds the corner and the size separately: the list view from y 420.83 to 900 becomes y 421 with
// height 479.
cv::Rect ref_rect(double x0, double y0, double x1, double y1) {
  return {int(std::lround(x0)), int(std::lround(y0)), int(std::lround(x1 - x0)), int(std::lround(y1 - y0))};
}

}  // namespace

void draw_avatar(cv::Mat& img, const cv::Rect& r, int n) {
  // A 3 x 3 pattern of light and dark cells chosen by the picture number (three to six light
  // ones), so that different pictures differ in their layout, not only in their colours.
  static const cv::Scalar darks[] = {{150, 60, 30}, {40, 60, 170}, {40, 120, 50}, {120, 40, 120}};
  static const cv::Scalar lights[] = {{30, 200, 240}, {200, 140, 40}, {60, 220, 120}, {220, 90, 230}};
  // Patterns that differ from each other in at least three cells.
  static const std::vector<int> patterns = [] {
    // Greedy choice in rising order of the 9-bit masks: 7 is kept first, 11 is refused because it
    // differs from 7 in two cells, and 25 is the next one kept.
    std::vector<int> out;
    for (int p = 0; p < 512; ++p) {
      const int lit = __builtin_popcount(unsigned(p));
      if (lit < 3 || lit > 6) continue;
      bool apart = true;
      for (int q : out) apart = apart && __builtin_popcount(unsigned(p ^ q)) >= 3;
      if (apart) out.push_back(p);
    }
    return out;
  }();
  // C++ remainders keep the sign, so the size is added and the remainder taken again: n = -1 gives
  // the last index instead of a negative one.
  const int index = ((n % int(patterns.size())) + int(patterns.size())) % int(patterns.size());
  const int pattern = patterns[size_t((index * 7) % patterns.size())];
  const int k = ((n % 4) + 4) % 4;
  fill_rounded(img, r, std::max(2, r.width / 8), darks[k]);
  for (int cell = 0; cell < 9; ++cell) {
    // Bit 0 is the top left cell and bit 8 the bottom right, row by row.
    if (!(pattern >> cell & 1)) continue;
    const int cx = cell % 3, cy = cell / 3;
    const cv::Rect c(r.x + r.width * cx / 3, r.y + r.height * cy / 3, r.width / 3, r.height / 3);
    // The colour moves on by one per cell, so lit neighbours sideways (+1) or downwards (+3)
    // differ in colour.
    cv::rectangle(img, c, lights[(k + 1 + cell) % 4], cv::FILLED);
  }
}

double AccountPanel::row_center(int i) const { return A::FIRST_CENTER_Y + i * A::ROW_PITCH - scroll_; }

// The "Add account" row has index cards_.size(), so the content ends half a pitch below its
// centre. Three cards end at 1032.70 and allow 132.70 of scroll; two end at 893.12, above the
// view's bottom, and allow none.
double AccountPanel::max_scroll() const {
  const double content_bottom = A::FIRST_CENTER_Y + double(cards_.size()) * A::ROW_PITCH + A::ROW_PITCH / 2;
  return std::max(0.0, content_bottom - A::VIEW_Y1);
}

std::string AccountPanel::static_key() const {
  std::ostringstream k;
  k << "acc" << cards_.size() << '/' << scroll_;
  return k.str();
}

void AccountPanel::draw_settings(cv::Mat& img, const Scaler& R) const {
  const cv::Rect w = R.rect(A::SETTINGS_WINDOW);
  fill_rounded(img, w, R.len(24), {60, 60, 60});
  fill_rounded(img, {w.x + R.len(5), w.y + R.len(5), w.width - R.len(10), w.height - R.len(10)}, R.len(20), PANEL_BG);
  TextStyle t;
  t.height = R.len(38);
  t.outline = 3;
  t.align = Align::Center;
  draw_text(img, "Настройки", {w.x, w.y + R.len(14), w.width, R.len(64)}, t);
  TextStyle small;
  small.height = R.len(22);
  small.color = {170, 170, 170};
  small.align = Align::Center;
  draw_text(img, "Звук · Музыка · Язык", R.rect({420, 280, 760, 40}), small);
  draw_button(img, R.rect(A::QUILLON_BUTTON), {200, 120, 40}, "Quillon ID", R.len(34));
  draw_text(img, "Сменить аккаунт", R.rect({420, 500, 760, 40}), small);
  const cv::Rect cb = R.rect(A::SETTINGS_CLOSE);
  draw_button(img, cb, {40, 40, 200}, "", 0);
  icon_cross(img, {cb.x + cb.width / 2, cb.y + cb.height / 2}, cb.width / 5, {255, 255, 255}, R.len(6));
}

void AccountPanel::draw_list(cv::Mat& img, const Scaler& R, int current) const {
  // Header above the list, the list's own background, then the cards clipped to the view.
  const cv::Rect header = R.rect(ref_rect(A::PANEL_X0, 330, A::PANEL_X1, A::VIEW_Y0));
  fill_rounded(img, header, R.len(16), {140, 90, 40});
  TextStyle ht;
  ht.height = R.len(30);
  ht.outline = 2;
  ht.align = Align::Center;
  draw_text(img, "Quillon ID", header, ht);
  const cv::Rect view = R.rect(ref_rect(A::PANEL_X0, A::VIEW_Y0, A::PANEL_X1, A::VIEW_Y1));
  // A view into img, not a copy: drawing into it changes img and is cut at the list's edges. The
  // rectangle must lie within img.
  cv::Mat clip = img(view);
  clip.setTo(PANEL_BG);
  auto local = [&](double x0, double y0, double x1, double y1) {
    cv::Rect r = R.rect(ref_rect(x0, y0, x1, y1));
    return cv::Rect(r.x - view.x, r.y - view.y, r.width, r.height);
  };
  for (int i = 0; i <= int(cards_.size()); ++i) {
    const double c = row_center(i);
    // Rows wholly outside the view are skipped; a partly visible one is drawn and cut by clip.
    if (c + A::ROW_PITCH / 2 < A::VIEW_Y0 || c - A::ROW_PITCH / 2 > A::VIEW_Y1) continue;
    if (i == int(cards_.size())) {
      TextStyle mt;
      mt.height = R.len(26);
      mt.outline = 2;
      draw_text(clip, "+", local(A::NAME_X0 - 70, c - 20, A::NAME_X0 - 30, c + 20), mt);
      draw_text(clip, "Add account", local(A::NAME_X0, c - 20, A::PANEL_X1 - 20, c + 20), mt);
      continue;
    }
    // The side margin of 8 and half height of 64 must match card_at.
    const cv::Rect card = local(A::PANEL_X0 + 8, c - 64, A::PANEL_X1 - 8, c + 64);
    fill_rounded(clip, card, R.len(14), i == current ? CARD_CURRENT : CARD_BG);
    draw_avatar(clip, local(A::AVATAR_X0, c - 35, A::AVATAR_X1, c + 35), cards_[i].avatar);
    TextStyle nt;
    nt.height = R.len(22);
    nt.outline = 2;
    if (cards_[i].name.find_first_not_of(' ') != std::string::npos)  // a blank name: nothing written
      draw_text(clip, cards_[i].name, local(A::NAME_X0, c - 27, A::NAME_X1, c - 3), nt);
    TextStyle st;
    st.height = R.len(17);
    st.color = {140, 140, 140};
    st.bold = false;
    draw_text(clip, i == current ? "В игре" : "Нажмите, чтобы войти", local(A::NAME_X0, c + 8, A::PANEL_X1 - 20, c + 34), st);
  }
}

bool AccountPanel::inside_list(cv::Point2d p) const {
  return p.x >= A::PANEL_X0 && p.x < A::PANEL_X1 && p.y >= A::VIEW_Y0 && p.y < A::VIEW_Y1;
}

std::optional<int> AccountPanel::card_at(cv::Point2d p) const {
  // Without the view test, a card scrolled under the header could still be hit.
  if (!inside_list(p) || p.x < A::PANEL_X0 + 8 || p.x > A::PANEL_X1 - 8) return std::nullopt;
  for (int i = 0; i < int(cards_.size()); ++i)
    if (std::fabs(p.y - row_center(i)) <= 64) return i;
  return std::nullopt;
}

double AccountPanel::drag(cv::Point2d from, cv::Point2d to, int duration_ms) {
  if (!inside_list(from)) return 0;
  const double travel = from.y - to.y;  // finger up: the list moves on
  // 11.67 units of slop come off first: 100 units of travel move the list 88.33 in 1100 ms, but
  // 141.33 in 300 ms.
  const double moved = std::max(0.0, std::fabs(travel) - A::TOUCH_SLOP) * (duration_ms < A::SLOW_DRAG_MS ? A::FLING_FACTOR : 1.0);
  const double before = scroll_;
  scroll_ = std::clamp(scroll_ + (travel > 0 ? moved : -moved), 0.0, max_scroll());
  // The movement left after clamping, so zero at an end of the list.
  return scroll_ - before;
}

}  // namespace vdevice::world
