/*
 * Paints the scenery of the simulated game with OpenCV and supplies the building lists to paint.
 * Positions and sizes are in world units; canvas_point and a scale turn them into pixels, so one
 * list serves any resolution. The layers go from back to front: ground, then the floor of a base,
 * then buildings, each covering what lies beneath it. Random details come from generators seeded
 * by the arguments, so repeating a call repeats the picture. The ground is costly to draw and is
 * kept in a cache guarded by a mutex, while the other functions draw straight onto the image they
 * are given.
 */
#include "scenery.h"

#include <cmath>
#include <map>
#include <mutex>
#include <random>

#include <opencv2/imgproc.hpp>

#include "paint.h"

namespace vdevice::world {

// Declared ahead because render_ground calls it before its definition. It has to stay outside the
// unnamed namespace, or it would name a different function from the one defined below.
cv::Mat draw_ground(double scale, uint64_t seed, cv::Point2d centre, double map_a, double map_b);

namespace {

using P = cv::Point;

// Rounds to the nearest pixel instead of cutting off, so shapes that share a computed corner meet
// on the same pixel.
P ip(cv::Point2d p) { return {int(std::lround(p.x)), int(std::lround(p.y))}; }

// Corners run top, right, bottom, left. draw_base_floor relies on neighbours in this order being
// joined by an edge. Here `a` and `b` are half the width and half the height.
std::vector<P> diamond(cv::Point2d c, double a, double b) {
  return {ip({c.x, c.y - b}), ip({c.x + a, c.y}), ip({c.x, c.y + b}), ip({c.x - a, c.y})};
}

// An isometric block: footprint diamond, front faces and a top face raised by `h`.
void block(cv::Mat& img, cv::Point2d c, double a, double h, const cv::Scalar& side, const cv::Scalar& top) {
  // Half as tall as it is wide, the usual 2:1 isometric look. With c = (100, 100), a = 20 and h =
  // 10, b is 10 and the left face runs (80, 100), (100, 110), (100, 100), (80, 90).
  double b = a / 2;
  cv::Scalar left = side * 0.8, right = side;
  std::vector<P> lf{ip({c.x - a, c.y}), ip({c.x, c.y + b}), ip({c.x, c.y + b - h}), ip({c.x - a, c.y - h})};
  std::vector<P> rf{ip({c.x + a, c.y}), ip({c.x, c.y + b}), ip({c.x, c.y + b - h}), ip({c.x + a, c.y - h})};
  cv::fillConvexPoly(img, lf, left, cv::LINE_AA);
  cv::fillConvexPoly(img, rf, right, cv::LINE_AA);
  // The top comes after the faces so that it covers their upper edges, and the dark outline after
  // it keeps the rim crisp.
  cv::fillConvexPoly(img, diamond({c.x, c.y - h}, a, b), top, cv::LINE_AA);
  cv::polylines(img, std::vector<std::vector<P>>{diamond({c.x, c.y - h}, a, b)}, true, side * 0.5, 1, cv::LINE_AA);
}

}  // namespace

// The returned Mat shares its pixels with the cache, because copying a cv::Mat copies only the
// header. Clone it before drawing on it, or later callers with the same arguments get the altered
// ground.
cv::Mat render_ground(double scale, uint64_t seed, cv::Point2d centre, double map_a, double map_b) {
  // The ground never changes for one set of arguments; worlds created one after the other (the
  // calibration export, tests) share it.
  static std::mutex mutex;
  static std::map<std::string, cv::Mat> cache;
  // std::to_string writes six decimals, so arguments that differ by less than that can share an
  // entry.
  std::string key = std::to_string(scale) + "/" + std::to_string(seed) + "/" + std::to_string(centre.x) + "," +
                    std::to_string(centre.y) + "/" + std::to_string(map_a) + "," + std::to_string(map_b);
  {
    // The lock is released before drawing, so a slow miss does not hold up other threads. Two
    // threads missing the same key both draw it; the pictures are equal and the later one stays in
    // the cache.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
  }
  cv::Mat img = draw_ground(scale, seed, centre, map_a, map_b);
  std::lock_guard<std::mutex> lock(mutex);
  // Bounds the memory: a miss that finds 17 pictures empties the map before storing its own.
  // Pictures already handed out survive, since each Mat holds a reference to its pixels.
  if (cache.size() > 16) cache.clear();
  cache[key] = img;
  return img;
}

cv::Mat draw_ground(double scale, uint64_t seed, cv::Point2d centre, double map_a, double map_b) {
  cv::Size size(int(std::lround(WORLD_W * scale)), int(std::lround(WORLD_H * scale)));
  // Low-frequency brightness variation: a small random field enlarged smoothly, so the same
  // world looks the same at every resolution.
  cv::RNG rng(seed * 7919 + 13);
  // The field has the same 48 by 30 cells at every scale and only the enlargement differs, which
  // keeps the light and dark patches in the same places of the world.
  cv::Mat field(30, 48, CV_32F);
  rng.fill(field, cv::RNG::UNIFORM, -1.0, 1.0);
  cv::Mat smooth;
  // Cubic interpolation can overshoot the -1 to 1 range slightly; saturate_cast below rounds and
  // limits the colours.
  cv::resize(field, smooth, size, 0, 0, cv::INTER_CUBIC);

  cv::Mat img(size, CV_8UC3);
  cv::Point2d cc = canvas_point(centre, scale);
  double A = map_a * scale, B = map_b * scale;
  for (int y = 0; y < size.height; ++y) {
    auto* row = img.ptr<cv::Vec3b>(y);
    const float* n = smooth.ptr<float>(y);
    for (int x = 0; x < size.width; ++x) {
      // Diamond distance from the centre: 0 in the middle, 1 on the edge. A point half of A to the
      // side and half of B down gives 0.5 + 0.5 = 1, so it still counts as inside.
      double d = std::abs(x - cc.x) / A + std::abs(y - cc.y) / B;
      double v = n[x];
      if (d <= 1.0) {
        // Channels are in blue, green, red order. With v = 0 this is (64, 198, 112), and with v =
        // 1 it is (72, 210, 120); the surroundings use a darker green.
        row[x] = cv::Vec3b(cv::saturate_cast<uchar>(64 + 8 * v), cv::saturate_cast<uchar>(198 + 12 * v),
                           cv::saturate_cast<uchar>(112 + 8 * v));
      } else {
        row[x] = cv::Vec3b(cv::saturate_cast<uchar>(34 + 6 * v), cv::saturate_cast<uchar>(92 + 10 * v),
                           cv::saturate_cast<uchar>(44 + 6 * v));
      }
    }
  }
  std::mt19937_64 gen(seed * 31 + 5);
  // Positions are drawn in world units and no draw depends on the scale, so the sequence, and with
  // it every plant, stays the same at each resolution.
  std::uniform_real_distribution<double> ux(0, WORLD_W), uy(0, WORLD_H), u01(0, 1);
  // Grass tufts and flowers inside the map, trees outside.
  for (int i = 0; i < 2600; ++i) {
    // The random point covers the whole canvas including its margins; taking the margins off gives
    // the world coordinates that canvas_point and the distance test expect.
    cv::Point2d w(ux(gen) - WORLD_MARGIN_X, uy(gen) - WORLD_MARGIN_Y);
    cv::Point2d p = canvas_point(w, scale);
    double d = std::abs(w.x - centre.x) / map_a + std::abs(w.y - centre.y) / map_b;
    double kind = u01(gen);
    // Points between 0.98 and 1.04 get nothing, which leaves the border of the map free of plants.
    if (d <= 0.98) {
      // Of the points inside, about 80 % become tufts, 10 % pale flowers and 10 % yellow ones.
      if (kind < 0.8) {
        cv::ellipse(img, ip(p), cv::Size(std::max(1, int(5 * scale)), std::max(1, int(2.5 * scale))), 0, 0, 360,
                    {48, 168, 92}, cv::FILLED, cv::LINE_AA);
      } else if (kind < 0.9) {
        cv::circle(img, ip(p), std::max(1, int(2.5 * scale)), {235, 235, 250}, cv::FILLED, cv::LINE_AA);
      } else {
        cv::circle(img, ip(p), std::max(1, int(2.5 * scale)), {60, 220, 250}, cv::FILLED, cv::LINE_AA);
      }
    } else if (d > 1.04) {
      // A radius of 10 to 18 world units, scaled, and at least 2 pixels so that trees stay visible
      // in small pictures.
      int r = std::max(2, int((10 + 8 * u01(gen)) * scale));
      // Shadow first, shifted down and right, then the crown, then a highlight up and left;
      // another order would hide the highlight or lay the shadow over the crown.
      cv::circle(img, ip(p) + P(int(2 * scale), int(3 * scale)), r, {20, 50, 25}, cv::FILLED, cv::LINE_AA);
      cv::circle(img, ip(p), r, cv::Scalar(38, 110 + 30 * u01(gen), 50), cv::FILLED, cv::LINE_AA);
      cv::circle(img, ip(p) - P(r / 3, r / 3), std::max(1, r / 3), {70, 150, 80}, cv::FILLED, cv::LINE_AA);
    }
  }
  return img;
}

// `a` and `b` are half the floor's width and height in world units. They also seed the stones, so
// floors of equal size carry the same pattern wherever they lie.
void draw_base_floor(cv::Mat& canvas, double scale, cv::Point2d centre, double a, double b, bool walls) {
  cv::Point2d c = canvas_point(centre, scale);
  auto poly = diamond(c, a * scale, b * scale);
  cv::fillConvexPoly(canvas, poly, {96, 150, 176}, cv::LINE_AA);
  // Scattered paving stones give the floor texture.
  std::mt19937 g(unsigned(a * 7 + b * 13));
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 260; ++i) {
    // Shrinking dy by what dx has used keeps the stone inside the diamond: with dx = 0.6, dy stays
    // within 0.4 either way. The factor 0.95 then holds it off the rim.
    double dx = u(g), dy = u(g) * (1 - std::abs(dx));
    cv::Point2d p(c.x + dx * a * scale * 0.95, c.y + dy * b * scale * 0.95);
    cv::ellipse(canvas, ip(p), cv::Size(std::max(1, int(6 * scale)), std::max(1, int(3 * scale))), 0, 0, 360,
                {80, 128, 150}, cv::FILLED, cv::LINE_AA);
  }
  if (walls) {
    double ww = std::max(2.0, 7 * scale);
    for (int i = 0; i < 4; ++i) {
      // The modulo closes the ring: the last edge runs from the left corner back to the top.
      P p0 = poly[i], p1 = poly[(i + 1) % 4];
      cv::line(canvas, p0 + P(0, int(ww / 2)), p1 + P(0, int(ww / 2)), {70, 80, 90}, int(ww) + 2, cv::LINE_AA);
      cv::line(canvas, p0, p1, {170, 175, 180}, int(ww), cv::LINE_AA);
      // Eleven posts at the inner twelfths of each edge; the corners themselves get none.
      for (int k = 1; k < 12; ++k) {
        cv::Point2d q = cv::Point2d(p0) + (cv::Point2d(p1) - cv::Point2d(p0)) * (k / 12.0);
        cv::circle(canvas, ip(q), int(ww * 0.7), {120, 125, 135}, cv::FILLED, cv::LINE_AA);
      }
    }
  }
}

