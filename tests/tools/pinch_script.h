// The two-finger pinch scripts the bot's zoom sends, built here the same way, for feeding
// the device's touch decoder (unit tests) and its shell (end-to-end tests).
#pragma once

#include <string>
#include <vector>

namespace sarvik::testing {

// Protocol B (slots and tracking ids) or A (SYN_MT_REPORT) script of a pinch from finger
// offset `from_px` to `to_px` around the screen centre, in `steps` steps; one shell line each.
std::vector<std::string> pinch_script(const std::string& device, int screen_w, int screen_h, int from_px, int to_px,
                                      int steps, bool protocol_b, int axis_max = 32767);

}  // namespace sarvik::testing
