// Where troops are dropped: candidate rings around the opponent base, the open-ground
// filter, and the per-battle pattern (whole ring, one side, two opposite sides).
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik::attack {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct PointF {
  double x = 0;
  double y = 0;
};

inline constexpr double OPEN_GROUND_MIN_RATIO = 0.35;
inline constexpr double OPEN_GROUND_MIN_BRIGHT = 148.0;
inline constexpr int OPEN_GROUND_MIN_POINTS = 4;
inline constexpr int DEPLOY_PATTERN_MIN_POINTS = 4;
inline constexpr int DEPLOY_CELL_PX = 24;
inline const std::vector<std::string> DEPLOY_PATTERNS = {"ring", "side", "two_sides"};

// Deterministic generator for the deploy variation: the same seed gives the same draws on
// every platform (the C++ standard fixes mt19937_64 bit for bit; the distributions here are our own).
class DeployRng {
 public:
  explicit DeployRng(uint64_t seed) : engine_(seed) {}
  static DeployRng from_entropy();
  double uniform01();                 // [0, 1), 53 random bits
  uint64_t uniform_index(uint64_t n);  // [0, n), unbiased; n must be > 0
  int uniform_int(int lo, int hi);     // [lo, hi]

 private:
  std::mt19937_64 engine_;
};

bool is_open_ground(const cv::Mat& crop, double min_ratio = OPEN_GROUND_MIN_RATIO,
                    double min_bright = OPEN_GROUND_MIN_BRIGHT);

// The fixed 18-point perimeter ring.
std::vector<Point> green_ring(int screen_w, int screen_h);
std::vector<Point> diamond_ring_points(int screen_w, int screen_h, int count = 16, double cx_ratio = 0.5,
                                       double cy_ratio = 0.47, double a_ratio = 0.42, double b_ratio = 0.38);

// Probe radius for the open-ground crops.
int open_ground_probe_radius(int frame_w, int frame_h);

// Candidates whose probe crop is open ground, in order; at most one per 24 x 24 cell (a
// rejected candidate does not take its cell).
std::vector<Point> select_open_ground_points(const cv::Mat& frame, const std::vector<Point>& candidates);

struct DeployPointsResult {
  std::vector<Point> points;
  int candidates = 0;
  int kept = 0;
  bool filtered = false;  // true when the kept open-ground points are used
  std::string log_line;   // info line when filtered, warning line when the fixed ring is used
};
// Filters the diamond and perimeter candidates to open ground on the frame; with fewer than
// 4 kept points (or filtering off, or no frame) the fixed perimeter ring of the screen size.
DeployPointsResult filter_deploy_points(const cv::Mat& frame, int screen_w, int screen_h, bool filter_points = true);

std::vector<Point> order_points_by_angle(const std::vector<Point>& points,
                                         std::optional<PointF> center = std::nullopt);

std::vector<Point> arrange_deploy_points(const std::vector<Point>& points, const std::string& pattern = "ring",
                                         double start_ratio = 0.0, bool clockwise = true, double arc = 0.45,
                                         double min_points = DEPLOY_PATTERN_MIN_POINTS,
                                         std::optional<PointF> center = std::nullopt);

struct DeployVariation {
  std::string pattern;
  double start_ratio = 0.0;
  bool clockwise = true;
};
// Draws pattern, start ratio and direction in this order.
DeployVariation choose_deploy_variation(DeployRng& rng, const std::vector<std::string>& patterns = DEPLOY_PATTERNS);
// Same, with a process-wide generator seeded from entropy.
DeployVariation choose_deploy_variation(const std::vector<std::string>& patterns = DEPLOY_PATTERNS);

// "Deploy naqshi (shu jang): ring, boshlanish=0.25, yo'nalish=soat"
std::string variation_log_line(const DeployVariation& v);

struct VariedPoints {
  std::vector<Point> points;
  bool applied = false;
  std::string log_line;  // set when applied
};
// Applies the battle's variation around (0.5 w, 0.47 h); unchanged input without one.
VariedPoints vary_deploy_points(const std::vector<Point>& points, const std::optional<DeployVariation>& variation,
                                double arc, int screen_w, int screen_h);

struct DeployRandomizeSettings {
  bool enabled = false;
  std::vector<std::string> patterns = DEPLOY_PATTERNS;
  double arc = 0.45;
  std::optional<uint64_t> seed;  // nullopt: seed from entropy
  bool filter_points = true;

  // Reads deploy.filter_points and deploy.randomize.* of the whole configuration.
  static DeployRandomizeSettings from_config(const Value& config);
  DeployRng make_rng() const;
};

}  // namespace sarvik::attack
