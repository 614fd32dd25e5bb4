// The HOME state: recognising the village, closing covering windows, relaunching the game.
#include <chrono>
#include <filesystem>

#include "app/text_format.h"
#include "app/bot_log.h"
#include "app/settings.h"
#include "core/bot.h"
#include "core/bot_clock.h"
#include "core/bot_faults.h"
#include "core/home_rules.h"
#include "core/recovery_rules.h"

namespace sarvik {

// Scores every name directly, without the per-frame matches kept by _sign_match, so each name
// costs a full match. The result is ordered by name, not by the order given.
std::map<std::string, double> VellBot::_screen_scores(const cv::Mat& screen, const std::vector<std::string>& names) {
  std::map<std::string, double> scores;
  for (const auto& name : names) scores[name] = vision_->best_match_score(screen, name);
  return scores;
}

bool VellBot::_frame_is_transition(const cv::Mat& screen) const { return frame_is_transition(screen); }

// Works in two passes: a full match of any home template wins first, and only when all of them
// fail are the raw scores compared for a near miss.
bool VellBot::_is_on_home(const cv::Mat& screen) {
  for (const auto& name : HOME_TEMPLATES)
    if (_sign_match(screen, name)) return true;
  // A margin of 0 or less switches the tolerant pass off, leaving only matches at the default
  // threshold.
  if (match_warn_margin_ > 0) {
    const double threshold = vision_->default_confidence();
    for (const auto& name : HOME_TEMPLATES) {
      double score = vision_->best_match_score(screen, name);
      if (classify_match(score, threshold, match_warn_margin_) == "weak") {
        bot_log.warning("HOME zaif aniqlandi (%s=%.3f < %.3f) — tolerant qabul", name, score, threshold);
        return true;
      }
    }
  }
  return false;
}

// Scores a fresh screenshot, which may already differ from the frame the caller judged. Any
// exception, device faults included, ends as a log line, so a failed diagnosis does not change the
// caller's path.
void VellBot::_log_screen_not_found(const std::string& context, const std::vector<std::string>& names, bool save) {
  try {
    cv::Mat screen = screenshot();
    std::vector<std::pair<std::string, double>> scores;
    for (const auto& name : names) scores.emplace_back(name, vision_->best_match_score(screen, name));
    std::string saved;
    if (save)
      if (auto path = archive_->save(screen, "notfound")) saved = " | skrinshot: " + *path;
    bot_log.warning("Ekran topilmadi [%s] — eng yaxshi mos: %s (chegara=%.3f)%s", context,
                    format_match_diagnostics(scores), vision_->default_confidence(), saved);
  } catch (const std::exception& e) {
    bot_log.warning("Ekran topilmadi [%s] — diagnostika olinmadi: %s", context, e.what());
  }
}

bool VellBot::_template_exists(const std::string& name) {
  // The templates folder does not change during a run; the screen identification asks often.
  if (auto it = template_exists_.find(name); it != template_exists_.end()) return it->second;
  namespace fs = std::filesystem;
  // The error_code overloads make a missing or unreadable folder answer false instead of throwing.
  std::error_code ec;
  fs::path dir(templates_dir_);
  bool found = fs::is_regular_file(dir / (name + ".png"), ec) || fs::is_regular_file(dir / (name + ".jpg"), ec);
  // A template may exist only as variants.
  const std::string prefix = name + "__";
  // Constructing the iterator overwrites ec, so a "not found" left by the checks above does not
  // stop the scan. For the name "ok", a file "ok__2.png" counts as a variant but "ok_2.png" does
  // not.
  for (fs::directory_iterator it(dir, ec), end; !found && !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.rfind(prefix, 0) == 0) found = true;
  }
  // A negative answer is remembered too, so a template added later is not noticed by this bot
  // object.
  template_exists_[name] = found;
  return found;
}

