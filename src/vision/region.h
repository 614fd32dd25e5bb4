// A screen rectangle in pixels: left, top, width, height.
#pragma once

#include <string>

namespace sarvik::vision {

struct Region {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  bool operator==(const Region&) const = default;
};

// "(x, y, w, h)" as the log lines print a region.
std::string to_string(const Region& r);

}  // namespace sarvik::vision
