// Where am I, the way home from there, and the watch every long wait keeps on the game.
#include <algorithm>

#include "app/text_format.h"
#include "app/bot_log.h"
#include "core/bot.h"
#include "core/bot_clock.h"
#include "core/bot_faults.h"
#include "core/home_rules.h"

#include <opencv2/imgproc.hpp>

namespace sarvik {

namespace {

// How often a long wait looks at its frame and asks which app is in front.
constexpr double WATCH_FRAME_EVERY_S = 1.0;
constexpr double WATCH_FOREGROUND_EVERY_S = 3.0;
constexpr double WATCHFUL_SLICE_S = 2.5;

const std::vector<std::string> CONNECTION_LOST_TEMPLATES = {"reconnect_button", "connection_lost_dialog"};
}  // namespace

ScreenVerdict VellBot::_identify_screen(const cv::Mat& screen, bool ask_foreground) {
  ScreenEvidence evidence;
  if (screen.empty()) {
    evidence.readable = false;
    return identify_screen(evidence);
  }
  evidence.transition = frame_is_transition(screen);
  if (evidence.transition) return identify_screen(evidence);
  auto ask = [&] {
    try {
      if (auto front = adb_->foreground_package(); front && !front->empty())
        evidence.game_in_front = *front == (home_package_ ? *home_package_ : adb_->package());
    } catch (const std::exception& e) {
      if (stop_flag_.is_set()) throw;
      bot_log.debug("Oldingi-plan paket tekshiruvi xatosi (e'tiborsiz): %s", e.what());
    }
  };
  // Once the game's own name is known, another app in front needs no picture at all.
  if (ask_foreground && home_package_) {
    ask();
    if (evidence.game_in_front && !*evidence.game_in_front) return identify_screen(evidence);
  }
  // A screen seen a moment ago (a window that did not close, a menu BACK did not leave) is
  // not matched sign by sign again.
  const double now = monotonic_now();
  const cv::Mat thumb = screen_thumbnail(screen);
  for (const auto& seen : recent_screens_)
    if (now - seen.at < RECENT_SCREEN_S && same_screen(seen.thumb, thumb)) return seen.verdict;
  // Signs in order; the first one found decides, so the rest is never matched.
  ScreenVerdict verdict{ScreenKind::Unknown, "", std::nullopt};
  bool found_sign = false;
  for (const ScreenSign& sign : screen_signs()) {
    for (const std::string& name : sign.templates) {
      if (!_template_exists(name)) continue;
      const std::optional<SignMatch> found = _sign_match(screen, name);
      evidence.matches[name] = found;
      if (found) {
        found_sign = true;
        break;
      }
    }
    if (found_sign) break;
  }
  if (!found_sign && ask_foreground && !home_package_) ask();
  verdict = identify_screen(evidence);
  if (verdict.kind != ScreenKind::OtherApp) {
    recent_screens_.push_back({now, thumb, verdict});
    if (recent_screens_.size() > 4) recent_screens_.erase(recent_screens_.begin());
  }
  return verdict;
}

bool VellBot::_step_home(const ScreenVerdict& where, const cv::Mat& screen) {
  const WayHome way = way_home(where);
  const int w = screen.cols > 0 ? screen.cols : screen_w_;
  const int h = screen.rows > 0 ? screen.rows : screen_h_;
  switch (way.step) {
    case HomeStep::None: return false;
    case HomeStep::TapSign:
      if (!where.at) return false;
      if (where.kind == ScreenKind::Reward) bot_log.info("Mukofot ekrani — Пропустить bosildi");
      else bot_log.info("Ekran '%s': o'z tugmasi bosiladi ('%s')", std::string(screen_kind_name(where.kind)), where.sign);
      adb_->tap(where.at->x, where.at->y);
      _interruptible_sleep(_fixed(1.2));
      return true;
    case HomeStep::TapTemplate:
      if (tap_template_on(screen, way.target)) {
        bot_log.info("Ekran '%s': '%s' bosiladi", std::string(screen_kind_name(where.kind)), way.target);
        _interruptible_sleep(_fixed(1.2));
        return true;
      }
      // No button to press: BACK is the only way left.
      adb_->press_back();
      _interruptible_sleep(_fixed(1.0));
      return true;
    case HomeStep::TapCentre:
      bot_log.info("Ekran '%s': markazga bosiladi", std::string(screen_kind_name(where.kind)));
      adb_->tap(w / 2, h / 2);
      _interruptible_sleep(_fixed(1.2));
      return true;
    case HomeStep::Slash:
      for (int i = 0; i < CARD_SLASH_COUNT; ++i) {
        auto cut = plan_card_slash(w, h, i);
        if (!cut || stop_flag_.is_set()) return true;
        adb_->swipe(cut->x1, cut->y1, cut->x2, cut->y2, 120);
        _interruptible_sleep(_fixed(0.4));
      }
      return true;
    case HomeStep::Back:
      // BACK, never HOME: the Android home key sends the game to the background.
      adb_->press_back();
      _interruptible_sleep(_fixed(1.0));
      return true;
    case HomeStep::Reconnect: {
      bot_log.info("Reconnect urinilmoqda...");
      const bool tapped = where.sign == "reconnect_button" && where.at ? (adb_->tap(where.at->x, where.at->y), true)
                                                                       : tap_template_on(screen, "reconnect_button");
      if (!tapped) bot_log.warning("Reconnect tugmasi topilmadi");
      _interruptible_sleep(_fixed(tapped ? 5.0 : 2.0));
      return true;
    }
    case HomeStep::Surrender: {
      if (!where.at) return false;
      bot_log.info("Jang ekrani — uyga qaytish uchun taslim bo'linadi (Сдаться)");
      adb_->tap(where.at->x, where.at->y);
      if (!_interruptible_sleep(_fixed(1.5))) return true;
      const cv::Mat fresh = screenshot();
      tap_template_on(fresh, "ok_button");
      _interruptible_sleep(_fixed(1.5));
      return true;
    }
    case HomeStep::Wait: _interruptible_sleep(_fixed(1.0)); return true;
    case HomeStep::Relaunch: return _maybe_relaunch_game(true);
  }
  return false;
}

bool VellBot::tap_template_on(const cv::Mat& screen, const std::string& name) {
  const auto m = _sign_match(screen, name);
  if (!m) return false;
  adb_->tap(m->x, m->y);
  return true;
}

namespace {
// A few pixels across the frame: a buffer written over in place is told apart.
uint64_t frame_key(const cv::Mat& m) {
  uint64_t h = 1469598103934665603ULL ^ (uint64_t(m.rows) << 32) ^ uint64_t(m.cols);
  if (m.empty() || m.type() != CV_8UC3) return h;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const cv::Vec3b p = m.at<cv::Vec3b>((m.rows - 1) * i / 7, (m.cols - 1) * j / 7);
      h = (h ^ (uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16)) * 1099511628211ULL;
    }
  return h;
}
}  // namespace

