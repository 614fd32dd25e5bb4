/*
 * Builds the shell lines of a two-finger pinch as text; nothing is run here. Pixel offsets are
 * interpolated per step, scaled to the touch axis and written as sendevent lines with sleeps
 * between the frames. The fingers sit at equal distances left and right of the centre and share
 * one height.
 */
#include "pinch_script.h"

#include <cmath>

namespace sarvik::testing {

namespace {

// Maps pixel 0 to 0 and the last pixel, size - 1, to max, so size must be at least 2. With size
// 1600 and max 32767, pixel 800 gives 16393.75, rounded to 16394.
long scale(int value, int size, int max) {
  double f = static_cast<double>(value) / (size - 1);
  return std::lrint(f * max);  // halves to even, like the bot
}

}  // namespace

std::vector<std::string> pinch_script(const std::string& device, int w, int h, int from_px, int to_px, int steps,
                                      bool protocol_b, int axis_max) {
  std::vector<std::string> lines;
  auto ev = [&](int type, int code, long long value) {
    lines.push_back("sendevent " + device + " " + std::to_string(type) + " " + std::to_string(code) + " " +
                    std::to_string(value));
  };
  int cx = w / 2, cy = h / 2;
  long y = scale(cy, h, axis_max);
  // floor matters when the fingers close: from 100 to 90 in 4 steps, step 1 is -2.5, floored to
  // -3, giving 97 where truncation would give 98. The last step lands exactly on to_px.
  auto offset = [&](int i) {
    int num = (to_px - from_px) * i;
    return from_px + static_cast<int>(std::floor(static_cast<double>(num) / steps));
  };
  if (protocol_b) {
    // The lines after "3 47 0" describe the left finger, those after "3 47 1" the right one, so
    // the selecting line has to come first.
    ev(3, 47, 0), ev(3, 57, 100), ev(1, 330, 1), ev(3, 53, scale(cx - from_px, w, axis_max)), ev(3, 54, y),
        ev(3, 48, 6), ev(3, 58, 1), ev(0, 0, 0);
    ev(3, 47, 1), ev(3, 57, 101), ev(3, 53, scale(cx + from_px, w, axis_max)), ev(3, 54, y), ev(3, 48, 6),
        ev(3, 58, 1), ev(0, 0, 0);
    lines.push_back("sleep 0.05");
    for (int i = 1; i <= steps; ++i) {
      int o = offset(i);
      ev(3, 47, 0), ev(3, 53, scale(cx - o, w, axis_max)), ev(3, 54, y), ev(0, 0, 0);
      ev(3, 47, 1), ev(3, 53, scale(cx + o, w, axis_max)), ev(3, 54, y), ev(0, 0, 0);
      lines.push_back("sleep 0.02");
    }
    lines.push_back("sleep 0.05");
    // ev takes a long long so that this value is printed in full.
    ev(3, 47, 0), ev(3, 57, 4294967295LL), ev(0, 0, 0);
    ev(3, 47, 1), ev(3, 57, 4294967295LL), ev(1, 330, 0), ev(0, 0, 0);
  } else {
    // There is no finger selection here, so both positions are sent in every frame.
    auto frame = [&](int o) {
      ev(3, 53, scale(cx - o, w, axis_max)), ev(3, 54, y), ev(0, 2, 0);
      ev(3, 53, scale(cx + o, w, axis_max)), ev(3, 54, y), ev(0, 2, 0);
      ev(0, 0, 0);
    };
    frame(from_px);
    lines.push_back("sleep 0.05");
    for (int i = 1; i <= steps; ++i) {
      frame(offset(i));
      lines.push_back("sleep 0.02");
    }
    lines.push_back("sleep 0.05");
    // A closing frame without positions: no finger is left.
    ev(0, 2, 0), ev(0, 0, 0);
  }
  return lines;
}

}  // namespace sarvik::testing
