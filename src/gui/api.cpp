/*
 * Serves the page's calls: settings, devices and emulators, the bot, calibration, base scans and
 * readiness. Long work runs on worker threads that report through queue() and set_status(); the
 * page collects this by polling, and drain_events also clears away a finished bot. mutex_ covers
 * events, status, statistics and the scan result; config_mutex_ covers config_ and the emulator
 * cache; bot_mutex_ covers the bot's life; slots_mutex_ covers the starting of other workers. The
 * last two may be held while the first two are taken, so code holding mutex_ or config_mutex_ must
 * not take bot_mutex_ or slots_mutex_. shutdown sets stopping_ first, then stops and joins the
 * threads.
 */
#include "gui/api.h"

#include <chrono>
#include <filesystem>
#include <set>

#include "app/app_paths.h"
#include "app/config.h"
#include "app/file_util.h"
#include "app/migrations.h"
#include "app/secrets.h"
#include "app/text_util.h"
#include "app/value_json.h"
#include "app/yaml_io.h"
#include "app/compose/bot_assembly.h"
#include "core/feature_readiness.h"
#include "calibration/calibration_outcome.h"
#include "device/process.h"
#include "gui/child_output.h"
#include "gui/gui_log.h"
#include "gui/settings_file.h"
#include "gui/ui_settings.h"

#include <opencv2/core/version.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace sarvik::gui {

namespace {
namespace fs = std::filesystem;

constexpr const char* ADB_SCOPE = "PATH, Android SDK platform-tools, BlueStacks_nxt";

// Gives "" for a value that is not an object, a missing key and a value that is not a string
// alike, so callers need only test for empty text.
std::string page_text_of(const Json& j, const std::string& key) {
  if (!j.is_object()) return "";
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The page's `adb.serial`, trimmed.
std::string page_serial(const Json& ui_cfg) {
  if (!ui_cfg.is_object()) return "";
  auto adb = ui_cfg.find("adb");
  if (adb == ui_cfg.end() || !adb->is_object()) return "";
  return trim(page_text_of(*adb, "serial"));
}

std::string joined(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

Json device_json(const device::AdbDevice& d) {
  return Json{{"serial", d.serial}, {"state", d.state}, {"model", d.model}, {"resolution", d.resolution},
              {"label", d.label}};
}

// Starting stays permitted when the gate itself fails: can_start is true, and the error is passed
// on only as a hint.
Json gate_error_verdict(const std::string& error) {
  return Json{{"can_start", true},    {"code", "gate_error"}, {"title", "Darvoza tekshiruvi ishlamadi"},
              {"hint", error},        {"action", nullptr},    {"launchable", Json::array()}};
}

// The page sees that a token is stored, never the token itself.
Json config_for_page(const Value& config) {
  Json j = to_json(config);
  if (j.is_object() && j.contains("telegram") && j["telegram"].is_object() && j["telegram"].contains("bot_token"))
    j["telegram"]["bot_token"] = "";
  return j;
}

// A token made only of blanks counts as not stored. The page gets this flag because
// config_for_page blanks the token it would otherwise have to look at.
bool token_stored(const Value& config) {
  const Value* t = config.find_path("telegram.bot_token");
  return t && t->is_string() && !trim(t->as_string()).empty();
}

}  // namespace

Api::Api(std::string base_dir, ApiServices services, std::string version)
    : base_dir_(base_dir.empty() ? "." : std::move(base_dir)), services_(std::move(services)), version_(std::move(version)) {
  // Loaded once here and replaced only by a successful save. Runs read the file again through
  // run_config instead of relying on this copy.
  config_ = load_config_safe();
}

Api::~Api() { shutdown(30); }

std::string Api::config_path() const { return (fs::path(base_dir_) / "config.yaml").string(); }

// ---------------------------------------------------------------- events, status, notices

void Api::queue(LogEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push(std::move(event));
}

// Sends one message to both the page and the log, with secrets removed once before either sees it.
// The word "gui" in any case keeps its own level name for the page; other words are shown under
// the name of the level that notice_level gives them.
void Api::notice(const std::string& level_word, const std::string& text) {
  const std::string clean = logging::without_secrets(text);
  std::string level = to_lower(trim(level_word)) == "gui" ? "GUI" : std::string(logging::level_name(notice_level(level_word)));
  queue({level, clean, event_time_text(std::chrono::system_clock::now())});
  gui_log().log(notice_level(level_word), "[GUI] %s", clean);
}

void Api::set_status(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = text;
}

std::string Api::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

size_t Api::dropped_events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.dropped();
}

void Api::on_bot_record(const logging::Record& record) {
  // The bridge's own notices go through gui_log(); skipped here, so a notice is never queued twice.
  if (record.logger == GUI_LOG_CHANNEL) return;
  queue(record_to_event(record));
}

Json Api::refusal(const std::string& error) const { return Json{{"ok", false}, {"error", error}}; }

// ---------------------------------------------------------------- settings

Value Api::load_config_safe() {
  const std::string path = config_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) return Value(ValueMap{});
  try {
    auto text = read_file(path);
    if (!text) throw std::runtime_error("o'qib bo'lmadi: " + path);
    Value tree = yaml::parse(*text, path);
    if (tree.is_null()) return Value(ValueMap{});
    if (!tree.is_map()) throw std::runtime_error("config.yaml mapping emas");
    // Migration has its own try block so that its failure costs only the migration: the tree
    // parsed above is still returned.
    try {
      auto changes = migrate_config_file(path, tree);
      if (!changes.empty()) {
        auto again = read_file(path);
        // Parsed again after a migration so that the returned tree matches what is now on disk.
        if (again) tree = yaml::parse(*again, path);
        gui_log().info("Config migratsiyasi qo'llandi (%d ta): %s", static_cast<int>(changes.size()), joined(changes, ", "));
      }
    } catch (const std::exception& e) {
      gui_log().debug("Config migratsiya o'tkazib yuborildi: %s", e.what());
    }
    return tree.is_map() ? tree : Value(ValueMap{});
  } catch (const std::exception& e) {
    gui_log().warning("Config yuklash xatosi: %s", e.what());
    return Value(ValueMap{});
  }
}

