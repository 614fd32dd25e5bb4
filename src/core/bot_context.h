// What a state handler sees of the bot. Handler units (search, deploy, army, village,
// accounts) live in their own libraries, which the core does not link: the composition root
// (app/compose) wires them in, and they get this interface instead of the bot class: the
// device, the screen, the settings, the bot's services and its transitions. Everything here
// runs on the bot thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "app/value.h"
#include "core/bot_state.h"
#include "core/run_end.h"
#include "reporting/stats.h"
#include "vision/region.h"

namespace sarvik {
namespace device {
class AdbClient;
}
namespace vision {
class Vision;
class ScreenRegions;
}

// Loot read on the last opponent base; a value is absent when it could not be read.
struct LastLoot {
  std::optional<int64_t> gold;
  std::optional<int64_t> elixir;
  std::optional<int64_t> dark;
};

class BotContext {
 public:
  virtual ~BotContext() = default;

  // Collaborators.
  virtual const Value& config() const = 0;  // merged, migrated, strategy applied
  virtual device::AdbClient& adb() = 0;
  virtual sarvik::vision::Vision& vision() = 0;
  virtual const Value& roi_config() const = 0;  // scaled to the device
  // A region from the region file, else the fall-back list [x, y, w, h]; absent otherwise.
  virtual std::optional<sarvik::vision::Region> _roi_from(const std::string& name, const Value* fallback_list = nullptr) const = 0;
  virtual cv::Mat screenshot() = 0;  // raises like AdbClient::screencap
  virtual int screen_w() const = 0;
  virtual int screen_h() const = 0;
  virtual const std::string& strategy() const = 0;  // one of VALID_STRATEGIES
  virtual const std::string& instance_name() const = 0;
  // The regions scaled to the device, with the army and own-resource regions derived from them.
  virtual const sarvik::vision::ScreenRegions& regions() const = 0;

  // State machine. A handler sets the next state; one that sees the stop flag returns
  // without changing it.
  virtual State state() const = 0;
  virtual void set_state(State next) = 0;
  virtual bool stop_requested() const = 0;
  virtual void stop() = 0;  // ends the run after the current step
  // Ends the run because the bot cannot go on (storages full and nowhere to go): the run's
  // end reason, and so the exit code, says so.
  virtual void give_up(RunEnd reason) {
    (void)reason;
    stop();
  }
  // A remote account-switch request (set from another thread); the HOME tasks consume it.
  virtual bool take_account_switch_request() = 0;

  // Counters of the core.
  virtual int error_count() const = 0;
  virtual void add_error_count(int delta = 1) = 0;  // a failed account switch adds one
  virtual int attack_count() const = 0;
  virtual void add_attack_count() = 0;
  virtual int home_visits() const = 0;
  // Grows at every fault the loop or a wait met (an error, a hand-over, a recovery pass). A rule
  // that learns from consecutive attacks (storages that stop filling) starts over when it moved:
  // an interrupted battle brings no loot home and proves nothing about the storages.
  virtual int fault_epoch() const { return 0; }
  virtual LastLoot& last_loot() = 0;
  // Armed at home while trophies are above the range; the next battle ends by surrender.
  virtual bool& trophy_dump_armed() = 0;

  // Services.
  virtual void _set_status(const std::string& text) = 0;
  virtual void _notify(const std::string& text, const std::string& event = "general", bool force = false) = 0;
  // Runs a telemetry operation when a recorder is on; null when off or after it failed.
  virtual Value _telemetry_event(const std::string& method, const ValueList& arguments = {}) = 0;
  // Waits, waking at once on stop; false when the stop flag is set.
  virtual bool _interruptible_sleep(double seconds, double interval = 0.3) = 0;
  // A long wait (army, farming pause) that also watches the game: throws ScreenHandOver
  // (core/bot_faults.h) when another app came to the front or the connection-lost window
  // appeared; false when the stop flag is set.
  virtual bool _watchful_sleep(double seconds) { return _interruptible_sleep(seconds); }
  // The same watch on a frame a long wait has just taken (battle, result wait, search). Cheap:
  // the frame is looked at about once a second, the app in front every few seconds.
  virtual void _watch(const cv::Mat& frame) { (void)frame; }
  // A fixed wait of a handler (not a configured interval) as the bot runs it; tests shorten them.
  virtual double _fixed(double seconds) const = 0;
  virtual void _mark_progress() = 0;
  virtual void _save_stats(bool force = false, double min_interval = 5.0) = 0;
  virtual void _emit_stats() = 0;
  // The live statistics record, changed under the bot's lock so readers see whole values.
  virtual void update_stats(const std::function<void(BotStats&)>& change) = 0;
  virtual BotStats stats_snapshot() const = 0;

  // Screen services.
  virtual bool _is_on_home(const cv::Mat& screen) = 0;
  // The white flash between screens (opponent search).
  virtual bool _frame_is_transition(const cv::Mat& screen) const = 0;
  virtual bool _dismiss_blocking_popup(const cv::Mat& screen) = 0;  // empty screen: takes one
  virtual void _log_screen_not_found(const std::string& context, const std::vector<std::string>& names,
                                     bool save = true) = 0;
  virtual void _go_home_safe() = 0;
  virtual bool _zoom_out(const std::string& context) = 0;  // true when the camera moved
  // Forgets the battle view's zoom (per-battle reset).
  virtual void _reset_battle_zoom() {}
};

// One state's handler. A unit that keeps its own counters captures its object in the
// function; exceptions are the loop's business (they lead to ERROR_RECOVERY).
using StateHandler = std::function<void(BotContext& bot)>;

// The village tasks a confirmed home runs on its screenshot, in this order. A task returns
// true when it has set the next state itself (an account switch) and the home tick ends.
enum class HomeTask {
  STORAGE_FULL_ROTATION,
  VILLAGE_UPGRADE,
  NEW_BUILDING,
  LAB_RESEARCH,
  TROPHY_ACTION,
  DONATION_REQUEST,
  ACCOUNT_SWITCH_CHECK,
};
using HomeTaskHandler = std::function<bool(BotContext& bot, const cv::Mat& screen)>;

// Handlers by state and home tasks by slot; the bot fills its own (home, reconnect,
// recovery) and the composition root adds the feature units.
class HandlerTable {
 public:
  void set(State state, StateHandler handler) { handlers_[state] = std::move(handler); }
  const StateHandler* find(State state) const {
    auto it = handlers_.find(state);
    return it == handlers_.end() || !it->second ? nullptr : &it->second;
  }
  void set_home_task(HomeTask task, HomeTaskHandler handler) { home_tasks_[task] = std::move(handler); }
  const HomeTaskHandler* home_task(HomeTask task) const {
    auto it = home_tasks_.find(task);
    return it == home_tasks_.end() || !it->second ? nullptr : &it->second;
  }

 private:
  std::map<State, StateHandler> handlers_;
  std::map<HomeTask, HomeTaskHandler> home_tasks_;
};

}  // namespace sarvik
