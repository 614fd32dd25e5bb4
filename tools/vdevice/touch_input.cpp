/*
 * Describes the virtual input devices as text and turns raw input events back into finished
 * gestures. Parsed events go one by one into feed(), which only collects state until a SYN_REPORT
 * closes the frame. The frame's contacts are then scaled to screen pixels and handed to
 * on_frame(), which follows the fingers and returns a gesture on the first frame without contacts.
 * Devices with slots keep each finger's state between frames, while the others must send their
 * contacts again in every frame. Events therefore have to arrive in order, with times from one
 * clock.
 */
#include "touch_input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>

namespace vdevice {

std::vector<InputDeviceSpec> default_input_devices() { return {InputDeviceSpec{}}; }

namespace {

std::string abs_line(const char* name, int value, int min, int max) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%-22s: value %d, min %d, max %d, fuzz 0, flat 0, resolution 0", name, value, min,
                max);
  return buf;
}

}  // namespace

std::string getevent_listing(const std::vector<InputDeviceSpec>& devices) {
  std::string out;
  int number = 1;
  for (const auto& d : devices) {
    out += "add device " + std::to_string(number++) + ": " + d.path + "\n";
    out += "  name:     \"" + d.name + "\"\n";
    out += "  events:\n";
    if (d.kind == InputDeviceSpec::Kind::Keyboard) {
      out += "    KEY (0001): KEY_ESC               KEY_1                 KEY_2                 KEY_3                \n";
      out += "                KEY_BACK              KEY_HOME              KEY_ENTER             KEY_POWER            \n";
      out += "  input props:\n";
      out += "    <none>\n";
      continue;
    }
    out += "    KEY (0001): BTN_TOUCH            \n";
    std::vector<std::string> axes;
    // The slot and tracking id axes appear only for devices with slots, matching the two ways
    // feed() reads contacts.
    if (d.slots) axes.push_back(abs_line("ABS_MT_SLOT", 0, 0, 9));
    axes.push_back(abs_line("ABS_MT_TOUCH_MAJOR", 0, 0, 255));
    axes.push_back(abs_line("ABS_MT_POSITION_X", 0, d.min_x, d.max_x));
    axes.push_back(abs_line("ABS_MT_POSITION_Y", 0, d.min_y, d.max_y));
    if (d.slots) axes.push_back(abs_line("ABS_MT_TRACKING_ID", 0, 0, 65535));
    axes.push_back(abs_line("ABS_MT_PRESSURE", 0, 0, 255));
    for (size_t i = 0; i < axes.size(); ++i) {
      out += (i == 0 ? "    ABS (0003): " : "                ") + axes[i] + "\n";
    }
    out += "  input props:\n";
    out += "    INPUT_PROP_DIRECT\n";
  }
  return out;
}

// Base 0 accepts decimal, 0x hexadecimal and octal with a leading zero, so "010" is 8. The whole
// string must be a number. The unsigned retry refuses a minus sign, because strtoull would wrap a
// negative value instead of failing.
static std::optional<int64_t> parse_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0') {
    // Values above the signed range (4294967295) still fit an unsigned parse.
    errno = 0;
    unsigned long long u = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || s[0] == '-') return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return static_cast<int64_t>(v);
}

std::optional<InputEvent> parse_sendevent_words(const std::string& type, const std::string& code,
                                                const std::string& value) {
  auto t = parse_number(type), c = parse_number(code), v = parse_number(value);
  if (!t || !c || !v) return std::nullopt;
  InputEvent e;
  e.type = static_cast<int>(*t);
  e.code = static_cast<int>(*c);
  // Keeps the low 32 bits and reads them as signed, so "4294967295" and "-1" both become -1, the
  // tracking id that lifts a finger.
  e.value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*v)));
  return e;
}

TouchDecoder::TouchDecoder(const InputDeviceSpec& spec, cv::Size screen) : spec_(spec), screen_(screen) {}

