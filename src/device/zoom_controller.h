// The pinch zoom-out on the device: finds the touch screen, sends the multi-touch script and,
// while no device is known to work, judges the effect from screenshots by the world transform.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "device/zoom_events.h"
#include "device/zoom_gate.h"

namespace sarvik::device {
class AdbClient;
}

namespace sarvik::zoom {

class ZoomController {
 public:
  using ShouldStop = std::function<bool()>;
  using Sleep = std::function<void(double seconds)>;

  ZoomController(device::AdbClient& adb, ZoomSettings settings, ShouldStop should_stop, Sleep sleep);

  // The input devices of `getevent -pl`, read once.
  const std::vector<InputDevice>& devices(bool refresh = false);
  // Multi-touch devices in trial order; broken ones left out unless all are broken.
  std::vector<InputDevice> candidates();
  // True when the gesture was delivered and, where verified, not refuted.
  bool zoom_out(std::optional<int> pinches = std::nullopt, const std::string& context = "manual");

  bool enabled() const { return enabled_; }
  const std::optional<std::string>& working_device() const { return working_; }
  const std::set<std::string>& broken_devices() const { return broken_; }

 private:
  bool _send_pinch(const InputDevice& device, int w, int h);
  // Sends up to `count` pinches 0.25 s apart; stops on a failed send or a stop request.
  int send_series(const InputDevice& device, int w, int h, int count, bool compare_frames, int total);
  cv::Mat shot();

  device::AdbClient& adb_;
  ZoomSettings s_;
  ShouldStop should_stop_;
  Sleep sleep_;
  std::optional<std::vector<InputDevice>> devices_;
  std::optional<std::string> working_;
  std::set<std::string> broken_;
  bool warned_no_device_ = false;
  bool warned_none_accepted_ = false;
  bool enabled_ = true;
};

}  // namespace sarvik::zoom