// Combines a fresh read of the file with the serial chosen on the page. No other page value is
// taken, so a setting changed on the page affects a run only after save_config; the serial applies
// to this copy alone and is not written.
Value Api::run_config(const Json& ui_cfg) {
  Value config = load_config_safe();
  const std::string serial = page_serial(ui_cfg);
  if (!serial.empty()) config.set_path("adb.serial", Value(serial));
  return config;
}

Json Api::save_config(const Json& ui_cfg) {
  auto problems = validate_ui_settings(ui_cfg);
  if (!problems.empty()) {
    std::vector<std::string> reasons;
    Json fields = Json::object();
    // Each reason is kept twice: in one joined text for the message, and under its key so that the
    // page can tell which field it belongs to.
    for (const auto& [key, why] : problems) {
      reasons.push_back(why);
      fields[key] = why;
    }
    const std::string error = joined(reasons, "; ");
    notice("WARNING", "Sozlamalar saqlanmadi: " + error);
    return Json{{"ok", false}, {"error", error}, {"fields", fields}};
  }
  // Held from reading the file to replacing config_, so two saves cannot both merge into the same
  // old text and lose one of the changes.
  std::lock_guard<std::mutex> lock(config_mutex_);
  try {
    const std::string path = config_path();
    std::optional<std::string> raw;
    // config_ is the base only when there is no file yet. Otherwise the tree on disk replaces it,
    // so edits made outside the program since the last load are merged rather than overwritten.
    Value file_tree = config_;
    std::error_code ec;
    if (fs::exists(path, ec)) {
      raw = read_file(path);
      if (!raw) throw std::runtime_error("Faylni o'qib bo'lmadi: " + path);
      file_tree = yaml::parse(*raw, path);
      if (file_tree.is_null()) file_tree = Value(ValueMap{});
      if (!file_tree.is_map()) throw std::runtime_error("config.yaml mapping emas");
      // A file without write permission stays as the user made it, even for a user (root)
      // whom the system would let write it.
      struct stat st {};
      // 0222 selects the write bits of owner, group and others: mode 0444 leaves 0 and is refused,
      // while 0644 leaves 0200 and passes this part.
      if (::access(path.c_str(), W_OK) != 0 || (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0))
        throw std::runtime_error("Fayl faqat o'qish uchun: " + path);
    }
    MergedSettings merged = merge_ui_settings(file_tree, ui_cfg);
    SettingsText out = settings_file_text(raw, file_tree, merged.tree, merged.written);
    if (!out.in_place)
      gui_log().warning("config.yaml tuzilishini joyida tahrirlab bo'lmadi — butun fayl qayta yozildi (izohlar yo'qoldi)");
    write_file_atomic(path, out.text);
    // Assigned only after the write has succeeded, so a failed save leaves the settings in memory
    // as they were.
    config_ = merged.tree;
  } catch (const std::exception& e) {
    notice("ERROR", std::string("Config saqlashda xato: ") + e.what());
    return refusal(e.what());
  }
  notice("GUI", "Sozlamalar saqlandi: config.yaml");
  return Json{{"ok", true}};
}

// ---------------------------------------------------------------- bootstrap, logs

std::string Api::rotation_account() {
  try {
    Value config;
    {
      std::lock_guard<std::mutex> lock(config_mutex_);
      config = config_;
    }
    return services_.rotation_account ? services_.rotation_account(config) : "";
  } catch (...) {
    return "";
  }
}

Json Api::get_bootstrap() {
  Value config;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    config = config_;
  }
  std::string log_path;
  try {
    if (services_.log_path) log_path = services_.log_path();
  } catch (...) {
  }
  return Json{{"version", version_.empty() ? "?" : version_},
              {"config", config_for_page(config)},
              {"telegram_token_set", token_stored(config)},
              {"reduced_motion", config.get_bool("ui.reduced_motion", false)},
              {"log_path", log_path},
              {"rotation_current_account", rotation_account()}};
}

// The one place both polling forms go through. It empties the event queue, so an event is
// delivered by a single poll; the status and statistics are copied and stay for the next one.
Api::Drained Api::drain_events() {
  Drained out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out.events = events_.drain();
    out.status = status_;
    out.stats_text = stats_text_;
  }
  if (!bot_thread_.alive()) {
    // Only tried, because start_bot holds this mutex while it runs the gate and builds the bot,
    // and waiting would stall the page's poll. If it is taken, a later poll does the clearing.
    std::unique_lock<std::mutex> lock(bot_mutex_, std::try_to_lock);
    if (lock.owns_lock() && bot_) {
      bot_thread_.join();
      // Cleared before the bot is destroyed, since the status callback reads this pointer without
      // taking bot_mutex_.
      running_bot_ = nullptr;
      bot_.reset();
      std::lock_guard<std::mutex> state_lock(mutex_);
      // A run that ended in "not connected" keeps that status, which tells the user more than
      // "stopped". Other statuses belong to a run that is over and are replaced; out.status is
      // read again so that this poll already shows the result.
      if (status_ != STATUS_STOPPED && status_ != STATUS_NOT_CONNECTED) status_ = STATUS_STOPPED;
      out.status = status_;
    }
  }
  return out;
}

