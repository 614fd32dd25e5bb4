/*
 * Asks the gate rules whether a zoom-out is due, runs it through a controller built on first use,
 * and records it in gate_ only on success, so a failed or throwing attempt is not marked as done.
 */
#include "core/bot_zoom.h"

#include "app/bot_log.h"

#include <chrono>
#include <exception>


namespace sarvik {
namespace {

double wall_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

BotZoom::BotZoom(BotContext& bot) : bot_(bot), settings_(zoom::ZoomSettings::from_config(bot.config())) {}

zoom::ZoomController& BotZoom::_get_zoom() {
  if (!zoom_) {
    // Both callbacks capture this, so the controller may be used only while this object stays
    // alive at the same address.
    zoom_ = std::make_unique<zoom::ZoomController>(
        bot_.adb(), settings_, [this] { return bot_.stop_requested(); },
        [this](double seconds) { bot_._interruptible_sleep(seconds); });
  }
  return *zoom_;
}

void BotZoom::reset_battle_view() { zoom::reset_battle_zoom(gate_); }

bool BotZoom::_ensure_zoom_out(const std::string& context, std::optional<int> pinches) {
  const double now = wall_now();
  zoom::ZoomGateDecision d = zoom::zoom_gate_decision(settings_, gate_, context, bot_.home_visits(), now);
  if (!d.allowed) {
    if (!d.skip_log_line.empty()) bot_log.debug(d.skip_log_line);
    return false;
  }
  bool ok = false;
  try {
    ok = _get_zoom().zoom_out(pinches ? pinches : std::optional<int>(settings_.pinches), d.context);
  } catch (const std::exception& e) {
    bot_log.warning("Zoom-out xatosi (e'tiborsiz): %s", e.what());
    return false;
  }
  // Stamped with a fresh clock reading, because the zoom-out itself takes time after `now` was
  // read.
  if (ok) zoom::record_zoom_done(gate_, d.context, wall_now());
  return ok;
}

}  // namespace sarvik
