// Self-healing: the recovery ladder, ADB reconnection, the watchdog and the safe way home.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

#include "app/text_format.h"
#include "app/bot_log.h"
#include "core/bot.h"
#include "core/bot_clock.h"
#include "core/bot_faults.h"
#include "core/recovery_rules.h"

namespace sarvik {

// Turns a stuck bot, a dropped ADB link or a repeated error back into a run that continues from
// HOME. The watchdog only records the problem and switches to ERROR_RECOVERY; the recovery pass
// then checks the device, escalates by error_count_, and walks home screen by screen. Passes share
// error_count_, fault_since_ and the signature kept in recovery_, so a later pass knows how long
// and how often the trouble has lasted. A successful reconnect clears those counters. Long waits
// are interruptible, and stop_flag_ is checked again after them, so a stop request leaves state_
// as it was.
int VellBot::_register_recovery_event(const std::string& signature) { return recovery_.register_event(signature); }

bool VellBot::_watchdog_stuck() const {
  return watchdog_is_stuck(watchdog_enabled_, stuck_timeout_, monotonic_now() - last_progress_);
}

// Does no repair itself: it registers the signature and leaves the work to the ERROR_RECOVERY
// state. error_counted_ is not set here, so that pass counts the error.
void VellBot::_handle_watchdog_stuck() {
  const double seconds = monotonic_now() - last_progress_;
  // Read before state_ is overwritten; the message and the signature must name the state that got
  // stuck.
  const std::string name(state_name(state_));
  bot_log.error("WATCHDOG: %.0f soniya ilgarilash yo'q (holat: %s) — majburiy tiklash.", seconds, name);
  update_stats([](BotStats& s) { s.record_recovery(); });
  _notify(format("🐕 Watchdog: bot ~%.0fs qotib qoldi (holat %s) — tiklanmoqda.", seconds, name), "error");
  _register_recovery_event(watchdog_signature(name));
  state_ = State::ERROR_RECOVERY;
  // Restarts the stuck timer, otherwise the old idle time would still count against the recovery
  // pass.
  _mark_progress();
}

// True means the device answers, including when it never stopped answering and nothing was done.
// False covers three cases: recovery disabled, stop requested, or attempts used up. Callers check
// stop_flag_ to tell a stop from a failure.
bool VellBot::_adb_recover() {
  if (!adb_recover_enabled_) return false;
  try {
    if (adb_->device_alive()) return true;
  } catch (...) {
  }
  bot_log.warning("WATCHDOG: ADB/qurilma javob bermayapti — qayta ulanilmoqda...");
  const int attempts = adb_reconnect_attempts(adb_max_reconnect_);
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (stop_flag_.is_set()) return false;
    update_stats([](BotStats& s) { s.record_adb_reconnect(); });
    // Drops the old link first; a failure here is ignored because connect() below decides the
    // attempt.
    try {
      adb_->disconnect();
    } catch (...) {
    }
    bool ok = false;
    try {
      // A connection alone is not enough: the device must also answer before the attempt counts.
      ok = adb_->connect() && adb_->device_alive();
    } catch (const std::exception& e) {
      bot_log.debug("ADB qayta ulanish urinish %d xatosi: %s", attempt, e.what());
      ok = false;
    }
    if (ok) {
      bot_log.info("WATCHDOG: ADB qayta ulandi (urinish %d/%d).", attempt, attempts);
      // The screen size may differ after a reconnect, and regions are scaled to it. A failure here
      // does not undo the reconnect.
      try {
        _detect_and_apply_resolution(false);
      } catch (const std::exception& e) {
        bot_log.debug("Qayta ulanishда rezolyutsiya aniqlash xatosi (e'tiborsiz): %s", e.what());
      }
      _notify("🔌 ADB qayta ulandi — bot davom etmoqda.", "error");
      error_count_ = 0;
      fault_since_.reset();
      recovery_.reset_repeats();
      _mark_progress();
      return true;
    }
    // The wait follows every failed attempt, the last included: with 3 attempts there are 3 waits
    // before giving up.
    if (!_interruptible_sleep(_fixed(adb_reconnect_wait_seconds(attempt)))) return false;
  }
  bot_log.error("WATCHDOG: ADB qayta ulanib bo'lmadi (%d urinishdan keyin).", attempts);
  return false;
}