Json Api::poll_events() {
  Drained d = drain_events();
  Json logs = Json::array();
  for (auto& e : d.events) logs.push_back(Json{{"level", std::move(e.level)}, {"msg", std::move(e.msg)}, {"time", std::move(e.time)}});
  // The last argument turns off exceptions, so malformed statistics give a discarded value and do
  // not break the poll.
  Json stats = d.stats_text.empty() ? Json() : Json::parse(d.stats_text, nullptr, false);
  return Json{{"logs", std::move(logs)}, {"status", d.status}, {"stats", std::move(stats)}};
}

// Writes the same object as poll_events directly as text. The statistics are JSON text already and
// are pasted in unparsed, while the other strings are escaped one by one.
std::string Api::poll_events_text() {
  Drained d = drain_events();
  std::string out;
  size_t need = 64 + d.status.size() + d.stats_text.size();
  // 48 covers the fixed part of an event: 31 characters of braces, keys and quotes and one comma,
  // which leaves 16 for the time. Escaping can make the text longer; the string then grows as
  // usual, since this is only a reservation.
  for (const auto& e : d.events) need += e.msg.size() + e.level.size() + 48;
  out.reserve(need);
  out += "{\"logs\":[";
  for (size_t i = 0; i < d.events.size(); ++i) {
    const LogEvent& e = d.events[i];
    if (i) out += ',';
    out += "{\"level\":";
    append_json_string(out, e.level);
    out += ",\"msg\":";
    append_json_string(out, e.msg);
    out += ",\"time\":";
    append_json_string(out, e.time);
    out += '}';
  }
  out += "],\"status\":";
  append_json_string(out, d.status);
  out += ",\"stats\":";
  out += d.stats_text.empty() ? "null" : d.stats_text;
  out += '}';
  return out;
}

Json Api::get_log_path() {
  try {
    return Json{{"path", services_.log_path ? services_.log_path() : ""}};
  } catch (...) {
    return Json{{"path", ""}};
  }
}

Json Api::open_logs() {
  try {
    const std::string folder = ensure_log_dir();
    if (services_.open_folder) services_.open_folder(folder);
    notice("GUI", "Log papkasi ochildi: " + folder);
    return Json{{"ok", true}, {"path", folder}};
  } catch (const std::exception& e) {
    notice("ERROR", std::string("Log papkasini ochib bo'lmadi: ") + e.what());
    return refusal(e.what());
  }
}

// ---------------------------------------------------------------- devices, emulators, gate

int Api::templates_count() const {
  int n = 0;
  std::error_code ec;
  const fs::path dir = fs::path(base_dir_) / "templates";
  if (!fs::is_directory(dir, ec)) return 0;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec) && entry.path().extension() == ".png") ++n;
  }
  return n;
}

// Searches without holding the lock and then replaces the cache, even after a failure. A failed
// search thus leaves an empty cache, and the next emulators_cached call searches again.
Json Api::discover_emulators_now() {
  Json found = Json::array();
  try {
    if (services_.discover_emulators) found = services_.discover_emulators();
    if (!found.is_array()) found = Json::array();
  } catch (const std::exception& e) {
    gui_log().debug("Emulyator aniqlashda xato: %s", e.what());
    notice("WARNING", std::string("Emulyatorni aniqlab bo'lmadi: ") + e.what());
    found = Json::array();
  }
  std::lock_guard<std::mutex> lock(config_mutex_);
  emulator_cache_ = found;
  return found;
}

Json Api::emulators_cached() {
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    // empty() is true for null as well as for an empty array, so "not searched yet" and "found
    // nothing" both lead to a new search.
    if (!emulator_cache_.empty()) return emulator_cache_;
  }
  return discover_emulators_now();
}

// Collects what the start decision depends on and hands it to the service. An exception on the
// way, a missing service included, becomes gate_error_verdict, so callers receive a verdict and
// not a throw.
Json Api::gate_for(const std::vector<device::AdbDevice>& devices, const std::optional<std::string>& adb_path,
                   const std::string& serial) {
  try {
    if (!services_.decide_start_gate) throw std::runtime_error("darvoza yo'q");
    GateInputs in;
    in.adb_path = adb_path;
    in.devices = devices;
    in.selected_serial = trim(serial);
    in.templates_count = templates_count();
    in.bot_running = bot_thread_.alive();
    in.emulators = emulators_cached();
    in.adb_scope = ADB_SCOPE;
    in.emulator_scope = services_.emulator_search_scope ? services_.emulator_search_scope() : "";
    return services_.decide_start_gate(in);
  } catch (const std::exception& e) {
    gui_log().debug("Darvoza hisobida xato: %s", e.what());
    notice("WARNING", std::string("«Boshlash» darvozasi ishlamadi: ") + e.what());
    return gate_error_verdict(e.what());
  }
}

