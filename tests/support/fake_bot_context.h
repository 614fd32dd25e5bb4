// A BotContext for unit tests of handler units (attack, army, village, accounts), which
// cannot link the bot itself. It owns nothing it is given: the test supplies the device and
// the vision, and reads back what the handler did (state, statuses, notifications, waits).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/bot_context.h"
#include "device/adb_client.h"
#include "vision/regions.h"
#include "vision/vision.h"

namespace sarvik::testing {

// Getters answer from plain members, most of them public for the test to set, and actions are only
// counted or appended to lists. The device and the vision are held by reference, so both must
// outlive this object. Nothing here is locked.
class FakeBotContext : public BotContext {
 public:
  FakeBotContext(Value config, device::AdbClient& adb, sarvik::vision::Vision& vision, Value roi_config = Value::map())
      : config_(std::move(config)),
        adb_(adb),
        vision_(vision),
        roi_config_(std::move(roi_config)),
        regions_(config_, roi_config_) {}

  // What the handler did.
  std::vector<std::string> statuses;
  // The arguments of one _notify call, unchanged, so a test can check the event and the force flag
  // as well as the text.
  struct Note {
    std::string text, event;
    bool force;
  };
  std::vector<Note> notes;
  // Method name and arguments of each telemetry call, in order.
  std::vector<std::pair<std::string, ValueList>> telemetry;
  std::vector<double> sleeps;  // requested seconds, in order
  int progress_marks = 0;
  int stats_saves = 0;
  // Holds just the context of each report; the list of names passed with it is dropped.
  std::vector<std::string> screens_not_found;
  int go_home_calls = 0;

  // Knobs.
  bool real_sleep = false;                   // false: waits return at once
  std::function<bool(const cv::Mat&)> on_home;  // default: home_village or attack_button visible
  // These hooks get the handler's argument and their result goes back unchanged. An empty function
  // here would throw when called; only on_home may be empty.
  std::function<bool(const cv::Mat&)> on_popup = [](const cv::Mat&) { return false; };
  std::function<bool(const std::string&)> on_zoom = [](const std::string&) { return false; };
  std::function<bool(const cv::Mat&)> on_transition = [](const cv::Mat&) { return false; };
  double fixed_scale = 1.0;  // fixed waits of the handlers, as the bot's test option
  bool dump_armed = false;
  std::string strategy_value = "mixed";
  BotStats stats;
  LastLoot loot;
  // Reported as set and not measured from the screenshot, so a test with frames of another size
  // must change both numbers.
  int screen_width = 1600, screen_height = 900;

  const Value& config() const override { return config_; }
  device::AdbClient& adb() override { return adb_; }
  sarvik::vision::Vision& vision() override { return vision_; }
  const Value& roi_config() const override { return roi_config_; }
  // The entry in roi_config_ wins. When it is absent or yields no region, the caller's fallback
  // list is used, and a null fallback gives no region.
  std::optional<sarvik::vision::Region> _roi_from(const std::string& name, const Value* fallback) const override {
    if (const Value* v = roi_config_.find(name))
      if (auto r = sarvik::vision::region_from_entry(*v)) return r;
    return fallback ? sarvik::vision::region_from_list(*fallback) : std::nullopt;
  }
  cv::Mat screenshot() override { return adb_.screencap(); }
  int screen_w() const override { return screen_width; }
  int screen_h() const override { return screen_height; }
  const std::string& strategy() const override { return strategy_value; }
  const std::string& instance_name() const override { return instance_; }
  const sarvik::vision::ScreenRegions& regions() const override { return regions_; }

  State state() const override { return state_; }
  void set_state(State next) override { state_ = next; }
  bool stop_requested() const override { return stopped_; }
  void stop() override { stopped_ = true; }
  bool switch_requested = false;
  // Reading the request clears it: the handler sees true once, then false until the test sets it
  // again.
  bool take_account_switch_request() override { return std::exchange(switch_requested, false); }

  int error_count() const override { return errors_; }
  void add_error_count(int delta) override { errors_ += delta; }
  int attack_count() const override { return attacks_; }
  void add_attack_count() override { ++attacks_; }
  int home_visits() const override { return home_visits_value; }
  // No method here changes this count; a test that needs another visit raises it itself.
  int home_visits_value = 1;
  int fault_epoch_value = 0;
  int fault_epoch() const override { return fault_epoch_value; }
  LastLoot& last_loot() override { return loot; }
  // Hands out a reference, so a handler that changes the flag changes dump_armed, where the test
  // can read it.
  bool& trophy_dump_armed() override { return dump_armed; }

  void _set_status(const std::string& text) override { statuses.push_back(text); }
  void _notify(const std::string& text, const std::string& event, bool force) override {
    notes.push_back({text, event, force});
  }
  Value _telemetry_event(const std::string& method, const ValueList& arguments) override {
    telemetry.emplace_back(method, arguments);
    // The handler gets a default Value, whatever the method was.
    return Value();
  }
  // The request is recorded first, even after stop() and when no real waiting follows. The result
  // is false once stop() was called, which is how a handler learns to give up. A real sleep runs
  // its full length, and the second argument is ignored.
  bool _interruptible_sleep(double seconds, double) override {
    sleeps.push_back(seconds);
    if (real_sleep && seconds > 0 && !stopped_)
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return !stopped_;
  }
  // With fixed_scale 0.1 a wait of 2 seconds becomes 0.2; the default of 1.0 leaves it as it is.
  double _fixed(double seconds) const override { return seconds * fixed_scale; }
  void _mark_progress() override { ++progress_marks; }
  void _save_stats(bool, double) override { ++stats_saves; }
  void _emit_stats() override {}
  // Runs the change at once on the public `stats`, so the test sees the result directly.
  void update_stats(const std::function<void(BotStats&)>& change) override { change(stats); }
  BotStats stats_snapshot() const override { return stats; }

  bool _is_on_home(const cv::Mat& screen) override {
    // A test's own hook replaces both lookups; without it, either one being visible is enough.
    if (on_home) return on_home(screen);
    return vision_.is_visible(screen, "home_village") || vision_.is_visible(screen, "attack_button");
  }
  bool _frame_is_transition(const cv::Mat& screen) const override { return on_transition(screen); }
  bool _dismiss_blocking_popup(const cv::Mat& screen) override { return on_popup(screen); }
  void _log_screen_not_found(const std::string& context, const std::vector<std::string>&, bool) override {
    screens_not_found.push_back(context);
  }
  void _go_home_safe() override { ++go_home_calls; }
  bool _zoom_out(const std::string& context) override { return on_zoom(context); }

 private:
  Value config_;
  device::AdbClient& adb_;
  sarvik::vision::Vision& vision_;
  Value roi_config_;
  // Must stay declared after config_ and roi_config_: members are built in this order, and the
  // constructor passes those two to it.
  sarvik::vision::ScreenRegions regions_;
  std::string instance_;
  State state_ = State::HOME;
  // No method clears this, so a stopped context stays stopped for the rest of the test.
  bool stopped_ = false;
  int errors_ = 0;
  int attacks_ = 0;
};

}  // namespace sarvik::testing
