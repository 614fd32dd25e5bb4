/*
 * Produces the ordered list of screen points where troops are dropped. filter_deploy_points builds
 * candidates from a diamond and a fixed ring, keeps those whose surroundings look like grass, and
 * falls back to the whole ring when too few pass. vary_deploy_points can then reorder or thin that
 * list according to a DeployVariation, drawn beforehand by choose_deploy_variation. Randomness
 * comes from a DeployRng, seeded from the settings or from system entropy, so a fixed seed repeats
 * the same choices as long as the draws keep their order.
 */
#include "attack/deploy_points.h"
#include "app/text_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <numbers>
#include <set>
#include <tuple>

#include "app/text_format.h"

namespace sarvik::attack {
namespace {

// Truncates toward zero rather than rounding, so a fraction below 1 of a width stays inside the
// frame.
int whole(double v) { return static_cast<int>(v); }

// Nearest whole number, exact halves to the even neighbour.

std::string points_lower_trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::string out = s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Maps a text seed to the same number on every run, which std::hash does not promise. The
// multiplication is meant to wrap around in 64 bits.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

DeployRng DeployRng::from_entropy() {
  std::random_device rd;
  const uint64_t seed = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  return DeployRng(seed);
}

// The shift leaves 53 bits of a 64-bit draw, as many as a double holds exactly, so the result can
// be 0 but never reaches 1.0.
double DeployRng::uniform01() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

uint64_t DeployRng::uniform_index(uint64_t n) {
  if (n <= 1) return 0;
  // The limit is a multiple of n, and draws at or above it are repeated; a bare v % n would
  // slightly favour small results. For n = 10 the six highest 64-bit values are redrawn. With n of
  // 0 or 1 the early return consumes no draw, which matters for the sequence of a seeded
  // generator.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  uint64_t v;
  do {
    v = engine_();
  } while (v >= limit);
  return v % n;
}

int DeployRng::uniform_int(int lo, int hi) {
  if (hi <= lo) return lo;
  // Both ends are included, hence the + 1: lo 3 and hi 5 ask for an index below 3 and give 3, 4 or
  // 5.
  return lo + static_cast<int>(uniform_index(static_cast<uint64_t>(hi - lo) + 1));
}

bool is_open_ground(const cv::Mat& crop, double min_ratio, double min_bright) {
  // The pixel loop reads three 8-bit channels through Vec3b, so any other image type is refused as
  // not open. Crops under 4 pixels a side, as left by clipping at the frame edge, are refused too.
  if (crop.empty() || crop.type() != CV_8UC3 || crop.rows < 4 || crop.cols < 4) return false;
  int64_t grass = 0, bright_sum = 0;
  for (int y = 0; y < crop.rows; ++y) {
    const auto* row = crop.ptr<cv::Vec3b>(y);
    for (int x = 0; x < crop.cols; ++x) {
      const int b = row[x][0], g = row[x][1], r = row[x][2];
      const int hi = std::max({b, g, r});
      bright_sum += hi;
      // Channels are in OpenCV's blue, green, red order. A pixel of (60, 150, 120) counts as
      // grass, while (40, 120, 80) is green enough but too dark. The crop must pass both the share
      // of such pixels and the mean of the brightest channel.
      if (g > r + 8 && g > b + 35 && hi > 130) ++grass;
    }
  }
  const double n = static_cast<double>(crop.total());
  return grass / n >= min_ratio && bright_sum / n >= min_bright;
}

std::vector<Point> green_ring(int w, int h) {
  // Gives 18 points in a fixed order: top, bottom, left and right pairs, then corners. The order
  // is not angular, and it matters to single_drop_point, which takes the middle entry: for this
  // list index 9, the right edge at 0.3 h.
  std::vector<Point> ring;
  for (double fx : {0.16, 0.38, 0.62, 0.84}) ring.push_back({whole(fx * w), whole(0.12 * h)});
  for (double fx : {0.16, 0.38, 0.62, 0.84}) ring.push_back({whole(fx * w), whole(0.8 * h)});
  for (double fy : {0.3, 0.48, 0.66}) {
    ring.push_back({whole(0.06 * w), whole(fy * h)});
    ring.push_back({whole(0.94 * w), whole(fy * h)});
  }
  ring.push_back({whole(0.04 * w), whole(0.18 * h)});
  ring.push_back({whole(0.96 * w), whole(0.18 * h)});
  ring.push_back({whole(0.04 * w), whole(0.82 * h)});
  ring.push_back({whole(0.96 * w), whole(0.82 * h)});
  return ring;
}

std::vector<Point> diamond_ring_points(int w, int h, int count, double cx_ratio, double cy_ratio, double a_ratio,
                                       double b_ratio) {
  std::vector<Point> out;
  if (w <= 0 || h <= 0 || count <= 0) return out;
  const int cx = whole(cx_ratio * w), cy = whole(cy_ratio * h);
  const double a = std::max(1.0, a_ratio * w), b = std::max(1.0, b_ratio * h);
  for (int k = 0; k < count; ++k) {
    const double t = 2 * std::numbers::pi * k / count;
    // Distance from the centre to the rhombus |x|/a + |y|/b = 1 in direction t. With a = 400 and b
    // = 300, t = 0 gives 400, and 45 degrees gives about 242, an offset of 171 both ways: 171/400
    // + 171/300 is about 1. The lower bound of 1.0 on a and b keeps the divisions defined.
    const double r = 1.0 / (std::fabs(std::cos(t)) / a + std::fabs(std::sin(t)) / b);
    const int x = whole(cx + r * std::cos(t)), y = whole(cy + r * std::sin(t));
    // Points off the frame are dropped, not clamped, so the result can be shorter than count.
    if (x >= 0 && x < w && y >= 0 && y < h) out.push_back({x, y});
  }
  return out;
}

int open_ground_probe_radius(int frame_w, int frame_h) {
  // The probe scales with the shorter side: a 1280 x 720 frame gives 17, and small frames stay at
  // 8.
  return std::max(8, whole(0.024 * std::min(frame_w, frame_h)));
}

std::vector<Point> select_open_ground_points(const cv::Mat& frame, const std::vector<Point>& candidates) {
  std::vector<Point> kept;
  if (frame.empty()) return kept;
  const int rad = open_ground_probe_radius(frame.cols, frame.rows);
  std::set<std::pair<int, int>> cells;
  for (const auto& p : candidates) {
    const auto cell = std::make_pair(p.x / DEPLOY_CELL_PX, p.y / DEPLOY_CELL_PX);
    // One accepted point per grid cell keeps drops from bunching up. Earlier candidates win, and a
    // rejected one does not claim its cell, so a later neighbour can still be tried.
    if (cells.count(cell)) continue;
    const int x0 = std::max(0, p.x - rad), y0 = std::max(0, p.y - rad);
    const int x1 = std::min(frame.cols, p.x + rad), y1 = std::min(frame.rows, p.y + rad);
    if (x1 <= x0 || y1 <= y0) continue;
    if (is_open_ground(frame(cv::Rect(x0, y0, x1 - x0, y1 - y0)))) {
      kept.push_back(p);
      cells.insert(cell);
    }
  }
  return kept;
}

DeployPointsResult filter_deploy_points(const cv::Mat& frame, int screen_w, int screen_h, bool filter_points) {
  DeployPointsResult out;
  const auto ring = green_ring(screen_w, screen_h);
  if (!filter_points || frame.empty()) {
    out.points = ring;
    return out;
  }
  // The diamond comes first so that its points win shared grid cells over the ring's. It is laid
  // out in frame pixels and the ring in screen pixels, yet both are probed on the frame, so the
  // two sizes have to agree.
  std::vector<Point> candidates = diamond_ring_points(frame.cols, frame.rows);
  candidates.insert(candidates.end(), ring.begin(), ring.end());
  out.candidates = static_cast<int>(candidates.size());
  const std::vector<Point> kept = select_open_ground_points(frame, candidates);
  out.kept = static_cast<int>(kept.size());
  if (out.kept >= OPEN_GROUND_MIN_POINTS) {
    out.points = kept;
    out.filtered = true;
    out.log_line = sarvik::format("Deploy nuqtalari: %d nomzoddan %d tasi TASDIQLANDI (ochiq yer filtri)",
                                  out.candidates, out.kept);
  } else {
    // The few confirmed points are discarded here rather than mixed in: the ring is returned
    // unfiltered, and filtered stays unset.
    out.points = ring;
    out.log_line = sarvik::format("Deploy nuqta filtri %d ta qoldirdi (kerak ≥%d) — eski halqaga qaytildi", out.kept,
                                  OPEN_GROUND_MIN_POINTS);
  }
  return out;
}

std::vector<Point> order_points_by_angle(const std::vector<Point>& points, std::optional<PointF> center) {
  std::vector<Point> uniq;
  for (const auto& p : points) {
    if (std::find(uniq.begin(), uniq.end(), p) == uniq.end()) uniq.push_back(p);
  }
  if (uniq.empty()) return uniq;
  PointF c;
  if (center) {
    c = *center;
  } else {
    for (const auto& p : uniq) {
      c.x += p.x;
      c.y += p.y;
    }
    c.x /= static_cast<double>(uniq.size());
    c.y /= static_cast<double>(uniq.size());
  }
  // Screen y grows downward, so rising atan2 angles run clockwise as seen: from the left over the
  // top to the right and the bottom. Comparing x and y after the angle fixes the order of points
  // on the same ray, whatever order they came in.
  std::stable_sort(uniq.begin(), uniq.end(), [&](const Point& a, const Point& b) {
    return std::make_tuple(std::atan2(a.y - c.y, a.x - c.x), a.x, a.y) <
           std::make_tuple(std::atan2(b.y - c.y, b.x - c.x), b.x, b.y);
  });
  return uniq;
}

std::vector<Point> arrange_deploy_points(const std::vector<Point>& points, const std::string& pattern_in,
                                         double start_ratio, bool clockwise, double arc, double min_points,
                                         std::optional<PointF> center) {
  std::vector<Point> ordered = order_points_by_angle(points, center);
  const int n = static_cast<int>(ordered.size());
  if (n == 0) return ordered;
  // Reversing before the rotation makes start_ratio count along the chosen direction.
  if (!clockwise) std::reverse(ordered.begin(), ordered.end());

  double ratio = std::isfinite(start_ratio) ? start_ratio : 0.0;
  // Wraps the ratio into one turn: 1.25 becomes 0.25 and -0.25 becomes 0.75. A tiny negative value
  // can round to exactly 1.0, which the % n below turns into index 0.
  if (ratio < 0.0 || ratio >= 1.0) ratio -= std::floor(ratio);
  if (!std::isfinite(ratio)) ratio = 0.0;
  const int start = static_cast<int>(ratio * n) % n;
  std::rotate(ordered.begin(), ordered.begin() + start, ordered.end());

  const int floor_pts = std::min(n, std::max(1, std::isfinite(min_points) ? whole(min_points) : 1));
  // The arc is a share of the points, not an angle: 0.45 of 18 points is 8.1, so "side" keeps 8
  // unless the minimum asks for more.
  double a = std::isnan(arc) ? 0.45 : arc;
  a = std::clamp(a, 0.05, 1.0);
  const std::string pattern = points_lower_trim(pattern_in.empty() ? "ring" : pattern_in);

  if (pattern == "side") {
    const int k = std::max(floor_pts, static_cast<int>(round_half_even(n * a)));
    return {ordered.begin(), ordered.begin() + std::min(n, k)};
  }
  if (pattern == "two_sides") {
    int k = std::max(1, static_cast<int>(round_half_even(n * a / 2)));
    // Limiting k to half the points keeps the two runs apart. With n = 18 and a = 0.45, k is 4 and
    // the runs are indices 0-3 and 9-12; a minimum of 10 then adds 4 and 5, which lengthens the
    // first run. For n = 1 both runs start at index 0, and the taken marks prevent a duplicate.
    k = std::min(k, std::max(1, n / 2));
    const int half = n / 2;
    std::vector<char> taken(n, 0);
    std::vector<Point> out;
    auto take = [&](int i) {
      if (i < n && !taken[i]) {
        taken[i] = 1;
        out.push_back(ordered[i]);
      }
    };
    for (int i = 0; i < k; ++i) take(i);
    for (int i = 0; i < k; ++i) take(half + i);
    for (int i = 0; i < n && static_cast<int>(out.size()) < floor_pts; ++i) take(i);
    return out;
  }
  // Any other pattern name, "ring" included, keeps all points and changes just their start and
  // direction.
  return ordered;
}

DeployVariation choose_deploy_variation(DeployRng& rng, const std::vector<std::string>& patterns) {
  std::vector<std::string> kept;
  for (const auto& p : patterns) {
    const std::string name = points_lower_trim(p);
    // Unknown names are dropped, and if none is left the full set is used. A repeated name is kept
    // each time, which raises its odds.
    if (std::find(DEPLOY_PATTERNS.begin(), DEPLOY_PATTERNS.end(), name) != DEPLOY_PATTERNS.end()) kept.push_back(name);
  }
  if (kept.empty()) kept = DEPLOY_PATTERNS;
  DeployVariation v;
  v.pattern = kept[rng.uniform_index(kept.size())];
  v.start_ratio = rng.uniform01();
  v.clockwise = rng.uniform01() < 0.5;
  return v;
}

DeployVariation choose_deploy_variation(const std::vector<std::string>& patterns) {
  static std::mutex mutex;
  static DeployRng rng = DeployRng::from_entropy();
  // The generator is shared by all callers of this overload and each draw changes its state, so
  // the lock must cover the whole choice.
  std::lock_guard lock(mutex);
  return choose_deploy_variation(rng, patterns);
}

std::string variation_log_line(const DeployVariation& v) {
  return sarvik::format("Deploy naqshi (shu jang): %s, boshlanish=%.2f, yo'nalish=%s", v.pattern, v.start_ratio,
                        v.clockwise ? "soat" : "teskari");
}

VariedPoints vary_deploy_points(const std::vector<Point>& points, const std::optional<DeployVariation>& variation,
                                double arc, int screen_w, int screen_h) {
  VariedPoints out{points, false, {}};
  if (!variation || points.empty()) return out;
  // Angles are taken around a fixed screen point instead of the points' mean, so an uneven set
  // left by the filter does not shift the centre.
  auto arranged = arrange_deploy_points(points, variation->pattern, variation->start_ratio, variation->clockwise, arc,
                                        DEPLOY_PATTERN_MIN_POINTS, PointF{0.5 * screen_w, 0.47 * screen_h});
  if (arranged.empty()) return out;
  out.log_line = sarvik::format("Deploy naqshi qo'llandi: %s — %d nuqtadan %d ta (tomon/tartib o'zgardi)",
                                variation->pattern, static_cast<int>(points.size()),
                                static_cast<int>(arranged.size()));
  out.points = std::move(arranged);
  out.applied = true;
  return out;
}

DeployRandomizeSettings DeployRandomizeSettings::from_config(const Value& config) {
  DeployRandomizeSettings s;
  // Read before the early return, because this switch applies even when there is no randomize
  // section.
  s.filter_points = config.get_bool("deploy.filter_points", true);
  const Value* r = config.find_path("deploy.randomize");
  if (!r || !r->is_map()) return s;
  s.enabled = r->get_bool("enabled", false);
  if (const Value* pats = r->find("patterns"); pats && pats->is_list() && !pats->as_list().empty()) {
    s.patterns.clear();
    for (const auto& p : pats->as_list()) s.patterns.push_back(p.is_string() ? p.as_string() : p.to_display());
  }
  const Value* arc = r->find("arc");
  if (arc && arc->is_number() && arc->as_double() != 0.0) s.arc = arc->as_double();
  if (const Value* seed = r->find("seed"); seed && !seed->is_null()) {
    // An integer is used as it is, a negative one wrapping to a large unsigned value. Anything
    // else, a fraction included, is hashed from its displayed text.
    s.seed = seed->is_int() ? static_cast<uint64_t>(seed->as_int()) : fnv1a(seed->to_display());
  }
  return s;
}

DeployRng DeployRandomizeSettings::make_rng() const { return seed ? DeployRng(*seed) : DeployRng::from_entropy(); }

}  // namespace sarvik::attack
