/*
 * Holds the decisions about recognising the home screen, closing windows, relaunching the game and
 * timing home tasks. The functions keep no state and touch no device: the caller supplies scores,
 * counters and elapsed times, and acts on the answer. NaN scores are handled explicitly, since
 * plain comparisons with NaN are false and could let one slip through a check.
 */
#include "core/home_rules.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "app/text_format.h"

namespace sarvik {

std::string classify_match(double score, double threshold, double warn_margin) {
  if (std::isnan(score) || std::isnan(threshold)) return "no";
  if (score >= threshold) return "ok";
  // A negative or NaN margin becomes zero. With threshold 0.8 and margin 0.08, a score of 0.75 is
  // "weak" and 0.70 is "no".
  double margin = std::isnan(warn_margin) ? 0.0 : std::max(0.0, warn_margin);
  // 1e-9 keeps a score on the band's edge (0.8 - 0.08 is not exactly 0.72) inside it.
  if (score >= threshold - margin - 1e-9) return "weak";
  return "no";
}

std::string decide_home_recovery(int fail_count, int max_recover) {
  return fail_count >= std::max(1, max_recover) ? "force" : "retry";
}

bool should_relaunch_game(int fail_count, int relaunch_after_fails,
                          const std::optional<std::string>& foreground_pkg, const std::string& game_pkg,
                          std::optional<double> seconds_since_last_relaunch, double relaunch_cooldown_sec) {
  // At least one failure is needed, even when the setting is zero or negative.
  if (fail_count < std::max(1, relaunch_after_fails)) return false;
  // An unknown foreground app is no proof that the game has left the screen, so it does not lead
  // to a relaunch.
  if (!foreground_pkg || foreground_pkg->empty() || game_pkg.empty()) return false;
  if (*foreground_pkg == game_pkg) return false;
  if (seconds_since_last_relaunch && !std::isnan(*seconds_since_last_relaunch) &&
      *seconds_since_last_relaunch < relaunch_cooldown_sec)
    return false;
  return true;
}

std::optional<Swipe> plan_card_slash(int screen_w, int screen_h, int index) {
  if (screen_w <= 0 || screen_h <= 0) return std::nullopt;
  int left = static_cast<int>(std::floor(0.39 * screen_w));
  int right = static_cast<int>(std::floor(0.62 * screen_w));
  int top = static_cast<int>(std::floor(0.37 * screen_h));
  int bottom = static_cast<int>(std::floor(0.63 * screen_h));
  // On a 1280x720 screen an even index cuts from (499, 266) to (793, 453), an odd one from (793,
  // 266) to (499, 453).
  if (index % 2 == 0) return Swipe{left, top, right, bottom};
  return Swipe{right, top, left, bottom};
}

std::optional<PopupPlan> plan_popup_dismiss(const std::map<std::string, std::optional<PopupMatch>>& matches,
                                            const std::vector<std::string>& order, double min_confidence,
                                            std::optional<std::pair<int, int>> screen_size,
                                            const std::map<std::string, std::string>& targets) {
  for (const auto& name : order) {
    auto it = matches.find(name);
    if (it == matches.end() || !it->second) continue;
    const PopupMatch& m = *it->second;
    double score = m.score.value_or(1.0);
    // A weak or NaN match does not end the search; the next window in the order gets its turn.
    if (std::isnan(score) || score < min_confidence) continue;
    auto target = targets.find(name);
    if (target != targets.end() && target->second == "center") {
      // The centre cannot be worked out without a valid screen size, so this window is passed over
      // and not tapped at its match position.
      if (!screen_size || screen_size->first <= 0 || screen_size->second <= 0) continue;
      return PopupPlan{name, screen_size->first / 2, screen_size->second / 2, score};
    }
    return PopupPlan{name, m.x, m.y, score};
  }
  return std::nullopt;
}

bool should_retry_popup_dismiss(int attempts, int max_attempts) {
  return max_attempts > 0 && attempts < max_attempts;
}

std::string format_match_diagnostics(const std::vector<std::pair<std::string, double>>& scores) {
  if (scores.empty()) return "(template yo'q)";
  std::vector<std::pair<std::string, double>> sorted;
  sorted.reserve(scores.size());
  // NaN is replaced before sorting, because it would break the strict ordering the comparison must
  // give. Equal scores keep their input order.
  for (const auto& [name, score] : scores) sorted.emplace_back(name, std::isnan(score) ? 0.0 : score);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (const auto& [name, score] : sorted) {
    if (!out.empty()) out += ", ";
    out += format("%s=%.3f", name, score);
  }
  return out;
}

bool frame_is_transition(const cv::Mat& screen, double min_mean, double max_std) {
  if (screen.empty()) return false;
  // Per-pixel channel average, not a weighted luminance.
  std::vector<cv::Mat> channels;
  cv::split(screen, channels);
  // Summed as doubles, since three 8-bit channels can add up to 765 and would saturate at 255.
  cv::Mat gray = cv::Mat::zeros(screen.size(), CV_64F);
  for (const auto& c : channels) {
    cv::Mat as_double;
    c.convertTo(as_double, CV_64F);
    gray += as_double;
  }
  gray /= static_cast<double>(channels.size());
  cv::Scalar mean, stddev;
  cv::meanStdDev(gray, mean, stddev);
  // Both limits must hold: a bright screen with visible detail has a high mean but too wide a
  // spread.
  return mean[0] >= min_mean && stddev[0] <= max_std;
}

bool should_run_periodic(int visit, int every, bool run_on_first) {
  if (visit <= 0) return false;
  // The first run is an extra and does not shift the rhythm: with `every` 3 the task runs on
  // visits 1, 3, 6 and 9.
  if (visit == 1 && run_on_first) return true;
  if (every <= 1) return true;
  return visit % every == 0;
}

}  // namespace sarvik
