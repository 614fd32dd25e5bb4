/*
 * Turns getevent text into a list of input devices and a pinch into sendevent shell commands.
 * Parsing fills each device's axis ranges and codes, ordering puts the likeliest touch screens
 * first, and pinch_params_for joins the chosen device with the screen size. The script builders
 * work in screen pixels and convert to device units with scale_axis just before writing an event.
 * The resulting lines are then packed into shell-sized chunks, and the shell's output is searched
 * for error text. The functions keep no state between calls.
 */
#include "device/zoom_events.h"
#include "app/text_util.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "app/text_format.h"

namespace sarvik::zoom {
namespace {

std::string zoom_events_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Rounds towards minus infinity where C++ division rounds towards zero: -480 / 7 gives -69, not
// -68.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string ev(const std::string& dev, int type, int code, int64_t value) {
  return sarvik::format("sendevent %s %d %d %d", dev, type, code, value);
}

struct CodeToken {
  const char* name;
  const char* hex;
  const char* code;
};
// A line is matched by label or by hex code, as getevent prints either. Both are lower case
// because the line is lowered before the search.
const CodeToken CODE_TOKENS[] = {{"abs_mt_slot", "002f", "slot"},
                                 {"abs_mt_tracking_id", "0039", "tracking_id"},
                                 {"abs_mt_pressure", "003a", "pressure"},
                                 {"abs_mt_touch_major", "0030", "touch_major"},
                                 {"btn_touch", "014a", "btn_touch"}};

bool is_mt(const InputDevice& d) { return d.has_mt; }

}  // namespace

std::vector<InputDevice> parse_getevent_devices(const std::string& text) {
  static const std::regex add_re(R"(add device\s+\d+:\s*(\S+))", std::regex::icase);
  static const std::regex name_re(R"re(^\s*name:\s*"?(.*?)"?\s*$)re", std::regex::icase);
  static const std::regex axis_re(
      R"((?:^|\s)(ABS_MT_POSITION_X|ABS_MT_POSITION_Y|0035|0036)\s*:\s*value\s+(-?\d+)\s*,\s*min\s+(-?\d+)\s*,\s*max\s+(-?\d+))",
      std::regex::icase);
  std::vector<InputDevice> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::smatch m;
    // A new "add device" line starts a record; the lines after it belong to that record until the
    // next one.
    if (std::regex_search(line, m, add_re)) {
      InputDevice d;
      d.path = m[1].str();
      out.push_back(d);
      continue;
    }
    // Text before the first device has no record to go to.
    if (out.empty()) continue;
    InputDevice& d = out.back();
    if (std::regex_match(line, m, name_re)) {
      d.name = trim(m[1].str());
      continue;
    }
    const std::string low = zoom_events_lower(line);
    for (const auto& t : CODE_TOKENS) {
      if (low.find(t.name) != std::string::npos || low.find(t.hex) != std::string::npos) d.codes.insert(t.code);
    }
    if (std::regex_search(line, m, axis_re)) {
      const std::string axis = zoom_events_lower(m[1].str());
      const bool is_x = axis == "abs_mt_position_x" || axis == "0035";
      try {
        // Both numbers are converted before either is stored, so a failure cannot leave an axis
        // with only one of its ends.
        const int64_t lo = std::stoll(m[3].str()), hi = std::stoll(m[4].str());
        if (is_x) {
          d.min_x = lo;
          d.max_x = hi;
        } else {
          d.min_y = lo;
          d.max_y = hi;
        }
      } catch (const std::exception&) {
        // an out-of-range number leaves the axis unknown
      }
    }
  }
  for (auto& d : out) {
    // Both axes need a positive maximum; a device that reports only one is not treated as a touch
    // screen.
    d.has_mt = d.max_x && d.max_y && *d.max_x > 0 && *d.max_y > 0;
    d.protocol.assign(1, 'b');  // parsed devices always speak protocol B
    d.supports_protocol_b = device_supports_protocol_b(d);
  }
  return out;
}

