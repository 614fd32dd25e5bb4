// What the zoom controller does with a measured pinch: accept the device, mark it broken,
// switch zoom off, or fall back to the pixel rule.
#pragma once

#include <string>
#include <vector>

#include "device/zoom_verify.h"

namespace sarvik::zoom {

enum class WorldScaleAction {
  AcceptZoomed,    // remember the device, send the remaining pinches, true
  AcceptNoChange,  // camera already at its limit (no effect or zoomed in): remember, true
  BrokenNext,      // panned: broken device, try the next one
  BrokenDisable,   // panned on the last device with disable_on_pan: zoom off for the run, false
  PixelFallback,   // unknown: (send the rest unless stop_when_no_change) then the pixel rule
};
WorldScaleAction world_scale_action(GestureVerdict verdict, bool last_device, bool disable_on_pan);

enum class PixelAction {
  AcceptChanged,    // change reached min_change_ratio: remember, true
  TryNext,          // unchanged and more devices to try
  AcceptUnchanged,  // unchanged on the last device: remember anyway, true
};
PixelAction pixel_rule_action(double change_ratio, double min_change_ratio, bool last_device);

// Log texts of the controller, filled in the order the handler has them.
std::string zoom_confirmed_world_line(const std::string& path, double scale, int pinches_sent, int pinches_total);
std::string zoom_panned_warning(const std::string& path, const WorldTransform& t);
std::string zoom_no_change_world_line(const std::string& path, GestureVerdict verdict);
std::string zoom_done_line(const std::string& path, int pinches_sent, int pinches_total, const std::string& context);
std::string zoom_confirmed_pixel_line(const std::string& path, double change_ratio);
std::string zoom_limit_reached_line(int pinch_index, int pinches_total, double change_ratio);
std::string zoom_no_device_accepted_warning(const std::vector<std::string>& candidate_paths);

}  // namespace sarvik::zoom
