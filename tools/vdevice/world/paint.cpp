/*
 * Paints text, rounded boxes, buttons and small icons straight into the caller's image, and
 * formats numbers with group separators. Text is first rasterised into coverage masks, which are
 * cached per thread, and then blended in the wanted colours and clipped to the image. Buttons are
 * built from the rounded fills and the text path, while the icons place plain OpenCV shapes at
 * fractions of a radius or rectangle, mostly in integer arithmetic. Fonts and cached masks are
 * thread-local, so threads share no drawing state here, but two threads must not paint the same
 * pixels at once.
 */
#include "paint.h"

#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <opencv2/freetype.hpp>
#include <opencv2/imgproc.hpp>

namespace vdevice::world {
namespace {

// Absolute paths: all four files must be present when a thread first measures or draws text, even
// if it uses only one face.
const char* const FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
const char* const FONT_REGULAR = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const FONT_MONO_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
const char* const FONT_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// FreeType objects are not shareable between threads; each thread loads its own pair.
cv::freetype::FreeType2& font(bool bold, bool mono = false) {
  struct Fonts {
    cv::Ptr<cv::freetype::FreeType2> faces[4];
    Fonts() {
      // The order is tied to the index computed at the return below: mono adds 2 and bold adds 1,
      // so bold mono is entry 3. Reordering one without the other swaps faces silently.
      const char* paths[4] = {FONT_REGULAR, FONT_BOLD, FONT_MONO, FONT_MONO_BOLD};
      for (int i = 0; i < 4; ++i) {
        faces[i] = cv::freetype::createFreeType2();
        faces[i]->loadFontData(paths[i], 0);
      }
    }
  };
  // Built on the first call in each thread, which pays for loading all the faces; later calls only
  // index the array.
  thread_local Fonts fonts;
  return *fonts.faces[(mono ? 2 : 0) + (bold ? 1 : 0)];
}

// Moves each channel the fraction f of the way to 255: 0 keeps the colour, 1 gives white. A
// channel of 100 with f = 0.28 becomes 143.4.
cv::Scalar lighter(const cv::Scalar& c, double f) {
  return {c[0] + (255 - c[0]) * f, c[1] + (255 - c[1]) * f, c[2] + (255 - c[2]) * f};
}
// Scales each channel towards black, so 200 with f = 0.55 becomes 90.
cv::Scalar darker(const cv::Scalar& c, double f) { return {c[0] * (1 - f), c[1] * (1 - f), c[2] * (1 - f)}; }

}  // namespace

// Measures the filled glyphs only (thickness -1); the outline is not counted, so outlined text
// paints slightly wider than this.
int text_width(const std::string& text, const TextStyle& style) {
  int base = 0;
  return font(style.bold, style.mono).getTextSize(text, style.height, -1, &base).width;
}

namespace {

// Rendered text: coverage masks of the outline and of the glyph fill, cached per text and
// style because FreeType rasterising costs far more than blending a small mask.
struct TextSprite {
  cv::Mat outline, fill;  // 8-bit coverage
  int baseline_offset = 0;  // rows from the sprite top to the baseline
  int pad = 0;
};

// The returned reference points into the cache and holds only until a later call clears it, so use
// the sprite before asking for another. Colours and alignment are left out of the key because the
// masks store coverage alone; any new style field that changes the shape must be added to it.
const TextSprite& text_sprite(const std::string& text, const TextStyle& style) {
  thread_local std::unordered_map<std::string, TextSprite> cache;
  std::string key = text + '\x1f' + std::to_string(style.height) + ',' + std::to_string(style.outline) + ',' +
                    std::to_string(style.bold) + std::to_string(style.mono);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // The whole cache is dropped once it exceeds 4000 entries, which bounds memory for ever-changing
  // texts such as counters.
  if (cache.size() > 4000) cache.clear();
  auto& ft = font(style.bold, style.mono);
  int base = 0;
  cv::Size sz = ft.getTextSize(text, style.height, -1, &base);
  TextSprite sp;
  // Room for glyphs that reach left of their origin and for the outline stroke.
  sp.pad = style.outline + style.height / 4 + 2;
  // The padding surrounds the text on all sides; draw_text subtracts the same 2 * pad + 2 to
  // recover the width, so both must change together. Height 32 with outline 3 gives a pad of 3 + 8
  // + 2 = 13.
  cv::Size canvas(sz.width + 2 * sp.pad + 2, sz.height + base + 2 * sp.pad + 4);
  cv::Point org(sp.pad, sp.pad + sz.height);
  sp.baseline_offset = org.y;
  // White on black makes the three channels equal, so any one of them is the coverage mask.
  cv::Mat work(canvas, CV_8UC3, cv::Scalar::all(0));
  ft.putText(work, text, org, style.height, cv::Scalar::all(255), -1, cv::LINE_AA, true);
  cv::extractChannel(work, sp.fill, 0);
  if (style.outline > 0) {
    work.setTo(cv::Scalar::all(0));
    ft.putText(work, text, org, style.height, cv::Scalar::all(255), style.outline, cv::LINE_AA, true);
    cv::extractChannel(work, sp.outline, 0);
    // Merging the fill in makes the outline mask solid under the glyph, so soft glyph edges blend
    // into the outline colour and not into the background.
    cv::max(sp.outline, sp.fill, sp.outline);
  }
  return cache.emplace(key, std::move(sp)).first->second;
}

// Blends one flat colour through an 8-bit mask whose top-left lands at `at`, which may lie outside
// the image. The image must be 8-bit with three channels, since pixels are accessed as Vec3b
// without a check.
void blend_mask(cv::Mat& img, const cv::Mat& mask, cv::Point at, const cv::Scalar& color) {
  cv::Rect dst(at, mask.size());
  cv::Rect clip = dst & cv::Rect(0, 0, img.cols, img.rows);
  if (clip.empty()) return;
  // The visible part in mask coordinates: with at.x = -5 the first five mask columns are skipped.
  cv::Rect src(clip.tl() - at, clip.size());
  for (int y = 0; y < clip.height; ++y) {
    const uchar* m = mask.ptr<uchar>(src.y + y) + src.x;
    cv::Vec3b* p = img.ptr<cv::Vec3b>(clip.y + y) + clip.x;
    for (int x = 0; x < clip.width; ++x) {
      int a = m[x];
      if (a == 0) continue;
      // Adding 127 before dividing by 255 rounds to nearest. Coverage 255 gives exactly the
      // colour; 100 under colour 200 at coverage 128 gives 38427 / 255, stored as 150.
      for (int c = 0; c < 3; ++c) p[x][c] = uchar((p[x][c] * (255 - a) + int(color[c]) * a + 127) / 255);
    }
  }
}

}  // namespace

// The box only positions the text and does not clip it: centred text 140 wide in a box 100 wide
// starts 20 pixels left of the box. Only the image edges cut it off.
void draw_text(cv::Mat& img, const std::string& text, const cv::Rect& box, const TextStyle& style) {
  if (text.empty()) return;
  const TextSprite& sp = text_sprite(text, style);
  // Undoes the canvas padding to get back the measured text size without asking FreeType again.
  int width = sp.fill.cols - 2 * sp.pad - 2;
  int glyph_h = sp.baseline_offset - sp.pad;
  int x = box.x;
  if (style.align == Align::Center) x = box.x + (box.width - width) / 2;
  if (style.align == Align::Right) x = box.x + box.width - width;
  // Baseline placed so that the glyph box is centred vertically.
  int y = box.y + (box.height + glyph_h) / 2;
  // Steps back from the pen position on the baseline to the sprite's top-left corner, so the
  // padding falls outside the aligned text.
  cv::Point at(x - sp.pad, y - sp.baseline_offset);
  // The outline goes first because its mask also covers the glyph interior; in the other order it
  // would hide the fill.
  if (style.outline > 0) blend_mask(img, sp.outline, at, style.outline_color);
  blend_mask(img, sp.fill, at, style.color);
}

void fill_rounded(cv::Mat& img, const cv::Rect& r, int radius, const cv::Scalar& color) {
  // Limited to half the shorter side, so a 100x40 box asked for radius 30 gets 20 and becomes a
  // pill.
  radius = std::max(0, std::min(radius, std::min(r.width, r.height) / 2));
  if (radius == 0) {
    cv::rectangle(img, r, color, cv::FILLED);
    return;
  }
  // The two overlapping bars form a cross that leaves four corner squares open, which the circles
  // below round off. The -1 in their centres keeps the right and bottom arcs on the last pixel
  // inside the box.
  cv::rectangle(img, {r.x + radius, r.y, r.width - 2 * radius, r.height}, color, cv::FILLED);
  cv::rectangle(img, {r.x, r.y + radius, r.width, r.height - 2 * radius}, color, cv::FILLED);
  for (cv::Point c : {cv::Point(r.x + radius, r.y + radius), cv::Point(r.x + r.width - radius - 1, r.y + radius),
                      cv::Point(r.x + radius, r.y + r.height - radius - 1),
                      cv::Point(r.x + r.width - radius - 1, r.y + r.height - radius - 1)})
    cv::circle(img, c, radius, color, cv::FILLED, cv::LINE_AA);
}

void stroke_rounded(cv::Mat& img, const cv::Rect& r, int radius, const cv::Scalar& color, int t) {
  // Unlike the fill, the radius is at least 1 here, as the corners are always drawn as arcs.
  radius = std::max(1, std::min(radius, std::min(r.width, r.height) / 2));
  int x0 = r.x, y0 = r.y, x1 = r.x + r.width - 1, y1 = r.y + r.height - 1;
  cv::line(img, {x0 + radius, y0}, {x1 - radius, y0}, color, t, cv::LINE_AA);
  cv::line(img, {x0 + radius, y1}, {x1 - radius, y1}, color, t, cv::LINE_AA);
  cv::line(img, {x0, y0 + radius}, {x0, y1 - radius}, color, t, cv::LINE_AA);
  cv::line(img, {x1, y0 + radius}, {x1, y1 - radius}, color, t, cv::LINE_AA);
  // Image y points down, so angles run clockwise from the right: 180 to 270 is the top-left
  // quarter.
  cv::ellipse(img, {x0 + radius, y0 + radius}, {radius, radius}, 0, 180, 270, color, t, cv::LINE_AA);
  cv::ellipse(img, {x1 - radius, y0 + radius}, {radius, radius}, 0, 270, 360, color, t, cv::LINE_AA);
  cv::ellipse(img, {x0 + radius, y1 - radius}, {radius, radius}, 0, 90, 180, color, t, cv::LINE_AA);
  cv::ellipse(img, {x1 - radius, y1 - radius}, {radius, radius}, 0, 0, 90, color, t, cv::LINE_AA);
}

// Tints a rectangle: alpha 0 leaves the image as it is and 1 replaces it with the colour. Clipping
// comes first because OpenCV rejects a region that reaches outside the image.
void shade(cv::Mat& img, const cv::Rect& r, const cv::Scalar& color, double alpha) {
  cv::Rect c = r & cv::Rect(0, 0, img.cols, img.rows);
  if (c.empty()) return;
  cv::Mat roi = img(c);
  cv::Mat flat(roi.size(), roi.type(), color);
  // roi shares its pixels with img, so writing the result there changes the caller's image.
  cv::addWeighted(flat, alpha, roi, 1.0 - alpha, 0.0, roi);
}

// Stacks a dark base, the coloured body and a lighter upper half, then the label; each layer must
// follow the one it covers.
void draw_button(cv::Mat& img, const cv::Rect& r, const cv::Scalar& color, const std::string& label,
                 int text_height) {
  int rad = std::max(4, std::min(r.width, r.height) / 5);
  fill_rounded(img, r, rad, darker(color, 0.55));
  // Leaves 3 pixels of the dark base at the top and sides but 5 at the bottom, which reads as a
  // raised edge.
  cv::Rect body(r.x + 3, r.y + 3, r.width - 6, r.height - 8);
  fill_rounded(img, body, rad - 2, color);
  cv::Rect top(body.x + 4, body.y + 3, body.width - 8, body.height / 2 - 3);
  fill_rounded(img, top, rad / 2 + 1, lighter(color, 0.28));
  if (!label.empty()) {
    TextStyle st;
    st.height = text_height;
    // The outline grows with the text: height 36 gives 4, and small labels still get 2.
    st.outline = std::max(2, text_height / 9);
    st.align = Align::Center;
    draw_text(img, label, body, st);
  }
}

void icon_coin(cv::Mat& img, cv::Point c, int r) {
  cv::circle(img, c, r, {10, 110, 170}, cv::FILLED, cv::LINE_AA);
  // Integer fractions of r keep the proportions at any size: r = 20 gives a rim of 20, a face of
  // 16 and a highlight of 6.
  cv::circle(img, c, r * 8 / 10, {30, 200, 250}, cv::FILLED, cv::LINE_AA);
  cv::circle(img, c + cv::Point(-r / 4, -r / 4), r / 3, {150, 240, 255}, cv::FILLED, cv::LINE_AA);
}

void icon_elixir(cv::Mat& img, cv::Point c, int r) {
  std::vector<cv::Point> drop{{c.x, c.y - r}, {c.x + r * 7 / 10, c.y + r / 5}, {c.x, c.y + r}, {c.x - r * 7 / 10, c.y + r / 5}};
  // The drop is a circle plus a triangle of the same colour for its tip; they overlap, so no seam
  // shows. With r = 20 the circle reaches 5 + 14 = 19 below the centre.
  cv::circle(img, {c.x, c.y + r / 4}, r * 7 / 10, {200, 40, 190}, cv::FILLED, cv::LINE_AA);
  cv::fillConvexPoly(img, std::vector<cv::Point>{{c.x, c.y - r}, {c.x + r * 6 / 10, c.y}, {c.x - r * 6 / 10, c.y}},
                     {200, 40, 190}, cv::LINE_AA);
  cv::circle(img, {c.x - r / 4, c.y + r / 6}, r / 4, {255, 180, 250}, cv::FILLED, cv::LINE_AA);
}

// Same silhouette as icon_elixir in other colours, so colour alone tells the two apart.
void icon_dark(cv::Mat& img, cv::Point c, int r) {
  cv::circle(img, {c.x, c.y + r / 4}, r * 7 / 10, {70, 30, 50}, cv::FILLED, cv::LINE_AA);
  cv::fillConvexPoly(img, std::vector<cv::Point>{{c.x, c.y - r}, {c.x + r * 6 / 10, c.y}, {c.x - r * 6 / 10, c.y}},
                     {70, 30, 50}, cv::LINE_AA);
  cv::circle(img, {c.x - r / 4, c.y + r / 6}, r / 4, {160, 120, 150}, cv::FILLED, cv::LINE_AA);
}

void icon_trophy(cv::Mat& img, cv::Point c, int r) {
  cv::Scalar gold{20, 190, 245};
  // With y pointing down, 0 to 180 degrees is the lower half of the ellipse: the bowl, which the
  // rectangle below extends upwards.
  cv::ellipse(img, {c.x, c.y - r / 3}, {r * 7 / 10, r * 6 / 10}, 0, 0, 180, gold, cv::FILLED, cv::LINE_AA);
  cv::rectangle(img, {c.x - r * 7 / 10, c.y - r * 7 / 10}, {c.x + r * 7 / 10, c.y - r / 3}, gold, cv::FILLED);
  // The stem starts just inside the bowl to avoid a gap: for r = 20 the bowl ends 6 below the
  // centre and the stem begins at 5.
  cv::rectangle(img, {c.x - r / 8, c.y + r / 4}, {c.x + r / 8, c.y + r * 6 / 10}, gold, cv::FILLED);
  cv::rectangle(img, {c.x - r / 2, c.y + r * 6 / 10}, {c.x + r / 2, c.y + r}, {10, 120, 180}, cv::FILLED);
}

void icon_gem(cv::Mat& img, cv::Point c, int r) {
  std::vector<cv::Point> p{{c.x - r, c.y - r / 3}, {c.x - r / 2, c.y - r}, {c.x + r / 2, c.y - r},
                           {c.x + r, c.y - r / 3}, {c.x, c.y + r}};
  cv::fillConvexPoly(img, p, {60, 200, 40}, cv::LINE_AA);
  cv::line(img, {c.x - r, c.y - r / 3}, {c.x + r, c.y - r / 3}, {150, 250, 140}, std::max(1, r / 6), cv::LINE_AA);
}

void icon_sword(cv::Mat& img, cv::Point c, int r, const cv::Scalar& color) {
  int t = std::max(2, r / 4);
  cv::line(img, {c.x - r, c.y + r}, {c.x + r, c.y - r}, color, t, cv::LINE_AA);
  // The short bar crosses its blade at a right angle near the lower end. The second blade comes
  // afterwards and so lies on top where the two cross.
  cv::line(img, {c.x - r / 2, c.y}, {c.x, c.y + r / 2}, {40, 60, 90}, t, cv::LINE_AA);
  cv::line(img, {c.x + r, c.y + r}, {c.x - r, c.y - r}, color, t, cv::LINE_AA);
  cv::line(img, {c.x + r / 2, c.y}, {c.x, c.y + r / 2}, {40, 60, 90}, t, cv::LINE_AA);
}

void icon_hammer(cv::Mat& img, cv::Point c, int r) {
  int t = std::max(2, r / 4);
  cv::line(img, {c.x - r * 7 / 10, c.y + r * 8 / 10}, {c.x + r / 4, c.y - r / 5}, {40, 90, 150}, t, cv::LINE_AA);
  std::vector<cv::Point> head{{c.x - r / 10, c.y - r * 7 / 10}, {c.x + r / 2, c.y - r}, {c.x + r, c.y - r / 2},
                              {c.x + r * 4 / 10, c.y - r / 5}};
  cv::fillConvexPoly(img, head, {150, 150, 160}, cv::LINE_AA);
}

void icon_flag(cv::Mat& img, cv::Point c, int r) {
  int t = std::max(2, r / 6);
  cv::line(img, {c.x - r / 2, c.y - r}, {c.x - r / 2, c.y + r}, {230, 230, 230}, t, cv::LINE_AA);
  std::vector<cv::Point> cloth{{c.x - r / 2, c.y - r}, {c.x + r, c.y - r * 6 / 10}, {c.x - r / 2, c.y - r / 5}};
  cv::fillConvexPoly(img, cloth, {245, 245, 245}, cv::LINE_AA);
}

void icon_star(cv::Mat& img, cv::Point c, int r, const cv::Scalar& fill, const cv::Scalar& rim) {
  std::vector<cv::Point> p;
  for (int i = 0; i < 10; ++i) {
    // Ten corners 36 degrees apart, starting straight up; even ones lie at r and odd ones at 0.45
    // r, which makes five points.
    double a = -CV_PI / 2 + i * CV_PI / 5;
    double rr = (i % 2 == 0) ? r : r * 0.45;
    p.emplace_back(int(c.x + rr * std::cos(a)), int(c.y + rr * std::sin(a)));
  }
  // A star is concave, so it needs fillPoly; fillConvexPoly handles only convex outlines like the
  // gem's.
  cv::fillPoly(img, std::vector<std::vector<cv::Point>>{p}, fill, cv::LINE_AA);
  cv::polylines(img, std::vector<std::vector<cv::Point>>{p}, true, rim, std::max(2, r / 12), cv::LINE_AA);
}

void icon_arrow_up(cv::Mat& img, cv::Point c, int r) {
  cv::circle(img, c, r, {20, 90, 20}, cv::FILLED, cv::LINE_AA);
  cv::circle(img, c, r * 85 / 100, {40, 210, 60}, cv::FILLED, cv::LINE_AA);
  std::vector<cv::Point> a{{c.x, c.y - r * 7 / 10}, {c.x + r * 6 / 10, c.y}, {c.x + r / 4, c.y},
                           {c.x + r / 4, c.y + r * 6 / 10}, {c.x - r / 4, c.y + r * 6 / 10}, {c.x - r / 4, c.y},
                           {c.x - r * 6 / 10, c.y}};
  cv::fillPoly(img, std::vector<std::vector<cv::Point>>{a}, {250, 255, 250}, cv::LINE_AA);
}

void icon_check(cv::Mat& img, cv::Point c, int r, const cv::Scalar& color, int t) {
  cv::line(img, {c.x - r, c.y}, {c.x - r / 3, c.y + r * 2 / 3}, color, t, cv::LINE_AA);
  cv::line(img, {c.x - r / 3, c.y + r * 2 / 3}, {c.x + r, c.y - r * 2 / 3}, color, t, cv::LINE_AA);
}

void icon_cross(cv::Mat& img, cv::Point c, int r, const cv::Scalar& color, int t) {
  cv::line(img, {c.x - r, c.y - r}, {c.x + r, c.y + r}, color, t, cv::LINE_AA);
  cv::line(img, {c.x - r, c.y + r}, {c.x + r, c.y - r}, color, t, cv::LINE_AA);
}

void icon_league_badge(cv::Mat& img, const cv::Rect& r, int league, bool grey) {
  static const cv::Scalar colors[] = {{40, 110, 200}, {200, 120, 40}, {40, 40, 200}, {160, 40, 160}, {30, 170, 230}};
  // Leagues repeat the five colours: 7 takes entry 2, and abs keeps a negative league inside the
  // array.
  cv::Scalar body = colors[std::abs(league) % 5];
  cv::Scalar rim{20, 200, 250};
  cv::Scalar crest{255, 255, 255};
  // Grey swaps the colours only; the geometry stays identical to the coloured badge.
  if (grey) {
    body = {120, 120, 120};
    rim = {170, 170, 170};
    crest = {200, 200, 200};
  }
  int cx = r.x + r.width / 2;
  std::vector<cv::Point> shield{{r.x, r.y}, {r.x + r.width - 1, r.y}, {r.x + r.width - 1, r.y + r.height * 55 / 100},
                                {cx, r.y + r.height - 1}, {r.x, r.y + r.height * 55 / 100}};
  cv::fillConvexPoly(img, shield, rim, cv::LINE_AA);
  // Rim width, at least 3 pixels: a badge 60 wide gets 6. The inner tip is raised by twice that,
  // so the rim still shows along the slanted lower edges.
  int m = std::max(3, r.width / 9);
  std::vector<cv::Point> inner{{r.x + m, r.y + m}, {r.x + r.width - 1 - m, r.y + m},
                               {r.x + r.width - 1 - m, r.y + r.height * 52 / 100}, {cx, r.y + r.height - 1 - 2 * m},
                               {r.x + m, r.y + r.height * 52 / 100}};
  cv::fillConvexPoly(img, inner, body, cv::LINE_AA);
  icon_star(img, {cx, r.y + r.height * 4 / 10}, r.width / 4, crest, grey ? cv::Scalar(90, 90, 90) : cv::Scalar(20, 60, 90));
}

// Inserts sep between groups of three digits counted from the right; it is appended as is, so it
// may be several bytes long but must not be null.
std::string group_thousands(long long value, const char* sep) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  int n = int(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[i];
    int left = n - 1 - i;
    // `left` counts the digits still to come: in 1234567 it is 6 after the 1 and 3 after the 4,
    // giving 1,234,567 with a comma. Requiring left > 0 prevents a trailing separator.
    if (left > 0 && left % 3 == 0) out += sep;
  }
  return value < 0 ? "-" + out : out;
}

}  // namespace vdevice::world