Json Api::fast_gate(const std::string& selected_serial) {
  Value config;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    config = config_;
  }
  // If finding adb or listing devices throws, the error is shown and the gate is still asked with
  // whatever was obtained, at worst no path and no devices.
  std::optional<std::string> adb_path;
  std::vector<device::AdbDevice> devices;
  try {
    adb_path = services_.find_adb ? services_.find_adb(config) : std::nullopt;
    if (adb_path && services_.list_devices) devices = services_.list_devices(config, false);
  } catch (const std::exception& e) {
    gui_log().debug("Darvoza uchun qurilma ro'yxati xatosi: %s", e.what());
    notice("ERROR", std::string("Qurilma ro'yxati xatosi: ") + e.what());
  }
  return gate_for(devices, adb_path, selected_serial);
}

Json Api::get_start_gate(const std::string& selected_serial) { return Json{{"gate", fast_gate(selected_serial)}}; }

Json Api::list_devices(const std::string& selected_serial) {
  Value config;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    config = config_;
  }
  const std::string saved = trim(config.get_string("adb.serial", ""));
  std::optional<std::string> adb_path;
  std::vector<device::AdbDevice> devices;
  try {
    adb_path = services_.find_adb ? services_.find_adb(config) : std::nullopt;
    if (adb_path && services_.list_devices) devices = services_.list_devices(config, true);
  } catch (const std::exception& e) {
    gui_log().debug("Qurilma ro'yxati xatosi (to'liq trace faylда): %s", e.what());
    notice("ERROR", std::string("Qurilma ro'yxati xatosi: ") + e.what());
    devices.clear();
  }
  // Searched before gate_for below, which reads the cache, so that the gate judges the same fresh
  // result the page receives.
  const Json emulators = discover_emulators_now();
  std::vector<std::string> ready;
  for (const auto& d : devices)
    if (d.state == "device") ready.push_back(d.serial);
  auto is_ready = [&](const std::string& s) { return !s.empty() && std::find(ready.begin(), ready.end(), s) != ready.end(); };
  const std::string wanted = trim(selected_serial);
  // The page's choice wins if it is ready, then the saved serial, then the first ready device.
  // With A and B ready, C chosen and B saved, the result is B; with nothing ready it is "".
  std::string chosen = is_ready(wanted) ? wanted : is_ready(saved) ? saved : ready.empty() ? "" : ready.front();
  Json list = Json::array();
  for (const auto& d : devices) list.push_back(device_json(d));
  return Json{{"devices", list}, {"saved_serial", saved}, {"emulators", emulators}, {"gate", gate_for(devices, adb_path, chosen)}};
}

Json Api::list_emulators() { return Json{{"emulators", discover_emulators_now()}}; }

Json Api::launch_emulator(const std::string& emu_id_arg) {
  if (stopping_) return refusal("Ilova yopilmoqda");
  // Held through the launch, so a second click waits and then finds the waiting thread alive
  // instead of launching another emulator.
  std::lock_guard<std::mutex> slot(slots_mutex_);
  if (emulator_wait_thread_.alive()) return refusal("Emulyator allaqachon ishga tushirilmoqda");
  const std::string emu_id = trim(emu_id_arg);
  const Json emulators = emulators_cached();
  Json entry;
  for (const auto& e : emulators) {
    if (!e.is_object()) continue;
    // Without an id the first entry whose status is "ready" is taken; with one, only the id counts
    // and the status is not looked at here.
    if (emu_id.empty() ? page_text_of(e, "status") == "ready" : page_text_of(e, "id") == emu_id) {
      entry = e;
      break;
    }
  }
  const std::string scope = services_.emulator_search_scope ? services_.emulator_search_scope() : "";
  if (entry.is_null()) return refusal("Ishga tushirish mumkin bo'lgan emulyator yo'q. Qidirilgan joylar: " + scope);
  Json launched;
  try {
    launched = services_.launch_emulator ? services_.launch_emulator(entry) : Json{{"started", false}};
  } catch (const std::exception& e) {
    launched = Json{{"started", false}, {"error", e.what()}};
  }
  if (!launched.value("started", false)) {
    std::string error = page_text_of(launched, "error");
    if (error.empty()) error = "Emulyator ishga tushmadi";
    notice("ERROR", error);
    return refusal(error);
  }
  // The launcher's name is preferred, then the one from the search, then a general word, so the
  // messages below have something to show.
  std::string name = page_text_of(launched, "name");
  if (name.empty()) name = page_text_of(entry, "name");
  if (name.empty()) name = "Emulyator";
  const std::string serial = page_text_of(launched, "serial");
  notice("GUI", "«" + name + "» ishga tushirildi — yuklanishi kutilmoqda…");
  set_status(STATUS_EMULATOR_LOADING);
  Value config;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    config = config_;
  }
  const EmulatorWaitTiming timing = emu_timing_;
  // This call returns before the wait ends, so the thread gets its own copies of the name, serial,
  // config and timing. Through `this` it still uses the services and stopping_, which is why
  // shutdown joins it.
  emulator_wait_thread_.start("EmulyatorKutish", [this, name, serial, config, timing] {
    try {
      auto probe = [this, config] {
        std::vector<std::string> serials;
        if (!services_.list_devices) return serials;
        for (const auto& d : services_.list_devices(config, true))
          if (d.state == "device") serials.push_back(d.serial);
        return serials;
      };
      Json r = services_.wait_for_device(probe, serial, timing.timeout_s, timing.interval_s,
                                         [this] { return stopping_.load(); });
      if (r.value("ok", false)) {
        const int secs = static_cast<int>(r.value("waited", 0.0));
        notice("INFO", "«" + name + "» tayyor — qurilma " + page_text_of(r, "serial") + " (" + std::to_string(secs) +
                           "s). Endi «Boshlash»ni bosishingiz mumkin.");
      } else {
        notice("WARNING", "«" + name + "»: " + page_text_of(r, "error"));
      }
    } catch (const std::exception& e) {
      gui_log().debug("Emulyator kutishda xato: %s", e.what());
      notice("ERROR", std::string("Emulyator kutishda xato: ") + e.what());
    }
    // Set after success, timeout and exception alike: a device that is ready has not been
    // connected to yet, and the loading status must not remain.
    set_status(STATUS_NOT_CONNECTED);
  });
  return Json{{"ok", true}, {"name", name}, {"serial", serial}, {"message", "«" + name + "» ishga tushirildi — yuklanishi kutilmoqda"}};
}

