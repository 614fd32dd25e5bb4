// A private X display for tests of desktop windows: Xvfb on a display number it picks itself,
// xdotool to move the mouse and press keys as a user does, a close request as a window
// manager sends it, and a screenshot of the whole screen. Without Xvfb or xdotool the
// display is unavailable and says why, so the test can skip with that reason.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::testing {

class XvfbDisplay {
 public:
  explicit XvfbDisplay(int width = 1600, int height = 1000);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool available() const { return pid_ > 0; }
  const std::string& reason() const { return reason_; }
  // ":N", for the DISPLAY of the programs under test.
  const std::string& name() const { return name_; }

  // Runs xdotool on this display; false when it failed.
  bool xdotool(const std::vector<std::string>& args, std::string* out = nullptr) const;
  // The id of the first window whose title matches, waiting up to `timeout_s`; empty if none.
  std::string wait_window(const std::string& title, double timeout_s) const;
  // Pointer to (x, y) of the window, left button down, along the way to (x2, y2), up.
  bool drag(const std::string& window, int x1, int y1, int x2, int y2) const;
  bool key(const std::string& window, const std::string& keysym) const;
  // WM_DELETE_WINDOW, as the close button of a window manager sends it.
  bool request_close(const std::string& window) const;
  // The screen (or the part of it given), BGR.
  cv::Mat screenshot(const cv::Rect& area = {}) const;
  // Where a window sits on the screen (empty when unknown).
  cv::Rect window_rect(const std::string& window) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string reason_;
};

}  // namespace sarvik::testing