// Matches all known windows first, lets plan_popup_dismiss choose one, then taps or slashes it.
// True means the caller should look at a new frame, not that the window is known to be closed.
bool VellBot::_dismiss_blocking_popup(const cv::Mat& given) {
  if (!popup_enabled_ || popup_max_attempts_ <= 0) return false;
  cv::Mat screen = given;
  std::map<std::string, std::optional<PopupMatch>> matches;
  try {
    if (screen.empty()) screen = screenshot();
    if (screen.empty()) return false;
    // _sign_match works at the default threshold only, so its stored matches can be used just when
    // the popup threshold is exactly equal. Otherwise each template is matched again at
    // popup_confidence_.
    const bool default_threshold = popup_confidence_ == vision_->default_confidence();
    for (const auto& name : POPUP_DISMISS_TEMPLATES) {
      if (!_template_exists(name)) continue;
      if (default_threshold) {
        // The same question the screen identification asks of this frame: asked once.
        if (auto m = _sign_match(screen, name)) matches[name] = PopupMatch{m->x, m->y, m->score};
      } else if (auto m = vision_->template_match(screen, name, popup_confidence_)) {
        matches[name] = PopupMatch{m->x, m->y, m->score};
      }
    }
  } catch (const std::exception& e) {
    // A device or screen fault must reach the loop; answering "no popup" would be a verdict on a
    // picture nobody saw. Other errors only cost this check.
    if (is_bot_fault(e)) throw;
    bot_log.debug("Oyna-yopish tekshiruvi xatosi (e'tiborsiz): %s", e.what());
    return false;
  }
  int w = screen.cols > 0 ? screen.cols : screen_w_;
  int h = screen.rows > 0 ? screen.rows : screen_h_;
  auto plan = plan_popup_dismiss(matches, POPUP_DISMISS_TEMPLATES, popup_confidence_, std::make_pair(w, h));
  if (!plan) return false;
  // Another window than the last one is a change of screen: its own attempts.
  const std::string key = screen_key_for_template(plan->name);
  if (!popup_budget_.allows(key, popup_max_attempts_)) return false;
  // The attempt is spent before any input is sent, so a tap or swipe that throws still counts and
  // cannot be repeated without limit.
  popup_budget_.spend(key);
  const int attempt = popup_budget_.attempts();
  auto target = POPUP_DISMISS_TARGETS.find(plan->name);
  if (target != POPUP_DISMISS_TARGETS.end() && target->second == "slash") {
    bot_log.info("Ekranni to'sgan voqea KARTA-PAKETI topildi — '%s' score=%.3f, %d kesim (urinish %d/%d)", plan->name,
                 plan->score, CARD_SLASH_COUNT, attempt, popup_max_attempts_);
    for (int i = 0; i < CARD_SLASH_COUNT; ++i) {
      auto cut = plan_card_slash(w, h, i);
      if (!cut) return false;
      // A stop between cuts still returns true, because the window was being handled and the
      // caller should not go on to identify it.
      if (stop_flag_.is_set()) return true;
      adb_->swipe(cut->x1, cut->y1, cut->x2, cut->y2, 120);
      _interruptible_sleep(_fixed(0.4));
    }
    return true;
  }
  bot_log.info("Ekranni to'sgan oyna topildi — '%s' (%d,%d) score=%.3f bosiladi (urinish %d/%d)", plan->name, plan->x,
               plan->y, plan->score, attempt, popup_max_attempts_);
  adb_->tap(plan->x, plan->y);
  return true;
}

// Relaunches only when should_relaunch_game agrees, judging by failures, the app in front and the
// cool-down. An unanswered foreground query means no relaunch, since the game may well be in
// front.
bool VellBot::_maybe_relaunch_game(bool force) {
  if (!relaunch_enabled_) return false;
  std::optional<std::string> foreground;
  try {
    foreground = adb_->foreground_package();
  } catch (const std::exception& e) {
    bot_log.debug("Oldingi-plan paket tekshiruvi xatosi (e'tiborsiz): %s", e.what());
    return false;
  }
  std::optional<double> since;
  if (last_relaunch_time_) since = monotonic_now() - *last_relaunch_time_;
  const std::string game = adb_->package();
  // Forcing lifts the count to the threshold and no further: with 0 failures and a threshold of 2,
  // the rule is given 2. The time since the last relaunch is passed unchanged.
  const int fails = force ? std::max(home_fail_count_, relaunch_after_fails_) : home_fail_count_;
  if (!should_relaunch_game(fails, relaunch_after_fails_, foreground, game, since, relaunch_cooldown_))
    return false;
  bot_log.warning(
      "O'yin OLDINDA EMAS (foreground='%s', kutilgan='%s') — %d marta HOME topilmadi. Emulyator qulab-ko'tarilgan "
      "bo'lishi mumkin — o'yinni O'ZIM ochaman (force-stop+relaunch)...",
      *foreground, game, home_fail_count_);
  // The cool-down starts before the restart is tried, so a failed restart also has to wait it out.
  // Failure also returns true; only the notification depends on success.
  last_relaunch_time_ = monotonic_now();
  // A relaunched game brings its own chain of windows: they get a fresh budget.
  popup_budget_.reset();
  // Verdicts remembered from before the restart must not be applied to the new game's screens.
  recent_screens_.clear();
  home_fail_count_ = 0;
  if (adb_->restart_game()) _notify(format("🔁 Bot: o'yin oldинда emas edi (%s) — o'zim qayta ochdim.", *foreground), "relaunch");
  _interruptible_sleep(_fixed(8.0));
  return true;
}

