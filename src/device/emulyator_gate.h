// The start gate and the wait for a launched emulator: pure decisions over plain values (the
// wait takes its probe, clock, sleep and stop test as arguments).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/value.h"
#include "device/emulyator_parsers.h"

namespace sarvik::device {

// One device of the adb list as the gate sees it.
struct GateDevice {
  std::string serial;
  std::string state;  // "device" is ready; anything else (offline, unauthorized, "") is not
};

struct LaunchableEmulator {
  std::string id;
  std::string name;
  std::string serial;  // empty when unknown
};

struct StartGateVerdict {
  bool can_start = false;
  std::string code;  // ok, bot_running, no_adb, device_not_ready, emulator_off, no_emulator, no_selection, no_templates
  std::string title;
  std::string hint;
  std::optional<std::string> action;  // launch_emulator, refresh, calibrate, stop, or none
  std::vector<LaunchableEmulator> launchable;  // the ready entries, in every verdict

  Value to_value() const;  // action none -> null
};

inline constexpr const char* DEFAULT_ADB_SEARCH_SCOPE = "PATH va standart o'rnatish papkalari";

struct StartGateInput {
  std::optional<std::string> adb_path;  // absent: no adb program found
  std::vector<GateDevice> devices;
  std::string selected_serial;
  int templates_count = 0;
  bool bot_running = false;
  std::vector<EmulatorEntry> emulators;
  std::string adb_search_scope;       // empty: DEFAULT_ADB_SEARCH_SCOPE
  std::string emulator_search_scope;  // empty: search_scope() of this platform
};

// The most basic obstacle first: bot running, no adb, no ready device, nothing selected, no
// templates; otherwise ok.
StartGateVerdict decide_start_gate(const StartGateInput& input);

struct WaitResult {
  bool ok = false;
  std::string serial;
  double waited = 0;  // seconds
  std::string error;
};

struct WaitOptions {
  std::string serial;  // empty: any device
  double timeout_s = 180;
  double interval_s = 5;
  std::function<void(double seconds)> sleep;
  std::function<double()> clock;          // monotonic seconds
  std::function<bool()> should_stop;      // optional
};

// Probes until the serial (or any device) is listed, the time-out passes (the last probe falls
// on the time-out itself) or the stop test says stop. A probe that throws counts as empty.
WaitResult wait_for_device(const std::function<std::vector<std::string>()>& probe, const WaitOptions& options);

// Where discovery looks on this platform, for the "not found" messages.
std::string search_scope();
// The same for a given platform: Windows names the registry keys and the six default folders;
// elsewhere the platform name, the AVD folder, adb's list and the virtual device.
std::string search_scope_for(bool windows, const std::string& platform_name, const std::string& avd_home);

// The default install folders discovery falls back to on Windows, BlueStacks first.
const std::vector<std::string>& bluestacks_default_dirs();
const std::vector<std::string>& ldplayer_default_dirs();

}  // namespace sarvik::device