Json Api::check_connection(const std::string& serial_arg) {
  Value config;
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    config = config_;
  }
  const std::string serial = trim(serial_arg);
  // Changes only the local copy, so testing a device does not alter the saved serial.
  if (!serial.empty()) config.set_path("adb.serial", Value(serial));
  try {
    if (!services_.make_adb) throw std::runtime_error("ADB yo'q");
    auto adb = services_.make_adb(config);
    if (!adb->connect()) {
      set_status(STATUS_NOT_CONNECTED);
      notice("ERROR", "ADB ulanish muvaffaqiyatsiz — qurilma tanlanganmi?");
      return refusal("ADB ulanish muvaffaqiyatsiz");
    }
    // Created only after connect() has succeeded. Its destructor disconnects on the normal return
    // and also when screencap() throws, and it runs before adb is destroyed because it is declared
    // later.
    struct Disconnect {
      device::AdbClient& c;
      ~Disconnect() { c.disconnect(); }
    } disconnect{*adb};
    cv::Mat frame = adb->screencap();
    std::string address = adb->connected_address().value_or("");
    // The address shown falls back step by step: what the client reports, the serial asked for,
    // the configured serial, and at last adb.address or "auto".
    if (address.empty()) address = serial.empty() ? config.get_string("adb.serial", "") : serial;
    if (address.empty()) address = config.get_string("adb.address", "auto");
    const std::string resolution = std::to_string(frame.cols) + "x" + std::to_string(frame.rows);
    notice("INFO", "Ulandi! Ekran: " + resolution + " | Qurilma: " + address);
    set_status(STATUS_CONNECTED);
    return Json{{"ok", true}, {"address", address}, {"resolution", resolution}};
  } catch (const std::exception& e) {
    gui_log().debug("Tekshirish xatosi (to'liq trace faylда): %s", e.what());
    set_status(STATUS_NOT_CONNECTED);
    notice("ERROR", std::string("Tekshirish xatosi: ") + e.what());
    return refusal(e.what());
  }
}

// ---------------------------------------------------------------- the bot

Json Api::start_bot(const Json& ui_cfg) {
  if (stopping_) return refusal("Ilova yopilmoqda");
  // Held until the thread has started, so two quick presses cannot both pass the alive() test and
  // build two bots.
  std::lock_guard<std::mutex> lock(bot_mutex_);
  if (bot_thread_.alive()) return refusal("Bot allaqachon ishlayapti");
  const std::string serial = page_serial(ui_cfg);
  // The gate is asked again here, since the verdict the page last saw may be out of date. Its full
  // answer goes back with a refusal so that the page can update itself.
  Json gate = fast_gate(serial);
  if (!gate.value("can_start", false)) {
    const std::string error = page_text_of(gate, "title") + " — " + page_text_of(gate, "hint");
    notice("WARNING", error);
    return Json{{"ok", false}, {"error", error}, {"gate", gate}};
  }
  Value config = run_config(ui_cfg);
  if (!serial.empty()) notice("GUI", "Tanlangan qurilma: " + serial);
  std::unique_ptr<VellBot> bot;
  try {
    if (!services_.make_bot) throw std::runtime_error("bot yig'uvchisi yo'q");
    bot = services_.make_bot(
        config, [this](const logging::Record& r, const std::string&) { on_bot_record(r); },
        [this](const std::string& text) {
          set_status(text);
          // A stop pressed before the bot's run had begun was cleared by its start: the first
          // status of the run (it always sets one while connecting) passes it on again.
          if (stop_requested_.load() && !stop_resent_.exchange(true)) {
            // Uses running_bot_ and not bot_, because bot_ belongs to bot_mutex_ and stop_bot
            // holds that while it calls stop(). The exchange above limits the repeated stop to one
            // per run.
            if (VellBot* b = running_bot_.load()) b->stop();
          }
        },
        [this](const Value& stats) {
          // Serialised here, on the bot's thread, so that a poll only copies the text.
          std::string text = to_json(stats).dump(-1, ' ', false, Json::error_handler_t::replace);
          // The dump above puts a replacement character in place of invalid UTF-8 and does not
          // throw into the bot. The lock is taken only for the move, so polls are not kept waiting
          // by the serialising.
          std::lock_guard<std::mutex> l(mutex_);
          stats_text_ = std::move(text);
        });
  } catch (const std::exception& e) {
    gui_log().debug("Bot yaratishda xato: %s", e.what());
    notice("ERROR", std::string("Bot yaratishda xato: ") + e.what());
    return refusal(e.what());
  }
  bot_thread_.join();  // a finished earlier run
  // Both flags are reset before the new thread starts; a stop left over from the earlier run would
  // otherwise be passed to this bot at its first status.
  stop_requested_ = false;
  stop_resent_ = false;
  // This destroys the previous bot, so it must follow the join above: the old thread could still
  // be using it.
  bot_ = std::move(bot);
  running_bot_ = bot_.get();
  set_status(STATUS_RUNNING);
  // The thread works through this plain pointer and leaves bot_ alone. It stays valid because bot_
  // is replaced or reset only after the thread has been joined.
  VellBot* running = bot_.get();
  bot_thread_.start("VellBotThread", [this, running] {
    try {
      running->run();
    } catch (const std::exception& e) {
      gui_log().debug("Bot kutilmagan xato (thread): %s", e.what());
      notice("ERROR", std::string("Bot kutilmagan xato: ") + e.what());
    } catch (...) {
      notice("ERROR", "Bot kutilmagan xato: ?");
    }
  });
  notice("GUI", "Bot thread'да ishga tushdi.");
  return Json{{"ok", true}};
}

