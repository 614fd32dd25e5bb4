// Pinch zoom-out by raw multi-touch events: reading the input devices from `getevent -pl`,
// choosing the touch screen, and writing the `sendevent` script in chunks the shell accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sarvik::zoom {

inline constexpr int EV_SYN = 0;
inline constexpr int EV_KEY = 1;
inline constexpr int EV_ABS = 3;
inline constexpr int SYN_REPORT = 0;
inline constexpr int SYN_MT_REPORT = 2;
inline constexpr int BTN_TOUCH = 330;
inline constexpr int ABS_MT_SLOT = 47;
inline constexpr int ABS_MT_TOUCH_MAJOR = 48;
inline constexpr int ABS_MT_POSITION_X = 53;
inline constexpr int ABS_MT_POSITION_Y = 54;
inline constexpr int ABS_MT_TRACKING_ID = 57;
inline constexpr int ABS_MT_PRESSURE = 58;
inline constexpr uint32_t MT_TRACKING_ID_UP = 4294967295u;

inline constexpr size_t MAX_SHELL_CMD_LEN = 3500;
inline const std::vector<std::string> SHELL_ERROR_MARKERS = {
    "permission denied",      "no such file",           "not found", "cannot open", "operation not permitted",
    "invalid argument",       "read-only file system",  "error:",    "device not found"};

struct InputDevice {
  std::string path;
  std::string name;
  std::optional<int64_t> min_x, max_x, min_y, max_y;
  std::set<std::string> codes;  // slot, tracking_id, pressure, touch_major, btn_touch
  bool has_mt = false;
  std::string protocol = "b";
  bool supports_protocol_b = true;
};

// Never fails: empty or broken text gives no devices.
std::vector<InputDevice> parse_getevent_devices(const std::string& text);
bool device_supports_protocol_b(const InputDevice& device);
// Multi-touch devices only: the preferred path first, else the widest X range (ties by path),
// then the rest by falling max_x, then path.
std::vector<InputDevice> touch_device_order(const std::vector<InputDevice>& devices,
                                            const std::optional<std::string>& prefer = std::nullopt);
std::optional<InputDevice> select_touch_device(const std::vector<InputDevice>& devices,
                                               const std::optional<std::string>& prefer = std::nullopt);
// The trial order without broken paths, unless that leaves none.
std::vector<InputDevice> zoom_candidates(const std::vector<InputDevice>& devices, const std::optional<std::string>& prefer,
                                         const std::set<std::string>& broken);
// "zoom: 3 input qurilma, 1 multitouch: /dev/input/event2"
std::string device_list_log_line(const std::vector<InputDevice>& devices);

int64_t scale_axis(int64_t value, int64_t screen_size, std::optional<int64_t> dev_min, std::optional<int64_t> dev_max);

struct PinchParams {
  std::string device;
  int screen_w = 1600;
  int screen_h = 900;
  std::optional<int64_t> dev_max_x, dev_max_y, dev_min_x, dev_min_y;
  std::string direction = "out";  // "out": fingers come together
  int steps = 15;
  double start_frac = 0.27;
  double end_frac = 0.083;
  std::string step_sleep = "0.02";
  std::string protocol = "b";
};
// Finger offsets from the centre: the start offset followed by one per step.
std::vector<int> pinch_offsets(const PinchParams& p);
// Throws std::invalid_argument("zoom: sendevent qurilmasi berilmadi") for an empty device.
std::vector<std::string> build_pinch_script(const PinchParams& p);
std::vector<std::string> build_pinch_script_proto_a(const PinchParams& p);
// PinchParams for one device record and screen size.
PinchParams pinch_params_for(const InputDevice& device, int screen_w, int screen_h, int steps, const std::string& protocol);

// "a" or "b" from the configured word, else the record's protocol.
std::string choose_pinch_protocol(const std::string& configured, const InputDevice& device);

// Lines joined with "; " into commands of at most max_len characters; a line is never cut.
std::vector<std::string> split_shell_chunks(const std::vector<std::string>& lines, size_t max_len = MAX_SHELL_CMD_LEN);
bool shell_command_failed(const std::string& output);

}  // namespace sarvik::zoom
