// How long it takes to bring every building of a scanned village to the highest level its
// town hall allows, with several builders in parallel, what that costs, and what the next
// town-hall level costs. Pure functions over the snapshot's items and the element levels.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inventory/base_inventory.h"
#include "inventory/base_scan_rules.h"
#include "village/elements.h"

namespace sarvik::inventory {

using village::Cost;
using village::LevelEntry;

// Highest level allowed at a town-hall level (any when it is not known or no entry names a
// requirement); absent when no level qualifies.
std::optional<int> max_level_for_th(const std::vector<LevelEntry>& levels, std::optional<int> th_level);
// The level of the first mapped town-hall type that was scanned.
std::optional<int> derive_town_hall_level(const InventoryItems& items, const TypeMap& type_to_element,
                                          const std::string& town_hall_element_id = TOWN_HALL_ELEMENT_ID);

// Levels from + 1 up to `to`, a discount in 0..1 applied and the result rounded.
int64_t sum_upgrade_seconds(const std::vector<LevelEntry>& levels, int from_level, int to_level,
                            double time_discount = 0);
Cost sum_upgrade_cost(const std::vector<LevelEntry>& levels, int from_level, int to_level, double cost_discount = 0);
int64_t apply_gold_pass(double seconds, double build_time_discount);

// One building brought from its level to the maximum: one builder does it all.
struct UpgradeJob {
  std::string id;  // type#position
  std::string type;
  int from_level = 0;
  int to_level = 0;
  int64_t seconds = 0;
  Cost cost;
};

struct BuilderLoad {
  int builder = 0;  // from 1
  int64_t seconds = 0;
  std::vector<std::string> jobs;
};
struct BuilderSchedule {
  int n_builders = 1;
  int64_t makespan_seconds = 0;
  int64_t serial_seconds = 0;
  int64_t lower_bound_seconds = 0;
  std::vector<BuilderLoad> builders;
};
// Longest job first to the least loaded builder (lowest number on ties); 0-second jobs ignored.
BuilderSchedule schedule_builders(const std::vector<UpgradeJob>& jobs, int n_builders);

// "2 kun 6 soat", "1 soat 5 daqiqa", "0 daqiqa".
std::string format_duration(std::optional<double> seconds);

using LevelsLookup = std::function<std::vector<LevelEntry>(const std::string& element_id)>;

struct ResolvedJobs {
  std::vector<UpgradeJob> jobs;
  Cost cost_total;
  int already_max = 0;
  std::vector<std::string> skipped_types;
};
ResolvedJobs resolve_jobs_from_inventory(const InventoryItems& items, const TypeMap& type_to_element,
                                         const LevelsLookup& get_levels, std::optional<int> th_level,
                                         double time_discount = 0, double gold_pass_discount = 0,
                                         double cost_discount = 0);

struct Estimate {
  std::optional<int> th_level;
  int n_builders = 1;
  int64_t makespan_seconds = 0;
  std::string makespan_text;
  int64_t serial_seconds = 0;
  std::string serial_text;
  int64_t lower_bound_seconds = 0;
  std::string lower_bound_text;
  Cost cost_total;
  int buildings_pending = 0;
  int already_max = 0;
  std::vector<std::string> skipped_types;
  std::vector<UpgradeJob> by_building;  // longest first
  std::vector<BuilderLoad> by_builder;
};
Estimate estimate_time_to_max(const InventoryItems& items, const TypeMap& type_to_element,
                              const LevelsLookup& get_levels, std::optional<int> th_level, int n_builders = 1,
                              double gold_pass_discount = 0, double event_time_discount = 0,
                              double event_cost_discount = 0);

struct NextTownHall {
  std::optional<int64_t> seconds;
  std::string text;
  Cost cost;
  std::optional<int> target_th;
};
NextTownHall estimate_time_to_next_th(const std::vector<LevelEntry>& th_levels, std::optional<int> current_th,
                                      double gold_pass_discount = 0, double event_time_discount = 0);

}  // namespace sarvik::inventory
