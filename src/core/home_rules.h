// Pure decisions behind home recognition, popup dismissal and game relaunch.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik {

// Either template proves the home screen; the shop button scores high, the attack button lower.
inline const std::vector<std::string> HOME_TEMPLATES = {"home_village", "attack_button"};

// Windows that can cover the home screen, in priority order.
inline const std::vector<std::string> POPUP_DISMISS_TEMPLATES = {
    "event_continue_button", "event_tap_prompt", "event_card_pack",
    "side_panel_collapse",   "ok_button",        "skip_button"};

// How each window is closed: "self" taps the match, "center" the screen centre, "slash" cuts.
inline const std::map<std::string, std::string> POPUP_DISMISS_TARGETS = {
    {"event_continue_button", "self"}, {"event_tap_prompt", "center"}, {"event_card_pack", "slash"},
    {"side_panel_collapse", "self"},   {"ok_button", "self"},          {"skip_button", "self"}};

inline constexpr int CARD_SLASH_COUNT = 3;
inline constexpr double TRANSITION_FRAME_MIN_MEAN = 235.0;
inline constexpr double TRANSITION_FRAME_MAX_STD = 20.0;

// "ok", "weak" or "no". A NaN score or threshold gives "no".
std::string classify_match(double score, double threshold, double warn_margin = 0.08);

// "force" once fail_count reaches max(1, max_recover), else "retry".
std::string decide_home_recovery(int fail_count, int max_recover = 3);

// seconds_since_last_relaunch: absent when there was none (a NaN counts as none).
bool should_relaunch_game(int fail_count, int relaunch_after_fails,
                          const std::optional<std::string>& foreground_pkg, const std::string& game_pkg,
                          std::optional<double> seconds_since_last_relaunch,
                          double relaunch_cooldown_sec = 45.0);

struct Swipe {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool operator==(const Swipe&) const = default;
};
// One cut across a card pack; successive indexes form an X. Absent for a non-positive size.
std::optional<Swipe> plan_card_slash(int screen_w, int screen_h, int index = 0);

struct PopupMatch {
  int x = 0;
  int y = 0;
  std::optional<double> score;  // absent counts as 1.0
};
struct PopupPlan {
  std::string name;
  int x = 0;
  int y = 0;
  double score = 0.0;
  bool operator==(const PopupPlan&) const = default;
};
// The first window in `order` whose match passes; the order decides, not the score.
std::optional<PopupPlan> plan_popup_dismiss(
    const std::map<std::string, std::optional<PopupMatch>>& matches,
    const std::vector<std::string>& order = POPUP_DISMISS_TEMPLATES, double min_confidence = 0.8,
    std::optional<std::pair<int, int>> screen_size = std::nullopt,
    const std::map<std::string, std::string>& targets = POPUP_DISMISS_TARGETS);

bool should_retry_popup_dismiss(int attempts, int max_attempts = 3);

// "name=0.812, other=0.400" highest first; "(template yo'q)" when empty. NaN counts as 0.0.
std::string format_match_diagnostics(const std::vector<std::pair<std::string, double>>& scores);

// A near-uniform white flash between screens.
bool frame_is_transition(const cv::Mat& screen, double min_mean = TRANSITION_FRAME_MIN_MEAN,
                         double max_std = TRANSITION_FRAME_MAX_STD);

// Whether a periodic home task runs on this home visit.
bool should_run_periodic(int visit, int every, bool run_on_first = true);

}  // namespace sarvik