Json Api::stop_bot() {
  // Only asks the bot to stop and returns without waiting for it. The bot object stays until
  // drain_events finds the thread finished, so a second press during that time repeats the signal.
  std::lock_guard<std::mutex> lock(bot_mutex_);
  if (!bot_) {
    notice("GUI", "Bot hozir ishlamayapti.");
    return refusal("Bot ishlamayapti");
  }
  notice("GUI", "To'xtatish signali yuborildi…");
  // Set before stop() is called, so that the status callback can pass the stop on again if the run
  // was only just beginning.
  stop_requested_ = true;
  try {
    bot_->stop();
  } catch (const std::exception& e) {
    notice("ERROR", std::string("To'xtatishda xato: ") + e.what());
  }
  return Json{{"ok", true}};
}

// ---------------------------------------------------------------- calibrations

std::optional<Json> Api::worker_refusal(const Worker& slot, const char* busy) const {
  if (stopping_) return Json{{"error", "Ilova yopilmoqda"}};
  if (bot_thread_.alive()) return Json{{"error", "Bot ishlayapti — avval to'xtating"}};
  if (slot.alive()) return Json{{"error", busy}};
  return std::nullopt;
}

Json Api::auto_calibrate(const Json& ui_cfg) {
  std::lock_guard<std::mutex> slot(slots_mutex_);
  if (auto refused = worker_refusal(calibration_thread_, "Kalibratsiya allaqachon ketmoqda")) return *refused;
  Value config = run_config(ui_cfg);
  notice("GUI", "Avto-kalibratsiya boshlandi — Vell asosiy qishloq ekrani ochiq bo'lsin…");
  // Each run gets a new interruptor. The thread holds its own shared reference, and shutdown
  // reaches the same object through calibration_stop_.
  calibration_stop_ = std::make_shared<device::Interruptor>();
  auto stop = calibration_stop_;
  calibration_thread_.start("AutoCalibThread", [this, config, stop] {
    Json report;
    try {
      report = services_.run_auto_calibration(
          config, [this](const std::string& m) { queue({"INFO", "[auto-cal] " + m, event_time_text(std::chrono::system_clock::now())}); },
          [this](const std::string& title, const std::string& m) {
            queue({"WARNING", "[auto-cal] " + title + ": " + m, event_time_text(std::chrono::system_clock::now())});
            // Answers at once without asking the user; the warning is only shown as an event.
            return true;
          },
          stop);
    } catch (const std::exception& e) {
      notice("ERROR", std::string("Avto-kalibratsiya xatosi: ") + e.what());
      // Null fails the is_object() test below, so an exception and a run without a report end in
      // the same warning.
      report = nullptr;
    }
    if (!report.is_object()) {
      notice("WARNING", "Avto-kalibratsiya bajarilmadi (qurilmaga ulanib bo'lmadi?).");
      return;
    }
    // A key that is missing or is not an array counts as 0, so an incomplete report still gives a
    // summary.
    auto size_of = [&](const char* key) {
      auto it = report.find(key);
      return it != report.end() && it->is_array() ? static_cast<int>(it->size()) : 0;
    };
    notice("GUI", "Avto-kalibratsiya tayyor: topildi " + std::to_string(size_of("matched")) + ", nusxalandi " +
                      std::to_string(size_of("copied")) + ", ROI " + std::to_string(size_of("roi")) + ".");
    // Each entry stands for one screen and gets its own notice, which names the screen to open and
    // the items still wanted from it.
    if (auto it = report.find("needs_screen"); it != report.end() && it->is_array()) {
      for (const auto& need : *it) {
        std::vector<std::string> names;
        for (const auto& n : need.value("names", Json::array())) if (n.is_string()) names.push_back(n.get<std::string>());
        notice("WARNING", "'" + page_text_of(need, "screen") + "' ekranini ochib «Avto-kalibr»ni qayta bosing: " + joined(names, ", "));
      }
    }
    if (auto it = report.find("missing"); it != report.end() && it->is_array() && !it->empty()) {
      std::vector<std::string> names;
      for (const auto& n : *it) if (n.is_string()) names.push_back(n.get<std::string>());
      notice("WARNING", "Master yo'q («Qo'lda»da qo'shing): " + joined(names, ", "));
    }
  });
  return Json{{"started", true}};
}

