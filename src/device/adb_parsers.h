// Pure readers of adb's output and the labels built from it; no device access here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/text_util.h"

namespace sarvik::device {

// Emulator names by the port of a host:port serial. 5555 is everyone's default, so no label.
inline const std::vector<std::pair<int, std::string>> EMULATOR_PORT_LABELS = {
    {5565, "BlueStacks"}, {5575, "BlueStacks"}, {5585, "BlueStacks"}, {5556, "LDPlayer"},
    {5557, "LDPlayer"},   {5559, "LDPlayer"},   {62001, "Nox"},       {62025, "Nox"},
    {21503, "MEmu"},      {7555, "MuMu"},
};

// Keywords looked for in the device properties, in this order; the first hit names it.
inline const std::vector<std::pair<std::string, std::string>> EMULATOR_PROP_KEYWORDS = {
    {"ldplayer", "LDPlayer"}, {"leidian", "LDPlayer"}, {"bluestacks", "BlueStacks"},
    {"memu", "MEmu"},         {"microvirt", "MEmu"},   {"nox", "Nox"},
    {"mumu", "MuMu"},         {"netease", "MuMu"},     {"genymotion", "Genymotion"},
};

// The properties whose values name the emulator, in the order they are read.
inline const std::vector<std::string> EMULATOR_PROP_KEYS = {
    "ro.product.manufacturer", "ro.product.model", "ro.product.brand", "ro.product.board",
    "ro.build.host",           "ro.boot.hardware", "ro.product.device",
};

// Human label of a device from its serial and property values (key -> value).
std::string emulator_label(std::string_view serial, const std::map<std::string, std::string>& props);

// Package of the focused window in `dumpsys window windows` output (the last
// "mCurrentFocus=" line that names one); absent when none does.
std::optional<std::string> parse_foreground_package(std::string_view text);

// One line of `adb devices -l`.
struct AdbDeviceEntry {
  std::string serial;
  std::string state;  // device, offline, unauthorized, ...
  std::string model;  // the model: field with underscores shown as blanks; may be empty
};
std::vector<AdbDeviceEntry> parse_devices_output(std::string_view text);

// Drops a console serial emulator-N when 127.0.0.1:(N+1) is listed too (one emulator seen
// twice). Order is kept; `dropped` gets (dropped serial, twin serial) pairs.
template <typename Device>
std::vector<Device> remove_duplicate_emulators(const std::vector<Device>& devices,
                                               std::vector<std::pair<std::string, std::string>>* dropped = nullptr);

// The twin serial of a console serial ("emulator-5554" -> "127.0.0.1:5555"); absent otherwise.
std::optional<std::string> console_serial_twin(std::string_view serial);

// First "<digits>x<digits>" group (physical size comes before an override).
std::optional<std::pair<int, int>> parse_wm_size(std::string_view text);

// `adb connect` succeeded: the trimmed, lower-cased output mentions "connected"
// ("connected to ..." or "already connected to ...").
bool connect_output_succeeded(std::string_view stdout_text);

// "serial  ·  model  ·  WxH  [state]" for pickers.
std::string device_label(std::string_view serial, std::string_view state, std::string_view model,
                         std::string_view resolution);

struct ListedDevice {
  std::string serial;
  std::string state;
  std::string resolution;  // "WxH" or empty
};
// Tail of "Topilgan qurilmalar: %d ta%s": empty, or " — serial [state] WxH; ...".
std::string devices_log_tail(const std::vector<ListedDevice>& devices);

// Text with invalid UTF-8 sequences removed.
std::string utf8_drop_invalid(std::string_view bytes);

// Python's repr of a bytes value (b'\x89PNG\r\n\x1a\n'), for diagnostics of binary output.
std::string bytes_repr(std::string_view bytes);


// --- template definition ---
template <typename Device>
std::vector<Device> remove_duplicate_emulators(const std::vector<Device>& devices,
                                               std::vector<std::pair<std::string, std::string>>* dropped) {
  std::vector<Device> kept;
  for (const auto& d : devices) {
    auto twin = console_serial_twin(d.serial);
    bool duplicate = false;
    if (twin) {
      for (const auto& other : devices)
        if (other.serial == *twin) duplicate = true;
    }
    if (duplicate) {
      if (dropped) dropped->emplace_back(d.serial, *twin);
      continue;
    }
    kept.push_back(d);
  }
  return kept;
}

}  // namespace sarvik::device