// Paints shadow, body and scaffolding in that order. A destroyed building returns after its
// rubble, so `construction` has no effect on it.
void draw_building(cv::Mat& img, const Building& bd, double s, bool destroyed, bool construction) {
  cv::Point2d c = canvas_point(bd.pos, s);
  // Half the footprint's width in pixels; nearly every measure below is a multiple of it, so
  // buildings keep their proportions. A size of 104 at scale 1.25 gives 65.
  double a = bd.size * s / 2;
  // Shadow of the footprint.
  cv::fillConvexPoly(img, diamond(c + cv::Point2d(3 * s, 3 * s), a, a / 2), {40, 70, 60}, cv::LINE_AA);
  if (destroyed) {
    cv::fillConvexPoly(img, diamond(c, a * 0.9, a * 0.45), {70, 80, 90}, cv::LINE_AA);
    // Seeded from the position, so the rubble does not jump about when the same ruin is drawn
    // again.
    std::mt19937 g(unsigned(bd.pos.x * 13 + bd.pos.y));
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 7; ++i)
      cv::circle(img, ip(c + cv::Point2d(u(g) * a * 0.6, u(g) * a * 0.3)), std::max(1, int(a * 0.15)),
                 {95 + 20 * u(g), 100 + 20 * u(g), 110}, cv::FILLED, cv::LINE_AA);
    return;
  }
  const std::string& k = bd.kind;
  if (k == "town_hall") {
    block(img, c, a, a * 0.9, {90, 140, 180}, {120, 175, 210});
    // The eaves sit at 0.9 a, the height of the block's top face, so the roof rests on the walls;
    // a change to the block's height has to be made here too.
    std::vector<P> roof{ip({c.x - a * 0.9, c.y - a * 0.9}), ip({c.x, c.y - a * 1.7}), ip({c.x + a * 0.9, c.y - a * 0.9}),
                        ip({c.x, c.y - a * 0.45})};
    cv::fillConvexPoly(img, roof, {40, 40, 180}, cv::LINE_AA);
    cv::line(img, ip({c.x, c.y - a * 1.7}), ip({c.x, c.y - a * 2.2}), {60, 60, 60}, std::max(1, int(2 * s)));
    cv::fillConvexPoly(img, std::vector<P>{ip({c.x, c.y - a * 2.2}), ip({c.x + a * 0.4, c.y - a * 2.05}), ip({c.x, c.y - a * 1.9})},
                       {40, 200, 250}, cv::LINE_AA);
  } else if (k == "gold_collector") {
    block(img, c, a, a * 0.35, {40, 80, 130}, {60, 110, 160});
    cv::Rect tank(ip({c.x - a * 0.45, c.y - a * 1.25}), ip({c.x + a * 0.45, c.y - a * 0.3}));
    fill_rounded(img, tank, int(a * 0.2), {20, 170, 235});
    cv::rectangle(img, {tank.x, tank.y + tank.height / 3}, {tank.x + tank.width, tank.y + tank.height / 3 + int(3 * s)},
                  {30, 90, 140}, cv::FILLED);
    cv::circle(img, ip({c.x + a * 0.62, c.y - a * 0.7}), int(a * 0.28), {40, 70, 110}, std::max(1, int(3 * s)), cv::LINE_AA);
  } else if (k == "elixir_collector") {
    block(img, c, a, a * 0.3, {110, 110, 120}, {140, 140, 150});
    cv::circle(img, ip({c.x, c.y - a * 0.85}), int(a * 0.55), {190, 50, 200}, cv::FILLED, cv::LINE_AA);
    cv::circle(img, ip({c.x - a * 0.2, c.y - a * 1.05}), int(a * 0.16), {250, 190, 250}, cv::FILLED, cv::LINE_AA);
    // The cap starts at 1.35 a, just below the globe's top at 0.85 a + 0.55 a = 1.4 a, so no gap
    // shows between them.
    cv::rectangle(img, ip({c.x - a * 0.1, c.y - a * 1.6}), ip({c.x + a * 0.1, c.y - a * 1.35}), {90, 90, 100}, cv::FILLED);
  } else if (k == "dark_elixir_drill") {
    block(img, c, a, a * 0.4, {60, 50, 60}, {80, 70, 85});
    std::vector<P> drill{ip({c.x - a * 0.35, c.y - a * 0.4}), ip({c.x + a * 0.35, c.y - a * 0.4}), ip({c.x, c.y - a * 1.6})};
    cv::fillConvexPoly(img, drill, {90, 30, 80}, cv::LINE_AA);
    cv::line(img, ip({c.x - a * 0.2, c.y - a * 0.8}), ip({c.x + a * 0.2, c.y - a * 0.95}), {200, 150, 200},
             std::max(1, int(2 * s)), cv::LINE_AA);
  } else if (k == "gold_storage") {
    block(img, c, a, a * 0.55, {50, 90, 140}, {70, 120, 170});
    // Angles 180 to 360 draw the upper half of the ellipse, because y grows downwards; the flat
    // side faces the block.
    cv::ellipse(img, ip({c.x, c.y - a * 0.7}), cv::Size(int(a * 0.7), int(a * 0.45)), 0, 180, 360, {30, 210, 250},
                cv::FILLED, cv::LINE_AA);
    for (int i = -1; i <= 1; ++i)
      cv::circle(img, ip({c.x + i * a * 0.3, c.y - a * 0.85}), int(a * 0.12), {120, 240, 255}, cv::FILLED, cv::LINE_AA);
  } else if (k == "elixir_storage") {
    block(img, c, a, a * 0.3, {120, 120, 130}, {150, 150, 160});
    cv::ellipse(img, ip({c.x, c.y - a * 0.75}), cv::Size(int(a * 0.65), int(a * 0.6)), 0, 0, 360, {180, 40, 190},
                cv::FILLED, cv::LINE_AA);
    cv::ellipse(img, ip({c.x, c.y - a * 0.75}), cv::Size(int(a * 0.65), int(a * 0.6)), 0, 0, 360, {220, 200, 220},
                std::max(1, int(3 * s)), cv::LINE_AA);
  } else if (k == "dark_storage") {
    block(img, c, a, a * 0.3, {70, 70, 80}, {90, 90, 100});
    cv::circle(img, ip({c.x, c.y - a * 0.8}), int(a * 0.55), {50, 20, 40}, cv::FILLED, cv::LINE_AA);
  } else if (k == "army_camp") {
    cv::ellipse(img, ip(c), cv::Size(int(a), int(a / 2)), 0, 0, 360, {90, 120, 140}, cv::FILLED, cv::LINE_AA);
    cv::ellipse(img, ip(c), cv::Size(int(a * 0.3), int(a * 0.15)), 0, 0, 360, {30, 120, 240}, cv::FILLED, cv::LINE_AA);
    for (int i = 0; i < 3; ++i) {
      // 2.1 radians is close to a third of a turn, which spreads the three tents evenly round the
      // fire. Their smaller vertical radius follows the flattened ground.
      double ang = i * 2.1;
      cv::Point2d t = c + cv::Point2d(std::cos(ang) * a * 0.65, std::sin(ang) * a * 0.3);
      cv::fillConvexPoly(img, std::vector<P>{ip(t + cv::Point2d(-a * 0.2, 0)), ip(t + cv::Point2d(a * 0.2, 0)), ip(t + cv::Point2d(0, -a * 0.35))},
                         {60, 140, 200}, cv::LINE_AA);
    }
  } else if (k == "cannon" || k == "mortar") {
    block(img, c, a, a * 0.3, {110, 110, 110}, {140, 140, 140});
    if (k == "cannon")
      cv::line(img, ip({c.x, c.y - a * 0.5}), ip({c.x + a * 0.7, c.y - a * 0.8}), {40, 40, 40}, std::max(2, int(a * 0.3)), cv::LINE_AA);
    else
      cv::circle(img, ip({c.x, c.y - a * 0.55}), int(a * 0.35), {50, 50, 50}, cv::FILLED, cv::LINE_AA);
  } else if (k == "archer_tower") {
    block(img, c, a * 0.6, a * 1.3, {60, 100, 150}, {80, 130, 180});
    cv::fillConvexPoly(img, std::vector<P>{ip({c.x - a * 0.7, c.y - a * 1.3}), ip({c.x + a * 0.7, c.y - a * 1.3}), ip({c.x, c.y - a * 1.9})},
                       {40, 70, 160}, cv::LINE_AA);
  } else if (k == "builder_hut") {
    block(img, c, a, a * 0.5, {70, 120, 160}, {50, 60, 170});
  } else if (k == "laboratory") {
    block(img, c, a, a * 0.5, {150, 120, 90}, {170, 140, 110});
    cv::ellipse(img, ip({c.x, c.y - a * 0.6}), cv::Size(int(a * 0.6), int(a * 0.5)), 0, 180, 360, {220, 160, 60}, cv::FILLED, cv::LINE_AA);
  } else if (k == "clan_castle") {
    block(img, c, a, a * 0.8, {120, 120, 125}, {150, 150, 155});
    // Steps from -1 straight to 1, giving one turret on each side and none in the middle.
    for (int i = -1; i <= 1; i += 2)
      cv::rectangle(img, ip({c.x + i * a * 0.5 - a * 0.15, c.y - a * 1.3}), ip({c.x + i * a * 0.5 + a * 0.15, c.y - a * 0.6}),
                    {100, 100, 105}, cv::FILLED);
    cv::fillConvexPoly(img, std::vector<P>{ip({c.x, c.y - a * 1.6}), ip({c.x + a * 0.35, c.y - a * 1.45}), ip({c.x, c.y - a * 1.3})},
                       {180, 60, 40}, cv::LINE_AA);
  } else if (k == "wall") {
    block(img, c, a, a * 0.9, {120, 120, 130}, {165, 165, 175});  // a stone segment
  } else if (k == "barracks") {
    block(img, c, a, a * 0.6, {60, 90, 130}, {40, 40, 170});
  } else {
    // A kind without a picture of its own still appears, as a plain block, so a new name needs no
    // change here to be drawn.
    block(img, c, a, a * 0.4, {100, 120, 130}, {130, 150, 160});
  }
  // Three poles and a crossbar go over the finished body, so the building stays recognisable
  // behind them.
  if (construction) {
    double t = std::max(1.0, 2 * s);
    for (int i = -1; i <= 1; ++i)
      cv::line(img, ip({c.x + i * a * 0.6, c.y}), ip({c.x + i * a * 0.6, c.y - a * 1.4}), {60, 140, 220}, int(t), cv::LINE_AA);
    cv::line(img, ip({c.x - a * 0.6, c.y - a * 1.0}), ip({c.x + a * 0.6, c.y - a * 1.0}), {60, 140, 220}, int(t), cv::LINE_AA);
  }
}

