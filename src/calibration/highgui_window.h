// The calibration window on OpenCV's highgui: one window "Kalibratsiya" without toolbar, key
// polls every 50 ms, the mouse through highgui's callback. Runs on the thread that created it.
#pragma once

#include <functional>
#include <string>

#include "calibration/calibration_window.h"
#include "calibration/selection.h"

namespace sarvik::calibration {

inline constexpr const char* CALIBRATION_WINDOW_NAME = "Kalibratsiya";

class HighguiWindow : public CalibrationWindow {
 public:
  // `should_stop` (optional) is asked at every poll; true ends the page as a cancellation.
  explicit HighguiWindow(std::function<bool()> should_stop = {});
  ~HighguiWindow() override;

  MessageAnswer show_message(const std::vector<std::string>& lines) override;
  ElementAnswer select_element(const cv::Mat& screenshot, const ElementPage& page) override;
  void close() override;

  // Mouse events as highgui hands them (display pixels); public for the callback.
  void on_mouse(int event, int x, int y, int flags);

 private:
  bool open();
  bool closed_by_user() const;

  std::function<bool()> should_stop_;
  SelectionTracker selection_;
  cv::Point pointer_{-1, -1};
  bool shown_ = false;
};

// Whether a window can be opened at all (a display is there on X11 systems).
bool desktop_window_available(std::string* reason = nullptr);

}  // namespace sarvik::calibration