Json Api::calibrate(const Json& ui_cfg, bool force) {
  std::lock_guard<std::mutex> slot(slots_mutex_);
  if (auto refused = worker_refusal(calibration_thread_, "Kalibratsiya allaqachon ketmoqda")) return *refused;
  Value config = run_config(ui_cfg);
  notice("GUI", "Kalibratsiya oynasi ochilmoqda: sichqoncha bilan hududni belgilang, Enter — saqlash, "
                "S — o'tkazib yuborish, Esc — bekor qilish.");
  // The calibration window runs in a `sarvik calibrate` of its own: its toolkit then owns the
  // main thread of that process, away from the window's event loop here.
  std::vector<std::string> args{"-c", config_path(), "calibrate", "--status-code"};
  // --force is added only on request; the serial comes from run_config, so the device picked on
  // the page is used even if it has not been saved.
  if (force) args.emplace_back("--force");
  if (const std::string serial = config.get_string("adb.serial", ""); !serial.empty())
    args.push_back("--serial=" + serial);
  calibration_stop_ = std::make_shared<device::Interruptor>();
  auto stop = calibration_stop_;
  calibration_thread_.start("CalibThread", [this, args, stop] {
    std::string outcome;
    try {
      const int code = services_.run_self(
          args, base_dir_,
          [this](const std::string& line) {
            LogEvent event = child_line_event(line, event_time_text(std::chrono::system_clock::now()));
            event.msg = "[kalibr] " + event.msg;
            queue(std::move(event));
          },
          stop);
      // The child's result comes back as an exit code, which --status-code requests and this call
      // turns into the words compared below.
      outcome = calibration::calibration_status_of_exit_code(code);
    } catch (const device::ProcessInterrupted&) {
      // The interruptor ended the child, which is reported like a cancel by the user and not as an
      // error.
      outcome = "cancelled";
    } catch (const std::exception& e) {
      notice("ERROR", std::string("Kalibratsiya xatosi: ") + e.what());
    }
    if (outcome == "completed") {
      notice("GUI", "Kalibratsiya yakunlandi (" + std::to_string(templates_count()) + " template) — «Boshlash»ni bosing.");
    } else if (outcome == "cancelled") {
      notice("WARNING", "Kalibratsiya BEKOR QILINDI (oyna yopildi / ESC).");
    } else if (outcome == "no_connect") {
      notice("WARNING", "Kalibratsiya: qurilmaga ulanib bo'lmadi.");
    } else {
      // Also reached after an exception, as outcome is then still empty: the user sees the error
      // first and this line after it.
      notice("WARNING", "Kalibratsiya tugallanmadi (xato?).");
    }
  });
  return Json{{"started", true}};
}

// ---------------------------------------------------------------- base inventory

Json Api::scan_base(const Json& ui_cfg) {
  std::lock_guard<std::mutex> slot(slots_mutex_);
  if (auto refused = worker_refusal(base_scan_thread_, "Skaner allaqachon ketmoqda")) return *refused;
  Value config = run_config(ui_cfg);
  // Taken before the thread starts, so the scan keeps one account from start to end; with no
  // account known it runs under "default".
  std::string account = rotation_account();
  if (account.empty()) account = "default";
  notice("GUI", "Baza skaneri boshlanmoqda (akkaunt: " + account + ") — SAQLAMASDAN.");
  base_scan_thread_.start("BaseScanThread", [this, config, account] {
    try {
      Json result = services_.run_base_scan(
          config, account, [this](const std::string& m) { queue({"GUI", m, event_time_text(std::chrono::system_clock::now())}); },
          [this] { return stopping_.load(); });
      {
        // Stored before the closing notice, so a page that reacts to that notice already finds the
        // result.
        std::lock_guard<std::mutex> lock(mutex_);
        base_scan_result_ = result;
      }
      if (result.value("ok", false)) {
        std::string makespan = "?";
        if (auto est = result.find("estimate"); est != result.end() && est->is_object())
          if (auto t = est->find("makespan_text"); t != est->end() && t->is_string()) makespan = t->get<std::string>();
        notice("GUI", "Baza skaneri tugadi. Max qilishgacha (taxminan): " + makespan + ".");
      } else {
        notice("WARNING", "Baza skaneri tugallanmadi: " + page_text_of(result, "reason") + ".");
      }
    } catch (const std::exception& e) {
      notice("ERROR", std::string("Baza skaneri xatosi: ") + e.what());
    }
  });
  return Json{{"started", true}};
}

Json Api::get_base_scan_result() {
  // Read before the result is looked at: the worker stores its result before it ends, so a scan
  // seen as finished has its result in place. The other order could report "not running" and miss
  // it.
  const bool running = base_scan_thread_.alive();
  std::lock_guard<std::mutex> lock(mutex_);
  // No scan has delivered a result yet; pending then tells whether one is on its way. During a
  // later scan the previous result is returned with running set to true.
  if (base_scan_result_.is_null()) return Json{{"pending", running}, {"running", running}};
  Json out = base_scan_result_;
  out["running"] = running;
  return out;
}

// Works from stored data through the service and returns directly, without a worker thread. A
// failure keeps the reply's shape, with ok false and the reason marked by "xato:".
Json Api::get_base_estimate(const Json& ui_cfg) {
  try {
    Value config = run_config(ui_cfg);
    std::string account = rotation_account();
    if (account.empty()) account = "default";
    if (!services_.base_estimate) throw std::runtime_error("baholagich yo'q");
    return services_.base_estimate(account, config);
  } catch (const std::exception& e) {
    notice("ERROR", std::string("Baza estimator xatosi: ") + e.what());
    return Json{{"ok", false}, {"reason", std::string("xato:") + e.what()}};
  }
}

Json Api::list_base_accounts() {
  try {
    Json list = Json::array();
    if (services_.base_accounts)
      for (const auto& a : services_.base_accounts()) list.push_back(a);
    return Json{{"accounts", list}};
  } catch (const std::exception& e) {
    // The empty list is sent along with the error, so the page can go through "accounts" in either
    // case.
    return Json{{"accounts", Json::array()}, {"error", e.what()}};
  }
}