// Maps the raw range onto pixels 0 to size - 1, so the highest raw value hits the last pixel. With
// a range of 0 to 1000 and a width of 1600, raw 500 gives 799.5, rounded to 800. An empty range
// means the raw value is already taken as pixels and only clamped.
TouchPoint TouchDecoder::to_screen(int raw_x, int raw_y) const {
  auto axis = [](int v, int lo, int hi, int size) {
    if (hi <= lo || size <= 1) return std::clamp(v, 0, std::max(0, size - 1));
    double f = static_cast<double>(v - lo) / static_cast<double>(hi - lo);
    f = std::clamp(f, 0.0, 1.0);
    return static_cast<int>(std::lround(f * (size - 1)));
  };
  return TouchPoint{axis(raw_x, spec_.min_x, spec_.max_x, screen_.width),
                    axis(raw_y, spec_.min_y, spec_.max_y, screen_.height)};
}

// Closes one contact of a device without slots. Its position in the frame serves as the finger's
// number, and an axis that was not sent is taken from that number's last known point: after (100,
// 200), a contact with only Y 250 becomes (100, 250). Contacts that are untouched, lifted or still
// lack an axis are not added.
void TouchDecoder::push_pending_contact() {
  if (pending_.touched && !pending_.lifted) {
    int index = static_cast<int>(frame_raw_.size());
    auto known = last_raw_a_.find(index);
    std::optional<int> x = pending_.x, y = pending_.y;
    if (!x && known != last_raw_a_.end()) x = known->second.first;
    if (!y && known != last_raw_a_.end()) y = known->second.second;
    if (x && y) {
      frame_raw_.emplace_back(*x, *y);
      last_raw_a_[index] = {*x, *y};
    }
  }
  pending_ = Pending{};
}

