#include "core/bot.h"
#include "app/bot_log.h"
#include "app/settings.h"
#include "core/bot_clock.h"

#include <cxxabi.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/config.h"
#include "app/migrations.h"
#include "app/settings.h"
#include "app/text_format.h"
#include "app/version.h"
#include "core/bot_faults.h"
#include "core/home_rules.h"
#include "core/loop_rules.h"

namespace sarvik {

namespace {



// "sarvik::device::AdbError" -> "AdbError": the recovery signature names the kind of problem.
std::string exception_type_name(const std::exception& e) {
  int status = 0;
  const char* mangled = typeid(e).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string join(const std::vector<std::string>& items, const std::string& sep) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : sep) + s;
  return out;
}

// A count of the core: not a whole number gives the default with a warning; below `minimum`
// counts as `minimum`.
int int_setting(const Value& config, const char* path, int fallback, int minimum = kIntMin) {
  return static_cast<int>(std::max<int64_t>(minimum, read_int_setting(config, path, fallback, kIntMin, kIntMax)));
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Stop flag

void StopFlag::set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_.store(true);
  }
  cv_.notify_all();
}

void StopFlag::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_.store(false);
}

bool StopFlag::wait_for(double seconds) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Not a positive number (NaN too): no wait. A huge one is capped, so the duration cast stays
  // in range.
  if (!(seconds > 0)) return set_.load();
  seconds = std::min(seconds, 365.0 * 86400.0);
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_.load(); });
}

// ---------------------------------------------------------------------------------------------
// Construction

