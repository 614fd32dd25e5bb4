// The bridge between the GUI page and the program (`Api`): every method the page calls takes
// plain JSON values, returns a JSON map and never throws. Long work (the bot, calibrations,
// the base scan, the emulator wait) runs on threads the bridge owns and reports through a
// bounded event queue that the page drains by polling.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gui/api_services.h"
#include "gui/gui_events.h"
#include "gui/worker.h"

namespace sarvik::gui {

inline constexpr const char* STATUS_NOT_CONNECTED = "Ulanmagan";
inline constexpr const char* STATUS_CONNECTED = "Ulandi";
inline constexpr const char* STATUS_RUNNING = "Ishlamoqda";
inline constexpr const char* STATUS_EMULATOR_LOADING = "Emulyator yuklanmoqda";
inline constexpr const char* STATUS_STOPPED = "To'xtadi";

// Where an emulator wait looks and how long.
struct EmulatorWaitTiming {
  double timeout_s = 180;
  double interval_s = 5;
};

class Api {
 public:
  // `base_dir` holds config.yaml, roi_config.yaml and templates/.
  Api(std::string base_dir, ApiServices services, std::string version);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  Json get_bootstrap();
  Json poll_events();
  // The same answer as JSON text, built without a JSON tree (the page polls it 4-5 times a
  // second, possibly with 2000 events queued).
  std::string poll_events_text();
  Json get_log_path();
  Json open_logs();
  Json list_devices(const std::string& selected_serial);
  Json get_start_gate(const std::string& selected_serial);
  Json list_emulators();
  Json launch_emulator(const std::string& emu_id);
  Json check_connection(const std::string& serial);
  Json save_config(const Json& ui_cfg);
  Json start_bot(const Json& ui_cfg);
  Json stop_bot();
  Json auto_calibrate(const Json& ui_cfg);
  Json calibrate(const Json& ui_cfg, bool force);
  Json scan_base(const Json& ui_cfg);
  Json get_base_scan_result();
  Json get_base_estimate(const Json& ui_cfg);
  Json list_base_accounts();
  // The readiness checklist: each feature's status and what to calibrate for it.
  Json get_readiness();

  // Start-up diagnostics into the log; `runtime_guard` checks the shipped data files.
  void log_startup_diagnostics(const std::string& version, const std::function<void()>& runtime_guard = {});
  // A notice of the bridge itself: queued for the page and written to the process log.
  void notice(const std::string& level_word, const std::string& text);

  bool bot_running() const { return bot_thread_.alive(); }
  // Stops the bot and every worker and waits for them up to `budget_s` in all; true when every
  // thread ended in time. The bridge refuses new work afterwards.
  bool shutdown(double budget_s);

  // Tests shorten the emulator wait.
  void set_emulator_wait_timing(EmulatorWaitTiming timing) { emu_timing_ = timing; }
  size_t dropped_events() const;

 private:
  struct Drained {
    std::vector<LogEvent> events;
    std::string status;
    std::string stats_text;
  };
  // Takes the queued events, the status and the statistics; forgets a bot whose thread ended.
  Drained drain_events();
  Value load_config_safe();
  Value run_config(const Json& ui_cfg);
  Json gate_for(const std::vector<device::AdbDevice>& devices, const std::optional<std::string>& adb_path,
                const std::string& serial);
  Json fast_gate(const std::string& selected_serial);
  Json emulators_cached();
  Json discover_emulators_now();
  int templates_count() const;
  std::string config_path() const;
  void queue(LogEvent event);
  void set_status(const std::string& text);
  std::string status() const;
  void on_bot_record(const logging::Record& record);
  std::string rotation_account();
  Json refusal(const std::string& error) const;
  // Why a calibration or a scan cannot start now (closing, a bot running, `slot` busy).
  std::optional<Json> worker_refusal(const Worker& slot, const char* busy) const;

  const std::string base_dir_;
  ApiServices services_;
  const std::string version_;
  EmulatorWaitTiming emu_timing_;

  // Guards the event queue, the status, the statistics map and the base-scan result only.
  mutable std::mutex mutex_;
  EventQueue events_;
  std::string status_ = STATUS_NOT_CONNECTED;
  std::string stats_text_;  // JSON of the last statistics push; empty until the first
  Json base_scan_result_;

  // Guards the settings tree and the emulator cache.
  std::mutex config_mutex_;
  Value config_;
  Json emulator_cache_ = Json::array();

  // The bot slot: one bot at a time. `bot_mutex_` guards the pointer; liveness is the worker's.
  std::mutex bot_mutex_;
  std::unique_ptr<VellBot> bot_;
  std::atomic<VellBot*> running_bot_{nullptr};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> stop_resent_{false};
  Worker bot_thread_;
  std::mutex slots_mutex_;  // serialises starts of the worker slots below
  Worker calibration_thread_;
  std::shared_ptr<device::Interruptor> calibration_stop_;
  Worker base_scan_thread_;
  Worker emulator_wait_thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace sarvik::gui
