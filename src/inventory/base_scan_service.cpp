/*
 * Joins the scanner, the snapshot store and the estimator into calls for the rest of the program.
 * A live scan connects a device, reads the tray, stores a snapshot and estimates from it, in that
 * order, and a failed step ends it with a reason. The stored-snapshot path goes through the same
 * estimate_for_snapshot, so both give their results in one form. The start-up lookup needs only a
 * town-hall level and treats failure as no level.
 */
#include "inventory/base_scan_service.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/file_util.h"
#include "app/settings.h"
#include "device/adb_client.h"
#include "inventory/base_scan_digits.h"
#include "inventory/base_scan_log.h"
#include "inventory/base_scan_types.h"
#include "vision/ocr_engine.h"

namespace sarvik::inventory {

BaseScanSettings base_scan_settings(const Value& config) {
  BaseScanSettings s;
  s.type_map = type_map_from_config(config);
  s.builders = std::max<int>(1, int(read_int_setting(config, "base_scan.builders", 1, 0, 100)));
  s.gold_pass_build_discount = read_number_setting(config, "base_scan.gold_pass_build_discount", 0.0, 0.0, 1.0);
  s.event_time_discount = read_number_setting(config, "base_scan.event_time_discount", 0.0, 0.0, 1.0);
  s.event_cost_discount = read_number_setting(config, "base_scan.event_cost_discount", 0.0, 0.0, 1.0);
  if (auto th = read_optional_number_setting(config, "base_scan.town_hall_level", 1, 100)) {
    // Only whole numbers are taken; 12.5 leaves the level unset, as if it were not configured.
    if (*th == std::floor(*th)) s.town_hall_level = int(*th);
  }
  return s;
}

// A level stored in the snapshot wins; otherwise it is derived from the items with the type map of
// the present config, so a changed map can change the answer.
std::optional<int> snapshot_th_level(const std::string& account, const Value& config, const InventoryPaths& paths) {
  const auto snap = load_inventory(account, paths.snapshot_dir);
  if (!snap) return std::nullopt;
  if (snap->town_hall_level) return snap->town_hall_level;
  return derive_town_hall_level(snap->items, type_map_from_config(config));
}

std::optional<std::string> rotation_account(const Value& config) {
  if (!config.get_bool("account_switch.enabled", false)) return std::nullopt;
  const std::string file = config.get_string("logging.rotation_state_file", "logs/rotation_state.json");
  const auto text = read_file(file);
  if (!text) return std::nullopt;
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so ends
  // in the check below. That check must keep its order: the key is read only once it is known to
  // exist.
  const auto state = nlohmann::json::parse(*text, nullptr, false);
  if (!state.is_object() || !state.contains("current_account") || !state["current_account"].is_string())
    return std::nullopt;
  std::string account = state["current_account"].get<std::string>();
  if (account.empty()) return std::nullopt;
  return account;
}

std::optional<int> startup_th_level(const Value& config, const InventoryPaths& paths) {
  try {
    if (!config.get_bool("army_comp.enabled", false) && !config.get_bool("army_comp.rotation.enabled", false))
      return std::nullopt;
    const std::string account = rotation_account(config).value_or("");
    // The rotation account's own snapshot comes first and the default one second. Without a
    // rotation account the first lookup is already the default, so it is not repeated.
    auto th = snapshot_th_level(account.empty() ? DEFAULT_ACCOUNT : account, config, paths);
    if (!th && !account.empty()) th = snapshot_th_level(DEFAULT_ACCOUNT, config, paths);
    return th;
  } catch (const std::exception& e) {
    base_scan_log.debug("Baza-skaner snapshotidan TH o'qilmadi (e'tiborsiz): %s", e.what());
    return std::nullopt;
  }
}

// Works purely from the snapshot and the loaded elements. The configured town-hall level is not
// consulted here; a live scan has already put it into the snapshot.
AccountEstimate estimate_for_snapshot(const Snapshot& snapshot, const Value& config, const village::ElementsDB& elements) {
  const BaseScanSettings s = base_scan_settings(config);
  AccountEstimate r;
  r.ok = true;
  r.reason = "ok";
  r.account = snapshot.account;
  r.snapshot = snapshot;
  r.scanned_age = format_scanned_age(snapshot.scanned_at);
  // Settled once so that both estimates below rest on the same level. It may stay absent when
  // nothing is stored or derivable.
  r.town_hall_level = snapshot.town_hall_level ? snapshot.town_hall_level : derive_town_hall_level(snapshot.items, s.type_map);
  const LevelsLookup levels = [&](const std::string& id) { return elements.levels(id); };
  r.estimate = estimate_time_to_max(snapshot.items, s.type_map, levels, r.town_hall_level, s.builders,
                                    s.gold_pass_build_discount, s.event_time_discount, s.event_cost_discount);
  // The next town hall is a single upgrade here: neither the number of builders nor the cost
  // discount is passed on.
  r.next_th = estimate_time_to_next_th(elements.levels(TOWN_HALL_ELEMENT_ID), r.town_hall_level,
                                       s.gold_pass_build_discount, s.event_time_discount);
  return r;
}

AccountEstimate estimate_for_account(const std::string& account, const Value& config, const InventoryPaths& paths) {
  const auto snap = load_inventory(account, paths.snapshot_dir);
  // Without a snapshot the element database is not loaded; ok stays false and the reason tells the
  // caller why.
  if (!snap) {
    AccountEstimate r;
    r.reason = "snapshot_yoq";
    r.account = account.empty() ? DEFAULT_ACCOUNT : account;
    return r;
  }
  return estimate_for_snapshot(*snap, config, village::load_elements(paths.elements_file));
}

// Reports its outcome through the result: each early return sets a reason, and a std::exception
// from the steps in the try block becomes an "xato:" reason.
LiveScanResult run_base_scan_live(const Value& config, const LiveScanRequest& request) {
  // Sends a message to the log and the caller's callback. An exception from log_fn is swallowed
  // here, since otherwise it would end the scan in the outer catch.
  auto say = [&](const std::string& message) {
    base_scan_log.info("base_scan: %s", message);
    if (request.log_fn) {
      try {
        request.log_fn(message);
      } catch (const std::exception& e) {
        base_scan_log.debug("base_scan: log_fn xatosi: %s", e.what());
      }
    }
  };
  const std::string account = request.account.empty() ? DEFAULT_ACCOUNT : request.account;
  LiveScanResult result;
  std::unique_ptr<device::AdbClient> device;
  // The device is let go however the scan ends.
  struct Disconnect {
    // A reference, because the pointer is filled only later. This guard is declared after the
    // pointer and so destroyed before it, which leaves the client alive for disconnect().
    std::unique_ptr<device::AdbClient>& d;
    ~Disconnect() {
      if (d) d->disconnect();
    }
  } disconnect{device};
  try {
    // A caller's factory may return null, so the pointer is tested before connect().
    device = request.make_device ? request.make_device(config) : std::make_unique<device::AdbClient>(config);
    if (!device || !device->connect()) {
      say("Qurilmaga ulanib bo'lmadi — emulyator/ADB'ni tekshiring.");
      result.reason = "no_connect";
      return result;
    }
    const Value geometry_map = load_geometry(request.paths.geometry_file);
    const DigitReader digits(request.paths.digit_dir);
    const TypeIdentifier types(request.paths.type_dir);
    if (!digits.available()) base_scan_log.warning("base_scan_digits: DigitReader NO-OP — bino DARAJA OCR ishlamaydi");
    if (!types.available()) base_scan_log.warning("base_scan_types: TypeIdentifier NO-OP — bino TURI aniqlanmaydi");
    // Shared so that the ocr callback, which captures the pointer by value, keeps the engine alive
    // in every copy of the readers.
    auto engine = std::make_shared<vision::OcrEngine>(vision::find_tesseract(config.get_string("vision.tesseract_path", "auto")));
    ScanReaders readers;
    readers.digits = &digits;
    // The readers hold plain pointers to digits and types, so both locals must outlive the
    // scanner; being declared before it, they are destroyed after it.
    readers.types = types.available() ? &types : nullptr;
    readers.ocr = [engine](const cv::Mat& image, int psm, const std::string& whitelist) {
      return engine->read(image, psm, whitelist);
    };
    ScannerOptions options;
    options.should_stop = request.should_stop;
    options.sleep = request.sleep;
    options.progress = request.progress;
    BaseScanner scanner(*device, geometry_from_map(geometry_map), readers, options);
    say("Layout Editor orqali baza skanerlanmoqda (SAQLAMASDAN)...");
    ScanResult scan = scanner.run_scan();
    // Kept before the check, so a caller also gets the result of a scan that did not finish.
    result.scan_result = scan;
    if (!scan.ok) {
      say(sarvik::format("Skaner tugallanmadi: %s (geometriya kalibrlanmagan bo'lishi mumkin).", scan.reason));
      result.reason = scan.reason;
      return result;
    }
    const BaseScanSettings settings = base_scan_settings(config);
    // A configured level takes precedence over one derived from the scanned items, and it is what
    // the snapshot stores.
    const auto th = settings.town_hall_level ? settings.town_hall_level
                                             : derive_town_hall_level(scan.inventory.items, settings.type_map);
    const Snapshot snap = build_snapshot(account, scan.inventory, th);
    // If saving fails, no estimate is made, but scan_result still holds what was read.
    if (!save_inventory(account, snap, request.paths.snapshot_dir)) {
      say("Skaner yakunlandi, lekin inventar saqlanmadi.");
      result.reason = "saqlab_bo'lmadi";
      return result;
    }
    say(sarvik::format("Skaner yakunlandi: %d slot. Inventar saqlandi.", snap.total_slots));
    result.estimate = estimate_for_snapshot(snap, config, village::load_elements(request.paths.elements_file));
    // Set only after the estimate. If estimating throws, ok is false although the new snapshot is
    // already stored.
    result.ok = true;
    result.reason = "ok";
  } catch (const std::exception& e) {
    base_scan_log.warning("base_scan: jonli skaner xatosi: %s", e.what());
    result.ok = false;
    result.reason = std::string("xato:") + e.what();
  }
  return result;
}

}  // namespace sarvik::inventory