VellBot::VellBot(const Value& user_config, LogCallback log_callback, StatusCallback status_callback,
                 StatsCallback stats_callback, BotOptions options)
    : options_(std::move(options)), interruptor_(std::make_shared<device::Interruptor>()) {
  // 1. Defaults.
  Value config = config_with_defaults(user_config);
  // 2. Value migrations.
  auto [migrated, changes] = apply_config_migrations(config);
  for (const auto& change : changes) bot_log.warning("Config migratsiyasi (v%s): %s", CONFIG_VERSION, change);
  // 3-4. Attack-strategy preset and army composition, laid under it by the composition root.
  config = std::move(migrated);
  for (const auto& layer : options_.config_layers) config = layer(config);
  config_ = std::move(config);
  // 5. Identity, callbacks, stop flag.
  instance_name_ = config_.get_string("instance_name", "");
  {
    size_t b = instance_name_.find_first_not_of(" \t\r\n");
    size_t e = instance_name_.find_last_not_of(" \t\r\n");
    instance_name_ = b == std::string::npos ? "" : instance_name_.substr(b, e - b + 1);
  }
  log_callback_ = std::move(log_callback);
  status_callback_ = std::move(status_callback);
  stats_callback_ = std::move(stats_callback);
  // 6. ADB client.
  device::AdbClientOptions adb_options;
  adb_options.sleep = [this](double seconds) { _interruptible_sleep(seconds); };
  adb_options.interruptor = interruptor_;
  adb_ = options_.adb_factory ? options_.adb_factory(config_, std::move(adb_options))
                              : std::make_unique<device::AdbClient>(config_, std::move(adb_options));
  // 7. Vision.
  vision_ = std::make_unique<sarvik::vision::Vision>(config_, templates_dir_);
  // 8. Regions.
  regions_ = std::make_unique<sarvik::vision::ScreenRegions>(config_, _load_roi_config());
  // 9. Feature settings.
  _read_feature_settings();
  // 10-13. Element data, notifier, control server, statistics and telemetry.
  _load_elements_db();
  _create_notifier();
  _create_control_server();
  stats_ = BotStats();
  _create_telemetry();
  // 14. State, counters and the keys of the core.
  state_ = State::HOME;
  attack_count_ = 0;
  error_count_ = 0;
  running_ = false;
  max_retries_ = int_setting(config_, "bot.max_retries", 5);
  connect_retries_ = int_setting(config_, "bot.connect_retries", 3);
  watchdog_enabled_ = config_.get_bool("bot.watchdog.enabled", true);
  stuck_timeout_ = read_number_setting(config_, "bot.watchdog.stuck_timeout", 600, 0.0, 7 * 86400.0);
  adb_recover_enabled_ = config_.get_bool("bot.watchdog.adb_recover", true);
  adb_max_reconnect_ = int_setting(config_, "bot.watchdog.adb_max_reconnect", 10, 1);
  home_recover_retries_ = int_setting(config_, "bot.home_recover_retries", 3, 1);
  match_warn_margin_ = read_number_setting(config_, "bot.match_warn_margin", 0.08, 0.0, 1.0);
  relaunch_enabled_ = config_.get_bool("bot.foreground_relaunch.enabled", true);
  relaunch_after_fails_ = int_setting(config_, "bot.foreground_relaunch.after_fails", 2);
  if (relaunch_after_fails_ == 0) relaunch_after_fails_ = 2;
  relaunch_after_fails_ = std::max(1, relaunch_after_fails_);
  relaunch_cooldown_ = read_number_setting(config_, "bot.foreground_relaunch.cooldown_sec", 45, 0.0, 86400.0);
  if (relaunch_cooldown_ == 0) relaunch_cooldown_ = 45;
  popup_enabled_ = config_.get_bool("bot.popup.enabled", true);
  popup_confidence_ = read_number_setting(config_, "bot.popup.confidence", 0.8, 0.0, 1.0);
  popup_max_attempts_ = int_setting(config_, "bot.popup.max_attempts", 3);
  // 15. Human-like pacing.
  _create_pacing();
  // 16. Screen size until the first connect, screenshots folder.
  screen_w_ = 1280;
  screen_h_ = 720;
  screenshots_dir_ = config_.get_string("logging.screenshots_dir", "screenshots");
  stats_file_ = config_.get_string("logging.stats_file", "logs/stats.json");
  std::error_code ec;
  std::filesystem::create_directories(screenshots_dir_, ec);
  // 0 switches a limit off.
  archive_ = std::make_unique<ScreenshotArchive>(
      screenshots_dir_, read_int_setting(config_, "logging.screenshots_max_files", 200, 0),
      int64_t(read_number_setting(config_, "logging.screenshots_max_mb", 100, 0, 1e6) * 1024 * 1024));

  handlers_.set(State::HOME, [this](BotContext&) { _handle_home(); });
  handlers_.set(State::RECONNECT, [this](BotContext&) { _handle_reconnect(); });
  handlers_.set(State::ERROR_RECOVERY, [this](BotContext&) { _handle_error_recovery(); });
  // The feature units, the zoom-out and the optional services are plugged in by the
  // composition root once the bot stands.
}

VellBot::~VellBot() {
  if (log_forwarder_) logging::remove_sink(log_forwarder_);
}

void VellBot::_read_feature_settings() {
  // Strategy and the run-time limit belong to the core; the feature units read their own
  // sections from config() when they are installed.
  StrategyChoice choice = resolve_strategy(config_.find("strategy"));
  if (!choice.known) bot_log.warning("Noma'lum strategy: '%s' — 'mixed' ishlatiladi", choice.raw);
  strategy_ = choice.strategy;
}

void VellBot::_load_elements_db() {
  // The element database arrives with the village economy; until then it is empty.
}

void VellBot::_create_notifier() {
  // The composition root plugs the Telegram notifier in (set_notifier).
}

void VellBot::_create_control_server() {
  // The composition root plugs the Telegram remote control in (set_control_server).
}

void VellBot::_create_telemetry() {
  // The telemetry database arrives with reporting; set_telemetry plugs one in.
}

void VellBot::_create_pacing() {
  // Human-like pacing and the break schedule arrive with pacing; set_pacing plugs one in.
}

