// Hold deploy: emptying a selected card with long stationary presses, sized from the
// card's unit count, judged by whether the card row changes, and switched off for good
// after repeated ineffective holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/value.h"
#include "attack/deploy_points.h"

namespace sarvik::attack {

inline constexpr int HOLD_DEPLOY_MIN_MS = 400;
inline constexpr int HOLD_DEPLOY_MAX_MS = 3200;
inline constexpr double HOLD_DEPLOY_MIN_CHANGE = 0.001;
inline constexpr int HOLD_DEPLOY_MAX_FAILS = 2;
inline constexpr double DEFAULT_HOLD_DEPLOY_RATE_PER_SEC = 1.7;
// A rate measured on a hold is trusted only within these bounds (units per second).
inline constexpr double HOLD_RATE_MIN_PER_SEC = 0.5;
inline constexpr double HOLD_RATE_MAX_PER_SEC = 40.0;

struct HoldStep {
  int x, y, ms;
  bool operator==(const HoldStep&) const = default;
};

// With a unit count > 0: holds of min(max(needed, lo), hi) ms over the points (cycling) until
// the needed time n / rate is covered; otherwise one hold of hold_ms (clamped) per point.
std::vector<HoldStep> plan_hold_deploy(const std::vector<Point>& points, std::optional<int> troop_count = std::nullopt,
                                       double rate_per_sec = DEFAULT_HOLD_DEPLOY_RATE_PER_SEC, int hold_ms = 1200,
                                       int min_hold_ms = HOLD_DEPLOY_MIN_MS, int max_hold_ms = HOLD_DEPLOY_MAX_MS,
                                       int max_points = 0);

// Consecutive pieces of at most `chunk` holds.
std::vector<std::vector<HoldStep>> split_hold_plan(const std::vector<HoldStep>& plan, int chunk);
int plan_total_ms(const std::vector<HoldStep>& plan);

// Every point of a piece displaced by a uniform whole offset in [-radius, radius] per axis.
std::vector<HoldStep> jitter_hold_piece(const std::vector<HoldStep>& piece, int radius, DeployRng& rng);

// The info lines of one card's hold procedure. `troops` is the round's unit count (nullopt
// prints as None), `change` the last change ratio (nullopt prints as None).
std::string hold_card_empty_log_line(double change, int sx, int holds_sent, double seconds, int round,
                                     std::optional<int> troops, int planned_ms, double round_seconds);
std::string hold_round_log_line(int round, int sx, std::optional<int> troops, int planned_ms, double round_seconds,
                                int holds_in_round, std::optional<double> last_change);
std::string hold_summary_log_line(int sx, int holds_sent, double seconds, int rounds_used, std::optional<int> troops);

// The first hold of a battle measures the rate, so it must not empty the card: it is sized for
// a rate well above what games release (a short hold of a card with a few units may still
// empty it; the next card measures then).
inline constexpr double HOLD_PROBE_RATE_GUESS = 10.0;
int hold_probe_ms(int troop_count);

// Units a second released by one hold of `held_ms`, from the card's count before and after it.
// Nothing when a count is unread, the card ran out during the hold (the hold may have been
// longer than it needed), nothing or more than the card held was released, or the rate lies
// outside [HOLD_RATE_MIN_PER_SEC, HOLD_RATE_MAX_PER_SEC].
std::optional<double> measure_hold_rate(std::optional<int> before, std::optional<int> after, int held_ms);

// "Hold-deploy: tezlik o'lchandi — 6.6 dona/s (36 → 15, 3200 ms), sozlama 1.7 edi"
std::string hold_rate_log_line(double rate, int before, int after, int held_ms, double setting);

struct HoldSettings {
  bool hold_deploy = true;
  int hold_ms = 3000;
  int hold_rounds = 2;   // at least 1
  int hold_max_points = 4;
  int hold_chunk = 2;    // at least 1
  double hold_rate_per_sec = DEFAULT_HOLD_DEPLOY_RATE_PER_SEC;
  bool troop_count_ocr = true;
  bool early_exit_check = true;
  bool rate_measure = true;  // size holds from the rate measured on the battle's first hold

  static HoldSettings from_config(const Value& config);
};

// The bot's lifetime hold state: consecutive ineffective holds and the off switch.
struct HoldDeployState {
  bool ok = true;
  int fails = 0;
};

bool hold_deploy_enabled(bool client_has_hold_batch, const HoldSettings& settings, const HoldDeployState& state);

enum class HoldPieceVerdict {
  Worked,       // the card row changed
  CardEmpty,    // no change after an earlier change: the card is used up
  Ineffective,  // no change and never any: fall back to taps
};
HoldPieceVerdict judge_hold_piece(double change_ratio, bool changed_before);

struct HoldFailureUpdate {
  bool disabled_now = false;  // this failure switched hold deploy off
  std::string warning;        // "Hold-deploy TA'SIR QILMADI ..."
  std::string disabled_warning;  // set when disabled_now
};
// Applies a piece verdict to the lifetime state: a change resets the counter, an
// ineffective hold counts and, at HOLD_DEPLOY_MAX_FAILS, switches hold deploy off.
HoldFailureUpdate apply_hold_verdict(HoldDeployState& state, HoldPieceVerdict verdict, double change_ratio);

}  // namespace sarvik::attack
