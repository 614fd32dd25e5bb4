/*
 * Holds the decisions of resource collection as functions without device access: which template to
 * search per type, which type a colour belongs to, which bubbles to tap and in what order, and
 * whether and how to tour. Scan targets come first, the colour check then filters their hits, and
 * the tap planner reduces what is left to one tap per type. Settings are read once into a plain
 * struct, and the remaining functions build log lines from the results.
 */
#include "village/collect_plan.h"
#include "app/settings.h"

#include <algorithm>
#include <cmath>

#include "app/text_format.h"

namespace sarvik::village {
namespace {

// The finite checks matter because a NaN score is not less than any threshold and would slip
// through the planner's comparison, and because converting a non-finite coordinate to int is
// undefined.
bool readable(const BubbleMatch& m) {
  return m.score && std::isfinite(*m.score) && std::isfinite(m.x) && std::isfinite(m.y);
}

// An unlisted type gets the list's size, here 3, which places it after every listed one.
int rank_of(const std::string& type) {
  const auto it = std::find(COLLECT_TYPE_ORDER.begin(), COLLECT_TYPE_ORDER.end(), type);
  return it == COLLECT_TYPE_ORDER.end() ? static_cast<int>(COLLECT_TYPE_ORDER.size())
                                        : static_cast<int>(it - COLLECT_TYPE_ORDER.begin());
}

}  // namespace

// With a threshold of 0.7 and scores 0.65, 0.91, 0.91, the first is dropped and the second wins,
// because only a strictly higher score replaces the best. Coordinates lose their fraction. A type
// without a usable match gets no tap.
std::vector<PlannedTap> plan_collect_taps(const BubblesByType& bubbles_by_type, double min_confidence) {
  std::vector<PlannedTap> out;
  for (const auto& [type, matches] : bubbles_by_type) {
    const BubbleMatch* best = nullptr;
    for (const auto& m : matches) {
      if (!readable(m) || *m.score < min_confidence) continue;
      if (!best || *m.score > *best->score) best = &m;
    }
    if (best) out.push_back({type, static_cast<int>(best->x), static_cast<int>(best->y), *best->score});
  }
  // The map yields types alphabetically, so dark, elixir, gold must be reordered to gold, elixir,
  // dark. The name decides only between types of equal rank.
  std::stable_sort(out.begin(), out.end(), [](const PlannedTap& a, const PlannedTap& b) {
    const int ra = rank_of(a.type), rb = rank_of(b.type);
    if (ra != rb) return ra < rb;
    return a.type < b.type;
  });
  return out;
}

// The type stays empty because the input carries none. Equal scores keep their input order thanks
// to the stable sort.
std::vector<PlannedTap> filter_ready_bubbles(const std::vector<BubbleMatch>& matches, double min_confidence) {
  std::vector<PlannedTap> out;
  for (const auto& m : matches) {
    if (readable(m) && *m.score >= min_confidence) {
      out.push_back({"", static_cast<int>(m.x), static_cast<int>(m.y), *m.score});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const PlannedTap& a, const PlannedTap& b) { return a.score > b.score; });
  return out;
}

bool any_collect_template_present(const std::set<std::string>& present) {
  for (const auto& t : COLLECT_TYPE_TEMPLATES) {
    for (const auto& name : t.templates) {
      if (present.count(name)) return true;
    }
  }
  return false;
}

std::vector<ScanTarget> collect_scan_targets(const std::set<std::string>& present, bool dark_elixir_enabled,
                                             const std::set<std::string>& skip_types) {
  std::vector<ScanTarget> out;
  for (const auto& t : COLLECT_TYPE_TEMPLATES) {
    const std::string type = t.type;
    if (type == "dark" && !dark_elixir_enabled) continue;
    if (skip_types.count(type)) continue;
    // Stopping at the first present name gives at most one target per type: with both gold
    // templates present, only `collector_gold_bubble` is searched.
    for (const auto& name : t.templates) {
      if (present.count(name)) {
        out.push_back({type, name});
        break;
      }
    }
  }
  return out;
}

// For (200, 180, 40) and (190, 150, 45) the differences are 10, 30 and 5, so the distance is 30.
double colour_distance(const MeanColour& a, const MeanColour& b) {
  return std::max({std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r)});
}

// Distances of 25 to gold and 40 to elixir give gold; if the nearest were 70 away, the default
// bound of 60 would give an empty string. The bound itself still passes. On equal distances the
// alphabetically first type wins, since the map is walked in key order.
std::string bubble_colour_type(const MeanColour& patch, const std::map<std::string, MeanColour>& template_colours,
                               double max_distance) {
  std::string best;
  double best_d = 0;
  for (const auto& [type, colour] : template_colours) {
    const double d = colour_distance(patch, colour);
    if (best.empty() || d < best_d) {
      best = type;
      best_d = d;
    }
  }
  return !best.empty() && best_d <= max_distance ? best : std::string();
}