std::optional<Gesture> TouchDecoder::feed(const InputEvent& e, double now_s) {
  if (spec_.kind != InputDeviceSpec::Kind::Touch) return std::nullopt;
  if (e.type == ev::EV_SYN) {
    if (e.code == ev::SYN_REPORT) return end_of_frame(now_s);
    if (e.code == ev::SYN_MT_REPORT && !spec_.slots) push_pending_contact();
    return std::nullopt;
  }
  if (e.type == ev::EV_KEY) {
    if (e.code == ev::BTN_TOUCH && e.value == 0) frame_btn_up_ = true;
    return std::nullopt;
  }
  if (e.type != ev::EV_ABS) return std::nullopt;

  if (spec_.slots) {
    switch (e.code) {
      case ev::ABS_MT_SLOT:
        // Stays selected across frames until another slot event arrives.
        current_slot_ = e.value;
        break;
      case ev::ABS_MT_TRACKING_ID:
        // Lifting clears only the id. The slot keeps its coordinates, so a later touch may leave
        // out an axis that has not changed.
        slots_[current_slot_].tracking_id = e.value < 0 ? -1 : e.value;
        break;
      case ev::ABS_MT_POSITION_X:
        slots_[current_slot_].x = e.value;
        slots_[current_slot_].has_x = true;
        break;
      case ev::ABS_MT_POSITION_Y:
        slots_[current_slot_].y = e.value;
        slots_[current_slot_].has_y = true;
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  // Protocol A: the kernel drops the slot code this device does not have.
  switch (e.code) {
    case ev::ABS_MT_POSITION_X:
      pending_.x = e.value;
      pending_.touched = true;
      break;
    case ev::ABS_MT_POSITION_Y:
      pending_.y = e.value;
      pending_.touched = true;
      break;
    case ev::ABS_MT_TRACKING_ID:
      if (e.value < 0) pending_.lifted = true;
      break;
    case ev::ABS_MT_PRESSURE:
    case ev::ABS_MT_TOUCH_MAJOR:
      pending_.touched = true;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::optional<Gesture> TouchDecoder::end_of_frame(double now_s) {
  std::vector<Contact> contacts;
  if (spec_.slots) {
    for (const auto& [id, slot] : slots_) {
      if (slot.tracking_id >= 0 && slot.has_x && slot.has_y) contacts.push_back({id, to_screen(slot.x, slot.y)});
    }
  } else {
    // Picks up a last contact that was not closed by SYN_MT_REPORT. After a proper close the
    // pending contact is blank, so nothing is added twice.
    push_pending_contact();
    // A released BTN_TOUCH lifts all fingers, even if the same frame still carries positions.
    if (!frame_btn_up_) {
      for (size_t i = 0; i < frame_raw_.size(); ++i) {
        contacts.push_back({static_cast<int>(i), to_screen(frame_raw_[i].first, frame_raw_[i].second)});
      }
    }
    frame_raw_.clear();
  }
  frame_btn_up_ = false;
  return on_frame(contacts, now_s);
}

std::optional<Gesture> TouchDecoder::on_frame(const std::vector<Contact>& contacts, double now_s) {
  if (contacts.empty()) {
    // Empty frames with no gesture under way are ignored. Past this point fingers_ holds at least
    // one entry, which fingers_.front() below relies on.
    if (!active_) return std::nullopt;
    active_ = false;
    Gesture g;
    g.duration_ms = static_cast<int>(std::lround((now_s - started_s_) * 1000.0));
    // Orders the points by finger id, not by which finger landed first.
    std::sort(fingers_.begin(), fingers_.end(), [](const Finger& a, const Finger& b) { return a.id < b.id; });
    for (const auto& f : fingers_) {
      g.start.push_back(f.start);
      g.end.push_back(f.last);
    }
    if (max_fingers_down_ >= 2 && pair_ids_) {
      // Fingers going from 400 to 200 pixels apart give 0.5. A start distance of zero gives 1.0
      // instead of a division by zero.
      g.scale = pair_start_distance_ > 0.0 ? pair_end_distance_ / pair_start_distance_ : 1.0;
      double moved = std::hypot(pair_end_mid_.x - pair_start_mid_.x, pair_end_mid_.y - pair_start_mid_.y);
      // A pan needs a nearly unchanged distance (under 3 %) and a midpoint that travelled at least
      // the slop. Every other two-finger gesture is a pinch, including one that hardly moved.
      g.kind = (std::abs(g.scale - 1.0) < 0.03 && moved >= TOUCH_SLOP_PX) ? Gesture::Kind::Pan : Gesture::Kind::Pinch;
    } else {
      const Finger& f = fingers_.front();
      // Measured straight from start to end, so a finger that wanders off and comes back is a tap
      // or a hold.
      double moved = std::hypot(f.last.x - f.start.x, f.last.y - f.start.y);
      if (moved >= TOUCH_SLOP_PX) {
        g.kind = Gesture::Kind::Drag;
      } else {
        g.kind = g.duration_ms >= HOLD_MIN_MS ? Gesture::Kind::Hold : Gesture::Kind::Tap;
      }
    }
    fingers_.clear();
    pair_ids_.reset();
    max_fingers_down_ = 0;
    return g;
  }

  if (!active_) {
    active_ = true;
    started_s_ = now_s;
  }
  max_fingers_down_ = std::max(max_fingers_down_, contacts.size());
  for (const auto& c : contacts) {
    auto it = std::find_if(fingers_.begin(), fingers_.end(), [&](const Finger& f) { return f.id == c.id; });
    // A new finger starts and ends at the same point; later frames move only `last`, which leaves
    // the touch-down point intact.
    if (it == fingers_.end()) {
      fingers_.push_back({c.id, c.point, c.point});
    } else {
      it->last = c.point;
    }
  }
  if (contacts.size() >= 2) {
    std::vector<Contact> sorted = contacts;
    std::sort(sorted.begin(), sorted.end(), [](const Contact& a, const Contact& b) { return a.id < b.id; });
    auto find = [&](int id) -> const Contact* {
      for (const auto& c : sorted)
        if (c.id == id) return &c;
      return nullptr;
    };
    auto measure = [](const Contact& a, const Contact& b, double& distance, cv::Point2d& mid) {
      distance = std::hypot(a.point.x - b.point.x, a.point.y - b.point.y);
      mid = {(a.point.x + b.point.x) / 2.0, (a.point.y + b.point.y) / 2.0};
    };
    // The two lowest ids in the first frame with two contacts become the measured pair for the
    // rest of the gesture. Further fingers add points but do not affect scale or midpoint.
    if (!pair_ids_) {
      pair_ids_ = {sorted[0].id, sorted[1].id};
      measure(sorted[0], sorted[1], pair_start_distance_, pair_start_mid_);
      pair_end_distance_ = pair_start_distance_;
      pair_end_mid_ = pair_start_mid_;
    } else {
      const Contact* a = find(pair_ids_->first);
      const Contact* b = find(pair_ids_->second);
      // Once either finger of the pair is missing, the last measurement stands, so lifting them
      // one after the other does not distort the result.
      if (a && b) measure(*a, *b, pair_end_distance_, pair_end_mid_);
    }
  }
  return std::nullopt;
}

}  // namespace vdevice
