/*
 * Turns a mouse drag on a scaled screenshot into a rectangle in screenshot pixels. The mapping
 * comes from the screenshot size, and the tracker keeps display corners in drag order. Converting
 * those corners needs the mapping the picture was drawn with, or the rectangle lands elsewhere.
 */
#include "calibration/selection.h"

#include <algorithm>

namespace sarvik::calibration {

DisplayMapping display_mapping(const cv::Size& screen, int max_width) {
  DisplayMapping m;
  m.screen = screen;
  if (screen.width <= 0 || screen.height <= 0) return m;
  // Never enlarges: 2560x1440 at 1280 gives scale 0.5 and 1280x720, while an 800-wide screen keeps
  // its size.
  const int width = std::min(screen.width, std::max(1, max_width));
  m.scale = static_cast<double>(width) / screen.width;
  m.display = {width, std::max(1, static_cast<int>(static_cast<long long>(screen.height) * width / screen.width))};
  return m;
}

void SelectionTracker::clear() {
  active_ = false;
  complete_ = false;
  start_ = end_ = {};
}

void SelectionTracker::press(const cv::Point& p) {
  start_ = end_ = p;
  active_ = true;
  complete_ = false;
}

void SelectionTracker::move(const cv::Point& p, bool left_held) {
  if (active_ && left_held) end_ = p;
}

void SelectionTracker::release(const cv::Point& p) {
  // A release with no press before it, such as one after clear(), must not complete a selection.
  if (!active_) return;
  end_ = p;
  active_ = false;
  complete_ = true;
}

std::optional<cv::Rect> SelectionTracker::shown() const {
  if (!active_ && !complete_) return std::nullopt;
  return cv::Rect(cv::Point(std::min(start_.x, end_.x), std::min(start_.y, end_.y)),
                  cv::Point(std::max(start_.x, end_.x), std::max(start_.y, end_.y)));
}

std::optional<cv::Rect> selection_to_screen(const cv::Point& a, const cv::Point& b, const DisplayMapping& mapping) {
  if (mapping.scale <= 0 || mapping.screen.width <= 0 || mapping.screen.height <= 0) return std::nullopt;
  auto back = [&](int v, int limit) {
    const int s = static_cast<int>(v / mapping.scale);  // truncated, as the corners are measured
    // The limit itself is allowed since right and bottom edges are exclusive; limit - 1 would lose
    // the last column or row.
    return std::clamp(s, 0, limit);
  };
  const int x1 = back(std::min(a.x, b.x), mapping.screen.width);
  const int x2 = back(std::max(a.x, b.x), mapping.screen.width);
  const int y1 = back(std::min(a.y, b.y), mapping.screen.height);
  const int y2 = back(std::max(a.y, b.y), mapping.screen.height);
  if (x2 - x1 < MIN_SELECTION_SIDE || y2 - y1 < MIN_SELECTION_SIDE) return std::nullopt;
  return cv::Rect(x1, y1, x2 - x1, y2 - y1);
}

}  // namespace sarvik::calibration
