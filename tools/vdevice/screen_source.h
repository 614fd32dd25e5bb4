// What the virtual device shows and how it reacts to input. The transport (ADB protocol,
// shell commands) is one side; a screen source (a scripted scenario, the simulated game) the
// other. All calls come from the device's command thread, one at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace vdevice {

struct TouchPoint {
  int x = 0;  // screen pixels
  int y = 0;
};

// One finished touch gesture, decoded from `input` or from raw `sendevent` frames.
struct Gesture {
  enum class Kind { Tap, Hold, Drag, Pinch, Pan };
  Kind kind = Kind::Tap;
  std::vector<TouchPoint> start;  // one point per finger at touch-down
  std::vector<TouchPoint> end;    // one point per finger at lift-off
  int duration_ms = 0;
  double scale = 1.0;  // Pinch: final finger distance / initial distance (< 1 pinches in)
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  // Current frame, 8-bit BGR, of the device's screen size. `now_s` is seconds since the
  // device started (the source may advance its own clock to it). A frame once returned is
  // never drawn into again, by the source or by its caller (who copies it to draw on it): the
  // device keeps it, uncopied, as the picture it served, and the source may return the same
  // one again while nothing on the screen changed.
  virtual cv::Mat frame(double now_s) = 0;

  // Input. `input tap` and `input swipe X Y X Y MS` with a still finger arrive as gestures
  // too, so a source has one entry point for touches.
  virtual void touch(const Gesture& gesture, double now_s) = 0;
  virtual void key_event(int code, double now_s) = 0;

  // The app in front ("com.android.launcher3" when the game is not running), and the effect of
  // `am force-stop PKG` and `monkey -p PKG ... 1`.
  virtual std::string foreground_package(double now_s) = 0;
  virtual void force_stop(const std::string& package, double now_s) = 0;
  virtual void launch(const std::string& package, double now_s) = 0;

  // A command of the control channel's `game ...` line (words after "game"): "ok" or
  // "error <reason>". Sources without commands refuse every one.
  virtual std::string control(const std::vector<std::string>& words, double now_s) {
    (void)words;
    (void)now_s;
    return "error this screen source takes no game commands";
  }

  // World events (unit dropped, base shown, battle ended, ...) for the --record log. The
  // device sets this before the first call; a source calls it with one JSON object per event.
  std::function<void(const nlohmann::json&)> on_world_event;
};

}  // namespace vdevice
