#include "village/builder_strategy.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "app/text_format.h"
#include "app/text_util.h"

namespace sarvik::village {

namespace {

std::optional<double> builder_finite(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<double> cost_of(const Candidate& c, const std::string& resource) {
  if (!c.cost) return std::nullopt;
  auto it = c.cost->find(resource);
  if (it == c.cost->end()) return std::nullopt;
  return builder_finite(it->second);
}

std::optional<double> flag(std::optional<bool> b) {
  if (!b) return std::nullopt;
  return *b ? 1.0 : 0.0;
}

std::optional<double> negated(std::optional<double> v) {
  if (!v) return std::nullopt;
  return -*v;
}

std::vector<std::string> enabled_keys(const Criteria& criteria) {
  std::vector<std::string> keys;
  for (const Criterion& c : criteria)
    if (c.enabled && CRITERIA_LABELS_UZ().count(c.key)) keys.push_back(c.key);
  return keys;
}

}  // namespace

std::optional<int64_t> parse_upgrade_time(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  const std::string text = trim_lower(*raw);
  if (text.empty() || text == "n/a" || text == "na" || text == "-") return std::nullopt;
  static const std::regex pair(R"(([0-9]+(?:\.[0-9]+)?)\s*([dhms]))");
  double total = 0;
  bool any = false;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it) {
    const double n = std::stod((*it)[1].str());
    switch ((*it)[2].str()[0]) {
      case 'd': total += n * 86400; break;
      case 'h': total += n * 3600; break;
      case 'm': total += n * 60; break;
      default: total += n; break;
    }
    any = true;
  }
  if (!any || !std::isfinite(total) || total > 9.0e15) return std::nullopt;
  return int64_t(std::llround(total));
}

const LevelEntry* next_upgrade_entry(const std::vector<LevelEntry>& levels, std::optional<int> current_level) {
  if (levels.empty()) return nullptr;
  if (!current_level) return &levels.front();
  for (const LevelEntry& e : levels)
    if (e.level && *e.level == *current_level + 1) return &e;
  return nullptr;
}

std::string Candidate::identity() const {
  if (id) return *id;
  if (category) return *category;
  return "";
}

const std::vector<std::string>& CRITERIA_KEYS() {
  static const std::vector<std::string> keys = {"recommended", "longest_time", "shortest_time", "instant",
                                                "most_elixir", "least_elixir", "most_gold",     "least_gold",
                                                "dark_elixir", "free",         "gems"};
  return keys;
}

const std::map<std::string, std::string>& CRITERIA_LABELS_UZ() {
  static const std::map<std::string, std::string> labels = {
      {"recommended", "O'yin tavsiyasi (birinchi →)"},
      {"longest_time", "Eng ko'p vaqt oladigan"},
      {"shortest_time", "Eng kam vaqt oladigan"},
      {"instant", "Vaqt olmaydigan (bir zumda)"},
      {"most_elixir", "Eng ko'p eliksir talab qiladigan"},
      {"least_elixir", "Eng kam eliksir talab qiladigan"},
      {"most_gold", "Eng ko'p gold talab qiladigan"},
      {"least_gold", "Eng kam gold talab qiladigan"},
      {"dark_elixir", "Qora eliksir bilan qilinadigan"},
      {"free", "Bepul bo'ladigan"},
      {"gems", "Kristall (gem) bilan qilinadigan"},
  };
  return labels;
}

Criteria default_criteria() {
  Criteria out;
  for (const std::string& key : CRITERIA_KEYS()) out.push_back({key, key == "recommended"});
  return out;
}

Criteria criteria_from_value(const Value* list) {
  Criteria out;
  if (list && list->is_list())
    for (const Value& item : list->as_list()) {
      if (!item.is_map()) continue;
      const Value* key = item.find("key");
      if (!key || !key->is_string()) continue;
      const Value* enabled = item.find("enabled");
      out.push_back({key->as_string(), enabled && truthy(*enabled)});
    }
  return out.empty() ? default_criteria() : out;
}

std::optional<double> criterion_value(const std::string& key, const Candidate& c) {
  if (key == "recommended") return flag(c.recommended);
  if (key == "longest_time") return builder_finite(c.time_seconds);
  if (key == "shortest_time") return negated(builder_finite(c.time_seconds));
  if (key == "instant") {
    auto t = builder_finite(c.time_seconds);
    if (!t) return std::nullopt;
    return *t == 0 ? 1.0 : 0.0;
  }
  if (key == "most_elixir") return cost_of(c, "elixir");
  if (key == "least_elixir") return negated(cost_of(c, "elixir"));
  if (key == "most_gold") return cost_of(c, "gold");
  if (key == "least_gold") return negated(cost_of(c, "gold"));
  if (key == "dark_elixir") {
    if (!c.cost) return std::nullopt;
    auto dark = c.cost->count("dark") ? cost_of(c, "dark") : cost_of(c, "dark_elixir");
    if (!dark) return std::nullopt;
    return *dark > 0 ? 1.0 : 0.0;
  }
  if (key == "free") return flag(c.is_free);
  if (key == "gems") return flag(c.uses_gems);
  return std::nullopt;
}

UpgradeChoice select_upgrade(const std::vector<Candidate>& candidates, const Criteria& criteria) {
  UpgradeChoice out;
  if (candidates.empty()) return out;
  std::vector<size_t> pool(candidates.size());
  for (size_t i = 0; i < pool.size(); ++i) pool[i] = i;
  for (const std::string& key : enabled_keys(criteria)) {
    if (pool.size() <= 1) break;
    std::optional<double> best;
    for (size_t i : pool)
      if (auto v = criterion_value(key, candidates[i]); v && (!best || *v > *best)) best = v;
    if (!best) {
      out.trace.emplace_back(key, "qo'llab bo'lmadi — ma'lumot yo'q");
      continue;
    }
    std::vector<size_t> kept;
    for (size_t i : pool)
      if (auto v = criterion_value(key, candidates[i]); v && *v == *best) kept.push_back(i);
    out.trace.emplace_back(key, format("%d nomzoddan %d tanlandi", int(pool.size()), int(kept.size())));
    pool = std::move(kept);
  }
  out.id = candidates[pool.front()].identity();
  return out;
}

std::vector<std::string> rank_by_criteria(const std::vector<Candidate>& candidates, const Criteria& criteria) {
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::vector<std::string> keys = enabled_keys(criteria);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const auto va = criterion_value(*key, candidates[a]), vb = criterion_value(*key, candidates[b]);
      const std::pair<bool, double> ka{va.has_value(), va.value_or(0)}, kb{vb.has_value(), vb.value_or(0)};
      return ka > kb;
    });
  }
  std::vector<std::string> ids;
  for (size_t i : order) ids.push_back(candidates[i].identity());
  return ids;
}

