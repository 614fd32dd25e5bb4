// The game world under the camera: ground, forest, buildings of the player's village and of
// opponent bases, drawn onto a canvas in world coordinates. World coordinates are reference
// screen pixels at the widest zoom with the camera at its home position; the canvas covers a
// margin around that view so the camera can pan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vdevice::world {

constexpr double WORLD_MARGIN_X = 400;
constexpr double WORLD_MARGIN_Y = 300;
constexpr double WORLD_W = 1600 + 2 * WORLD_MARGIN_X;
constexpr double WORLD_H = 900 + 2 * WORLD_MARGIN_Y;

struct Building {
  std::string kind;  // town_hall, gold_collector, elixir_collector, dark_elixir_drill, ...
  cv::Point2d pos;   // world coordinates of the footprint centre
  double size = 60;  // footprint width in world pixels
  int level = 1;
};

// Canvas pixel of a world point for a canvas drawn at `scale` device pixels per world pixel.
inline cv::Point2d canvas_point(cv::Point2d w, double scale) {
  return {(w.x + WORLD_MARGIN_X) * scale, (w.y + WORLD_MARGIN_Y) * scale};
}

// Grass inside the playable diamond, forest outside; smooth, seeded texture. The result is
// shared between callers: never draw on it, clone it.
cv::Mat render_ground(double scale, uint64_t seed, cv::Point2d centre, double map_a, double map_b);
void draw_building(cv::Mat& canvas, const Building& b, double scale, bool destroyed, bool under_construction);
// The base floor and its wall ring.
void draw_base_floor(cv::Mat& canvas, double scale, cv::Point2d centre, double a, double b, bool walls);

std::vector<Building> village_buildings(int gold_collectors, int elixir_collectors, int dark_drills);
std::vector<Building> opponent_buildings(uint64_t seed);

}  // namespace vdevice::world
