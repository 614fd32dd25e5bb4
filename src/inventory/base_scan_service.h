// The base inventory's entries for the rest of the program: the town-hall level of a stored
// snapshot, the estimate from a stored snapshot (no device needed) and the live scan that
// ends in a new snapshot and an estimate. The live scan drives the device for minutes: a GUI
// runs it on a thread of its own with a progress callback and a stop flag.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/value.h"
#include "inventory/base_estimator.h"
#include "inventory/base_inventory.h"
#include "inventory/base_scan.h"

namespace sarvik::device {
class AdbClient;
}

namespace sarvik::inventory {

// The `base_scan` settings (no built-in defaults; each key has its fall-back).
struct BaseScanSettings {
  TypeMap type_map;
  int builders = 1;  // 0 or null also mean 1
  double gold_pass_build_discount = 0;
  double event_time_discount = 0;
  double event_cost_discount = 0;
  std::optional<int> town_hall_level;  // stored with a live scan; absent: derived from it
};
BaseScanSettings base_scan_settings(const Value& config);

// Where the service reads and writes; defaults are the program's own folders.
struct InventoryPaths {
  std::optional<std::string> snapshot_dir;  // set: snapshots only there
  std::optional<std::string> elements_file;
  std::optional<std::string> geometry_file;
  std::optional<std::string> digit_dir;
  std::optional<std::string> type_dir;
};

// The town-hall level stored with the account's snapshot, else derived from it; never a guess.
std::optional<int> snapshot_th_level(const std::string& account, const Value& config, const InventoryPaths& paths = {});

// The account the rotation state names as current, when `account_switch.enabled`; absent
// without rotation, state file or name.
std::optional<std::string> rotation_account(const Value& config);

// The level a bot's army composition scales to, looked up at its construction: only when
// `army_comp.enabled` or `army_comp.rotation.enabled` is on; for the rotation state's current
// account when `account_switch.enabled`, falling back to the snapshot without account. Never
// throws (a failure is a debug line and no level).
std::optional<int> startup_th_level(const Value& config, const InventoryPaths& paths = {});

struct AccountEstimate {
  bool ok = false;
  std::string reason;  // "ok", "snapshot_yoq"
  std::string account;
  std::optional<Snapshot> snapshot;  // the inventory, the scan time and the counters
  std::string scanned_age;
  std::optional<int> town_hall_level;
  std::optional<Estimate> estimate;
  std::optional<NextTownHall> next_th;
};
AccountEstimate estimate_for_account(const std::string& account, const Value& config, const InventoryPaths& paths = {});
// The same over an element database already loaded.
AccountEstimate estimate_for_snapshot(const Snapshot& snapshot, const Value& config, const village::ElementsDB& elements);

struct LiveScanRequest {
  std::string account;  // empty: "default"
  std::function<void(const std::string& message)> log_fn;
  std::function<bool()> should_stop;
  std::function<void(const ScanProgress&)> progress;
  InventoryPaths paths;
  // The device client; none: an AdbClient from the `adb` settings.
  std::function<std::unique_ptr<device::AdbClient>(const Value& config)> make_device;
  std::function<void(double seconds)> sleep;  // pauses of the scanner (tests: a virtual clock)
};

struct LiveScanResult {
  bool ok = false;
  std::string reason;  // "ok", "no_connect", the scanner's reason, "saqlab_bo'lmadi", "xato:..."
  std::optional<ScanResult> scan_result;
  std::optional<AccountEstimate> estimate;  // after a stored scan
};
LiveScanResult run_base_scan_live(const Value& config, const LiveScanRequest& request = {});

}  // namespace sarvik::inventory