std::optional<SignMatch> VellBot::_sign_match(const cv::Mat& screen, const std::string& name) {
  const uint64_t key = frame_key(screen);
  if (screen.data != matched_frame_.data || screen.size() != matched_frame_.size() || key != matched_frame_key_) {
    matched_frame_ = screen;
    matched_frame_key_ = key;
    frame_matches_.clear();
  }
  if (auto it = frame_matches_.find(name); it != frame_matches_.end()) return it->second;
  std::optional<SignMatch> found;
  if (_template_exists(name))
    if (auto m = vision_->template_match(screen, name)) found = SignMatch{m->x, m->y, m->score};
  frame_matches_[name] = found;
  return found;
}

cv::Mat VellBot::screen_thumbnail(const cv::Mat& screen) {
  cv::Mat grey, small;
  if (screen.channels() == 3) cv::cvtColor(screen, grey, cv::COLOR_BGR2GRAY);
  else grey = screen;
  // One cell per 50x50 pixels of a 1600x900 screen: a button changes its cell's mean a lot,
  // a walking unit or a ticking timer only a little.
  cv::resize(grey, small, cv::Size(32, 18), 0, 0, cv::INTER_AREA);
  return small;
}

bool VellBot::same_screen(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  return cv::norm(a, b, cv::NORM_INF) < 12;
}

void VellBot::_watch(const cv::Mat& frame) {
  const double now = monotonic_now();
  if (!frame.empty() && now - last_frame_watch_ >= WATCH_FRAME_EVERY_S) {
    last_frame_watch_ = now;
    // The window and its button come together: one of them is enough.
    for (const auto& name : CONNECTION_LOST_TEMPLATES) {
      if (!_template_exists(name)) continue;
      if (_sign_match(frame, name))
        throw ScreenHandOver(State::RECONNECT, "Kutish paytida aloqa uzildi oynasi ko'rindi");
      break;
    }
  }
  // The app in front is compared with the one seen at a confirmed home; before the first one
  // the bot cannot tell the game's own name from a wrong adb.package, so it does not ask.
  if (home_package_ && now - last_foreground_watch_ >= WATCH_FOREGROUND_EVERY_S) {
    last_foreground_watch_ = now;
    std::optional<std::string> front;
    try {
      front = adb_->foreground_package();
    } catch (const std::exception& e) {
      if (stop_flag_.is_set()) throw;
      bot_log.debug("Oldingi-plan paket tekshiruvi xatosi (e'tiborsiz): %s", e.what());
    }
    if (front && !front->empty() && *front != *home_package_) {
      relaunch_requested_ = true;
      throw ScreenHandOver(State::HOME, format("Kutish paytida o'yin oldinda emas (foreground='%s')", *front));
    }
  }
}

bool VellBot::_watchful_sleep(double seconds) {
  const double until = monotonic_now() + std::max(0.0, seconds);
  for (;;) {
    const double left = until - monotonic_now();
    if (left <= 0) return !stop_flag_.is_set();
    if (!_interruptible_sleep(std::min(left, WATCHFUL_SLICE_S))) return false;
    cv::Mat frame;
    if (now_due(last_frame_watch_, WATCH_FRAME_EVERY_S * 4)) {
      try {
        frame = screenshot();
      } catch (const std::exception& e) {
        if (stop_flag_.is_set()) return false;
        // An unreadable frame says nothing about the game; the wait goes on.
        bot_log.debug("Kutishdagi skrinshot o'qilmadi (e'tiborsiz): %s", e.what());
      }
    }
    _watch(frame);
  }
}

bool VellBot::now_due(double last, double every) const { return monotonic_now() - last >= every; }

}  // namespace sarvik