// Seeing the village proves the earlier trouble is over, so error, failure, wait and popup counts
// start again from zero.
void VellBot::_home_confirmed() {
  error_count_ = 0;
  error_counted_ = false;
  fault_since_.reset();
  home_fail_count_ = 0;
  home_waits_ = 0;
  recovery_.reset_repeats();
  popup_budget_.reset();
  _mark_progress();
  // Learned once and then kept. An empty answer or an error leaves it unset, and the next
  // confirmed home tries again.
  if (!home_package_) {
    try {
      if (auto front = adb_->foreground_package(); front && !front->empty()) home_package_ = *front;
    } catch (const std::exception& e) {
      bot_log.debug("Oldingi-plan paket tekshiruvi xatosi (e'tiborsiz): %s", e.what());
    }
  }
}

// One HOME tick: relaunch if asked, check for a lost connection, then the village, then covering
// windows, then any other identified screen. Only what is left after these counts as a HOME
// failure. Paths that leave the state alone lead to another HOME tick.
void VellBot::_handle_home() {
  cv::Mat screen = screenshot();
  if (stop_flag_.is_set()) return;
  if (relaunch_requested_) {
    // Cleared before the attempt, so a relaunch refused by the cool-down is not asked for again on
    // every tick.
    relaunch_requested_ = false;
    if (_maybe_relaunch_game(true)) return;
  }
  // Checked before the village, so the reconnect window wins when both signs are on the frame.
  if (_sign_match(screen, "reconnect_button")) {
    bot_log.info("Reconnect ekrani topildi");
    state_ = State::RECONNECT;
    return;
  }
  if (_is_on_home(screen)) {
    bot_log.info("Asosiy ekran tasdiqlandi");
    _home_confirmed();
    const int visit = ++home_visits_;
    // A moved camera makes positions on the old frame stale, so the tasks below get a new one. If
    // that screenshot throws, the assignment never happens and the old frame stays in use.
    if (_zoom_out("home")) {
      _interruptible_sleep(_fixed(0.6));
      try {
        screen = screenshot();
      } catch (const std::exception& e) {
        bot_log.debug("Zoom-dan keyingi skrinshot olinmadi (eski ishlatiladi): %s", e.what());
      }
    }
    // The frame is captured by reference, so tasks see the one taken after zooming. A task with no
    // handler counts as not having set the state.
    auto run_task = [&](HomeTask task) {
      const HomeTaskHandler* handler = handlers_.home_task(task);
      return handler && (*handler)(*this, screen);
    };
    if (run_task(HomeTask::STORAGE_FULL_ROTATION)) return;
    run_task(HomeTask::VILLAGE_UPGRADE);
    run_task(HomeTask::NEW_BUILDING);
    if (config_.get_bool("lab_research.enabled", false)) {
      // Values below 1 mean every visit.
      const int every = std::max(1, int(read_int_setting(config_, "lab_research.check_every", 10, 0, 1000000)));
      // With check_every 10 the task runs at visits 10, 20 and so on, not at the first; a setting
      // of 0 becomes 1 and runs it every time.
      if (visit % every == 0) run_task(HomeTask::LAB_RESEARCH);
    }
    if (config_.get_bool("trophy.enabled", false)) run_task(HomeTask::TROPHY_ACTION);
    if (config_.get_bool("donation.enabled", false)) {
      // Values below 1 mean every visit.
      const int every = std::max(1, int(read_int_setting(config_, "donation.check_every", 10, 0, 1000000)));
      if (visit % every == 0) run_task(HomeTask::DONATION_REQUEST);
    }
    const bool rotation = config_.get_bool("account_switch.enabled", false);
    if (rotation && run_task(HomeTask::ACCOUNT_SWITCH_CHECK)) return;
    // Farming goes to COLLECT at each confirmed home. Other strategies do so at most once per bot
    // object, and not while account rotation is on.
    if (strategy_ == "farming_only") {
      state_ = State::COLLECT;
    } else if (!startup_collect_done_ && config_.get_bool("village.collect_on_startup", true) && !rotation) {
      startup_collect_done_ = true;
      bot_log.info("Ishga tushishда birinchi yig'ish (gold/elixir/dark)...");
      state_ = State::COLLECT;
    } else {
      state_ = State::CHECK_ARMY;
    }
    return;
  }

  // The state stays HOME, so the next tick judges a new screenshot instead of assuming that the
  // window closed.
  if (_dismiss_blocking_popup(screen)) {
    _interruptible_sleep(_fixed(1.5));
    return;
  }

  // Not home and no window of the usual list: where is the bot?
  const ScreenVerdict where = _identify_screen(screen);
  const WayHome way = way_home(where);
  bot_log.debug("HOME: ekran '%s' (%s) — yo'l: %s", std::string(screen_kind_name(where.kind)), where.sign,
                std::string(home_step_name(way.step)));
  switch (where.kind) {
    case ScreenKind::Battle:
      if (way.step == HomeStep::Surrender) {
        // A battle under way (a restart in the middle of one): let FINISH see it to its end.
        bot_log.info("HOME: jang davom etmoqda — natija kutiladi (FINISH)");
        state_ = State::FINISH;
        return;
      }
      break;
    case ScreenKind::Scout:
      bot_log.info("HOME: raqib bazasi ko'rsatilmoqda — o'lja baholanadi (CHECK_LOOT)");
      state_ = State::CHECK_LOOT;
      return;
    case ScreenKind::ConnectionLost:
      bot_log.info("Reconnect ekrani topildi");
      state_ = State::RECONNECT;
      return;
    case ScreenKind::Loading:
    case ScreenKind::Transition:
      // The screen changes by itself; a loading screen that never ends is a failure like any.
      if (++home_waits_ <= 20) {
        // Twenty waits of 1.5 s give about 30 s at normal scale. The 21st tick leaves the switch
        // and is treated by the checks below; a confirmed home clears the count.
        _interruptible_sleep(_fixed(1.5));
        return;
      }
      break;
    default: break;
  }
  // Unknown screens, other apps and screens whose step is to wait offer nothing to act on, so they
  // go straight to the failure count.
  const bool known = where.kind != ScreenKind::Unknown && where.kind != ScreenKind::OtherApp && way.step != HomeStep::Wait;
  const std::string key = screen_key(where);
  if (known && popup_enabled_ && popup_budget_.allows(key, popup_max_attempts_)) {
    // This is the same budget the popup check spends from. The attempt is used up whether or not
    // _step_home did anything, so a step without effect cannot repeat forever.
    popup_budget_.spend(key);
    bot_log.info("Ekran aniqlandi: %s ('%s') — uyga yo'l: %s (urinish %d/%d)", std::string(screen_kind_name(where.kind)),
                 where.sign, std::string(home_step_name(way.step)), popup_budget_.attempts(), popup_max_attempts_);
    _step_home(where, screen);
    return;
  }

  ++home_fail_count_;
  _log_screen_not_found(format("HOME urinish %d/%d", home_fail_count_, home_recover_retries_), HOME_TEMPLATES, true);
  // Comes before the recovery decision because pressing on is pointless while another app is in
  // front. A relaunch also zeroes the failure count.
  if (_maybe_relaunch_game()) return;
  if (decide_home_recovery(home_fail_count_, home_recover_retries_) == "force") {
    const int fails = home_fail_count_;
    home_fail_count_ = 0;
    // The first forced pass goes on to CHECK_ARMY. If a second comes before the counter is reset,
    // the run turns to ERROR_RECOVERY instead of circling between the two states.
    if (++forced_since_progress_ >= 2) {
      // The forced attack path came back without a battle: this is a problem, not a way on.
      bot_log.warning("HOME %d-marta majburan davom natija bermadi — xato tiklashga o'tiladi", forced_since_progress_);
      _register_recovery_event("HOME:HOME_NOT_FOUND");
      state_ = State::ERROR_RECOVERY;
      return;
    }
    bot_log.warning("HOME %d marta topilmadi — MAJBURAN davom (hujумга urinamiz)", fails);
    _go_home_safe();
    // A stop during the way home leaves the state as it was, as the handler contract asks.
    if (!stop_flag_.is_set()) state_ = State::CHECK_ARMY;
  } else {
    bot_log.warning("Asosiy ekran topilmadi — xavfsiz qayta urinish (%d/%d)", home_fail_count_, home_recover_retries_);
    _go_home_safe();
    _interruptible_sleep(_fixed(2.0));
  }
}

}  // namespace sarvik
