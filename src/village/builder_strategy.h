// Pure decisions about builders' work: the user's ordered criteria and the ranking of candidate
// jobs by them, upgrade times, the next level of an element, and the wall rules (cheapest
// segment, resources about to overflow, a builder kept on walls).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/value.h"
#include "village/elements.h"

namespace sarvik::village {

// "1d 6h" -> 108000, "10s" -> 10, "2h 30m" -> 9000; absent for empty, "N/A", "na", "-" or a
// text without any number-and-unit pair.
std::optional<int64_t> parse_upgrade_time(const std::optional<std::string>& raw);

// The entry of level current + 1; the first entry when the level is unknown (an
// approximation); absent when there are no levels or the element is at its highest.
const LevelEntry* next_upgrade_entry(const std::vector<LevelEntry>& levels, std::optional<int> current_level);

// One possible job. An absent field means no data for every criterion that reads it; a cost
// amount that is absent (or not finite) gives no data for the cost criteria.
using CandidateCost = std::map<std::string, std::optional<double>>;
struct Candidate {
  std::optional<std::string> id;
  std::optional<std::string> category;
  std::optional<CandidateCost> cost;
  std::optional<double> time_seconds;
  std::optional<bool> is_free;
  std::optional<bool> uses_gems;
  std::optional<bool> recommended;
  // `id`, else `category`; empty when neither is given.
  std::string identity() const;
};

struct Criterion {
  std::string key;
  bool enabled = false;
  bool operator==(const Criterion&) const = default;
};
using Criteria = std::vector<Criterion>;

// The criterion keys in their default order, and the label a settings screen shows for each.
const std::vector<std::string>& CRITERIA_KEYS();
const std::map<std::string, std::string>& CRITERIA_LABELS_UZ();

// All keys in order, only `recommended` enabled.
Criteria default_criteria();
// The `build.criteria` list of a configuration: entries that are maps with a text `key`; an
// absent or empty list gives the default.
Criteria criteria_from_value(const Value* list);

// A criterion's value for a candidate (larger is better); absent when it has no data or the
// key is unknown.
std::optional<double> criterion_value(const std::string& key, const Candidate& candidate);

using Trace = std::vector<std::pair<std::string, std::string>>;
struct UpgradeChoice {
  std::optional<std::string> id;  // absent without candidates
  Trace trace;                    // (criterion key, what it did) for the log
};
UpgradeChoice select_upgrade(const std::vector<Candidate>& candidates, const Criteria& criteria);
// Every candidate's identity, best first: lexicographic over the enabled criteria, known
// values before unknown ones, larger first, ties in input order.
std::vector<std::string> rank_by_criteria(const std::vector<Candidate>& candidates, const Criteria& criteria);

// The game gives no live signal of a busy wall builder: a job counts as running for
// `max_seconds` after its start.
bool is_wall_job_still_active(bool active, std::optional<double> started_ts, double now, double max_seconds);

struct BuilderAssignment {
  int wall = 0;
  int criteria = 0;
  bool operator==(const BuilderAssignment&) const = default;
};
BuilderAssignment decide_wall_builder_assignment(int free_builder_count, bool wall_mandatory, bool wall_available,
                                                 bool wall_job_active);

struct WallCandidate {
  int level = 0;       // current level of the segments
  int next_level = 0;
  Cost cost;
  std::optional<int64_t> time_seconds;
  // Added by decide_wall_priority.
  std::optional<bool> affordable;    // absent when the resources are unknown
  std::map<std::string, bool> surplus;
  bool surplus_priority = false;
};
// The cheapest next wall level over the segments' current levels (levels that are not whole
// numbers are skipped, each distinct level looked at once); absent when nothing can be raised.
std::optional<WallCandidate> select_cheapest_wall_level(const std::vector<double>& current_levels,
                                                        const std::vector<LevelEntry>& wall_levels_data);

using Amounts = std::map<std::string, std::optional<double>>;
// current >= capacity x ratio with known numbers and a capacity above 0 (an unreadable ratio
// counts as 0.9).
bool resource_is_near_capacity(std::optional<double> current, std::optional<double> capacity, double ratio = 0.9);
// For every resource named in `capacities`.
std::map<std::string, bool> wall_spend_priority(const Amounts& resources, const Amounts& capacities,
                                                double overflow_ratio = 0.9);
bool any_resource_overflowing(const std::map<std::string, bool>& surplus);
bool wall_upgrade_uses_overflowing_resource(const Cost& cost, const std::map<std::string, bool>& surplus);
// Every amount above 0 covered (a missing or unreadable resource counts 0); absent when the
// resources are unknown; an empty cost is covered.
std::optional<bool> cost_is_covered(const Cost& cost, const std::optional<Amounts>& resources);
std::optional<WallCandidate> decide_wall_priority(const std::vector<double>& current_levels,
                                                  const std::vector<LevelEntry>& wall_levels_data,
                                                  const std::optional<Amounts>& resources = std::nullopt,
                                                  const std::optional<Amounts>& capacities = std::nullopt,
                                                  double overflow_ratio = 0.9);

// The first category of `priority` that is affordable.
std::optional<std::string> select_next_build(const std::vector<std::string>& priority,
                                             const std::set<std::string>& affordable);
struct BuildAction {
  std::optional<std::string> action;  // "wall", a category, or absent
  std::string reason;
};
BuildAction decide_build_action(bool has_free_builder, bool wall_first, bool wall_available,
                                const std::vector<std::string>& priority, const std::set<std::string>& affordable);

}  // namespace sarvik::village
