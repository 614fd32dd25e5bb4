// The rectangle a user drags in the element window, and its way back from the scaled display
// to screenshot pixels. Pure: the window feeds it mouse events.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace sarvik::calibration {

// The screenshot shown at most `max_width` wide, height in proportion (whole part).
struct DisplayMapping {
  cv::Size screen;
  cv::Size display;
  double scale = 1.0;  // display width / screenshot width
};
DisplayMapping display_mapping(const cv::Size& screen, int max_width = 1280);

// Left press starts a selection at the pointer, moving with the button held moves the opposite
// corner, release sets it and completes the selection. A new press starts over (redo).
class SelectionTracker {
 public:
  void clear();
  void press(const cv::Point& p);
  void move(const cv::Point& p, bool left_held);
  void release(const cv::Point& p);

  bool active() const { return active_; }
  bool complete() const { return complete_; }
  // The rectangle to draw (while dragging or once complete), corners ordered, display pixels.
  std::optional<cv::Rect> shown() const;
  cv::Point start() const { return start_; }
  cv::Point end() const { return end_; }

 private:
  cv::Point start_, end_;
  bool active_ = false;
  bool complete_ = false;
};

// Smallest rectangle worth saving as a template or region.
inline constexpr int MIN_SELECTION_SIDE = 2;

// Both display corners mapped to the screenshot (divided by the scale, whole part), ordered and
// clamped to the screenshot; absent when what is left is narrower or lower than
// MIN_SELECTION_SIDE (a click without a drag, or a drag wholly outside the picture).
std::optional<cv::Rect> selection_to_screen(const cv::Point& a, const cv::Point& b, const DisplayMapping& mapping);

}  // namespace sarvik::calibration