bool device_supports_protocol_b(const InputDevice& device) {
  // With no codes seen there is no evidence against protocol B, so it is assumed; a device that
  // lists only other codes, such as pressure, does not support it.
  return device.codes.empty() || device.codes.count("slot") || device.codes.count("tracking_id");
}

std::vector<InputDevice> touch_device_order(const std::vector<InputDevice>& devices,
                                            const std::optional<std::string>& prefer) {
  std::vector<InputDevice> mt;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(mt), is_mt);
  // Widest X range first, equal ones by path as plain text, so event10 comes before event2. The
  // maxima are dereferenced unchecked: has_mt must imply that max_x is set, as the parser ensures.
  std::stable_sort(mt.begin(), mt.end(), [](const InputDevice& a, const InputDevice& b) {
    if (*a.max_x != *b.max_x) return *a.max_x > *b.max_x;
    return a.path < b.path;
  });
  if (prefer && !prefer->empty()) {
    const auto it = std::find_if(mt.begin(), mt.end(), [&](const InputDevice& d) { return d.path == *prefer; });
    // Moves the preferred device to the front and keeps the order of the rest: [A, B, C] with C
    // preferred becomes [C, A, B]. A path that is not in the list changes nothing.
    if (it != mt.end()) std::rotate(mt.begin(), it, it + 1);
  }
  return mt;
}

std::optional<InputDevice> select_touch_device(const std::vector<InputDevice>& devices,
                                               const std::optional<std::string>& prefer) {
  auto order = touch_device_order(devices, prefer);
  if (order.empty()) return std::nullopt;
  return order.front();
}

std::vector<InputDevice> zoom_candidates(const std::vector<InputDevice>& devices,
                                         const std::optional<std::string>& prefer,
                                         const std::set<std::string>& broken) {
  auto order = touch_device_order(devices, prefer);
  std::vector<InputDevice> ok;
  std::copy_if(order.begin(), order.end(), std::back_inserter(ok),
               [&](const InputDevice& d) { return !broken.count(d.path); });
  // If every device is marked broken they are all offered again, so the caller still has something
  // to try.
  return ok.empty() ? order : ok;
}

std::string device_list_log_line(const std::vector<InputDevice>& devices) {
  std::vector<std::string> paths;
  for (const auto& d : devices) {
    if (d.has_mt) paths.push_back(d.path);
  }
  std::string joined;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) joined += ", ";
    joined += paths[i];
  }
  return sarvik::format("zoom: %d input qurilma, %d multitouch: %s", static_cast<int>(devices.size()),
                        static_cast<int>(paths.size()), joined);
}

// Maps a pixel from 0..screen_size-1 onto the device range. Pixel 800 of 1600 on 0..32767 gives
// 800 / 1599 x 32767 = 16393.7, so 16394. Without a known maximum the pixel value is used as it
// is, but not below the minimum.
int64_t scale_axis(int64_t value, int64_t screen_size, std::optional<int64_t> dev_min, std::optional<int64_t> dev_max) {
  const int64_t lo = dev_min.value_or(0);
  if (!dev_max || screen_size <= 1) return std::max(lo, value);
  if (*dev_max <= lo) return lo;
  double frac = static_cast<double>(value) / static_cast<double>(screen_size - 1);
  // Fingers placed beyond the screen edge end up on the edge instead of outside the device range.
  frac = std::clamp(frac, 0.0, 1.0);
  return lo + static_cast<int64_t>(round_half_even(frac * static_cast<double>(*dev_max - lo)));
}

// Gives the distance of each finger from the centre, steps + 1 values in all. Any direction but
// "in" moves the fingers together, from far to near.
std::vector<int> pinch_offsets(const PinchParams& p) {
  const int w = std::max(2, p.screen_w);
  const int far = static_cast<int>(w * p.start_frac);
  const int near = static_cast<int>(w * p.end_frac);
  const bool out = zoom_events_lower(p.direction) != "in";
  const int from = out ? far : near, to = out ? near : far;
  const int n = std::max(1, p.steps);
  std::vector<int> offs = {from};
  // Each value is computed from the start, so rounding does not add up and the last one is exactly
  // `to`. From 640 to 160 in 7 steps, the first is 640 - 69 = 571 and the last 160.
  for (int i = 1; i <= n; ++i) offs.push_back(static_cast<int>(from + floor_div(static_cast<int64_t>(to - from) * i, n)));
  return offs;
}

