/*
 * Gives the village tasks their common steps for waiting, tapping and cropping, and a counter that
 * spaces out failing tasks. Waits sleep through the bot's interruptible sleep, so a stop request
 * can end them early. Deadlines use the steady clock, which a change of the system time does not
 * move.
 */
#include "village/screen_steps.h"

#include <algorithm>
#include <chrono>

#include "device/adb_client.h"

namespace sarvik::village {

namespace {
constexpr double POLL_S = 0.4;

double steps_steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

bool TaskBackoff::skip() {
  if (skip_left_ <= 0) return false;
  --skip_left_;
  return true;
}

// The first failure skips nothing; the second to sixth in a row skip 1, 2, 4, 8 and 16 turns, and
// later ones stay at 16. The inner min also keeps the shift small however long the streak gets.
int TaskBackoff::fail() {
  ++failures_;
  skip_left_ = failures_ >= 2 ? std::min(16, 1 << std::min(4, failures_ - 2)) : 0;
  return failures_;
}

bool template_present(BotContext& bot, const std::string& name) {
  try {
    return bot.vision().load_template(name).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<vision::Match> wait_for_template(BotContext& bot, const std::string& name, double timeout_s,
                                               cv::Mat* frame) {
  const double deadline = steps_steady_now() + bot._fixed(timeout_s);
  for (;;) {
    cv::Mat shot = bot.screenshot();
    auto m = bot.vision().template_match(shot, name);
    if (frame) *frame = shot;
    // An empty result means stop or timeout alike; a caller that must tell them apart asks
    // stop_requested().
    if (m || bot.stop_requested() || steps_steady_now() >= deadline) return m;
    if (!bot._interruptible_sleep(bot._fixed(POLL_S))) return std::nullopt;
  }
}

cv::Mat crop_under_match(BotContext& bot, const cv::Mat& screen, const std::string& name, const vision::Match& match) {
  auto templ = bot.vision().load_template(name);
  if (!templ || templ->empty() || screen.empty()) return {};
  // The scale the matcher found the template at (templates are cut at the calibration's size).
  const auto hit = bot.vision().last_hit(name);
  const double scale = hit && hit->second > 0 ? hit->second : 1.0;
  const int w = std::max(1, int(templ->cols * scale)), h = std::max(1, int(templ->rows * scale));
  // The match point is taken as the centre. A 100x80 template at scale 0.5 matched at (30, 10)
  // covers 50x40 from (5, -10), and clipping leaves 50x30.
  const cv::Rect r = cv::Rect(match.x - w / 2, match.y - h / 2, w, h) & cv::Rect(0, 0, screen.cols, screen.rows);
  return r.empty() ? cv::Mat() : screen(r).clone();
}

bool tap_and_settle(BotContext& bot, const vision::Match& match, double settle_s) {
  bot.adb().tap(match.x, match.y);
  return bot._interruptible_sleep(bot._fixed(settle_s));
}

}  // namespace sarvik::village