void VellBot::set_telemetry(std::shared_ptr<TelemetryPort> telemetry) {
  telemetry_ = std::move(telemetry);
  telemetry_on_ = telemetry_ != nullptr;
  if (telemetry_ && telemetry_->enabled()) bot_log.info("Doimiy telemetriya YOQILGAN: %s", telemetry_->db_path());
}
void VellBot::set_notifier(std::shared_ptr<NotifierPort> notifier) { notifier_ = std::move(notifier); }
void VellBot::set_control_server(std::shared_ptr<ControlServerPort> server) { control_server_ = std::move(server); }
void VellBot::set_pacing(std::shared_ptr<PacingPort> pacing) {
  pacing_ = std::move(pacing);
  pacing_on_ = pacing_ != nullptr;
}
void VellBot::set_zoom(std::shared_ptr<ZoomPort> zoom) {
  zoom_ = std::move(zoom);
  zoom_on_ = zoom_ != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Services

void VellBot::_set_status(const std::string& text) {
  if (!status_callback_) return;
  try {
    status_callback_(text);
  } catch (...) {
    // A front end's failure never reaches the loop.
  }
}

void VellBot::_notify(const std::string& text, const std::string& event, bool force) {
  if (!notifier_) return;
  try {
    notifier_->send(text, event, force);
  } catch (...) {
  }
}

Value VellBot::_telemetry_event(const std::string& method, const ValueList& arguments) {
  if (!telemetry_ || !telemetry_on_) return Value();
  try {
    if (!telemetry_->enabled()) return Value();
    return telemetry_->call(method, arguments);
  } catch (const std::exception& e) {
    bot_log.warning("Telemetriya '%s' yiqildi — O'CHIRILDI, farm sikli davom etadi: %s", method, e.what());
  } catch (...) {
    bot_log.warning("Telemetriya '%s' yiqildi — O'CHIRILDI, farm sikli davom etadi: %s", method, "noma'lum xato");
  }
  telemetry_on_ = false;
  return Value();
}

bool VellBot::_interruptible_sleep(double seconds, double /*interval*/) {
  // One wait on the stop event: the same total wait, woken at once by stop().
  return !stop_flag_.wait_for(seconds);
}

void VellBot::_mark_progress() {
  last_progress_ = monotonic_now();
  forced_since_progress_ = 0;
}

void VellBot::_save_stats(bool force, double min_interval) {
  double now = monotonic_now();
  if (!stats_save_due(force, last_stats_save_, now, min_interval)) return;
  last_stats_save_ = now;
  stats_snapshot().save_json(stats_file_);
  _emit_stats();
}

void VellBot::_emit_stats() {
  if (!stats_callback_) return;
  try {
    stats_callback_(stats_snapshot().to_dict());
  } catch (...) {
  }
}

void VellBot::update_stats(const std::function<void(BotStats&)>& change) {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  change(stats_);
}

BotStats VellBot::stats_snapshot() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return stats_;
}

std::string VellBot::stats_summary() const { return format_summary(stats_snapshot()); }

cv::Mat VellBot::screenshot() {
  cv::Mat frame;
  try {
    frame = adb_->screencap();
  } catch (const device::ScreencapDecodeError& e) {
    // One broken transfer is no fault yet: ask once more.
    bot_log.debug("Skrinshot o'qilmadi, qayta so'raladi: %s", e.what());
    if (!_interruptible_sleep(0.3)) throw;
    try {
      frame = adb_->screencap();
    } catch (const device::ScreencapDecodeError& again) {
      throw ScreenUnreadable(format("Skrinshot o'qib bo'lmadi (ikki marta): %s", again.what()));
    }
  }
  return _checked_frame(std::move(frame));
}