bool is_wall_job_still_active(bool active, std::optional<double> started_ts, double now, double max_seconds) {
  return active && started_ts && now - *started_ts < max_seconds;
}

BuilderAssignment decide_wall_builder_assignment(int free_builder_count, bool wall_mandatory, bool wall_available,
                                                 bool wall_job_active) {
  const int free = std::max(0, free_builder_count);
  if (free == 0) return {};
  const int wall = wall_mandatory && wall_available && !wall_job_active ? 1 : 0;
  return {wall, free - wall};
}

std::optional<WallCandidate> select_cheapest_wall_level(const std::vector<double>& current_levels,
                                                        const std::vector<LevelEntry>& wall_levels_data) {
  if (current_levels.empty() || wall_levels_data.empty()) return std::nullopt;
  std::set<int> distinct;
  for (double l : current_levels)
    if (std::isfinite(l) && l == std::floor(l) && std::fabs(l) < 1e9) distinct.insert(int(l));
  std::optional<WallCandidate> best;
  double best_total = 0;
  for (int level : distinct) {
    const LevelEntry* next = next_upgrade_entry(wall_levels_data, level);
    if (!next) continue;
    double total = 0;
    bool numeric = false;
    for (const auto& [resource, amount] : next->cost)
      if (std::isfinite(amount)) {
        total += amount;
        numeric = true;
      }
    if (!numeric) continue;
    if (best && !(total < best_total)) continue;
    best_total = total;
    WallCandidate w;
    w.level = level;
    w.next_level = next->level.value_or(level + 1);
    w.cost = next->cost;
    w.time_seconds = parse_upgrade_time(next->time);
    best = std::move(w);
  }
  return best;
}

