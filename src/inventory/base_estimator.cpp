#include "inventory/base_estimator.h"

#include <algorithm>
#include <cmath>

#include "app/text_format.h"
#include "app/text_util.h"
#include "village/builder_strategy.h"

namespace sarvik::inventory {

namespace {

double clamp01(double d) { return std::isfinite(d) ? std::clamp(d, 0.0, 1.0) : 0.0; }

const LevelEntry* entry_at(const std::vector<LevelEntry>& levels, int level) {
  for (const LevelEntry& e : levels)
    if (e.level == level) return &e;
  return nullptr;
}

void add_cost(Cost& into, const Cost& more) {
  for (const auto& [kind, amount] : more) {
    auto it = std::find_if(into.begin(), into.end(), [&](const auto& e) { return e.first == kind; });
    if (it == into.end()) into.emplace_back(kind, amount);
    else it->second += amount;
  }
}

std::optional<std::string> element_for(const TypeMap& map, const std::string& type) {
  for (const auto& [t, id] : map)
    if (t == type) return id;
  return std::nullopt;
}

}  // namespace

std::optional<int> max_level_for_th(const std::vector<LevelEntry>& levels, std::optional<int> th_level) {
  std::optional<int> highest;
  bool any_requirement = false;
  for (const LevelEntry& e : levels) {
    if (!e.level) continue;
    highest = std::max(highest.value_or(*e.level), *e.level);
    any_requirement = any_requirement || e.th_required.has_value();
  }
  if (!highest) return std::nullopt;
  if (!th_level || !any_requirement) return highest;
  std::optional<int> allowed;
  for (const LevelEntry& e : levels) {
    if (!e.level) continue;
    // An entry without a requirement is open at every town-hall level.
    if (e.th_required.value_or(0) <= *th_level) allowed = std::max(allowed.value_or(*e.level), *e.level);
  }
  return allowed;
}

std::optional<int> derive_town_hall_level(const InventoryItems& items, const TypeMap& type_to_element,
                                          const std::string& town_hall_element_id) {
  for (const std::string& type : scanner_types_for(type_to_element, town_hall_element_id)) {
    const InventoryItem* item = find_item(items, type);
    if (!item) continue;
    if (item->max_level) return item->max_level;
    if (!item->levels.empty()) return *std::max_element(item->levels.begin(), item->levels.end());
  }
  return std::nullopt;
}

int64_t sum_upgrade_seconds(const std::vector<LevelEntry>& levels, int from_level, int to_level, double time_discount) {
  double total = 0;
  for (int l = from_level + 1; l <= to_level; ++l) {
    const LevelEntry* e = entry_at(levels, l);
    if (!e) continue;
    total += double(village::parse_upgrade_time(e->time).value_or(0));
  }
  return int64_t(round_half_even(total * (1 - clamp01(time_discount))));
}

Cost sum_upgrade_cost(const std::vector<LevelEntry>& levels, int from_level, int to_level, double cost_discount) {
  Cost total;
  for (int l = from_level + 1; l <= to_level; ++l) {
    const LevelEntry* e = entry_at(levels, l);
    if (e) add_cost(total, e->cost);
  }
  for (auto& [kind, amount] : total) amount = round_half_even(amount * (1 - clamp01(cost_discount)));
  return total;
}

int64_t apply_gold_pass(double seconds, double build_time_discount) {
  if (!std::isfinite(seconds)) return 0;
  return int64_t(round_half_even(std::max(0.0, seconds) * (1 - clamp01(build_time_discount))));
}

BuilderSchedule schedule_builders(const std::vector<UpgradeJob>& jobs, int n_builders) {
  BuilderSchedule s;
  s.n_builders = std::max(1, n_builders);
  s.builders.resize(size_t(s.n_builders));
  for (int i = 0; i < s.n_builders; ++i) s.builders[size_t(i)].builder = i + 1;
  std::vector<const UpgradeJob*> order;
  for (const UpgradeJob& j : jobs)
    if (j.seconds > 0) order.push_back(&j);
  std::stable_sort(order.begin(), order.end(), [](const UpgradeJob* a, const UpgradeJob* b) { return a->seconds > b->seconds; });
  int64_t longest = 0;
  for (const UpgradeJob* j : order) {
    auto least = std::min_element(s.builders.begin(), s.builders.end(),
                                  [](const BuilderLoad& a, const BuilderLoad& b) { return a.seconds < b.seconds; });
    least->seconds += j->seconds;
    least->jobs.push_back(j->id);
    s.serial_seconds += j->seconds;
    longest = std::max(longest, j->seconds);
  }
  for (const BuilderLoad& b : s.builders) s.makespan_seconds = std::max(s.makespan_seconds, b.seconds);
  const int64_t n = s.n_builders;
  s.lower_bound_seconds = std::max((s.serial_seconds + n - 1) / n, longest);
  return s;
}

std::string format_duration(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return "0 daqiqa";
  const int64_t s = int64_t(*seconds);
  const int64_t days = s / 86400, hours = (s % 86400) / 3600, minutes = (s % 3600) / 60;
  std::vector<std::string> parts;
  if (days) parts.push_back(sarvik::format("%d kun", days));
  if (hours) parts.push_back(sarvik::format("%d soat", hours));
  if (minutes && !days) parts.push_back(sarvik::format("%d daqiqa", minutes));
  if (parts.empty()) parts.push_back(sarvik::format("%d daqiqa", std::max<int64_t>(1, minutes)));
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

ResolvedJobs resolve_jobs_from_inventory(const InventoryItems& items, const TypeMap& type_to_element,
                                         const LevelsLookup& get_levels, std::optional<int> th_level,
                                         double time_discount, double gold_pass_discount, double cost_discount) {
  ResolvedJobs r;
  for (const auto& [type, item] : items) {
    const auto id = element_for(type_to_element, type);
    const std::vector<LevelEntry> levels = id && get_levels ? get_levels(*id) : std::vector<LevelEntry>{};
    const auto max_level = levels.empty() ? std::nullopt : max_level_for_th(levels, th_level);
    if (!id || levels.empty() || !max_level) {
      r.skipped_types.push_back(type);
      continue;
    }
    std::vector<int> instances;
    if (!item.level_counts.empty()) {
      for (const auto& [level, n] : item.level_counts) instances.insert(instances.end(), size_t(std::max(0, n)), level);
      instances.insert(instances.end(), size_t(std::max(0, item.unknown_level_count)), 1);
    } else {
      instances = item.levels;
      while (int(instances.size()) < item.count) instances.push_back(1);
    }
    for (size_t i = 0; i < instances.size(); ++i) {
      const int from = instances[i];
      if (from >= *max_level) {
        ++r.already_max;
        continue;
      }
      UpgradeJob job;
      job.id = type + "#" + std::to_string(i + 1);
      job.type = type;
      job.from_level = from;
      job.to_level = *max_level;
      job.seconds = apply_gold_pass(double(sum_upgrade_seconds(levels, from, *max_level, time_discount)),
                                    gold_pass_discount);
      job.cost = sum_upgrade_cost(levels, from, *max_level, cost_discount);
      add_cost(r.cost_total, job.cost);
      r.jobs.push_back(std::move(job));
    }
  }
  return r;
}

Estimate estimate_time_to_max(const InventoryItems& items, const TypeMap& type_to_element,
                              const LevelsLookup& get_levels, std::optional<int> th_level, int n_builders,
                              double gold_pass_discount, double event_time_discount, double event_cost_discount) {
  const ResolvedJobs jobs = resolve_jobs_from_inventory(items, type_to_element, get_levels, th_level,
                                                        event_time_discount, gold_pass_discount, event_cost_discount);
  const BuilderSchedule s = schedule_builders(jobs.jobs, n_builders);
  Estimate e;
  e.th_level = th_level;
  e.n_builders = s.n_builders;
  e.makespan_seconds = s.makespan_seconds;
  e.makespan_text = format_duration(double(s.makespan_seconds));
  e.serial_seconds = s.serial_seconds;
  e.serial_text = format_duration(double(s.serial_seconds));
  e.lower_bound_seconds = s.lower_bound_seconds;
  e.lower_bound_text = format_duration(double(s.lower_bound_seconds));
  e.cost_total = jobs.cost_total;
  e.buildings_pending = int(jobs.jobs.size());
  e.already_max = jobs.already_max;
  e.skipped_types = jobs.skipped_types;
  e.by_building = jobs.jobs;
  std::stable_sort(e.by_building.begin(), e.by_building.end(),
                   [](const UpgradeJob& a, const UpgradeJob& b) { return a.seconds > b.seconds; });
  e.by_builder = s.builders;
  return e;
}

NextTownHall estimate_time_to_next_th(const std::vector<LevelEntry>& th_levels, std::optional<int> current_th,
                                      double gold_pass_discount, double event_time_discount) {
  NextTownHall n;
  if (th_levels.empty() || !current_th) {
    n.text = "noma'lum";
    return n;
  }
  const LevelEntry* next = entry_at(th_levels, *current_th + 1);
  if (!next) {
    n.text = "maksimal (keyingi yo'q)";
    return n;
  }
  n.target_th = *current_th + 1;
  n.cost = next->cost;
  const auto t = village::parse_upgrade_time(next->time);
  if (!t) {
    n.text = "noma'lum";
    return n;
  }
  const double after_event = round_half_even(double(*t) * (1 - clamp01(event_time_discount)));
  n.seconds = apply_gold_pass(after_event, gold_pass_discount);
  n.text = format_duration(double(*n.seconds));
  return n;
}

}  // namespace sarvik::inventory
