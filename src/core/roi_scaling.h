// The bot's view of region scaling: ratios between the calibration size and the device,
// and the region mapping rescaled to the device.
#pragma once

#include <optional>
#include <utility>

#include "app/value.h"
#include "vision/region.h"

namespace sarvik {

struct ScaleRatios {
  double w = 1.0;
  double h = 1.0;
  bool needs_scaling = false;
};
ScaleRatios roi_scale_ratios(int ref_w, int ref_h, int cur_w, int cur_h);

// (new mapping, scaled): every region rescaled and screen_resolution set to the device size.
std::pair<Value, bool> scale_regions_to(const Value& roi_config, int cur_w, int cur_h);

// A mapping with numeric x, y, w, h; absent otherwise.
std::optional<vision::Region> region_of(const Value& value);

// The calibration size recorded in the region file; absent when missing or malformed.
std::optional<std::pair<int, int>> calibration_size(const Value& roi_config);

}  // namespace sarvik
