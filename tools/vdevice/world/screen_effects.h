// What a real emulator's screenshots add to a clean frame: sparks and shadows the game draws
// over its interface, a slowly drifting brightness, sensor noise and lossy compression.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "scenario.h"

namespace vdevice::world {

// Applies the effects `r` asks for to a finished frame, in the order a device adds them:
// shadows and sparks (drawn by the game), brightness drift (display), noise (capture),
// compression (encoder). The same seed, time and frame number give the same picture.
void apply_screen_effects(cv::Mat& frame, const Realism& r, uint64_t seed, double now_s, uint64_t frame_number);

// The brightness factor of the drift at a device time (1.0 without drift).
double brightness_at(const Realism& r, uint64_t seed, double now_s);

}  // namespace vdevice::world
