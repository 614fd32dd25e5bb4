// VellBot drives one emulator instance: it owns the ADB client, the vision and the
// statistics, and runs the state machine until stopped.
#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/log.h"
#include "app/value.h"
#include "core/bot_context.h"
#include "core/bot_plugins.h"
#include "core/feature_readiness.h"
#include "core/recovery_rules.h"
#include "core/run_end.h"
#include "core/screen_id.h"
#include "core/screenshot_archive.h"
#include "device/adb_client.h"
#include "reporting/stats.h"
#include "vision/regions.h"
#include "vision/vision.h"

namespace sarvik {

// A thread-safe event: set() wakes every wait at once.
class StopFlag {
 public:
  void set();
  void clear();
  bool is_set() const { return set_.load(); }
  // Waits up to `seconds`; true when the flag is set (before or during the wait).
  bool wait_for(double seconds) const;

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
};

// Construction knobs that do not come from the configuration (front ends and tests).
struct BotOptions {
  // Builds the ADB client; the options carry the bot's interruptible sleep and stop
  // interruptor. Empty: AdbClient(config, options).
  std::function<std::unique_ptr<device::AdbClient>(const Value& config, device::AdbClientOptions options)>
      adb_factory;
  // Multiplies the fixed waits of the handlers (not the configured intervals); tests shorten them.
  double fixed_wait_scale = 1.0;
  // Presets laid under the configuration while the bot is built, in order, after the defaults
  // and the value migrations and before any collaborator reads it (the attack-strategy recipe,
  // the army composition). The composition root supplies them.
  std::vector<std::function<Value(const Value& config)>> config_layers;
};

class VellBot : public BotContext {
 public:
  using LogCallback = logging::GUILogHandler::Callback;
  using StatusCallback = std::function<void(const std::string& text)>;
  using StatsCallback = std::function<void(const Value& stats)>;

  explicit VellBot(const Value& config, LogCallback log_callback = {}, StatusCallback status_callback = {},
                   StatsCallback stats_callback = {}, BotOptions options = {});
  ~VellBot() override;
  VellBot(const VellBot&) = delete;
  VellBot& operator=(const VellBot&) = delete;

  // Blocks until the bot stops; may be called again afterwards.
  void run();
  // Any thread; returns at once.
  void stop() override;
  // A console interrupt (Ctrl+C): logged as such, then the run ends like a stop.
  void interrupt();
  bool connect();

  std::vector<FeatureReadiness> feature_readiness_report() const;
  // The features this bot can carry out (the units wired in); readiness reports the others
  // as not available in this build.
  void set_capabilities(std::set<std::string> capabilities) { capabilities_ = std::move(capabilities); }
  const std::set<std::string>& capabilities() const { return capabilities_; }
  // Any thread: asks for an account switch at the next confirmed home. (accepted, the answer
  // for the user); refused while account rotation is off.
  std::pair<bool, std::string> request_account_switch();

  // Read by other threads.
  State state() const override { return state_.load(); }
  bool running() const { return running_.load(); }
  // Why the last run ended (None while running or before the first run).
  RunEnd run_end() const { return run_end_.load(); }
  int attack_count() const override { return attack_count_.load(); }
  int error_count() const override { return error_count_.load(); }
  const std::string& instance_name() const override { return instance_name_; }
  BotStats stats_snapshot() const override;
  std::string stats_summary() const;

  // Optional collaborators, plugged in before run (tests, later subsystems).
  void set_telemetry(std::shared_ptr<TelemetryPort> telemetry);
  void set_notifier(std::shared_ptr<NotifierPort> notifier);
  void set_control_server(std::shared_ptr<ControlServerPort> server);
  void set_pacing(std::shared_ptr<PacingPort> pacing);
  void set_zoom(std::shared_ptr<ZoomPort> zoom);
  HandlerTable& handlers() { return handlers_; }
  // The units wired in by the composition root stay alive with the bot; a front end or test
  // may look one up by name (absent when missing or of another type).
  template <class Unit>
  void keep_unit(const std::string& name, std::shared_ptr<Unit> unit) {
    units_[name] = std::move(unit);
  }
  template <class Unit>
  std::shared_ptr<Unit> unit(const std::string& name) const {
    auto it = units_.find(name);
    if (it == units_.end()) return nullptr;
    const auto* held = std::any_cast<std::shared_ptr<Unit>>(&it->second);
    return held ? *held : nullptr;
  }