cv::Mat VellBot::_checked_frame(cv::Mat frame) {
  if (frame.empty()) throw ScreenUnreadable("Skrinshot bo'sh");
  if ((frame.cols == screen_w_ && frame.rows == screen_h_) || regions_->fixed_resolution()) return frame;
  // Another size: either the device changed its resolution (follow it) or this one frame is
  // odd (never judge from it).
  const auto [w, h] = adb_->wm_size();
  if (w == frame.cols && h == frame.rows) {
    bot_log.warning("Ekran o'lchami o'zgardi: %dx%d → %dx%d — hududlar qayta moslanadi", screen_w_, screen_h_, w, h);
    _detect_and_apply_resolution(false);
    // Every point the running step measured belongs to the old size (card slots, drop points,
    // strips compared for a hold): the step ends here and HOME looks again.
    throw ScreenHandOver(State::HOME, "Ekran o'lchami o'zgardi");
  }
  throw ScreenUnreadable(format("Kadr o'lchami %dx%d, ekran %dx%d — kadr ishlatilmaydi", frame.cols, frame.rows,
                                screen_w_, screen_h_));
}

void VellBot::_warn_once(const std::string& key, const std::string& message) {
  if (warned_.insert(key).second) bot_log.warning("%s", message);
  else bot_log.debug("%s", message);
}

void VellBot::_reset_battle_zoom() {
  if (zoom_) zoom_->reset_battle_view();
}

bool VellBot::_zoom_out(const std::string& context) {
  if (!zoom_ || !zoom_on_) return false;
  try {
    return zoom_->zoom_out(context);
  } catch (const std::exception& e) {
    if (is_bot_fault(e)) {
      // A screen that could not be read says nothing about the zoom: not now, next time.
      bot_log.debug("Zoom-out qoldirildi (ekran/qurilma xatosi): %s", e.what());
      return false;
    }
    zoom_on_ = false;
    bot_log.warning("Zoom-out xatosi — zoom O'CHIRILDI, farm sikli davom etadi: %s", e.what());
    return false;
  }
}

void VellBot::_humanize_pace() {
  if (!pacing_ || !pacing_on_) return;
  try {
    if (pacing_->enabled()) pacing_->pace();
  } catch (const std::exception& e) {
    pacing_on_ = false;
    bot_log.warning("Inson-simon pauza xatosi — O'CHIRILDI, farm sikli davom etadi: %s", e.what());
  }
}