// The layout is fixed and only the number of collectors varies: the n-th one of a type always
// stands in the same place. The list is not sorted by depth, so when it is drawn in sequence the
// later entries cover the earlier ones.
std::vector<Building> village_buildings(int gold, int elixir, int dark) {
  std::vector<Building> v;
  v.push_back({"town_hall", {800, 410}, 104, 9});
  static const cv::Point2d gold_pos[] = {{520, 330}, {610, 575}, {1020, 560}, {430, 470}};
  static const cv::Point2d elixir_pos[] = {{1080, 330}, {980, 250}, {1180, 470}, {640, 250}};
  static const cv::Point2d dark_pos[] = {{880, 620}, {720, 640}};
  // The cap equals the length of the position table and keeps the index inside it; counts beyond
  // it add nothing, and 0 or less gives no collector. The limits below go with their own tables.
  for (int i = 0; i < std::min(gold, 4); ++i) v.push_back({"gold_collector", gold_pos[i], 58, 8});
  for (int i = 0; i < std::min(elixir, 4); ++i) v.push_back({"elixir_collector", elixir_pos[i], 58, 8});
  for (int i = 0; i < std::min(dark, 2); ++i) v.push_back({"dark_elixir_drill", dark_pos[i], 58, 4});
  v.push_back({"gold_storage", {650, 420}, 76, 9});
  v.push_back({"elixir_storage", {950, 420}, 76, 9});
  v.push_back({"dark_storage", {800, 540}, 66, 4});
  v.push_back({"army_camp", {470, 590}, 90, 6});
  v.push_back({"army_camp", {1130, 640}, 90, 6});
  v.push_back({"barracks", {810, 250}, 64, 9});
  v.push_back({"cannon", {560, 470}, 50, 9});
  v.push_back({"archer_tower", {1040, 460}, 50, 9});
  v.push_back({"mortar", {700, 330}, 50, 6});
  v.push_back({"laboratory", {900, 330}, 66, 7});
  v.push_back({"clan_castle", {1260, 360}, 70, 5});
  v.push_back({"builder_hut", {360, 360}, 44, 1});
  v.push_back({"builder_hut", {1290, 560}, 44, 1});
  return v;
}

