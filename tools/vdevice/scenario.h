// Device-level settings read from the scenario file: banner, properties, input devices,
// timing, scheduled faults. The screen source reads its own keys from the same tree.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "touch_input.h"

namespace vdevice {

// A control-channel command run by the device itself at a scenario-given moment.
struct ScheduledFault {
  std::string command;               // e.g. "fault screencap truncated"
  std::optional<double> at_s;        // seconds after start
  std::optional<long> after_commands;  // after this many device shell commands
  std::optional<double> duration_s;  // then the command's "off" form runs
};

struct DeviceSettings {
  std::string source_kind = "scripted";
  cv::Size size{1600, 900};
  std::string product = "sdk_gphone64_x86_64";
  std::string model = "Sarvik Virtual Device";
  std::string device = "vdevice";
  std::vector<std::pair<std::string, std::string>> properties;  // ordered
  std::optional<cv::Size> override_size;
  std::vector<InputDeviceSpec> input_devices = default_input_devices();
  bool realtime_input = true;  // `input swipe ... MS` blocks for MS, as on a phone
  int png_compression = 1;
  std::vector<ScheduledFault> faults;
  std::vector<std::string> packages;  // installed packages; empty: any package launches
};

// "1600x900" → size; nullopt when malformed or not positive.
std::optional<cv::Size> parse_size(const std::string& text);

// Reads the settings; `size_override` (from --size) wins over the scenario's `size`. Throws
// std::runtime_error with a readable message on a malformed value.
DeviceSettings read_device_settings(const sarvik::Value& scenario, std::optional<cv::Size> size_override);

// "control-command" → the command that undoes it, or empty when it has no undo.
std::string undo_command(const std::string& command);

}  // namespace vdevice
