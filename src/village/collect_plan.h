// Resource collection rules: one tap on a ready bubble collects that resource from every
// producer, so plan one bubble per type, rescan, and tour the village for the rest.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/value.h"

namespace sarvik::village {

struct CollectType {
  const char* type;
  std::vector<std::string> templates;  // tried in this order; the first present one is used
};
inline const std::vector<CollectType> COLLECT_TYPE_TEMPLATES = {
    {"gold", {"collector_gold_bubble", "gold_collector"}},
    {"elixir", {"collector_elixir_bubble", "elixir_collector"}},
    {"dark", {"collector_dark_bubble", "dark_elixir_drill"}}};
inline const std::vector<std::string> COLLECT_TYPE_ORDER = {"gold", "elixir", "dark"};
inline constexpr int COLLECT_TAP_RADIUS = 8;

struct BubbleMatch {
  double x = 0, y = 0;
  std::optional<double> score;  // unreadable scores are skipped
};
struct PlannedTap {
  std::string type;
  int x = 0, y = 0;
  double score = 0;
  bool operator==(const PlannedTap&) const = default;
};
using BubblesByType = std::map<std::string, std::vector<BubbleMatch>>;

// The best match per type (first one on equal scores), gold, elixir, dark first and other
// types after them by name.
std::vector<PlannedTap> plan_collect_taps(const BubblesByType& bubbles_by_type, double min_confidence = 0.0);
// Confident matches, whole coordinates, best first.
std::vector<PlannedTap> filter_ready_bubbles(const std::vector<BubbleMatch>& matches, double min_confidence = 0.75);

// False when none of the six bubble templates is present: collection is skipped.
bool any_collect_template_present(const std::set<std::string>& present_templates);

struct ScanTarget {
  std::string type;
  std::string templ;
};
// The template to search per type: dark only when enabled, skipped types left out, the first
// present template of each type.
std::vector<ScanTarget> collect_scan_targets(const std::set<std::string>& present_templates, bool dark_elixir_enabled,
                                             const std::set<std::string>& skip_types);

struct CollectSettings {
  bool collect_after_attack = true;
  bool per_type_one_tap = true;
  int max_iterations = 4;  // at least 1
  double confidence = 0.7;
  bool tour_enabled = true;
  bool zoom_before = true;
  bool dark_elixir_enabled = true;
  double farming_collect_interval = 60;  // village.collect_interval, else bot.army_check_interval
  bool collect_on_startup = true;

  static CollectSettings from_config(const Value& config);
  // Bound of scan-and-tap passes: max_iterations in iterative mode, else 1.
  int pass_limit() const { return per_type_one_tap ? max_iterations : 1; }
};

// Bubbles of different types share their shape: a match counts for its type only when the
// matched patch's mean colour (B, G, R) is nearest that type's template among the bubble
// templates present, and no farther than this from it.
inline constexpr double BUBBLE_COLOUR_MAX_DISTANCE = 60.0;
struct MeanColour {
  double b = 0, g = 0, r = 0;
};
// Largest channel difference of two mean colours.
double colour_distance(const MeanColour& a, const MeanColour& b);
// The type whose template colour is nearest `patch` within the bound; empty when none.
std::string bubble_colour_type(const MeanColour& patch, const std::map<std::string, MeanColour>& template_colours,
                               double max_distance = BUBBLE_COLOUR_MAX_DISTANCE);

// "Kollektor-yig'ish tugadi: 3 tap, yig'ildi: gold, elixir" (collected: the types whose
// bubble was seen to go; "hech biri" when none).
std::string collect_done_log_line(int taps, const std::vector<std::string>& collected);
// The warning for a tapped bubble that is still there.
std::string bubble_stayed_log_line(const std::string& type);

// The tour is skipped when disabled or when every enabled type was already tapped.
bool collect_tour_needed(bool tour_enabled, bool dark_elixir_enabled, const std::set<std::string>& tapped_types);

struct Drag {
  int x1, y1, x2, y2;
  int duration_ms;
  bool operator==(const Drag&) const = default;
};
// Four 1000 ms drags from the centre: right, down, left, up by 0.22 of the screen.
std::vector<Drag> collect_tour_drags(int screen_w, int screen_h);

// "Iteratsiya 1: gold, elixir turidan bittadan bosiladi"
std::string collect_pass_log_line(int pass_index, const std::vector<PlannedTap>& taps);
// "Kollektor pufakchasi topilmadi (eng yaxshi mosliklar: gold_collector=0.42; chegara=0.70)"
std::string collect_not_found_log_line(const std::vector<std::pair<std::string, double>>& best_scores,
                                       double threshold);

}  // namespace sarvik::village
