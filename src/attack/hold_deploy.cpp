/*
 * Turns a card's unit count into timed presses at deploy points, and turns what is then observed
 * into a measured rate and an on/off decision. plan_hold_deploy builds the list of holds,
 * split_hold_plan cuts it into pieces, and jitter_hold_piece shifts a piece's coordinates. A
 * change ratio goes through judge_hold_piece to a verdict, which apply_hold_verdict records in the
 * caller's HoldDeployState; hold_deploy_enabled reads that state. The functions keep no state of
 * their own, so the failure count lasts as long as the caller's object does.
 */
#include "attack/hold_deploy.h"
#include "app/settings.h"
#include "app/text_util.h"

#include <algorithm>
#include <cmath>

#include "app/text_format.h"

namespace sarvik::attack {
namespace {

}  // namespace

// With 36 units at 1.7 per second, 21176 ms are needed; under a 3200 ms ceiling that gives six
// holds of 3200 ms and a seventh of 1976 ms. Over four points the seventh hold lands on the third
// point.
std::vector<HoldStep> plan_hold_deploy(const std::vector<Point>& points_in, std::optional<int> troop_count,
                                       double rate_per_sec, int hold_ms, int min_hold_ms, int max_hold_ms,
                                       int max_points) {
  std::vector<Point> points = points_in;
  // The cycling loop below takes an index modulo the point count, so an empty list has to leave
  // here.
  if (points.empty()) return {};
  // Zero or a negative max_points means no limit; otherwise the first points in the given order
  // are kept.
  if (max_points > 0 && static_cast<int>(points.size()) > max_points) points.resize(max_points);
  // Every hold lasts at least 1 ms (as the device sends it), so sizing always terminates.
  const int lo = std::max(1, min_hold_ms);
  // Raising the ceiling to the floor keeps the bounds ordered, which std::clamp requires.
  const int hi = std::max(lo, max_hold_ms);
  const int base = std::clamp(hold_ms, lo, hi);
  const int n = troop_count.value_or(0);
  std::vector<HoldStep> plan;
  // An unread count and a count of zero are planned alike: the needed time is unknown, so each
  // point gets one hold of the base length.
  if (n <= 0) {
    for (const auto& p : points) plan.push_back({p.x, p.y, base});
    return plan;
  }
  const double rate = rate_per_sec > 0 ? rate_per_sec : 1.0;
  auto needed = static_cast<int64_t>(round_half_even(n / rate * 1000.0));
  // A remainder shorter than the floor is stretched to it: 200 ms left with a 400 ms floor gives a
  // 400 ms hold, needed drops to -200 and the loop ends. The plan can therefore run slightly over
  // the needed time, but not under it.
  for (size_t i = 0; needed > 0; ++i) {
    const auto& p = points[i % points.size()];
    const int ms = static_cast<int>(std::min<int64_t>(std::max<int64_t>(needed, lo), hi));
    plan.push_back({p.x, p.y, ms});
    needed -= ms;
  }
  return plan;
}

// Seven holds with a chunk of 4 give pieces of 4 and 3; an empty plan gives no pieces.
std::vector<std::vector<HoldStep>> split_hold_plan(const std::vector<HoldStep>& plan, int chunk) {
  // The loop advances by chunk, so a value below 1 would keep it from moving forward.
  chunk = std::max(1, chunk);
  std::vector<std::vector<HoldStep>> out;
  for (size_t i = 0; i < plan.size(); i += chunk) {
    out.emplace_back(plan.begin() + i, plan.begin() + std::min(plan.size(), i + chunk));
  }
  return out;
}

int plan_total_ms(const std::vector<HoldStep>& plan) {
  int total = 0;
  for (const auto& s : plan) total += s.ms;
  return total;
}

// Works on a copy and leaves the durations alone, so the piece's total time is unchanged. X is
// drawn before y for each hold, and swapping them would change the result for a given seed.
std::vector<HoldStep> jitter_hold_piece(const std::vector<HoldStep>& piece, int radius, DeployRng& rng) {
  std::vector<HoldStep> out = piece;
  const int r = std::max(0, radius);
  for (auto& s : out) {
    s.x += rng.uniform_int(-r, r);
    s.y += rng.uniform_int(-r, r);
  }
  return out;
}

namespace {

// An absent count prints as None, which keeps it distinct in the log from a count of 0.
std::string opt_text(std::optional<int> v) { return v ? std::to_string(*v) : std::string("None"); }

}  // namespace

std::string hold_card_empty_log_line(double change, int sx, int holds_sent, double seconds, int round,
                                     std::optional<int> troops, int planned_ms, double round_seconds) {
  return sarvik::format(
      "Hold-deploy: karta bo'shadi (o'zgarish %.4f) — slot %d yakunlandi: %d bosish, %.1fs (aylanish %d: qo'shin=%s "
      "reja=%dms haqiqiy=%.1fs)",
      change, sx, holds_sent, seconds, round, opt_text(troops), planned_ms, round_seconds);
}

std::string hold_round_log_line(int round, int sx, std::optional<int> troops, int planned_ms, double round_seconds,
                                int holds_in_round, std::optional<double> last_change) {
  return sarvik::format(
      "Hold-deploy aylanish %d: slot=%d qo'shin=%s reja=%dms haqiqiy=%.1fs bosish=%d oxirgi-ozgarish=%s", round, sx,
      opt_text(troops), planned_ms, round_seconds, holds_in_round,
      last_change ? format_float_repr(*last_change) : std::string("None"));
}

std::string hold_summary_log_line(int sx, int holds_sent, double seconds, int rounds_used, std::optional<int> troops) {
  return sarvik::format("Hold-deploy: slot %d — %d bosish, %.1fs (%d aylanish, qo'shin-soni OCR=%s)", sx, holds_sent,
                        seconds, rounds_used, opt_text(troops));
}

// At the guessed 10 units per second, 20 units give 2000 ms, 3 units are raised from 300 to 400
// ms, and 36 units are cut from 3600 to 3200 ms.
int hold_probe_ms(int troop_count) {
  const double ms = std::max(0, troop_count) / HOLD_PROBE_RATE_GUESS * 1000.0;
  return std::clamp(static_cast<int>(round_half_even(ms)), HOLD_DEPLOY_MIN_MS, HOLD_DEPLOY_MAX_MS);
}

std::optional<double> measure_hold_rate(std::optional<int> before, std::optional<int> after, int held_ms) {
  if (!before || !after || held_ms <= 0) return std::nullopt;
  if (*after <= 0 || *after >= *before) return std::nullopt;
  // Going from 36 to 15 units in 3200 ms is 21 / 3.2, about 6.6 per second. Dividing by 1000.0
  // keeps fractions of a second.
  const double rate = (*before - *after) / (held_ms / 1000.0);
  if (rate < HOLD_RATE_MIN_PER_SEC || rate > HOLD_RATE_MAX_PER_SEC) return std::nullopt;
  return rate;
}

std::string hold_rate_log_line(double rate, int before, int after, int held_ms, double setting) {
  return sarvik::format("Hold-deploy: tezlik o'lchandi — %.1f dona/s (%d → %d, %d ms), sozlama %.1f edi", rate, before,
                        after, held_ms, setting);
}

HoldSettings HoldSettings::from_config(const Value& c) {
  HoldSettings s;
  s.hold_deploy = c.get_bool("deploy.hold_deploy", true);
  // An explicit null is caught before the integer read and becomes 0. For hold_ms a 0 turns hold
  // deploy off in hold_deploy_enabled.
  auto whole_or_zero = [&](std::string_view key, int fallback) {
    const Value* v = c.find_path(key);
    if (v && v->is_null()) return 0;
    return std::max(0, static_cast<int>(read_int_setting(c, key, fallback, kIntMin, kIntMax)));
  };
  // Zero serves as the marker for the fallback, so a configured 0 selects it too, while a negative
  // number becomes 1.
  auto zero_means = [&](std::string_view key, int fallback) {
    const int v = static_cast<int>(read_int_setting(c, key, 0, kIntMin, kIntMax));
    return v == 0 ? fallback : std::max(1, v);
  };
  s.hold_ms = whole_or_zero("deploy.hold_ms", 3000);
  s.hold_max_points = whole_or_zero("deploy.hold_max_points", 4);
  s.hold_rounds = zero_means("deploy.hold_rounds", 3);
  s.hold_chunk = zero_means("deploy.hold_chunk", 4);
  const double rate = read_number_setting(c, "deploy.hold_rate_per_sec", 0.0, 0.0, 1000);
  s.hold_rate_per_sec = rate == 0.0 ? DEFAULT_HOLD_DEPLOY_RATE_PER_SEC : rate;
  s.troop_count_ocr = c.get_bool("deploy.troop_count_ocr", true);
  s.early_exit_check = c.get_bool("deploy.early_exit_check", true);
  s.rate_measure = c.get_bool("deploy.hold_rate_measure", true);
  return s;
}

bool hold_deploy_enabled(bool client_has_hold_batch, const HoldSettings& settings, const HoldDeployState& state) {
  return client_has_hold_batch && settings.hold_deploy && state.ok && settings.hold_ms > 0;
}

// A ratio exactly at the threshold counts as a change. Below it, only the earlier history
// separates a used-up card from a hold that never had an effect.
HoldPieceVerdict judge_hold_piece(double change_ratio, bool changed_before) {
  if (change_ratio >= HOLD_DEPLOY_MIN_CHANGE) return HoldPieceVerdict::Worked;
  return changed_before ? HoldPieceVerdict::CardEmpty : HoldPieceVerdict::Ineffective;
}

// CardEmpty leaves the counter untouched, neither clearing nor raising it. With a limit of 2, the
// first ineffective hold only warns and a second, without a Worked verdict between them, switches
// the feature off. Worked clears the counter but does not set ok back to true.
HoldFailureUpdate apply_hold_verdict(HoldDeployState& state, HoldPieceVerdict verdict, double change_ratio) {
  HoldFailureUpdate out;
  if (verdict == HoldPieceVerdict::Worked) {
    state.fails = 0;
    return out;
  }
  if (verdict != HoldPieceVerdict::Ineffective) return out;
  ++state.fails;
  out.warning = sarvik::format(
      "Hold-deploy TA'SIR QILMADI (tasma o'zgarishi %.4f < %.4f, ketma-ket %d-marta) — eski TAP yo'liga qaytilmoqda",
      change_ratio, HOLD_DEPLOY_MIN_CHANGE, state.fails);
  // Testing ok as well makes disabled_now report the switch-off once, even if further ineffective
  // verdicts arrive.
  if (state.fails >= HOLD_DEPLOY_MAX_FAILS && state.ok) {
    state.ok = false;
    out.disabled_now = true;
    out.disabled_warning =
        sarvik::format("Hold-deploy shu sessiyada BUTUNLAY o'chirildi (%d marta ta'sir qilmadi)", state.fails);
  }
  return out;
}

}  // namespace sarvik::attack