bool resource_is_near_capacity(std::optional<double> current, std::optional<double> capacity, double ratio) {
  if (!std::isfinite(ratio)) ratio = 0.9;
  if (!current || !capacity || !std::isfinite(*current) || !std::isfinite(*capacity) || *capacity <= 0) return false;
  return *current >= *capacity * ratio;
}

std::map<std::string, bool> wall_spend_priority(const Amounts& resources, const Amounts& capacities,
                                                double overflow_ratio) {
  std::map<std::string, bool> out;
  for (const auto& [resource, capacity] : capacities) {
    auto it = resources.find(resource);
    const std::optional<double> current = it == resources.end() ? std::nullopt : it->second;
    out[resource] = resource_is_near_capacity(current, capacity, overflow_ratio);
  }
  return out;
}

bool any_resource_overflowing(const std::map<std::string, bool>& surplus) {
  return std::any_of(surplus.begin(), surplus.end(), [](const auto& kv) { return kv.second; });
}

bool wall_upgrade_uses_overflowing_resource(const Cost& cost, const std::map<std::string, bool>& surplus) {
  for (const auto& [resource, amount] : cost) {
    if (!(amount > 0)) continue;
    auto it = surplus.find(resource);
    if (it != surplus.end() && it->second) return true;
  }
  return false;
}

std::optional<bool> cost_is_covered(const Cost& cost, const std::optional<Amounts>& resources) {
  if (!resources) return std::nullopt;
  for (const auto& [resource, amount] : cost) {
    if (!(amount > 0)) continue;
    double have = 0;
    if (auto it = resources->find(resource); it != resources->end() && it->second && std::isfinite(*it->second))
      have = *it->second;
    if (have < amount) return false;
  }
  return true;
}

std::optional<WallCandidate> decide_wall_priority(const std::vector<double>& current_levels,
                                                  const std::vector<LevelEntry>& wall_levels_data,
                                                  const std::optional<Amounts>& resources,
                                                  const std::optional<Amounts>& capacities, double overflow_ratio) {
  auto wall = select_cheapest_wall_level(current_levels, wall_levels_data);
  if (!wall) return std::nullopt;
  wall->affordable = cost_is_covered(wall->cost, resources);
  wall->surplus = wall_spend_priority(resources.value_or(Amounts{}), capacities.value_or(Amounts{}), overflow_ratio);
  wall->surplus_priority = wall_upgrade_uses_overflowing_resource(wall->cost, wall->surplus);
  return wall;
}

std::optional<std::string> select_next_build(const std::vector<std::string>& priority,
                                             const std::set<std::string>& affordable) {
  for (const std::string& category : priority)
    if (affordable.count(category)) return category;
  return std::nullopt;
}

BuildAction decide_build_action(bool has_free_builder, bool wall_first, bool wall_available,
                                const std::vector<std::string>& priority, const std::set<std::string>& affordable) {
  if (!has_free_builder) return {std::nullopt, "bo'sh usta yo'q"};
  if (wall_first && wall_available) return {"wall", "devor (wall_first)"};
  if (auto category = select_next_build(priority, affordable)) return {category, format("ustuvorlik: %s", *category)};
  return {std::nullopt, "mos/arzon bino topilmadi"};
}

}  // namespace sarvik::village
