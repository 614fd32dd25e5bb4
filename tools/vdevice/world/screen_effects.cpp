/*
 * Draws moving shadow bands and sparks onto a finished frame, then applies brightness drift, noise
 * and JPEG loss. apply_screen_effects runs the steps in that order on the caller's frame, and a
 * setting of zero or less skips its step. Nothing is kept between calls: positions, widths and
 * phases are recomputed from the seed and the time through unit, while the noise depends on the
 * seed and the frame number.
 */
#include "screen_effects.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image_codec/image_codec.h"

namespace vdevice::world {
namespace {

constexpr double TWO_PI = 6.283185307179586;

// Unsigned overflow wraps by definition in C++, and the mixing relies on it, so keep the type
// uint64_t.
uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A stable number in [0, 1) for (seed, item, field).
double unit(uint64_t seed, uint64_t item, uint64_t field) {
  // Dropping 11 bits leaves 53, which a double holds exactly, so the result cannot round up to 1.
  // Fields must stay below 131 or they collide with the next item: item 0, field 131 equals item
  // 1, field 0.
  return double(mix64(seed ^ mix64(item * 131 + field)) >> 11) / double(1ULL << 53);
}

double frac(double v) { return v - std::floor(v); }

// Soft dark bands, slanted, sweeping from left to right; each its own width and phase.
void draw_shadows(cv::Mat& img, const Realism& r, uint64_t seed, double t) {
  const double scale = img.cols / 1600.0;
  for (int i = 0; i < r.shadows; ++i) {
    const double half = (45 + 70 * unit(seed, i, 1)) * scale;
    const double slope = (unit(seed, i, 2) - 0.5) * 0.8;
    const double depth = r.shadow_depth * (0.7 + 0.3 * unit(seed, i, 3));
    // The span covers the band's slant and its cut-off of three half-widths on both sides, so the
    // phase wraps from 1 to 0 while the band is outside the picture.
    const double span = img.cols + 2 * std::fabs(slope) * img.rows + 6 * half;
    const double phase = frac(t / r.shadow_period_s + unit(seed, i, 4) + double(i) / std::max(1, r.shadows));
    const double x0 = -3 * half - std::fabs(slope) * img.rows + phase * span;
    for (int y = 0; y < img.rows; ++y) {
      const double c = x0 + slope * (y - img.rows / 2.0);
      const int a = std::max(0, int(std::floor(c - 3 * half)));
      const int b = std::min(img.cols - 1, int(std::ceil(c + 3 * half)));
      uint8_t* row = img.ptr<uint8_t>(y);
      for (int x = a; x <= b; ++x) {
        const double d = (x - c) / half;
        const double f = 1.0 - depth * std::exp(-d * d);
        for (int k = 0; k < 3; ++k) row[3 * x + k] = cv::saturate_cast<uint8_t>(row[3 * x + k] * f);
      }
    }
  }
}

// Warm sparks drifting upwards and sideways, flickering; soft round dots.
void draw_particles(cv::Mat& img, const Realism& r, uint64_t seed, double t) {
  const double scale = img.cols / 1600.0;
  for (int i = 0; i < r.particles; ++i) {
    const double vx = (unit(seed, i, 11) - 0.5) * 0.12;
    // Image y grows downwards, so this negative speed moves a spark up, by 2 to 8 percent of the
    // frame height per second.
    const double vy = -0.02 - 0.06 * unit(seed, i, 12);
    const double px = frac(unit(seed, i, 13) + vx * t) * img.cols;
    const double py = frac(unit(seed, i, 14) + vy * t) * img.rows;
    const double radius = (1.5 + 3.0 * unit(seed, i, 15)) * scale;
    const double flicker = 0.5 + 0.5 * std::sin(t * (3 + 4 * unit(seed, i, 16)) + TWO_PI * unit(seed, i, 17));
    const double alpha = (0.45 + 0.45 * unit(seed, i, 18)) * (0.6 + 0.4 * flicker);
    const cv::Vec3d colour(170 + 80 * unit(seed, i, 19), 225 + 30 * unit(seed, i, 20), 255);
    const int x0 = std::max(0, int(px - 3 * radius)), x1 = std::min(img.cols - 1, int(px + 3 * radius));
    const int y0 = std::max(0, int(py - 3 * radius)), y1 = std::min(img.rows - 1, int(py + 3 * radius));
    for (int y = y0; y <= y1; ++y) {
      uint8_t* row = img.ptr<uint8_t>(y);
      for (int x = x0; x <= x1; ++x) {
        const double dx = (x - px) / radius, dy = (y - py) / radius;
        const double a = alpha * std::exp(-(dx * dx + dy * dy));
        // Even at the top alpha of 0.9 the blend drops below 0.02 about two radii out, well inside
        // the three-radius box.
        if (a < 0.02) continue;
        for (int k = 0; k < 3; ++k) row[3 * x + k] = cv::saturate_cast<uint8_t>(row[3 * x + k] * (1 - a) + colour[k] * a);
      }
    }
  }
}

}  // namespace

double brightness_at(const Realism& r, uint64_t seed, double now_s) {
  if (r.brightness_drift <= 0) return 1.0;
  // Two slow waves, so the drift does not simply repeat.
  const double p = TWO_PI * now_s / r.drift_period_s;
  const double wave = 0.7 * std::sin(p + TWO_PI * unit(seed, 0, 31)) + 0.3 * std::sin(2.7 * p + TWO_PI * unit(seed, 0, 32));
  // The wave weights add up to 1, so a drift of 0.1 keeps the factor between 0.9 and 1.1.
  return 1.0 + r.brightness_drift * wave;
}

void apply_screen_effects(cv::Mat& frame, const Realism& r, uint64_t seed, double now_s, uint64_t frame_number) {
  // The drawing helpers address rows as three bytes per pixel, so other formats are left
  // untouched.
  if (frame.empty() || frame.type() != CV_8UC3) return;
  if (r.shadows > 0) draw_shadows(frame, r, seed, now_s);
  if (r.particles > 0) draw_particles(frame, r, seed, now_s);
  if (r.brightness_drift > 0) frame.convertTo(frame, -1, brightness_at(r, seed, now_s), 0);
  if (r.noise > 0) {
    // Noise goes below zero, so the sum is made in signed 16 bits and clipped to 0..255 only on
    // the way back.
    cv::Mat noise(frame.size(), CV_16SC3);
    cv::RNG rng(mix64(seed ^ mix64(frame_number + 7)));
    rng.fill(noise, cv::RNG::NORMAL, 0, r.noise);
    cv::Mat wide;
    frame.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(frame, CV_8UC3);
  }
  if (r.jpeg_quality > 0) {
    frame = sarvik::image_codec::decode(sarvik::image_codec::encode_jpeg(frame, r.jpeg_quality));
  }
}

}  // namespace vdevice::world