  // BotContext.
  const Value& config() const override { return config_; }
  device::AdbClient& adb() override { return *adb_; }
  sarvik::vision::Vision& vision() override { return *vision_; }
  const Value& roi_config() const override { return regions_->roi_config(); }
  std::optional<sarvik::vision::Region> _roi_from(const std::string& name, const Value* fallback_list = nullptr) const override;
  cv::Mat screenshot() override;
  int screen_w() const override { return screen_w_; }
  int screen_h() const override { return screen_h_; }
  const std::string& strategy() const override { return strategy_; }
  const sarvik::vision::ScreenRegions& regions() const override { return *regions_; }
  void set_state(State next) override { state_.store(next); }
  bool stop_requested() const override { return stop_flag_.is_set(); }
  void give_up(RunEnd reason) override;
  bool take_account_switch_request() override { return switch_requested_.exchange(false); }
  void add_error_count(int delta = 1) override { error_count_ += delta; }
  void add_attack_count() override { ++attack_count_; }
  int home_visits() const override { return home_visits_.load(); }
  int fault_epoch() const override { return fault_epoch_; }
  LastLoot& last_loot() override { return last_loot_; }
  bool& trophy_dump_armed() override { return trophy_dump_armed_; }

  void _set_status(const std::string& text) override;
  void _notify(const std::string& text, const std::string& event = "general", bool force = false) override;
  Value _telemetry_event(const std::string& method, const ValueList& arguments = {}) override;
  bool _interruptible_sleep(double seconds, double interval = 0.3) override;
  bool _watchful_sleep(double seconds) override;
  void _watch(const cv::Mat& frame) override;
  double _fixed(double seconds) const override { return seconds * options_.fixed_wait_scale; }
  void _mark_progress() override;
  void _save_stats(bool force = false, double min_interval = 5.0) override;
  void _emit_stats() override;
  void update_stats(const std::function<void(BotStats&)>& change) override;

  bool _is_on_home(const cv::Mat& screen) override;
  bool _frame_is_transition(const cv::Mat& screen) const override;
  bool _dismiss_blocking_popup(const cv::Mat& screen) override;
  void _log_screen_not_found(const std::string& context, const std::vector<std::string>& names,
                             bool save = true) override;
  void _go_home_safe() override;
  bool _zoom_out(const std::string& context) override;
  void _reset_battle_zoom() override;

  // Handlers of this subsystem.
  void _handle_home();
  void _handle_reconnect();
  void _handle_error_recovery();

  // Recovery pieces (also used by the loop).
  int _register_recovery_event(const std::string& signature);
  bool _watchdog_stuck() const;
  void _handle_watchdog_stuck();
  bool _adb_recover();
  // `force`: relaunch without waiting for HOME failures (the game was seen leaving); the
  // cool-down still holds.
  bool _maybe_relaunch_game(bool force = false);
  // Where am I: the first sign found on the frame (Part of every way home). `ask_foreground`
  // asks the device which app is in front when nothing is recognised.
  ScreenVerdict _identify_screen(const cv::Mat& screen, bool ask_foreground = true);
  // One step from the identified screen towards the village; false when nothing was done.
  bool _step_home(const ScreenVerdict& verdict, const cv::Mat& screen);
  std::map<std::string, double> _screen_scores(const cv::Mat& screen, const std::vector<std::string>& names);

  // Screen size and regions.
  Value _load_roi_config();
  bool _detect_and_apply_resolution(bool log_connect);

  void _log_startup_summary();
  void _log_feature_readiness();

  const std::string& stats_file() const { return stats_file_; }
  const std::string& screenshots_dir() const { return screenshots_dir_; }

 private:
  // Construction steps whose subsystems come later keep their place in the order.
  void _read_feature_settings();
  void _load_elements_db();
  void _create_notifier();
  void _create_control_server();
  void _create_telemetry();
  void _create_pacing();

  void _loop();
  void _tick();
  void _dispatch(State state);
  void _cleanup();
  void _start_control_server();
  void _stop_control_server();
  void _humanize_pace();
  bool _take_scheduled_break();
  bool _template_exists(const std::string& name);
  // Counts one error; at bot.max_retries the run ends (true).
  bool _count_error();
  void _home_confirmed();
  // The recovery's way home: a failure of the device here is the same fault, not a new one.
  // False when the screen could not be read.
  bool _recovery_go_home();
  // The safe way home; `leave_battles` false stops in front of a battle or a base on offer.
  void _go_home(bool leave_battles);
  // Waits for a readable screen, probing; true once one was seen. Ends (false) at a stop, or
  // when the fault has outlasted its grace and `backoff` seconds were waited in this pass.
  // `may_reconnect`: the device may still be reconnected once (it was not tried in this pass).
  bool _wait_for_readable_screen(double backoff, bool may_reconnect);
  cv::Mat _checked_frame(cv::Mat frame);
  bool tap_template_on(const cv::Mat& screen, const std::string& name);
  // A template at the default threshold on this frame, matched once per frame: HOME, the
  // popups, the identification and the watch look at the same screenshot one after another.
  std::optional<SignMatch> _sign_match(const cv::Mat& screen, const std::string& name);
  static cv::Mat screen_thumbnail(const cv::Mat& screen);
  static bool same_screen(const cv::Mat& a, const cv::Mat& b);
  bool now_due(double last, double every) const;
  void _warn_once(const std::string& key, const std::string& message);