// One pass runs in a fixed order: count and report, check the device, escalate, save a screenshot,
// go home, back off. A pass that gets through ends in HOME; one that cannot read the screen leaves
// state_ alone, so the next pass can escalate further.
void VellBot::_handle_error_recovery() {
  // The error behind this pass: counted by the loop already (an exception), or not yet (the
  // watchdog, a home that the attack path could not find either).
  const bool counted = std::exchange(error_counted_, false);
  ++fault_epoch_;
  // Shows the number including this error: an uncounted one at error_count_ 2 is logged as 3.
  bot_log.warning("Xato tiklash: xavfsiz HOME ga qaytish urinilmoqda... (%d/%d)", error_count_ + (counted ? 0 : 1),
                  max_retries_);
  update_stats([](BotStats& s) { s.record_error(); });
  const std::string signature = recovery_.signature().empty() ? "noma'lum xato" : recovery_.signature();
  _telemetry_event("record_error",
                   {Value(signature + " (holat: " + std::string(state_name(state_)) + ")")});
  if (recovery_.repeats() >= 2)
    bot_log.warning("Xato tiklash: AYNI muammo ('%s') %d marta ketma-ket takrorlandi.", recovery_.signature(),
                    recovery_.repeats());
  // Set only when empty, so the age runs from the first failing pass and not from the latest.
  if (!fault_since_) fault_since_ = monotonic_now();

  bool alive = true;
  if (adb_recover_enabled_) {
    try {
      alive = adb_->device_alive();
    } catch (...) {
      alive = false;
    }
  }
  // A failed reconnect does not end the pass; the escalation below is still tried.
  if (!alive) {
    if (_adb_recover()) {
      state_ = State::HOME;
      _mark_progress();
      return;
    }
    if (stop_flag_.is_set()) return;
  }

  // "stop_bot" is handled here like "restart_game"; any other step goes straight on to the way
  // home.
  const std::string step = decide_recovery_escalation(error_count_);
  if (step == "extra_back") {
    bot_log.warning("Eskalatsiya: qo'shimcha BACK urinishlari (error_count=%d)", error_count_.load());
    for (int i = 0; i < 3; ++i) {
      if (stop_flag_.is_set()) return;
      try {
        adb_->press_back();
      } catch (const std::exception& e) {
        bot_log.debug("Qo'shimcha BACK xatosi (e'tiborsiz): %s", e.what());
      }
      _interruptible_sleep(_fixed(0.8));
    }
  } else if (step == "restart_game" || step == "stop_bot") {
    bot_log.warning("Eskalatsiya: o'yin majburan qayta ishga tushirilmoqda (error_count=%d)", error_count_.load());
    _notify(format("♻️ Bot: ketma-ket muammolar (%d/%d) — o'yin qayta ishga tushirilmoqda.", error_count_.load(),
                   max_retries_),
            "error");
    try {
      adb_->restart_game();
      // Reached only if the restart did not throw.
      popup_budget_.reset();
    } catch (const std::exception& e) {
      bot_log.warning("O'yinni qayta ishga tushirish xatosi: %s", e.what());
    }
    _interruptible_sleep(_fixed(8.0));
  }
  if (stop_flag_.is_set()) return;

  try {
    cv::Mat screen = screenshot();
    if (auto path = archive_->save(screen, "error")) bot_log.info("Xato skrinshotı saqlandi: %s", *path);
  } catch (...) {
    // Only a diagnostic.
  }

  const double backoff = _fixed(recovery_backoff_seconds(error_count_));
  // On success the backoff is slept here; otherwise it is handed to the wait, which uses it as
  // part of its time limit.
  if (_recovery_go_home()) {
    if (!_interruptible_sleep(backoff)) return;
  } else {
    // The screen cannot be read: wait for it instead of failing again on every tick.
    if (!_wait_for_readable_screen(backoff, alive)) {
      if (stop_flag_.is_set()) return;
      // Still unreadable after its grace: one more error, and the next pass escalates.
      bot_log.warning("Xato tiklash: ekran hali ham o'qilmayapti (%.0f s) — keyingi bosqich",
                      monotonic_now() - fault_since_.value_or(monotonic_now()));
      _count_error();
      return;
    }
    _recovery_go_home();
  }
  if (stop_flag_.is_set()) return;
  state_ = State::HOME;
  if (!counted) _count_error();
}