namespace {

struct Geometry {
  int cx, cy, w, h;
};
Geometry geometry(const PinchParams& p) {
  const int w = std::max(2, p.screen_w), h = std::max(2, p.screen_h);
  return {w / 2, h / 2, w, h};
}

}  // namespace

// Protocol B: each finger has a slot and stays down until its tracking id is ended, so a move
// needs only the slot and the new position. Both fingers share one height and move along a
// horizontal line through the centre. The script has 24 + 9 x steps lines, 114 for 10 steps.
std::vector<std::string> build_pinch_script(const PinchParams& p) {
  if (zoom_events_lower(p.protocol) == "a") return build_pinch_script_proto_a(p);
  if (p.device.empty()) throw std::invalid_argument("zoom: sendevent qurilmasi berilmadi");
  const auto g = geometry(p);
  const auto offs = pinch_offsets(p);
  auto sx = [&](int x) { return scale_axis(x, g.w, p.dev_min_x, p.dev_max_x); };
  const int64_t sy = scale_axis(g.cy, g.h, p.dev_min_y, p.dev_max_y);
  const std::string& d = p.device;
  std::vector<std::string> s;
  s.push_back(ev(d, EV_ABS, ABS_MT_SLOT, 0));
  s.push_back(ev(d, EV_ABS, ABS_MT_TRACKING_ID, 100));
  // Sent once for the whole gesture, not once per finger; the release at the end comes after both
  // contacts are lifted.
  s.push_back(ev(d, EV_KEY, BTN_TOUCH, 1));
  s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_X, sx(g.cx - offs[0])));
  s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_Y, sy));
  s.push_back(ev(d, EV_ABS, ABS_MT_TOUCH_MAJOR, 6));
  s.push_back(ev(d, EV_ABS, ABS_MT_PRESSURE, 1));
  s.push_back(ev(d, EV_SYN, SYN_REPORT, 0));
  // The slot has to be chosen before the events that follow, because they apply to the current
  // slot; without it the second finger would overwrite the first.
  s.push_back(ev(d, EV_ABS, ABS_MT_SLOT, 1));
  s.push_back(ev(d, EV_ABS, ABS_MT_TRACKING_ID, 101));
  s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_X, sx(g.cx + offs[0])));
  s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_Y, sy));
  s.push_back(ev(d, EV_ABS, ABS_MT_TOUCH_MAJOR, 6));
  s.push_back(ev(d, EV_ABS, ABS_MT_PRESSURE, 1));
  s.push_back(ev(d, EV_SYN, SYN_REPORT, 0));
  s.push_back("sleep 0.05");
  for (size_t i = 1; i < offs.size(); ++i) {
    s.push_back(ev(d, EV_ABS, ABS_MT_SLOT, 0));
    s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_X, sx(g.cx - offs[i])));
    s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_Y, sy));
    s.push_back(ev(d, EV_SYN, SYN_REPORT, 0));
    s.push_back(ev(d, EV_ABS, ABS_MT_SLOT, 1));
    s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_X, sx(g.cx + offs[i])));
    s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_Y, sy));
    s.push_back(ev(d, EV_SYN, SYN_REPORT, 0));
    s.push_back("sleep " + p.step_sleep);
  }
  s.push_back("sleep 0.05");
  s.push_back(ev(d, EV_ABS, ABS_MT_SLOT, 0));
  // Ending the tracking id is what lifts the finger in this slot; without it the contact would
  // stay down after the script.
  s.push_back(ev(d, EV_ABS, ABS_MT_TRACKING_ID, MT_TRACKING_ID_UP));
  s.push_back(ev(d, EV_SYN, SYN_REPORT, 0));
  s.push_back(ev(d, EV_ABS, ABS_MT_SLOT, 1));
  s.push_back(ev(d, EV_ABS, ABS_MT_TRACKING_ID, MT_TRACKING_ID_UP));
  s.push_back(ev(d, EV_KEY, BTN_TOUCH, 0));
  s.push_back(ev(d, EV_SYN, SYN_REPORT, 0));
  return s;
}