  Value config_;
  std::string instance_name_;
  LogCallback log_callback_;
  StatusCallback status_callback_;
  StatsCallback stats_callback_;
  BotOptions options_;
  StopFlag stop_flag_;
  std::shared_ptr<device::Interruptor> interruptor_;
  std::atomic<bool> interrupted_{false};

  std::unique_ptr<device::AdbClient> adb_;
  std::unique_ptr<sarvik::vision::Vision> vision_;
  std::string templates_dir_ = "templates";
  std::unique_ptr<sarvik::vision::ScreenRegions> regions_;

  mutable std::mutex stats_mutex_;
  BotStats stats_;

  std::shared_ptr<TelemetryPort> telemetry_;
  bool telemetry_on_ = false;
  std::shared_ptr<NotifierPort> notifier_;
  std::shared_ptr<ControlServerPort> control_server_;
  std::shared_ptr<PacingPort> pacing_;
  bool pacing_on_ = true;
  std::shared_ptr<ZoomPort> zoom_;
  bool zoom_on_ = true;

  std::atomic<State> state_{State::HOME};
  std::atomic<bool> running_{false};
  std::atomic<RunEnd> run_end_{RunEnd::None};
  std::atomic<int> attack_count_{0};
  std::atomic<int> error_count_{0};
  std::atomic<int> home_visits_{0};
  std::atomic<bool> switch_requested_{false};
  int max_retries_ = 5;
  int connect_retries_ = 3;
  RecoveryTracker recovery_;
  double last_progress_ = 0.0;
  std::optional<double> run_deadline_;
  std::string strategy_ = "mixed";
  int screen_w_ = 1280;
  int screen_h_ = 720;
  std::string screenshots_dir_ = "screenshots";
  std::string stats_file_ = "logs/stats.json";
  double last_stats_save_ = 0.0;
  LastLoot last_loot_;
  bool trophy_dump_armed_ = false;
  std::set<std::string> capabilities_;
  std::map<std::string, std::any> units_;

  // Home, popups and relaunch.
  int home_fail_count_ = 0;
  PopupBudget popup_budget_;
  int forced_since_progress_ = 0;  // forced continues since the last home or battle
  int home_waits_ = 0;             // HOME ticks spent waiting on loading screens and flashes
  bool relaunch_requested_ = false;  // a wait saw the game leave: relaunch at the next HOME
  std::optional<double> last_relaunch_time_;
  bool startup_collect_done_ = false;
  int home_recover_retries_ = 3;
  double match_warn_margin_ = 0.08;
  bool relaunch_enabled_ = true;
  int relaunch_after_fails_ = 2;
  double relaunch_cooldown_ = 45.0;
  bool popup_enabled_ = true;
  double popup_confidence_ = 0.8;
  int popup_max_attempts_ = 3;

  // Watchdog and recovery.
  bool watchdog_enabled_ = true;
  double stuck_timeout_ = 600.0;
  bool adb_recover_enabled_ = true;
  int adb_max_reconnect_ = 10;
  int fault_epoch_ = 0;
  bool error_counted_ = false;  // the error behind the next recovery pass was already counted
  std::optional<double> fault_since_;  // the current trouble began (cleared by a confirmed home)
  double last_frame_watch_ = 0.0;
  double last_foreground_watch_ = 0.0;
  // The app in front at the first confirmed home: the game as the device names it (a wrong
  // adb.package must not make every wait think the game left).
  std::optional<std::string> home_package_;
  std::map<std::string, bool> template_exists_;
  // Verdicts of screens seen a moment ago, by a small grey picture of each.
  struct RecentScreen {
    double at = 0;
    cv::Mat thumb;
    ScreenVerdict verdict;
  };
  static constexpr double RECENT_SCREEN_S = 20.0;
  std::vector<RecentScreen> recent_screens_;
  // The frame the matches below belong to, held so that its buffer cannot come back as the
  // buffer of a later screenshot (which would then be taken for the same frame).
  cv::Mat matched_frame_;
  uint64_t matched_frame_key_ = 0;
  std::map<std::string, std::optional<SignMatch>> frame_matches_;
  std::unique_ptr<ScreenshotArchive> archive_;

  HandlerTable handlers_;
  std::set<std::string> warned_;
  std::shared_ptr<logging::Sink> log_forwarder_;
};

}  // namespace sarvik
