// Rendered screens, templates and number crops for the vision tests and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::testsupport {

// A village-like screen: textured grass, scattered buildings and a few buttons, drawn at
// `width` x `height` with everything laid out relative to the size, so the same seed gives
// the same picture at any resolution.
cv::Mat render_scene(int width, int height, uint64_t seed);

// A button-like element (rounded, shaded, labelled) of the given size.
cv::Mat render_button(int width, int height, const cv::Scalar& colour, const std::string& label, uint64_t seed);

// Pastes `patch` into `frame` with its top-left corner at (x, y).
void paste(cv::Mat& frame, const cv::Mat& patch, int x, int y);

// Writes an image into `dir` as `<name>.png` (creating the folder).
void write_template(const std::string& dir, const std::string& name, const cv::Mat& image);

// Loot-style number drawn white with a dark outline in DejaVu Sans Bold.
enum class NumberGround { grass, pill };
struct NumberSample {
  std::string text;      // as drawn, e.g. "1 234 567", "12.5K"
  int64_t value = 0;     // what the reader must return
  NumberGround ground = NumberGround::grass;
  cv::Mat crop;          // the region's pixels
};
// `count` samples of region size `size` (width x height), mixed formats.
std::vector<NumberSample> render_number_samples(int count, cv::Size size, NumberGround ground, uint64_t seed);
cv::Mat render_number(const std::string& text, cv::Size size, NumberGround ground, uint64_t seed);

// A fresh temporary folder under the system's temp path.
std::string make_temp_dir(const std::string& tag);

}  // namespace sarvik::testsupport
