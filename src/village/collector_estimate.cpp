/*
 * Turns a stored inventory snapshot into an estimate of what the collectors hold.
 * collectors_from_inventory reads one of three snapshot layouts, keeps the known collector types
 * and fills missing rates from the element database; estimate_collector_loot then multiplies rate,
 * hours and count and sums per resource. CollectorEstimator picks the snapshot and the time span
 * for that path, and answers absent instead of zero when it has no usable records.
 * collector_raid_decision stands apart: it compares an estimate with thresholds, and the estimator
 * does not call it.
 */
#include "village/collector_estimate.h"

#include <chrono>
#include <cmath>

#include "app/bot_log.h"
#include "app/text_util.h"

namespace sarvik::village {

namespace {

// Folds NaN and infinity into absent, so later code has one case to test. NaN would slip through a
// check such as `*rate < 0`, because that comparison is false for it.
std::optional<double> estimate_finite(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<double> number_of(const Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return estimate_finite(v->as_double());
}

// A level read as a whole number: 12, 12.0 or the text "12" (JSON map keys are texts).
std::optional<int> whole_level(const Value* v) {
  if (!v) return std::nullopt;
  // stoi stops at the first character it cannot use, so the used count must cover the whole text:
  // "12" gives 12, while "12a" reads 12 with 2 of 3 characters used and ends as absent. Empty or
  // out-of-range text throws and ends as absent too.
  if (v->is_string()) {
    try {
      size_t used = 0;
      const int n = std::stoi(v->as_string(), &used);
      if (used == v->as_string().size()) return n;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  auto d = number_of(v);
  // The 1e9 bound keeps the cast below inside the range of int; casting a double outside it is
  // undefined. 12.5 fails the floor test.
  if (!d || *d != std::floor(*d) || std::fabs(*d) > 1e9) return std::nullopt;
  return int(*d);
}

struct InventoryItem {
  std::string type;
  std::optional<int> level;
  std::optional<double> count;
  std::optional<double> rate;
  std::optional<double> cap;
};

// Takes the first layout that has the right shape and stops there, even when it yields nothing: an
// empty `collectors` list hides a filled `by_type` map. Types from the `collectors` list are not
// checked here; collectors_from_inventory drops the unknown ones.
std::vector<InventoryItem> inventory_items(const Value& inv) {
  std::vector<InventoryItem> items;
  if (const Value* list = inv.find("collectors"); list && list->is_list()) {
    for (const Value& r : list->as_list()) {
      if (!r.is_map()) continue;
      // A missing count means one building. A count that is present but not a number stays absent
      // here and becomes 1 in collectors_from_inventory.
      items.push_back({r.get_string("type", ""), whole_level(r.find("level")),
                       r.find("count") ? number_of(r.find("count")) : std::optional<double>(1.0),
                       number_of(r.find("production_per_hour")), number_of(r.find("cap"))});
    }
    return items;
  }
  if (const Value* by_type = inv.find("by_type"); by_type && by_type->is_map()) {
    for (const auto& [type, entry] : by_type->as_map()) {
      if (!COLLECTOR_RESOURCE().count(type) || !entry.is_map()) continue;
      const Value* levels = entry.find("levels");
      if (!levels || !levels->is_map()) continue;
      // One item per level, because the rate depends on the level: {"12": 3, "13": 2} gives two
      // items with counts 3 and 2. They carry no rate, so the element data must supply it.
      for (const auto& [level, count] : levels->as_map()) {
        Value key(level);
        items.push_back({type, whole_level(&key), number_of(&count), std::nullopt, std::nullopt});
      }
    }
    return items;
  }
  if (const Value* raw = inv.find("items"); raw && raw->is_map()) {
    for (const auto& [name, item] : raw->as_map()) {
      auto alias = INVENTORY_NAME_ALIASES().find(name);
      if (alias == INVENTORY_NAME_ALIASES().end() || !item.is_map()) continue;
      const Value* counts = item.find("level_counts");
      // Per-level counts come first since they let each level have its own rate. Without them, or
      // with an empty map, all `count` buildings share the one level in `max_level`.
      if (counts && counts->is_map() && !counts->as_map().empty()) {
        for (const auto& [level, count] : counts->as_map()) {
          Value key(level);
          items.push_back({alias->second, whole_level(&key), number_of(&count), std::nullopt, std::nullopt});
        }
      } else {
        items.push_back({alias->second, whole_level(item.find("max_level")),
                         item.find("count") ? number_of(item.find("count")) : std::optional<double>(1.0), std::nullopt,
                         std::nullopt});
      }
    }
  }
  return items;
}

}  // namespace

// The keys are also used for the ElementsDB lookup, so they must equal the element ids.
// estimate_collector_loot tests the values "gold" and "elixir" by text and adds the rest to dark,
// so a new resource here needs a branch there.
const std::map<std::string, std::string>& COLLECTOR_RESOURCE() {
  static const std::map<std::string, std::string> map = {
      {"gold_mine", "gold"}, {"elixir_collector", "elixir"}, {"dark_elixir_drill", "dark"}};
  return map;
}

// Several spellings may lead to one type. Each value must be a key of COLLECTOR_RESOURCE, or
// collectors_from_inventory drops the item.
const std::map<std::string, std::string>& INVENTORY_NAME_ALIASES() {
  static const std::map<std::string, std::string> map = {
      {"gold_mine", "gold_mine"},
      {"oltin_koni", "gold_mine"},
      {"oltin_kon", "gold_mine"},
      {"elixir_collector", "elixir_collector"},
      {"eliksir_yiggich", "elixir_collector"},
      {"eliksir_yigich", "elixir_collector"},
      {"dark_elixir_drill", "dark_elixir_drill"},
      {"qora_eliksir_burgu", "dark_elixir_drill"},
      {"qora_eliksir_burgusi", "dark_elixir_drill"},
  };
  return map;
}

// A rate of 3000 over 5 hours gives 15000, and a cap of 10000 cuts that to 10000. A negative or
// non-finite cap means no limit, but a cap of 0 is a real limit and gives 0.
std::optional<double> collector_fill(std::optional<double> rate, std::optional<double> hours, std::optional<double> cap) {
  rate = estimate_finite(rate);
  hours = estimate_finite(hours);
  if (!rate || !hours || *rate < 0 || *hours < 0) return std::nullopt;
  double amount = *rate * *hours;
  if (cap && std::isfinite(*cap) && *cap >= 0) amount = std::min(amount, *cap);
  return amount;
}

LootEstimate estimate_collector_loot(const std::vector<CollectorRecord>& collectors, double elapsed_hours,
                                     std::optional<double> raidable_fraction, std::optional<double> cap_hours) {
  LootEstimate out;
  // A missing, negative or non-finite fraction counts as 1.0. There is no upper bound, so 1.5
  // would raise the result.
  const double fraction = raidable_fraction && std::isfinite(*raidable_fraction) && *raidable_fraction >= 0
                              ? *raidable_fraction
                              : 1.0;
  for (const CollectorRecord& r : collectors) {
    auto resource = COLLECTOR_RESOURCE().find(r.type);
    if (resource == COLLECTOR_RESOURCE().end()) continue;
    const auto count_value = estimate_finite(r.count);
    // Truncation makes 2.9 count as 2 and 0.9 as 0, and a count of 0 drops the record on the next
    // line.
    const long count = count_value ? long(std::trunc(*count_value)) : 1;
    if (count <= 0) continue;
    const auto rate = estimate_finite(r.production_per_hour);
    if (!rate) continue;
    std::optional<double> cap = estimate_finite(r.cap);
    // The record's own cap wins over the general limit in hours. At 3000 per hour, a cap_hours of
    // 10 gives a cap of 30000. A negative cap_hours gives a negative cap, which collector_fill
    // ignores.
    if (!cap && cap_hours && std::isfinite(*cap_hours)) cap = *rate * *cap_hours;
    const auto fill = collector_fill(rate, elapsed_hours, cap);
    if (!fill) continue;
    // The cap belongs to one collector, so it is applied before the count: two collectors filled
    // to 10000 each, at a fraction of 0.5, add 10000.
    const double add = *fill * double(count) * fraction;
    if (resource->second == "gold") out.gold += add;
    else if (resource->second == "elixir") out.elixir += add;
    else out.dark += add;
  }
  return out;
}

std::string collector_raid_decision(const LootEstimate& e, const std::map<std::string, double>& threshold,
                                    bool dark_enabled, const std::string& match) {
  // Text other than "and", in whatever case, selects "or".
  const std::string rule = to_lower(match) == "and" ? "and" : "or";
  // A missing or non-finite threshold becomes 0, which an amount of 0 or more meets. Under "or",
  // one missing gold or elixir threshold is therefore enough for "attack".
  auto need = [&](const char* key) {
    auto it = threshold.find(key);
    return it == threshold.end() || !std::isfinite(it->second) ? 0.0 : it->second;
  };
  std::vector<bool> passes = {e.gold >= need("gold"), e.elixir >= need("elixir")};
  if (dark_enabled) passes.push_back(e.dark >= need("dark_elixir"));
  // The start value must be neutral for the rule: true for "and", false for "or". With gold
  // passing and elixir failing, "and" gives "skip" and "or" gives "attack".
  bool verdict = rule == "and";
  for (bool p : passes) verdict = rule == "and" ? verdict && p : verdict || p;
  return verdict ? "attack" : "skip";
}

std::vector<CollectorRecord> collectors_from_inventory(const Value& inventory, const ElementsDB* elements) {
  std::vector<CollectorRecord> out;
  if (!inventory.is_map() || inventory.as_map().empty()) return out;
  for (const InventoryItem& item : inventory_items(inventory)) {
    if (!COLLECTOR_RESOURCE().count(item.type)) continue;
    std::optional<double> rate = item.rate;
    // A rate stored with the item wins; the element data only fills the gap, and `elements` may be
    // null.
    if (!rate && elements) {
      if (const Element* el = elements->get(item.type); el && !el->levels.empty()) {
        const LevelEntry* entry = item.level ? level_entry(el->levels, item.level) : nullptr;
        if (!entry) entry = &el->levels.back();  // an unknown level: the highest one's rate
        rate = estimate_finite(entry->production_per_hour);
      }
    }
    // Without a rate from either source the item is left out. If that empties the list, the
    // estimator returns absent and not an estimate of zero.
    if (!rate) continue;
    out.push_back({item.type, rate, item.count ? item.count : std::optional<double>(1.0), item.cap});
  }
  return out;
}

CollectorEstimator::CollectorEstimator(const Value& config, std::shared_ptr<const ElementsDB> elements,
                                       InventoryLoader inventory, CurrentAccount account, std::function<double()> clock)
    : enabled_(config.get_bool("collector_estimate.enabled", false)),
      rotation_(config.get_bool("account_switch.enabled", false)),
      elements_(std::move(elements)),
      inventory_(std::move(inventory)),
      account_(std::move(account)),
      clock_(clock ? std::move(clock) : [] {
        // The default must count from the system clock's epoch, as its value is compared with
        // stored timestamps; a steady clock has a different origin.
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      }) {
  // The number is stored unchecked, because estimate_collector_loot replaces an unusable fraction
  // with 1.0. cap_hours_ stays absent when not configured, which means no general limit.
  if (const Value* f = config.find_path("collector_estimate.raidable_fraction"); f && f->is_number())
    raidable_fraction_ = f->as_double();
  else
    raidable_fraction_ = 1.0;
  if (const Value* h = config.find_path("collector_estimate.cap_hours"); h && h->is_number()) cap_hours_ = h->as_double();
}

std::optional<LootEstimate> CollectorEstimator::estimate_own_collector_loot(std::optional<double> last_collect_ts) const {
  try {
    if (!inventory_) return std::nullopt;
    std::optional<Value> snapshot;
    if (rotation_ && account_)
      if (auto name = account_(); name && !name->empty()) snapshot = inventory_(*name);
    // Reached with rotation off, with no account name, or when the named account has no snapshot.
    if (!snapshot) snapshot = inventory_("default");
    if (!snapshot) return std::nullopt;
    const auto records = collectors_from_inventory(*snapshot, elements_.get());
    if (records.empty()) return std::nullopt;
    const double now = clock_();
    // With neither a collection time nor a scan time, start stays at now, so the hours are 0 and
    // the estimate is zero, not absent.
    double start = now;
    if (last_collect_ts) start = *last_collect_ts;
    else if (auto scanned = number_of(snapshot->find("scanned_at"))) start = *scanned;
    // 7200 seconds give 2 hours. A start later than the clock would give negative hours, which
    // collector_fill rejects for each record; the clamp makes them 0.
    const double hours = std::max(0.0, (now - start) / 3600.0);
    return estimate_collector_loot(records, hours, raidable_fraction_, cap_hours_);
  } catch (const std::exception& e) {
    // The loader, account and clock are callables passed in from outside and may throw. The caller
    // then sees the same absent result as for missing data.
    bot_log.debug("Kollektor-baholash xatosi (e'tiborsiz): %s", e.what());
    return std::nullopt;
  }
}

// The enabled setting is tested here and not in estimate_own_collector_loot, which also answers
// when the feature is off.
void CollectorEstimator::_log_collector_estimate(std::optional<double> last_collect_ts) const {
  if (!enabled_) return;
  const auto e = estimate_own_collector_loot(last_collect_ts);
  if (!e) {
    bot_log.debug("Kollektor-baholash: inventar/production ma'lumoti yo'q (NO-OP)");
    return;
  }
  bot_log.info("Kollektor-baholash (taxminiy): oltin≈%d eliksir≈%d dark≈%d", (long long)e->gold, (long long)e->elixir,
               (long long)e->dark);
}

}  // namespace sarvik::village