bool VellBot::_take_scheduled_break() {
  if (!pacing_ || !pacing_on_) return false;
  try {
    return pacing_->take_break_if_due();
  } catch (const std::exception& e) {
    pacing_on_ = false;
    bot_log.warning("Tanaffus rejasi xatosi — O'CHIRILDI, farm sikli davom etadi: %s", e.what());
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Run, stop, connect

void VellBot::stop() {
  bot_log.info("To'xtatish signali qabul qilindi...");
  RunEnd none = RunEnd::None;
  run_end_.compare_exchange_strong(none, RunEnd::UserStop);
  stop_flag_.set();
  interruptor_->interrupt();
}

void VellBot::give_up(RunEnd reason) {
  RunEnd none = RunEnd::None;
  run_end_.compare_exchange_strong(none, reason);
  stop_flag_.set();
  interruptor_->interrupt();
}

void VellBot::interrupt() {
  interrupted_ = true;
  RunEnd none = RunEnd::None;
  run_end_.compare_exchange_strong(none, RunEnd::UserStop);
  stop_flag_.set();
  interruptor_->interrupt();
}

bool VellBot::connect() {
  bot_log.info("Emulyatorga ulanmoqda...");
  _set_status("Ulanmagan");
  bool ok = false;
  try {
    ok = adb_->connect();
  } catch (const std::exception& e) {
    bot_log.debug("ADB ulanish xatosi: %s", e.what());
  }
  if (!ok) {
    bot_log.error("ADB ulanish muvaffaqiyatsiz!");
    return false;
  }
  _detect_and_apply_resolution(true);
  _set_status("Ulandi");
  return true;
}

void VellBot::run() {
  if (log_callback_) {
    log_forwarder_ = std::make_shared<logging::GUILogHandler>(logging::Level::INFO, log_callback_,
                                                              logging::LineFormat{});
    logging::add_sink(log_forwarder_);
  }
  auto detach_forwarder = [this] {
    if (log_forwarder_) {
      logging::remove_sink(log_forwarder_);
      log_forwarder_.reset();
    }
  };
  stop_flag_.clear();
  interruptor_->reset();
  interrupted_ = false;
  run_end_ = RunEnd::None;
  update_stats([](BotStats& s) { s = BotStats(); });
  // The log's attack numbers and the statistics file count the same run.
  attack_count_ = 0;
  home_visits_ = 0;
  error_counted_ = false;
  fault_since_.reset();
  popup_budget_.reset();
  forced_since_progress_ = 0;
  home_waits_ = 0;
  relaunch_requested_ = false;
  template_exists_.clear();
  recent_screens_.clear();
  home_package_.reset();
  // An optional layer that failed is off for the rest of one run only.
  telemetry_on_ = telemetry_ != nullptr;
  pacing_on_ = pacing_ != nullptr;
  zoom_on_ = zoom_ != nullptr;

  bool connected = false;
  const int attempts = connect_attempts(connect_retries_);
  for (int k = 1; k <= attempts; ++k) {
    if (stop_flag_.is_set()) break;
    if (connect()) {
      connected = true;
      break;
    }
    if (k == attempts) {
      // The last attempt: nothing left to wait for.
      bot_log.warning("ADB ulanish urinishi %d/%d muvaffaqiyatsiz", k, attempts);
      break;
    }
    bot_log.warning("ADB ulanish urinishi %d/%d muvaffaqiyatsiz — qayta urinish...", k, attempts);
    _set_status("Ulanmoqda...");
    _interruptible_sleep(_fixed(connect_retry_sleep_seconds(k)));
  }
  if (!connected) {
    if (!stop_flag_.is_set()) {
      RunEnd none = RunEnd::None;
      run_end_.compare_exchange_strong(none, RunEnd::ConnectFailed);
    }
    bot_log.error("Bot ishga tushmadi — ADB ulaning! (emulyator yoqilganmi?)");
    _set_status("Ulanmagan");
    detach_forwarder();
    return;
  }

  try {
    if (config_.get_bool("schedule.enabled", false)) {
      double hours = read_number_setting(config_, "schedule.run_hours", 4, 0.0, 24 * 365.0);
      run_deadline_ = monotonic_now() + hours * 3600.0;
      bot_log.info("Reja yoqilgan: bot ~%.1f soatdan keyin xavfsiz to'xtaydi", hours);
    } else {
      run_deadline_.reset();
    }
    if (!instance_name_.empty())
      bot_log.info("Instans: %s (serial=%s)", instance_name_, adb_->serial().empty() ? adb_->address() : adb_->serial());
    _log_startup_summary();
    _log_feature_readiness();
    _zoom_out("start");
    running_ = true;
    _set_status("Ishlamoqda");
    _mark_progress();
    _start_control_server();
    _telemetry_event("start_session");
    _notify(format("🤖 Bot ishga tushdi (strategiya: %s).", strategy_), "start");
    _loop();
  } catch (const std::exception& e) {
    bot_log.error("Kutilmagan xato: %s", e.what());
    give_up(RunEnd::Internal);
  } catch (...) {
    bot_log.error("Kutilmagan xato: %s", "noma'lum");
    give_up(RunEnd::Internal);
  }
  if (interrupted_) bot_log.info("Bot foydalanuvchi tomonidan to'xtatildi (Ctrl+C).");
  _cleanup();
  detach_forwarder();
}

void VellBot::_cleanup() {
  running_ = false;
  // A stop may have fired the interruptor; the goodbye commands must still reach adb.
  interruptor_->reset();
  _stop_control_server();
  Value summary = _telemetry_event("end_session");
  if (summary.is_map()) {
    auto text = [&](const char* key) {
      const Value* v = summary.find(key);
      return v && !v->is_null() ? v->to_display() : std::string("0");
    };
    bot_log.info("Telemetriya sessiyasi yopildi: %s hujum, %s sikl, %s", text("attacks"), text("cycles"),
                 summary.get_string("duration_human", ""));
  }
  try {
    adb_->disconnect();
  } catch (const std::exception& e) {
    bot_log.debug("ADB uzishda xato (e'tiborsiz): %s", e.what());
  }
  _set_status("To'xtadi");
  bot_log.info("Bot tugatildi. Jami hujumlar: %d", attack_count_.load());
  _save_stats(true);
  _notify("🔴 Bot to'xtadi.\n\n" + stats_summary(), "stop", true);
  // The stop message (and any forced one before it) gets the notifier's time-out, no more.
  if (notifier_) {
    try {
      notifier_->flush();
    } catch (...) {
    }
  }
}

void VellBot::_start_control_server() {
  if (!control_server_) return;
  try {
    if (control_server_->start()) bot_log.info("Telegram masofaviy boshqaruv YOQILDI (/stop /status /switch /stats)");
  } catch (const std::exception& e) {
    bot_log.warning("Telegram masofaviy boshqaruv ishga tushmadi (farm sikli davom etadi): %s", e.what());
  }
}

void VellBot::_stop_control_server() {
  if (!control_server_) return;
  try {
    control_server_->stop();
  } catch (const std::exception& e) {
    bot_log.warning("Telegram boshqaruv serverini to'xtatishda xato: %s", e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// Loop

void VellBot::_loop() {
  while (running_ && !stop_flag_.is_set()) {
    if (run_limit_reached(run_deadline_, monotonic_now(), state_)) {
      RunEnd none = RunEnd::None;
      run_end_.compare_exchange_strong(none, RunEnd::Schedule);
      bot_log.info("Rejalashtirilgan vaqt tugadi — bot xavfsiz to'xtayapti.");
      _notify("⏰ Rejalashtirilgan ish vaqti tugadi — bot to'xtayapti.\n\n" + stats_summary(), "schedule", true);
      break;
    }
    if (_watchdog_stuck()) _handle_watchdog_stuck();
    if (_take_scheduled_break()) {
      _mark_progress();
      continue;
    }
    const State before = state_;
    std::string failure;
    std::string failure_type;
    try {
      _tick();
    } catch (const ScreenHandOver& h) {
      // A wait saw the game leave: no error, straight to the screen's way back.
      bot_log.warning("%s — %s holatiga o'tildi", h.what(), std::string(state_name(h.next())));
      ++fault_epoch_;
      state_ = h.next();
    } catch (const std::exception& e) {
      failure = e.what();
      failure_type = exception_type_name(e);
    } catch (...) {
      failure = "noma'lum xato";
      failure_type = "unknown";
    }
    if (!failure_type.empty()) {
      // A stop interrupts a running adb command; that is the end of the run, not an error.
      if (stop_flag_.is_set()) {
        bot_log.debug("To'xtatish paytida buyruq uzildi: %s", failure);
        break;
      }
      bot_log.error("Kutilmagan xato: %s", failure);
      bot_log.debug("Xato turi: %s (holat: %s)", failure_type, std::string(state_name(before)));
      if (!fault_since_) fault_since_ = monotonic_now();
      ++fault_epoch_;
      _register_recovery_event(exception_signature(std::string(state_name(before)), failure_type));
      // One fault, one error: the recovery pass that follows does not count it again.
      error_counted_ = true;
      if (_count_error()) break;
      state_ = State::ERROR_RECOVERY;
    }
    // Progress is a confirmed home or a new battle (marked where they happen), not a change
    // of state: HOME -> CHECK_ARMY -> HOME for ever is no progress.
  }
}

bool VellBot::_count_error() {
  const int count = ++error_count_;
  if (!max_retries_reached(count, max_retries_)) {
    if (should_warn_many_errors(count, max_retries_))
      _notify(format("⚠️ Ketma-ket xatolar ko'p (%d/%d) — bot yaqinda to'xtashi mumkin.", count, max_retries_),
              "error");
    return false;
  }
  bot_log.error("Maksimal xato soni (%d) oshdi. Bot to'xtatildi.", max_retries_);
  _notify(format("🛑 Maksimal xato soni (%d) oshdi — bot to'xtadi.", max_retries_), "error", true);
  give_up(RunEnd::ErrorLimit);
  return true;
}

void VellBot::_tick() {
  if (stop_flag_.is_set()) return;
  const State current = state_;
  bot_log.debug("Holat: %s", std::string(state_name(current)));
  _dispatch(current);
  _humanize_pace();
  _save_stats();
}

void VellBot::_dispatch(State state) {
  const StateHandler* handler = handlers_.find(state);
  if (!handler) {
    // Never loop silently on a state nobody handles: say so and end through the clean-up.
    bot_log.error("'%s' holati uchun ishlovchi bu versiyada yo'q — bot to'xtatilmoqda.", std::string(state_name(state)));
    give_up(RunEnd::Internal);
    return;
  }
  (*handler)(*this);
}

// ---------------------------------------------------------------------------------------------
// Start-up report

void VellBot::_log_startup_summary() {
  const std::string rule(52, '=');
  bot_log.info("%s", rule);
  bot_log.info("Sarvik v%s — sessiya boshlandi", APP_VERSION);
  bot_log.info("Emulyator: «%s» | ekran: %dx%d", adb_->emulator_name(), screen_w_, screen_h_);
  for (auto line : format_config_summary(config_)) {
    // A switched-on feature whose unit this build lacks is not announced as on.
    if ((line.rfind("Avto-bino-qurish:", 0) == 0 && !capabilities_.count(capability::NEW_BUILDING)) ||
        (line.rfind("Avto bino ko'tarish:", 0) == 0 && !capabilities_.count(capability::VILLAGE_UPGRADE)))
      line = line.substr(0, line.find(':') + 1) + " bu versiyada hali mavjud emas";
    bot_log.info("  • %s", line);
  }
  // Only services that are plugged in and switched on are named.
  std::vector<std::string> services;
  if (zoom_ && config_.get_bool("zoom.enabled", true)) services.push_back("zoom-out");
  if (telemetry_ && telemetry_->enabled()) services.push_back("telemetriya");
  if (notifier_) services.push_back("Telegram xabarlari");
  if (control_server_) services.push_back("Telegram boshqaruvi");
  if (pacing_ && pacing_->enabled()) services.push_back("inson-simon pauzalar");
  bot_log.info("  • Ishlayotgan xizmatlar: %s", services.empty() ? std::string("yo'q") : join(services, ", "));
  bot_log.info("%s", rule);
}

std::vector<FeatureReadiness> VellBot::feature_readiness_report() const {
  return feature_readiness(list_template_names(templates_dir_), region_names(regions_->roi_config()), config_,
                           capabilities_);
}

void VellBot::_log_feature_readiness() {
  auto report = feature_readiness_report();
  auto counts = count_readiness(report);
  const std::string unavailable =
      counts.unavailable ? format(", %d bu versiyada hali mavjud emas", counts.unavailable) : std::string();
  bot_log.info("Funksiya tayyorligi: %d tayyor, %d sozlanmagan%s (jami %d).", counts.ready, counts.not_calibrated,
               unavailable, counts.total);
  for (const auto& f : report) {
    bot_log.info("  %s", f.message);
    if (!f.missing.empty())
      bot_log.debug("     [debug] %s: yetishmayotgan artefakt → %s", f.name, join(f.missing, ", "));
  }
}

}  // namespace sarvik