// Every base gets the same 19 buildings; the seed decides where they stand and the last value of
// each entry but the town hall's. The multiplication may wrap, which is well defined for unsigned
// numbers.
std::vector<Building> opponent_buildings(uint64_t seed) {
  std::mt19937_64 g(seed * 2654435761ULL + 99);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Building> v;
  // The town hall moves by up to 30 units sideways and 15 up or down around (800, 410).
  v.push_back({"town_hall", {800 + (u(g) - 0.5) * 60, 410 + (u(g) - 0.5) * 30}, 100, 9});
  static const char* kinds[] = {"gold_collector", "elixir_collector", "gold_storage", "elixir_storage", "dark_elixir_drill",
                                "cannon", "archer_tower", "mortar", "army_camp", "barracks", "builder_hut", "dark_storage",
                                "gold_collector", "elixir_collector", "cannon", "archer_tower", "laboratory", "clan_castle"};
  // Grid slots inside the floor diamond, shuffled per base.
  std::vector<cv::Point2d> slots;
  for (int i = -4; i <= 4; ++i)
    for (int j = -4; j <= 4; ++j) {
      // Stepping i moves right and down, stepping j left and down, which gives staggered rows: i =
      // 1, j = 0 is (852, 451).
      double x = 800 + (i - j) * 52, y = 423 + (i + j) * 28;
      double d = std::abs(x - 800) / 430 + std::abs(y - 423) / 235;
      // Keeps slots off the floor's rim and away from the town hall. Doubling the vertical
      // distance makes the cleared area an ellipse 120 wide and 60 high each way: (852, 451) gives
      // about 97 and is dropped, (800, 479) gives 138 and stays. Of the 81 slots 41 remain, enough
      // for all 18 kinds.
      if (d < 0.92 && std::hypot(x - 800, (y - 410) * 2) > 120) slots.push_back({x, y});
    }
  std::shuffle(slots.begin(), slots.end(), g);
  size_t n = std::min<size_t>(slots.size(), std::size(kinds));
  for (size_t i = 0; i < n; ++i) {
    std::string k = kinds[i];
    double size = (k == "gold_storage" || k == "elixir_storage") ? 70 : (k == "army_camp" ? 80 : 54);
    // u(g) stays below 1, so the last value runs from 1 to 9.
    v.push_back({k, slots[i], size, 1 + int(u(g) * 9)});
  }
  // Draw back to front.
  std::sort(v.begin(), v.end(), [](const Building& a, const Building& b) { return a.pos.y < b.pos.y; });
  return v;
}

}  // namespace vdevice::world