// True means the screen could be read, not that the village was reached: _go_home may run out of
// steps. A stop also gives true, so the caller does not start waiting for a screen.
bool VellBot::_recovery_go_home() {
  try {
    // A battle or a base on offer is not given up here: HOME hands them to FINISH / CHECK_LOOT.
    _go_home(false);
    return true;
  } catch (const ScreenHandOver&) {
    return true;  // the way home met a window it cannot pass here; HOME takes over
  } catch (const std::exception& e) {
    if (stop_flag_.is_set()) return true;
    bot_log.warning("Xato tiklash: uyga qaytishda ekran/qurilma xatosi (shu muammo): %s", e.what());
    return false;
  }
}

// Returns true on the first screenshot that works, or after a successful reconnect without taking
// one. False means a stop or the time limit.
bool VellBot::_wait_for_readable_screen(double backoff, bool may_reconnect) {
  const double start = monotonic_now();
  // The floor keeps the loop from spinning if the pause comes out as zero.
  const double probe = std::max(0.05, _fixed(1.5));
  for (;;) {
    if (!_interruptible_sleep(probe)) return false;
    try {
      screenshot();
      bot_log.info("Xato tiklash: ekran yana o'qilmoqda (%.1f s kutildi)", monotonic_now() - start);
      return true;
    } catch (const std::exception& e) {
      if (stop_flag_.is_set()) return false;
      bot_log.debug("Ekran hali o'qilmaydi: %s", e.what());
    }
    if (adb_recover_enabled_ && may_reconnect) {
      bool alive = false;
      try {
        alive = adb_->device_alive();
      } catch (...) {
      }
      if (!alive) {
        may_reconnect = false;  // once per pass: a failed recovery already waited its own minutes
        if (_adb_recover()) return true;
      }
      if (stop_flag_.is_set()) return false;
    }
    const double now = monotonic_now();
    // Two ages count: the whole fault and this wait. With a fault since 100 s, a wait begun at 130
    // s and now 136 s, they are 36 and 6.
    if (unreadable_wait_over(now - fault_since_.value_or(start), now - start, backoff, _fixed(UNREADABLE_GRACE_S)))
      return false;
  }
}

void VellBot::_handle_reconnect() {
  bot_log.info("Reconnect urinilmoqda...");
  cv::Mat screen = screenshot();
  if (auto m = vision_->template_match(screen, "reconnect_button")) {
    adb_->tap(m->x, m->y);
    _interruptible_sleep(_fixed(5.0));
  } else {
    bot_log.warning("Reconnect tugmasi topilmadi");
    _interruptible_sleep(_fixed(10.0));
  }
  // HOME follows whether or not the button was found; the tap is not verified here.
  if (!stop_flag_.is_set()) state_ = State::HOME;
}

void VellBot::_go_home_safe() { _go_home(true); }

// Looks at most five times, with a fresh screenshot before each step, and may return without
// reaching home. With leave_battles true a battle is surrendered on the way; with false it stops
// there and leaves the screen as it is.
void VellBot::_go_home(bool leave_battles) {
  for (int step = 0; step < 5; ++step) {
    if (stop_flag_.is_set()) return;
    cv::Mat screen = screenshot();
    if (_is_on_home(screen)) return;
    const ScreenVerdict where = _identify_screen(screen);
    if (where.kind == ScreenKind::Village) return;
    if (!leave_battles && (where.kind == ScreenKind::Scout || way_home(where).step == HomeStep::Surrender)) return;
    _step_home(where, screen);
    // A relaunch or a reconnect hands the screen over to HOME.
    if (where.kind == ScreenKind::OtherApp || where.kind == ScreenKind::ConnectionLost) return;
  }
}

}  // namespace sarvik
