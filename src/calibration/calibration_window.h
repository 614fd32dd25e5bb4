// The desktop window of the manual calibration, as the flow sees it: a message page that
// waits for Space/Enter or Esc, and the element page on which the user drags a rectangle.
// The real window is HighguiWindow (highgui_window.h); tests may give their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::calibration {

enum class MessageAnswer { Continue, Cancel, Closed };

struct ElementAnswer {
  enum class Kind { Done, Skip, Cancel, Closed };
  Kind kind = Kind::Cancel;
  cv::Rect rect;  // screenshot pixels, for Done
};

// What the element page needs besides the screenshot.
struct ElementPage {
  std::vector<std::string> panel_lines;
  // Told when Enter comes without a usable rectangle (the flow prints its reminder).
  std::function<void()> no_selection;
};

class CalibrationWindow {
 public:
  virtual ~CalibrationWindow() = default;
  virtual MessageAnswer show_message(const std::vector<std::string>& lines) = 0;
  virtual ElementAnswer select_element(const cv::Mat& screenshot, const ElementPage& page) = 0;
  // Closes every window of the tool and lets the window system catch up.
  virtual void close() = 0;
};

}  // namespace sarvik::calibration