// The two figures can differ: three taps with one bubble left standing print 3 and two types.
std::string collect_done_log_line(int taps, const std::vector<std::string>& collected) {
  std::string types;
  for (const auto& t : collected) types += (types.empty() ? "" : ", ") + t;
  return sarvik::format("Kollektor-yig'ish tugadi: %d tap, yig'ildi: %s", taps, types.empty() ? "hech biri" : types);
}

std::string bubble_stayed_log_line(const std::string& type) {
  return sarvik::format(
      "Kollektor '%s' pufakchasi bosilgandan keyin ham turibdi — yig'ilmadi (ombor to'lgan bo'lishi mumkin)", type);
}

CollectSettings CollectSettings::from_config(const Value& c) {
  CollectSettings s;
  s.collect_after_attack = c.get_bool("bot.collect_after_attack", true);
  s.per_type_one_tap = c.get_bool("bot.collect.per_type_one_tap", true);
  // Zero or a negative number becomes 1, so a round makes at least one pass.
  s.max_iterations = std::max(1, static_cast<int>(read_int_setting(c, "bot.collect.max_iterations", 4, kIntMin, kIntMax)));
  // 0.0 serves as the "not set" mark, so a configured 0 also ends up as 0.7 instead of accepting
  // every score.
  const double conf = read_number_setting(c, "bot.collect.confidence", 0.0, 0.0, 1.0);
  s.confidence = conf == 0.0 ? 0.7 : conf;
  s.tour_enabled = c.get_bool("bot.collect.tour_enabled", true);
  s.zoom_before = c.get_bool("bot.collect.zoom_before", true);
  s.dark_elixir_enabled = c.get_bool("dark_elixir_enabled", true);
  // An explicit null is treated like a missing key and falls through to the army check interval,
  // then to 60.
  const Value* interval = c.find_path("village.collect_interval");
  s.farming_collect_interval = interval && !interval->is_null()
                                   ? read_number_setting(c, "village.collect_interval", 60.0, 0.0)
                                   : read_number_setting(c, "bot.army_check_interval", 60.0, 0.0);
  s.collect_on_startup = c.get_bool("village.collect_on_startup", true);
  return s;
}

// Only enabled types count: with gold and elixir tapped, the tour is needed if dark is enabled and
// skipped if it is not.
bool collect_tour_needed(bool tour_enabled, bool dark_elixir_enabled, const std::set<std::string>& tapped) {
  if (!tour_enabled) return false;
  std::vector<std::string> enabled = {"gold", "elixir"};
  if (dark_elixir_enabled) enabled.push_back("dark");
  return std::any_of(enabled.begin(), enabled.end(), [&](const std::string& t) { return !tapped.count(t); });
}

// On a 1280x720 screen the centre is (640, 360) and the offsets truncate to 281 and 158, so the
// first drag ends at (921, 360). The four offsets add up to zero, each direction being matched by
// its opposite.
std::vector<Drag> collect_tour_drags(int w, int h) {
  const int cx = w / 2, cy = h / 2;
  const int dx = static_cast<int>(0.22 * w), dy = static_cast<int>(0.22 * h);
  return {{cx, cy, cx + dx, cy, 1000}, {cx, cy, cx, cy + dy, 1000}, {cx, cy, cx - dx, cy, 1000},
          {cx, cy, cx, cy - dy, 1000}};
}

// The index counts from 0 and is printed from 1.
std::string collect_pass_log_line(int pass_index, const std::vector<PlannedTap>& taps) {
  std::string types;
  for (size_t i = 0; i < taps.size(); ++i) {
    if (i) types += ", ";
    types += taps[i].type;
  }
  return sarvik::format("Iteratsiya %d: %s turidan bittadan bosiladi", pass_index + 1, types);
}

std::string collect_not_found_log_line(const std::vector<std::pair<std::string, double>>& best_scores,
                                       double threshold) {
  std::string notes;
  for (size_t i = 0; i < best_scores.size(); ++i) {
    if (i) notes += ", ";
    notes += sarvik::format("%s=%.2f", best_scores[i].first, best_scores[i].second);
  }
  return sarvik::format("Kollektor pufakchasi topilmadi (eng yaxshi mosliklar: %s; chegara=%.2f)", notes, threshold);
}

}  // namespace sarvik::village
