// Emulator discovery and launch: which emulators this machine has (BlueStacks and LDPlayer on
// Windows; the stock Android emulator's AVDs, this project's virtual device and whatever adb
// already lists everywhere), and starting one. Never throws: failures only shrink the list.
// The start gate and the wait for the device are in device/emulyator_gate.h.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/emulyator_gate.h"
#include "device/emulyator_parsers.h"

namespace sarvik::device {

// Where discovery looks. Every field has this machine's default; tests point them elsewhere.
struct DiscoverySources {
  bool windows_families = true;                 // BlueStacks/LDPlayer (registry: Windows only)
  std::optional<std::string> avd_home;          // none: $ANDROID_AVD_HOME, $ANDROID_USER_HOME/avd, ~/.android/avd
  std::optional<std::string> emulator_program;  // none: `emulator` on PATH or in the Android SDK
  std::optional<std::string> vdevice_program;   // none: sarvik-vdevice beside this program or on PATH; "" = skip
  std::optional<std::string> vdevice_scenario;  // none: the bundled default world when installed
  int vdevice_port = VDEVICE_DEFAULT_PORT;
  // The adb list (serial, state, model). none: `adb devices -l` with the adb program below.
  std::optional<std::vector<ListedSerial>> listed;
  std::string adb_binary = "auto";
  std::map<std::string, std::string> adb_env;  // e.g. ANDROID_ADB_SERVER_PORT
};

// Every entry found: BlueStacks, LDPlayer, AVDs, the virtual device, then listed devices that
// no other entry stands for.
std::vector<EmulatorEntry> discover_emulators(const DiscoverySources& sources = {});

// The AVD folder this machine uses (for messages and the search scope).
std::string default_avd_home();

struct LaunchResult {
  bool started = false;
  std::string name;
  std::string serial;
  std::string command;
  std::string error;
  Value to_value() const;
};
// Starts the entry's launcher detached; `started` only means the process was created.
LaunchResult launch_emulator(const EmulatorEntry* entry);

// Serials of `adb devices -l` in state `device`, for the wait's probe. Throws on failure.
std::vector<std::string> ready_serials(const std::string& adb_program,
                                       const std::map<std::string, std::string>& env = {});

}  // namespace sarvik::device
