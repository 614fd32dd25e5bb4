// Input devices the device lists in `getevent -pl`, and the decoder that turns raw
// `sendevent` frames on them into finished gestures, as Android's multi-touch reader would.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "screen_source.h"

namespace vdevice {

struct InputDeviceSpec {
  enum class Kind { Touch, Keyboard };
  std::string path = "/dev/input/event2";
  std::string name = "virtual_touch";
  Kind kind = Kind::Touch;
  // With slots the device takes multi-touch protocol B (ABS_MT_SLOT, ABS_MT_TRACKING_ID);
  // without, it is read as protocol A and a protocol-B script collapses into one finger.
  bool slots = true;
  int min_x = 0;
  int max_x = 32767;
  int min_y = 0;
  int max_y = 32767;
};

std::vector<InputDeviceSpec> default_input_devices();

// The text of `getevent -pl` for these devices, numbered from 1 in this order.
std::string getevent_listing(const std::vector<InputDeviceSpec>& devices);

// Linux input event numbers the decoder reads.
namespace ev {
constexpr int EV_SYN = 0;
constexpr int EV_KEY = 1;
constexpr int EV_ABS = 3;
constexpr int SYN_REPORT = 0;
constexpr int SYN_MT_REPORT = 2;
constexpr int BTN_TOUCH = 330;
constexpr int ABS_MT_SLOT = 47;
constexpr int ABS_MT_TOUCH_MAJOR = 48;
constexpr int ABS_MT_POSITION_X = 53;
constexpr int ABS_MT_POSITION_Y = 54;
constexpr int ABS_MT_TRACKING_ID = 57;
constexpr int ABS_MT_PRESSURE = 58;
}  // namespace ev

struct InputEvent {
  int type = 0;
  int code = 0;
  int32_t value = 0;  // as the kernel stores it: 4294967295 arrives as -1
};

// Parses the TYPE CODE VALUE words of `sendevent` (decimal or 0x hexadecimal; values wrap
// to 32 bits). nullopt when a word is not a number.
std::optional<InputEvent> parse_sendevent_words(const std::string& type, const std::string& code,
                                                const std::string& value);

// A finger still within this many screen pixels of its start did not move.
constexpr double TOUCH_SLOP_PX = 10.0;
// A still finger held this long is a hold rather than a tap.
constexpr int HOLD_MIN_MS = 500;

class TouchDecoder {
 public:
  TouchDecoder(const InputDeviceSpec& spec, cv::Size screen);

  // Feeds one event; returns the gesture it completed, if any.
  std::optional<Gesture> feed(const InputEvent& event, double now_s);

 private:
  struct Contact {
    int id = 0;
    TouchPoint point;
  };
  struct Finger {
    int id = 0;
    TouchPoint start;
    TouchPoint last;
  };
  struct Slot {
    int32_t tracking_id = -1;
    int x = 0;
    int y = 0;
    bool has_x = false;
    bool has_y = false;
  };
  struct Pending {  // protocol A: the contact being described
    std::optional<int> x;
    std::optional<int> y;
    bool touched = false;
    bool lifted = false;
  };

  std::optional<Gesture> end_of_frame(double now_s);
  std::optional<Gesture> on_frame(const std::vector<Contact>& contacts, double now_s);
  void push_pending_contact();
  TouchPoint to_screen(int raw_x, int raw_y) const;

  InputDeviceSpec spec_;
  cv::Size screen_;

  // protocol B
  std::map<int, Slot> slots_;
  int current_slot_ = 0;
  // protocol A
  Pending pending_;
  std::vector<std::pair<int, int>> frame_raw_;     // raw positions reported this frame
  std::map<int, std::pair<int, int>> last_raw_a_;  // by contact index, to fill a missing axis
  bool frame_btn_up_ = false;

  // the gesture in progress
  bool active_ = false;
  double started_s_ = 0.0;
  std::vector<Finger> fingers_;
  size_t max_fingers_down_ = 0;
  std::optional<std::pair<int, int>> pair_ids_;
  double pair_start_distance_ = 0.0;
  double pair_end_distance_ = 0.0;
  cv::Point2d pair_start_mid_;
  cv::Point2d pair_end_mid_;
};

}  // namespace vdevice
