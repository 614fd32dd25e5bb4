// The settings of the village tasks on the home screen: upgrades, the shop, the laboratory,
// the clan's troop request and the collector estimate, read once from the configuration.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/value.h"
#include "village/builder_strategy.h"

namespace sarvik::village {

struct VillageSettings {
  // village.*
  bool auto_upgrade = true;
  int upgrade_check_every = 5;
  bool upgrade_check_first = true;
  double screen_timeout_s = 4.0;  // how long a tap's next screen may take to show
  // build.*
  bool build_enabled = true;
  bool build_allow_gems = false;
  int build_check_every = 3;
  bool build_check_first = true;
  std::vector<std::string> build_categories{"troops", "resources", "defense", "traps"};
  Criteria build_criteria = default_criteria();
  std::map<std::string, std::optional<int>> build_building_levels;  // absent: not a whole number
  bool wall_price_aware = false;
  double wall_overflow_ratio = 0.9;
  bool wall_first = true;
  bool wall_mandatory = false;
  std::string wall_resource = "any";
  double wall_job_timeout_hours = 24;
  std::vector<std::string> build_priority;
  int shop_max_pages = 3;  // pages of one category looked at (the first and the ones turned to)
  std::string wall_type_name = "devor";  // the inventory's raw name of walls (base_scan.type_map)
  // lab_research.*
  bool lab_enabled = true;
  int lab_check_every = 10;
  // donation.*
  bool donation_enabled = true;
  double donation_cooldown_s = 20 * 60;
  int donation_check_every = 10;
  // collector_estimate.*
  bool collector_estimate_enabled = false;
  double raidable_fraction = 1.0;
  std::optional<double> cap_hours = 12;
  // account_switch.enabled: which account's inventory the advisories read.
  bool account_rotation = false;

  static VillageSettings from_config(const Value& config);
};

}  // namespace sarvik::village
