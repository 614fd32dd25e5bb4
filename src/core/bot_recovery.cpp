// Self-healing: the recovery ladder, ADB reconnection, the watchdog and the safe way home.
#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/text_format.h"
#include "core/bot.h"
#include "core/bot_clock.h"
#include "core/recovery_rules.h"

namespace sarvik {

namespace {
const logging::Logger log("bot");


}  // namespace

int VellBot::_register_recovery_event(const std::string& signature) { return recovery_.register_event(signature); }

bool VellBot::_watchdog_stuck() const {
  return watchdog_is_stuck(watchdog_enabled_, stuck_timeout_, monotonic_now() - last_progress_);
}

void VellBot::_handle_watchdog_stuck() {
  const double seconds = monotonic_now() - last_progress_;
  const std::string name(state_name(state_));
  log.error("WATCHDOG: %.0f soniya ilgarilash yo'q (holat: %s) — majburiy tiklash.", seconds, name);
  update_stats([](BotStats& s) { s.record_recovery(); });
  _notify(format("🐕 Watchdog: bot ~%.0fs qotib qoldi (holat %s) — tiklanmoqda.", seconds, name), "error");
  _register_recovery_event(watchdog_signature(name));
  state_ = State::ERROR_RECOVERY;
  _mark_progress();
}

bool VellBot::_adb_recover() {
  if (!adb_recover_enabled_) return false;
  try {
    if (adb_->device_alive()) return true;
  } catch (...) {
  }
  log.warning("WATCHDOG: ADB/qurilma javob bermayapti — qayta ulanilmoqda...");
  const int attempts = adb_reconnect_attempts(adb_max_reconnect_);
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (stop_flag_.is_set()) return false;
    update_stats([](BotStats& s) { s.record_adb_reconnect(); });
    try {
      adb_->disconnect();
    } catch (...) {
    }
    bool ok = false;
    try {
      ok = adb_->connect() && adb_->device_alive();
    } catch (const std::exception& e) {
      log.debug("ADB qayta ulanish urinish %d xatosi: %s", attempt, e.what());
      ok = false;
    }
    if (ok) {
      log.info("WATCHDOG: ADB qayta ulandi (urinish %d/%d).", attempt, attempts);
      try {
        _detect_and_apply_resolution(false);
      } catch (const std::exception& e) {
        log.debug("Qayta ulanishда rezolyutsiya aniqlash xatosi (e'tiborsiz): %s", e.what());
      }
      _notify("🔌 ADB qayta ulandi — bot davom etmoqda.", "error");
      _mark_progress();
      return true;
    }
    if (!_interruptible_sleep(_fixed(adb_reconnect_wait_seconds(attempt)))) return false;
  }
  log.error("WATCHDOG: ADB qayta ulanib bo'lmadi (%d urinishdan keyin).", attempts);
  return false;
}

void VellBot::_handle_error_recovery() {
  log.warning("Xato tiklash: xavfsiz HOME ga qaytish urinilmoqda... (%d/%d)", error_count_ + 1, max_retries_);
  update_stats([](BotStats& s) { s.record_error(); });
  const std::string signature = recovery_.signature().empty() ? "noma'lum xato" : recovery_.signature();
  _telemetry_event("record_error",
                   {Value(signature + " (holat: " + std::string(state_name(state_)) + ")")});
  if (recovery_.repeats() >= 2)
    log.warning("Xato tiklash: AYNI muammo ('%s') %d marta ketma-ket takrorlandi.", recovery_.signature(),
                recovery_.repeats());

  bool alive = true;
  if (adb_recover_enabled_) {
    try {
      alive = adb_->device_alive();
    } catch (...) {
      alive = false;
    }
  }
  if (!alive) {
    if (_adb_recover()) {
      error_count_ = 0;
      recovery_.reset_repeats();
      state_ = State::HOME;
      _mark_progress();
      return;
    }
    if (stop_flag_.is_set()) return;
  }

  const std::string step = decide_recovery_escalation(error_count_);
  if (step == "extra_back") {
    log.warning("Eskalatsiya: qo'shimcha BACK urinishlari (error_count=%d)", error_count_.load());
    for (int i = 0; i < 3; ++i) {
      if (stop_flag_.is_set()) return;
      try {
        adb_->press_back();
      } catch (const std::exception& e) {
        log.debug("Qo'shimcha BACK xatosi (e'tiborsiz): %s", e.what());
      }
      _interruptible_sleep(_fixed(0.8));
    }
  } else if (step == "restart_game" || step == "stop_bot") {
    log.warning("Eskalatsiya: o'yin majburan qayta ishga tushirilmoqda (error_count=%d)", error_count_.load());
    _notify(format("♻️ Bot: ketma-ket muammolar (%d/%d) — o'yin qayta ishga tushirilmoqda.", error_count_.load(),
                   max_retries_),
            "error");
    try {
      adb_->restart_game();
    } catch (const std::exception& e) {
      log.warning("O'yinni qayta ishga tushirish xatosi: %s", e.what());
    }
    _interruptible_sleep(_fixed(8.0));
  }
  if (stop_flag_.is_set()) return;

  try {
    cv::Mat screen = screenshot();
    std::string path = (std::filesystem::path(screenshots_dir_) / format("error_%d.png", unix_seconds())).string();
    if (vision_->save_screenshot(screen, path)) log.info("Xato skrinshotı saqlandi: %s", path);
  } catch (...) {
    // Only a diagnostic.
  }

  _go_home_safe();
  if (stop_flag_.is_set()) return;
  _interruptible_sleep(_fixed(recovery_backoff_seconds(error_count_)));
  if (stop_flag_.is_set()) return;
  state_ = State::HOME;
  const int count = ++error_count_;
  if (should_warn_many_errors(count, max_retries_))
    _notify(format("⚠️ Ketma-ket xatolar ko'p (%d/%d) — bot yaqinda to'xtashi mumkin.", count, max_retries_), "error");
}

void VellBot::_handle_reconnect() {
  log.info("Reconnect urinilmoqda...");
  cv::Mat screen = screenshot();
  if (auto m = vision_->template_match(screen, "reconnect_button")) {
    adb_->tap(m->x, m->y);
    _interruptible_sleep(_fixed(5.0));
  } else {
    log.warning("Reconnect tugmasi topilmadi");
    _interruptible_sleep(_fixed(10.0));
  }
  if (!stop_flag_.is_set()) state_ = State::HOME;
}

void VellBot::_go_home_safe() {
  for (int step = 0; step < 5; ++step) {
    if (stop_flag_.is_set()) return;
    cv::Mat screen = screenshot();
    if (_is_on_home(screen)) return;
    if (auto skip = vision_->template_match(screen, "skip_button")) {
      log.info("Mukofot ekrani — Пропустить bosildi");
      adb_->tap(skip->x, skip->y);
      _interruptible_sleep(_fixed(1.2));
      continue;
    }
    // BACK, never HOME: the Android home key sends the game to the background.
    adb_->press_back();
    _interruptible_sleep(_fixed(1.0));
  }
}

}  // namespace sarvik
