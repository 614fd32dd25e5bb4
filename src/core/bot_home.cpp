// The HOME state: recognising the village, closing covering windows, relaunching the game.
#include <chrono>
#include <filesystem>

#include "app/text_format.h"
#include "app/settings.h"
#include "core/bot.h"
#include "core/bot_clock.h"
#include "core/home_rules.h"

namespace sarvik {

namespace {
const logging::Logger log("bot");


}  // namespace

std::map<std::string, double> VellBot::_screen_scores(const cv::Mat& screen, const std::vector<std::string>& names) {
  std::map<std::string, double> scores;
  for (const auto& name : names) scores[name] = vision_->best_match_score(screen, name);
  return scores;
}

bool VellBot::_frame_is_transition(const cv::Mat& screen) const { return frame_is_transition(screen); }

bool VellBot::_is_on_home(const cv::Mat& screen) {
  for (const auto& name : HOME_TEMPLATES)
    if (vision_->is_visible(screen, name)) return true;
  if (match_warn_margin_ > 0) {
    const double threshold = vision_->default_confidence();
    for (const auto& name : HOME_TEMPLATES) {
      double score = vision_->best_match_score(screen, name);
      if (classify_match(score, threshold, match_warn_margin_) == "weak") {
        log.warning("HOME zaif aniqlandi (%s=%.3f < %.3f) — tolerant qabul", name, score, threshold);
        return true;
      }
    }
  }
  return false;
}

void VellBot::_log_screen_not_found(const std::string& context, const std::vector<std::string>& names, bool save) {
  try {
    cv::Mat screen = screenshot();
    std::vector<std::pair<std::string, double>> scores;
    for (const auto& name : names) scores.emplace_back(name, vision_->best_match_score(screen, name));
    std::string saved;
    if (save) {
      std::string path = (std::filesystem::path(screenshots_dir_) / format("notfound_%d.png", unix_seconds())).string();
      try {
        if (vision_->save_screenshot(screen, path)) saved = " | skrinshot: " + path;
      } catch (...) {
      }
    }
    log.warning("Ekran topilmadi [%s] — eng yaxshi mos: %s (chegara=%.3f)%s", context,
                format_match_diagnostics(scores), vision_->default_confidence(), saved);
  } catch (const std::exception& e) {
    log.warning("Ekran topilmadi [%s] — diagnostika olinmadi: %s", context, e.what());
  }
}

bool VellBot::_template_exists(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir(templates_dir_);
  if (fs::is_regular_file(dir / (name + ".png"), ec) || fs::is_regular_file(dir / (name + ".jpg"), ec)) return true;
  // A template may exist only as variants.
  const std::string prefix = name + "__";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool VellBot::_dismiss_blocking_popup(const cv::Mat& given) {
  if (!popup_enabled_ || !should_retry_popup_dismiss(popup_attempts_, popup_max_attempts_)) return false;
  cv::Mat screen = given;
  std::map<std::string, std::optional<PopupMatch>> matches;
  try {
    if (screen.empty()) screen = screenshot();
    if (screen.empty()) return false;
    for (const auto& name : POPUP_DISMISS_TEMPLATES) {
      if (!_template_exists(name)) continue;
      if (auto m = vision_->template_match(screen, name, popup_confidence_))
        matches[name] = PopupMatch{m->x, m->y, m->score};
    }
  } catch (const std::exception& e) {
    log.debug("Oyna-yopish tekshiruvi xatosi (e'tiborsiz): %s", e.what());
    return false;
  }
  int w = screen.cols > 0 ? screen.cols : screen_w_;
  int h = screen.rows > 0 ? screen.rows : screen_h_;
  auto plan = plan_popup_dismiss(matches, POPUP_DISMISS_TEMPLATES, popup_confidence_, std::make_pair(w, h));
  if (!plan) return false;
  ++popup_attempts_;
  auto target = POPUP_DISMISS_TARGETS.find(plan->name);
  if (target != POPUP_DISMISS_TARGETS.end() && target->second == "slash") {
    log.info("Ekranni to'sgan voqea KARTA-PAKETI topildi — '%s' score=%.3f, %d kesim (urinish %d/%d)", plan->name,
             plan->score, CARD_SLASH_COUNT, popup_attempts_, popup_max_attempts_);
    for (int i = 0; i < CARD_SLASH_COUNT; ++i) {
      auto cut = plan_card_slash(w, h, i);
      if (!cut) return false;
      if (stop_flag_.is_set()) return true;
      adb_->swipe(cut->x1, cut->y1, cut->x2, cut->y2, 120);
      _interruptible_sleep(_fixed(0.4));
    }
    return true;
  }
  log.info("Ekranni to'sgan oyna topildi — '%s' (%d,%d) score=%.3f bosiladi (urinish %d/%d)", plan->name, plan->x,
           plan->y, plan->score, popup_attempts_, popup_max_attempts_);
  adb_->tap(plan->x, plan->y);
  return true;
}

bool VellBot::_maybe_relaunch_game() {
  if (!relaunch_enabled_) return false;
  std::optional<std::string> foreground;
  try {
    foreground = adb_->foreground_package();
  } catch (const std::exception& e) {
    log.debug("Oldingi-plan paket tekshiruvi xatosi (e'tiborsiz): %s", e.what());
    return false;
  }
  std::optional<double> since;
  if (last_relaunch_time_) since = monotonic_now() - *last_relaunch_time_;
  const std::string game = adb_->package();
  if (!should_relaunch_game(home_fail_count_, relaunch_after_fails_, foreground, game, since, relaunch_cooldown_))
    return false;
  log.warning(
      "O'yin OLDINDA EMAS (foreground='%s', kutilgan='%s') — %d marta HOME topilmadi. Emulyator qulab-ko'tarilgan "
      "bo'lishi mumkin — o'yinni O'ZIM ochaman (force-stop+relaunch)...",
      *foreground, game, home_fail_count_);
  last_relaunch_time_ = monotonic_now();
  if (adb_->restart_game()) _notify(format("🔁 Bot: o'yin oldинда emas edi (%s) — o'zim qayta ochdim.", *foreground), "relaunch");
  _interruptible_sleep(_fixed(8.0));
  return true;
}

void VellBot::_handle_home() {
  cv::Mat screen = screenshot();
  if (stop_flag_.is_set()) return;
  if (vision_->is_visible(screen, "reconnect_button")) {
    log.info("Reconnect ekrani topildi");
    state_ = State::RECONNECT;
    return;
  }
  if (_is_on_home(screen)) {
    log.info("Asosiy ekran tasdiqlandi");
    error_count_ = 0;
    home_fail_count_ = 0;
    recovery_.reset_repeats();
    popup_attempts_ = 0;
    const int visit = ++home_visits_;
    if (_zoom_out("home")) {
      _interruptible_sleep(_fixed(0.6));
      try {
        screen = screenshot();
      } catch (const std::exception& e) {
        log.debug("Zoom-dan keyingi skrinshot olinmadi (eski ishlatiladi): %s", e.what());
      }
    }
    auto run_task = [&](HomeTask task) {
      const HomeTaskHandler* handler = handlers_.home_task(task);
      return handler && (*handler)(*this, screen);
    };
    if (run_task(HomeTask::STORAGE_FULL_ROTATION)) return;
    run_task(HomeTask::VILLAGE_UPGRADE);
    run_task(HomeTask::NEW_BUILDING);
    if (config_.get_bool("lab_research.enabled", false)) {
      int every = static_cast<int>(read_int_setting(config_, "lab_research.check_every", 10, 0, 1000000));
      if (every > 0 && visit % every == 0) run_task(HomeTask::LAB_RESEARCH);
    }
    if (config_.get_bool("trophy.enabled", false)) run_task(HomeTask::TROPHY_ACTION);
    if (config_.get_bool("donation.enabled", false)) {
      int every = static_cast<int>(read_int_setting(config_, "donation.check_every", 10, 0, 1000000));
      if (every > 0 && visit % every == 0) run_task(HomeTask::DONATION_REQUEST);
    }
    const bool rotation = config_.get_bool("account_switch.enabled", false);
    if (rotation && run_task(HomeTask::ACCOUNT_SWITCH_CHECK)) return;
    if (strategy_ == "farming_only") {
      state_ = State::COLLECT;
    } else if (!startup_collect_done_ && config_.get_bool("village.collect_on_startup", true) && !rotation) {
      startup_collect_done_ = true;
      log.info("Ishga tushishда birinchi yig'ish (gold/elixir/dark)...");
      state_ = State::COLLECT;
    } else {
      state_ = State::CHECK_ARMY;
    }
    return;
  }

  if (_dismiss_blocking_popup(screen)) {
    _interruptible_sleep(_fixed(1.5));
    return;
  }
  ++home_fail_count_;
  _log_screen_not_found(format("HOME urinish %d/%d", home_fail_count_, home_recover_retries_), HOME_TEMPLATES, true);
  if (_maybe_relaunch_game()) {
    home_fail_count_ = 0;
    return;
  }
  if (decide_home_recovery(home_fail_count_, home_recover_retries_) == "force") {
    log.warning("HOME %d marta topilmadi — MAJBURAN davom (hujумга urinamiz)", home_fail_count_);
    home_fail_count_ = 0;
    _go_home_safe();
    if (!stop_flag_.is_set()) state_ = State::CHECK_ARMY;
  } else {
    log.warning("Asosiy ekran topilmadi — xavfsiz qayta urinish (%d/%d)", home_fail_count_, home_recover_retries_);
    _go_home_safe();
    _interruptible_sleep(_fixed(2.0));
  }
}

}  // namespace sarvik
