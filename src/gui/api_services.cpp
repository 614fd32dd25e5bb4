/*
 * Wires the program's own units into the function slots the bridge calls. Most slots are thin
 * adapters: they build the unit's options or request, call it, and flatten its result struct into
 * JSON for the page. Emulator entries travel both ways, out as JSON from discovery and back into
 * structs for launching and for the start gate. Blocking work receives its stop signal either as a
 * predicate to poll or as a shared interruptor.
 */
#include "gui/api_services.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/app_paths.h"
#include "app/file_util.h"
#include "app/compose/bot_assembly.h"
#include "calibration/auto_calibrate.h"
#include "app/value_json.h"
#include "device/emulyator.h"
#include "gui/child_run.h"
#include "gui/open_folder.h"
#include "inventory/base_inventory.h"
#include "inventory/base_scan_service.h"

namespace sarvik::gui {

namespace {

// The account fields and `town_hall_level` are present in every result, with null for an unknown
// level. The `estimate` key exists only when there is an estimate, so readers must test for it.
Json estimate_json(const inventory::AccountEstimate& a) {
  Json out{{"ok", a.ok}, {"reason", a.reason}, {"account", a.account}, {"scanned_age", a.scanned_age},
           {"town_hall_level", a.town_hall_level ? Json(*a.town_hall_level) : Json(nullptr)}};
  if (a.estimate) {
    const auto& e = *a.estimate;
    out["estimate"] = Json{{"th_level", e.th_level ? Json(*e.th_level) : Json(nullptr)},
                           {"n_builders", e.n_builders},
                           {"makespan_seconds", e.makespan_seconds},
                           {"makespan_text", e.makespan_text},
                           {"serial_text", e.serial_text},
                           {"lower_bound_text", e.lower_bound_text},
                           {"buildings_pending", e.buildings_pending},
                           {"already_max", e.already_max}};
  }
  return out;
}

// Match scores are dropped and only the names kept. The screen-to-names pairs become a list of
// `{screen, names}` maps.
Json auto_report_json(const calibration::AutoCalibrationReport& r) {
  Json matched = Json::array();
  for (const auto& [name, score] : r.matched) matched.push_back(name);
  Json needs = Json::array();
  for (const auto& [screen, names] : r.needs_screen) needs.push_back(Json{{"screen", screen}, {"names", names}});
  return Json{{"matched", matched}, {"copied", r.copied}, {"roi", r.roi},          {"missing", r.missing},
              {"needs_screen", needs}, {"error", r.error}, {"stopped", r.stopped}};
}

// A missing key and a value that is not text both give an empty string, so a malformed entry does
// not throw here.
std::string entry_text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// An emulator entry as the page got it, back into discovery's form.
device::EmulatorEntry entry_from_json(const Json& j) {
  device::EmulatorEntry e;
  // Anything but a map gives an entry with its default fields.
  if (!j.is_object()) return e;
  e.id = entry_text_of(j, "id");
  e.kind = entry_text_of(j, "kind");
  e.name = entry_text_of(j, "name");
  e.instance = entry_text_of(j, "instance");
  e.exe = entry_text_of(j, "exe");
  if (auto it = j.find("args"); it != j.end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_string()) e.args.push_back(a.get<std::string>());
  e.serial = entry_text_of(j, "serial");
  e.port_source = entry_text_of(j, "port_source");
  e.status = entry_text_of(j, "status");
  e.install_dir = entry_text_of(j, "install_dir");
  e.message = entry_text_of(j, "message");
  return e;
}

}  // namespace

// No function stored here captures anything, so the returned struct can be copied and can outlive
// this call.
ApiServices default_api_services() {
  ApiServices s;
  s.find_adb = [](const Value& config) { return device::find_adb_binary(config.get_string("adb.binary_path", "auto")); };
  s.list_devices = [](const Value& config, bool probe) {
    // The full refresh also tries the loopback port the user saved, beside the usual ones.
    device::AdbClientOptions options;
    const std::string saved = config.get_string("adb.serial", "");
    for (const char* host : {"127.0.0.1:", "localhost:"}) {
      if (saved.rfind(host, 0) != 0) continue;
      // `std::stoi` throws when no number follows the colon or it overflows an int. The saved port
      // is then left out and the listing goes on with the usual ones.
      try {
        const int port = std::stoi(saved.substr(std::string(host).size()));
        if (port > 0 && port < 65536 &&
            std::find(options.probe_ports.begin(), options.probe_ports.end(), port) == options.probe_ports.end())
          options.probe_ports.push_back(port);
      } catch (const std::exception&) {
      }
    }
    device::AdbClient client(config, options);
    return client.list_devices(probe);
  };
  s.make_adb = [](const Value& config) { return std::make_unique<device::AdbClient>(config); };
  s.discover_emulators = [] {
    Json list = Json::array();
    for (const auto& e : device::discover_emulators()) list.push_back(to_json(e.to_value()));
    return list;
  };
  s.launch_emulator = [](const Json& entry) {
    const device::EmulatorEntry e = entry_from_json(entry);
    // An entry that is not a map is passed on as a null pointer, which the launcher can tell apart
    // from an entry with empty fields.
    return to_json(device::launch_emulator(entry.is_object() ? &e : nullptr).to_value());
  };
  s.wait_for_device = [](std::function<std::vector<std::string>()> probe, const std::string& serial, double timeout_s,
                         double interval_s, std::function<bool()> should_stop) {
    device::WaitOptions o;
    o.serial = serial;
    o.timeout_s = timeout_s;
    o.interval_s = interval_s;
    o.should_stop = should_stop;
    // A steady clock keeps the timeout right when the system time is changed during the wait.
    o.clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    // Sleeps in slices so that a closing window is not kept waiting.
    o.sleep = [should_stop](double seconds) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      // The stop is looked at before each slice, so with a 5 s interval it is noticed after about
      // 100 ms instead of up to 5 s. The last slice may overrun the deadline by about as much. An
      // empty `should_stop` means the sleep runs its full length.
      while (std::chrono::steady_clock::now() < until && !(should_stop && should_stop()))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    const device::WaitResult r = device::wait_for_device(probe, o);
    return Json{{"ok", r.ok}, {"serial", r.serial}, {"waited", r.waited}, {"error", r.error}};
  };
  s.decide_start_gate = [](const GateInputs& in) {
    device::StartGateInput g;
    g.adb_path = in.adb_path;
    for (const auto& d : in.devices) g.devices.push_back({d.serial, d.state});
    g.selected_serial = in.selected_serial;
    g.templates_count = in.templates_count;
    g.bot_running = in.bot_running;
    // Other JSON types leave the gate's emulator list empty; iterating a map here would feed its
    // values in as entries.
    if (in.emulators.is_array())
      for (const auto& e : in.emulators) g.emulators.push_back(entry_from_json(e));
    g.adb_search_scope = in.adb_scope;
    g.emulator_search_scope = in.emulator_scope;
    return to_json(device::decide_start_gate(g).to_value());
  };
  s.emulator_search_scope = [] { return device::search_scope(); };
  s.make_bot = [](const Value& config, VellBot::LogCallback log, VellBot::StatusCallback status,
                  VellBot::StatsCallback stats) { return build_bot(config, std::move(log), std::move(status), std::move(stats)); };
  s.run_self = [](const std::vector<std::string>& args, const std::string& cwd,
                  std::function<void(const std::string&)> line, std::shared_ptr<device::Interruptor> stop) {
    const std::string self = device::self_executable_path();
    // Raised before anything is started, with the same exception type the slot promises for a
    // child that cannot start.
    if (self.empty()) throw device::ProcessStartError("dasturning o'z yo'li aniqlanmadi");
    std::vector<std::string> argv{self};
    argv.insert(argv.end(), args.begin(), args.end());
    // The call blocks until the child ends, and the `stop` parameter owns a share for all that
    // time, so the raw pointer stays valid.
    return run_child_lines(argv, cwd, line, stop.get());
  };
  // The return type is spelled out because the body returns both `nullptr`, which becomes JSON
  // null, and a Json map.
  s.run_auto_calibration = [](const Value& config, std::function<void(const std::string&)> log,
                              std::function<bool(const std::string&, const std::string&)> ask,
                              std::shared_ptr<device::Interruptor> stop) -> Json {
    calibration::AutoCalibrationHooks hooks;
    hooks.stop = std::move(stop);
    auto report = calibration::run_auto_calibration(config, log, ask, true, hooks);
    if (!report) return nullptr;
    return auto_report_json(*report);
  };
  s.run_base_scan = [](const Value& config, const std::string& account, std::function<void(const std::string&)> log,
                       std::function<bool()> should_stop) {
    inventory::LiveScanRequest request;
    request.account = account;
    request.log_fn = std::move(log);
    request.should_stop = std::move(should_stop);
    const auto r = inventory::run_base_scan_live(config, request);
    // `ok` and `reason` come from the scan itself, not from the estimate that may be attached to
    // it.
    Json out{{"ok", r.ok}, {"reason", r.reason}};
    if (r.estimate) {
      // `estimate_json` nests the figures under its own `estimate` key. They are lifted one level
      // so that the answer reads `{ok, reason, estimate, town_hall_level}` without a second
      // wrapper.
      Json e = estimate_json(*r.estimate);
      // Tested first because `[]` on a mutable map would insert a null under a missing key.
      if (e.contains("estimate")) out["estimate"] = e["estimate"];
      out["town_hall_level"] = e["town_hall_level"];
    }
    return out;
  };
  s.base_estimate = [](const std::string& account, const Value& config) {
    return estimate_json(inventory::estimate_for_account(account, config));
  };
  s.base_accounts = [] { return inventory::list_accounts(); };
  s.rotation_account = [](const Value& config) -> std::string {
    const std::string path = config.get_string("logging.rotation_state_file", "logs/rotation_state.json");
    auto text = read_file(path);
    if (!text) return "";
    // With exceptions turned off, malformed text parses to a discarded value. That is not an
    // object, so a damaged or half-written file reads as no account.
    Json j = Json::parse(*text, nullptr, false);
    if (!j.is_object()) return "";
    auto it = j.find("current_account");
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
  };
  s.open_folder = open_folder_in_file_browser;
  // The time is taken at each call, not once at wiring.
  s.log_path = [] { return current_log_file(std::chrono::system_clock::now()); };
  return s;
}

}  // namespace sarvik::gui