// ---------------------------------------------------------------- readiness, diagnostics

Json Api::get_readiness() {
  try {
    Value config;
    {
      std::lock_guard<std::mutex> lock(config_mutex_);
      config = config_;
    }
    const auto templates = list_template_names((fs::path(base_dir_) / "templates").string());
    // A missing or malformed roi_config.yaml leaves this set empty; the features are then judged
    // as having no regions, and the request does not fail.
    std::set<std::string> rois;
    if (auto text = read_file((fs::path(base_dir_) / "roi_config.yaml").string())) {
      try {
        rois = region_names(yaml::parse(*text, "roi_config.yaml"));
      } catch (const std::exception&) {
      }
    }
    // Defaults are filled in first, so a feature whose key is absent from the user's file is
    // judged by its default value.
    const auto features = feature_readiness(templates, rois, config_with_defaults(config), build_capabilities());
    Json list = Json::array();
    for (const auto& f : features) {
      std::string screen;
      for (const auto& req : FEATURE_REQUIREMENTS())
        if (req.name == f.name) screen = req.screen;
      list.push_back(Json{{"name", f.name}, {"status", f.status}, {"ready", f.ready}, {"message", f.message}, {"screen", screen}});
    }
    const auto counts = count_readiness(features);
    return Json{{"features", list},
                {"counts", Json{{"ready", counts.ready}, {"not_calibrated", counts.not_calibrated},
                                {"disabled", counts.disabled}, {"unavailable", counts.unavailable}, {"total", counts.total}}},
                {"templates", static_cast<int>(templates.size())},
                {"rois", static_cast<int>(rois.size())}};
  } catch (const std::exception& e) {
    return Json{{"features", Json::array()}, {"error", e.what()}};
  }
}

// Writes the state of the installation to the log at start. Each risky part has its own try block,
// so a failing guard, region file or readiness check costs only its own lines, and the outer one
// keeps a failure here from stopping the start.
void Api::log_startup_diagnostics(const std::string& version, const std::function<void()>& runtime_guard) {
  try {
    gui_log().info("--- Startup diagnostika (v%s) ---", version);
    gui_log().info("OpenCV: %s", CV_VERSION);
    try {
      if (runtime_guard) runtime_guard();
    } catch (const std::exception& e) {
      gui_log().debug("Runtime ma'lumot qorovuli chaqirilmadi: %s", e.what());
    }
    const auto templates = list_template_names((fs::path(base_dir_) / "templates").string());
    std::set<std::string> rois;
    if (auto text = read_file((fs::path(base_dir_) / "roi_config.yaml").string())) {
      try {
        rois = region_names(yaml::parse(*text, "roi_config.yaml"));
      } catch (const std::exception&) {
      }
    }
    gui_log().info("Templatelar: %d ta | ROI: %d ta", static_cast<int>(templates.size()), static_cast<int>(rois.size()));
    gui_log().debug("Template nomlari: %s",
                templates.empty() ? std::string("(yo'q)") : joined({templates.begin(), templates.end()}, ", "));
    try {
      Value config;
      {
        std::lock_guard<std::mutex> lock(config_mutex_);
        config = config_;
      }
      for (const auto& f : feature_readiness(templates, rois, config_with_defaults(config), build_capabilities())) {
        std::string name = f.name;
        // Pads to 40 bytes so that the statuses line up: a name of 7 letters gets 33 spaces.
        // Longer names are left whole.
        if (name.size() < 40) name += std::string(40 - name.size(), ' ');
        gui_log().debug("Funksiya: %s → %s", name, f.status);
      }
    } catch (const std::exception& e) {
      gui_log().debug("feature_readiness diagnostika xatosi: %s", e.what());
    }
  } catch (const std::exception& e) {
    gui_log().debug("Startup diagnostika xatosi (e'tiborsiz): %s", e.what());
  }
}

// ---------------------------------------------------------------- shutdown

bool Api::shutdown(double budget_s) {
  // Set before any lock is taken: new starts are refused from here on, and the emulator wait and
  // the base scan see it through their callbacks.
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(bot_mutex_);
    if (bot_) {
      stop_requested_ = true;
      try {
        // An exception from stop() is swallowed so that the other workers are still told to end
        // and are joined.
        bot_->stop();
      } catch (...) {
      }
    }
  }
  {
    // A calibration starting right now either saw `stopping_` or has set its interruptor.
    std::lock_guard<std::mutex> slot(slots_mutex_);
    if (calibration_stop_) calibration_stop_->interrupt();
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(budget_s);
  // One budget is shared by the four joins: if the bot takes 12 of 30 seconds, 18 remain for the
  // others. Once the time is used up the result is 0, not a negative wait.
  auto left = [&] {
    return std::max(0.0, std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count());
  };
  bool all = bot_thread_.join_for(left());
  // join_for stands before `&& all` on purpose; the other way round, one thread that did not
  // finish would make the remaining joins be skipped.
  all = calibration_thread_.join_for(left()) && all;
  all = base_scan_thread_.join_for(left()) && all;
  all = emulator_wait_thread_.join_for(left()) && all;
  // The bot is destroyed only when the joins have succeeded. After a timeout its thread may still
  // be inside run(), so the object is left in place and the caller gets false.
  if (all) {
    std::lock_guard<std::mutex> lock(bot_mutex_);
    running_bot_ = nullptr;
    bot_.reset();
  }
  return all;
}

}  // namespace sarvik::gui
