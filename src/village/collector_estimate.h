// What the village's collectors have produced since a given time, computed without looking at
// the screen: production per hour x elapsed hours, capped, summed per resource; and the
// advisory line the bot logs before collecting.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/value.h"
#include "village/elements.h"
#include "village/inventory_source.h"

namespace sarvik::village {

// Collector type (also its element id) -> resource.
const std::map<std::string, std::string>& COLLECTOR_RESOURCE();
// Raw building names of the base inventory -> collector type.
const std::map<std::string, std::string>& INVENTORY_NAME_ALIASES();

struct CollectorRecord {
  std::string type;
  std::optional<double> production_per_hour;  // absent: not a number
  std::optional<double> count = 1.0;          // absent: not a number (counts as 1)
  std::optional<double> cap;                  // capacity of one collector
};

struct LootEstimate {
  double gold = 0;
  double elixir = 0;
  double dark = 0;
  bool operator==(const LootEstimate&) const = default;
};

// rate x hours, at most `cap` when it is a number >= 0; absent for unknown or negative input.
std::optional<double> collector_fill(std::optional<double> production_per_hour, std::optional<double> elapsed_hours,
                                     std::optional<double> cap = std::nullopt);
LootEstimate estimate_collector_loot(const std::vector<CollectorRecord>& collectors, double elapsed_hours,
                                     std::optional<double> raidable_fraction = 1.0,
                                     std::optional<double> cap_hours = std::nullopt);
// "attack" or "skip" with the or/and rule of the loot decision; `threshold` holds gold, elixir
// and dark_elixir (missing: 0).
std::string collector_raid_decision(const LootEstimate& estimated, const std::map<std::string, double>& threshold,
                                    bool dark_enabled = false, const std::string& match = "or");
// Records from an inventory: its `collectors` list, else its `by_type` map, else the
// snapshot's `items`; rates from the records or, when missing, the element data.
std::vector<CollectorRecord> collectors_from_inventory(const Value& inventory, const ElementsDB* elements = nullptr);

// The bot's own estimate and its log line before a collection.
class CollectorEstimator {
 public:
  CollectorEstimator(const Value& config, std::shared_ptr<const ElementsDB> elements, InventoryLoader inventory = {},
                     CurrentAccount account = {}, std::function<double()> clock = {});

  // From the current account's snapshot (else the default one's) since `last_collect_ts`
  // (else the snapshot's scan time, else now); absent without records.
  std::optional<LootEstimate> estimate_own_collector_loot(std::optional<double> last_collect_ts) const;
  void _log_collector_estimate(std::optional<double> last_collect_ts) const;
  bool enabled() const { return enabled_; }

 private:
  bool enabled_ = false;
  bool rotation_ = false;
  std::optional<double> raidable_fraction_;
  std::optional<double> cap_hours_;
  std::shared_ptr<const ElementsDB> elements_;
  InventoryLoader inventory_;
  CurrentAccount account_;
  std::function<double()> clock_;
};

}  // namespace sarvik::village
