// DeployCycle: emptying a selected card by holding. Every hold is its own device call and is
// followed by one fresh frame, on which the battle-over test, the used-up test, the count
// (for the rate) and the change check all run, so no press follows the end of the battle.
#include <algorithm>
#include <exception>

#include "attack/card_reads.h"
#include "app/bot_log.h"
#include "attack/deploy_cycle.h"
#include "core/bot_clock.h"
#include "device/adb_client.h"
#include "device/zoom_verify.h"

namespace sarvik::attack {
namespace {

cv::Mat change_strip(const cv::Mat& frame, const cv::Rect& card) {
  if (frame.empty()) return {};
  const cv::Rect r = card_change_rect(card, frame.cols, frame.rows);
  return r.empty() ? cv::Mat() : frame(r).clone();
}

// The points from index `start` on, cycling: the holds of a new plan go on where the last stopped.
std::vector<Point> rotated(const std::vector<Point>& points, size_t start) {
  if (points.empty()) return points;
  std::vector<Point> out;
  for (size_t i = 0; i < points.size(); ++i) out.push_back(points[(start + i) % points.size()]);
  return out;
}
}  // namespace

bool DeployCycle::_hold_deploy_enabled() const { return hold_deploy_enabled(true, hold_, hold_state_); }

bool DeployCycle::_deploy_slot_by_hold(BotContext& bot, int sx, int slot_y, const std::vector<Point>& points_in,
                                       int radius) {
  const int rounds = std::max(1, hold_.hold_rounds);
  const int chunk = std::max(1, hold_.hold_chunk);
  const bool check = hold_.early_exit_check;
  std::vector<Point> points = points_in;
  if (hold_.hold_max_points > 0 && int(points.size()) > hold_.hold_max_points) points.resize(hold_.hold_max_points);
  const cv::Rect card = _card_rect(bot, sx, slot_y);
  auto should_stop = [&bot] { return bot.stop_requested(); };

  // The card is selected: its count and the strip to compare with come from this frame.
  cv::Mat frame = _fresh_frame(bot, "Hold-deploy");
  if (!frame.empty() && _battle_over(bot, frame)) {
    bot_log.info("Hold-deploy: jang tugagan — slot %d bosilmadi", sx);
    return true;
  }
  const std::optional<int> troops = _read_card_troop_count(bot, sx, slot_y, frame);
  cv::Mat prev_strip = check ? change_strip(frame, card) : cv::Mat();
  bool changed_once = false;
  int holds_total = 0;
  const double t0 = monotonic_now();
  bool had_plan = false;
  int rounds_used = 0;

  for (int r = 0; r < rounds; ++r) {
    if (bot.stop_requested()) return true;
    std::optional<int> round_troops = troops;
    if (r > 0) {
      // A top-up round: sized from what the card still shows, fixed holds when unread.
      frame = _fresh_frame(bot, "Hold-deploy");
      if (_battle_over(bot, frame)) return true;
      if (_card_used_up(bot, frame, sx, slot_y)) {
        _mark_slot_spent(sx);
        return true;
      }
      round_troops = _read_card_troop_count(bot, sx, slot_y, frame);
    }
    const double rate = hold_rate_.value_or(hold_.hold_rate_per_sec);
    bool measuring = hold_.rate_measure && !hold_rate_ && round_troops;
    std::vector<HoldStep> plan = plan_hold_deploy(points, round_troops, rate, hold_.hold_ms, HOLD_DEPLOY_MIN_MS,
                                                  HOLD_DEPLOY_MAX_MS, 0);
    if (measuring && !plan.empty()) plan.front().ms = std::min(plan.front().ms, hold_probe_ms(*round_troops));
    if (plan.empty()) {
      if (had_plan) break;
      return false;
    }
    had_plan = true;
    rounds_used = r + 1;
    int planned = plan_total_ms(plan);
    const double tr = monotonic_now();
    int holds_round = 0, in_piece = 0;
    std::optional<double> last_change;
    for (size_t i = 0; i < plan.size();) {
      if (bot.stop_requested()) return true;
      const std::vector<HoldStep> one = jitter_hold_piece({plan[i]}, radius, hold_rng_);
      const int held_ms = one.front().ms;
      const int sent = bot.adb().hold_batch({{double(one.front().x), double(one.front().y), double(held_ms)}}, 1,
                                            should_stop);
      if (sent == 0) return true;  // stopped
      ++holds_round;
      ++holds_total;
      ++in_piece;
      ++i;
      frame = _fresh_frame(bot, "Hold-deploy");
      if (_battle_over(bot, frame)) {
        bot_log.info("Hold-deploy: jang tugadi — slot %d, qolgan bosishlar bekor (%d/%d)", sx, int(i), int(plan.size()));
        return true;
      }
      const bool used_up = _card_used_up(bot, frame, sx, slot_y);
      if (measuring && !used_up) {
        measuring = false;
        const std::optional<int> after = _read_card_troop_count(bot, sx, slot_y, frame);
        if (const auto measured = measure_hold_rate(round_troops, after, held_ms)) {
          hold_rate_ = *measured;
          bot_log.info(hold_rate_log_line(*measured, *round_troops, *after, held_ms, hold_.hold_rate_per_sec));
          // The rest of the card on the measured rate.
          std::vector<HoldStep> rest = plan_hold_deploy(rotated(points, i), after, *measured, hold_.hold_ms,
                                                        HOLD_DEPLOY_MIN_MS, HOLD_DEPLOY_MAX_MS, 0);
          plan.resize(i);
          plan.insert(plan.end(), rest.begin(), rest.end());
          planned = plan_total_ms(plan);
        }
      }
      if (used_up) {
        const double change = check ? zoom::screen_change_ratio(prev_strip, change_strip(frame, card)) : 0.0;
        bot_log.info(hold_card_empty_log_line(change, sx, holds_total, monotonic_now() - t0, r, round_troops, planned,
                                              monotonic_now() - tr));
        _mark_slot_spent(sx);
        keep_recent_frame(frame);
        return true;
      }
      // The first hold of a card is judged at once: a hold that does nothing falls back to taps.
      if (!check || (in_piece < chunk && i < plan.size() && holds_total > 1)) continue;
      in_piece = 0;
      cv::Mat strip = change_strip(frame, card);
      if (strip.empty() || prev_strip.empty()) {
        // Nothing to compare: no verdict on the card or on holding; taps take over this card.
        bot_log.debug("Hold-deploy: tasma kadri yo'q (slot x=%d) — hukm chiqarilmaydi", sx);
        return false;
      }
      const double change = zoom::screen_change_ratio(prev_strip, strip);
      prev_strip = strip;
      last_change = change;
      const HoldPieceVerdict v = judge_hold_piece(change, changed_once);
      HoldFailureUpdate u = apply_hold_verdict(hold_state_, v, change);
      if (v == HoldPieceVerdict::Worked) {
        changed_once = true;
        continue;
      }
      if (v == HoldPieceVerdict::CardEmpty) {
        bot_log.info(hold_card_empty_log_line(change, sx, holds_total, monotonic_now() - t0, r, round_troops, planned,
                                              monotonic_now() - tr));
        _mark_slot_spent(sx);
        return true;
      }
      bot_log.warning(u.warning);
      if (u.disabled_now) bot_log.warning(u.disabled_warning);
      return false;
    }
    bot_log.info(hold_round_log_line(r, sx, round_troops, planned, monotonic_now() - tr, holds_round, last_change));
  }
  bot_log.info(hold_summary_log_line(sx, holds_total, monotonic_now() - t0, rounds_used, troops));
  return true;
}

}  // namespace sarvik::attack
