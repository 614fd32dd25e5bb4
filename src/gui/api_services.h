// What the GUI bridge calls outside itself, as replaceable functions: the real program wires
// the device, emulator, bot, calibration and base-inventory units in (default_api_services);
// tests put fakes in their place.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/value.h"
#include "core/bot.h"
#include "device/adb_client.h"

namespace sarvik::gui {

using Json = nlohmann::ordered_json;

// What the start-gate decision looks at.
struct GateInputs {
  std::optional<std::string> adb_path;
  std::vector<device::AdbDevice> devices;
  std::string selected_serial;
  int templates_count = 0;
  bool bot_running = false;
  Json emulators = Json::array();
  std::string adb_scope;
  std::string emulator_scope;
};

struct ApiServices {
  // The adb program named by `adb.binary_path` (auto: searched), absent when not found.
  std::function<std::optional<std::string>(const Value& config)> find_adb;
  // Devices as adb lists them; `probe` also tries the usual emulator ports and reads sizes.
  std::function<std::vector<device::AdbDevice>(const Value& config, bool probe)> list_devices;
  // A client for the connection check (connect, screencap, disconnect).
  std::function<std::unique_ptr<device::AdbClient>(const Value& config)> make_adb;

  // Installed emulators (entries with id, name, serial, status, ...); never throws for a
  // missing emulator, may throw for a broken discovery.
  std::function<Json()> discover_emulators;
  // Starts an entry: started, name, serial | error.
  std::function<Json(const Json& entry)> launch_emulator;
  // Waits until `serial` (any when empty) is ready: ok, serial, waited, error.
  std::function<Json(std::function<std::vector<std::string>()> probe, const std::string& serial, double timeout_s,
                     double interval_s, std::function<bool()> should_stop)>
      wait_for_device;
  std::function<Json(const GateInputs&)> decide_start_gate;
  std::function<std::string()> emulator_search_scope;

  // A fully wired bot.
  std::function<std::unique_ptr<VellBot>(const Value& config, VellBot::LogCallback, VellBot::StatusCallback,
                                         VellBot::StatsCallback)>
      make_bot;

  // This program run again as a child process with `args` (after its own path) in `cwd`, each
  // line it writes to `line`, until it ends: its exit code. Interrupting `stop` kills it
  // (device::ProcessInterrupted); device::ProcessStartError when it cannot start. The manual
  // calibration runs this way, its window the main thread of a process of its own.
  std::function<int(const std::vector<std::string>& args, const std::string& cwd,
                    std::function<void(const std::string& line)> line, std::shared_ptr<device::Interruptor> stop)>
      run_self;
  // The automatic calibration: its report as a map (matched, copied, roi, needs_screen, missing),
  // null when the device could not be reached.
  std::function<Json(const Value& config, std::function<void(const std::string&)> log,
                     std::function<bool(const std::string& title, const std::string& msg)> ask,
                     std::shared_ptr<device::Interruptor> stop)>
      run_auto_calibration;
  // The live base scan for an account: the result map (ok, reason, estimate, ...).
  std::function<Json(const Value& config, const std::string& account, std::function<void(const std::string&)> log,
                     std::function<bool()> should_stop)>
      run_base_scan;
  std::function<Json(const std::string& account, const Value& config)> base_estimate;
  std::function<std::vector<std::string>()> base_accounts;

  // The current account of the rotation state file (empty when none).
  std::function<std::string(const Value& config)> rotation_account;
  // Opens a folder in the system's file browser.
  std::function<void(const std::string& folder)> open_folder;
  // The current log file of the process (empty when unknown).
  std::function<std::string()> log_path;
};

// The program's own units.
ApiServices default_api_services();

}  // namespace sarvik::gui