// Protocol A has no slots or ids, so every frame states both fingers again, each closed by
// SYN_MT_REPORT, and SYN_REPORT ends the frame.
std::vector<std::string> build_pinch_script_proto_a(const PinchParams& p) {
  if (p.device.empty()) throw std::invalid_argument("zoom: sendevent qurilmasi berilmadi");
  const auto g = geometry(p);
  const auto offs = pinch_offsets(p);
  auto sx = [&](int x) { return scale_axis(x, g.w, p.dev_min_x, p.dev_max_x); };
  const int64_t sy = scale_axis(g.cy, g.h, p.dev_min_y, p.dev_max_y);
  const std::string& d = p.device;
  std::vector<std::string> s;
  auto frame = [&](int o) {
    s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_X, sx(g.cx - o)));
    s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_Y, sy));
    s.push_back(ev(d, EV_SYN, SYN_MT_REPORT, 0));
    s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_X, sx(g.cx + o)));
    s.push_back(ev(d, EV_ABS, ABS_MT_POSITION_Y, sy));
    s.push_back(ev(d, EV_SYN, SYN_MT_REPORT, 0));
    s.push_back(ev(d, EV_SYN, SYN_REPORT, 0));
  };
  frame(offs[0]);
  s.push_back("sleep 0.05");
  for (size_t i = 1; i < offs.size(); ++i) {
    frame(offs[i]);
    s.push_back("sleep " + p.step_sleep);
  }
  s.push_back("sleep 0.05");
  // A frame with no position in it tells the device that no finger is left, which is how this
  // protocol lifts them.
  s.push_back(ev(d, EV_SYN, SYN_MT_REPORT, 0));
  s.push_back(ev(d, EV_SYN, SYN_REPORT, 0));
  return s;
}

PinchParams pinch_params_for(const InputDevice& device, int screen_w, int screen_h, int steps,
                             const std::string& protocol) {
  // Fields not set here, such as the start and end fractions and the direction, keep the defaults
  // of PinchParams.
  PinchParams p;
  p.device = device.path;
  p.screen_w = screen_w;
  p.screen_h = screen_h;
  p.dev_max_x = device.max_x;
  p.dev_max_y = device.max_y;
  p.dev_min_x = device.min_x;
  p.dev_min_y = device.min_y;
  p.steps = steps;
  p.protocol = protocol;
  return p;
}

// The setting wins if it is "a" or "b" in either case; any other text leaves the choice to the
// device. Parsed devices carry "b", so the last line matters only for a device whose protocol is
// something else.
std::string choose_pinch_protocol(const std::string& configured, const InputDevice& device) {
  const std::string c = zoom_events_lower(trim(configured));
  if (c == "a" || c == "b") return c;
  const std::string r = zoom_events_lower(device.protocol);
  if (r == "a" || r == "b") return r;
  return device.supports_protocol_b ? "b" : "a";
}

// Joins lines in order, never splitting one. With max_len 10, lines of 4, 3 and 2 characters give
// 4 + 2 + 3 = 9 in the first chunk; adding the third would make 13, so it starts a new one.
std::vector<std::string> split_shell_chunks(const std::vector<std::string>& lines, size_t max_len) {
  std::vector<std::string> out;
  std::string cur;
  for (const auto& line : lines) {
    if (cur.empty()) {
      cur = line;
    } else if (cur.size() + 2 + line.size() <= max_len) {
      cur += "; ";
      cur += line;
    } else {
      out.push_back(cur);
      cur = line;
    }
    if (cur.size() > max_len) {  // a single over-long line travels alone
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool shell_command_failed(const std::string& output) {
  // Only the output is lowered, so a marker has to be lower case to be found.
  const std::string low = zoom_events_lower(output);
  return std::any_of(SHELL_ERROR_MARKERS.begin(), SHELL_ERROR_MARKERS.end(),
                     [&](const std::string& m) { return low.find(m) != std::string::npos; });
}

}  // namespace sarvik::zoom
