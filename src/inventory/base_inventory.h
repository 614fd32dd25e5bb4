// Inventory snapshots: the scanner's result for one game account, stored as
// base_inventory/<account>.json in the user data folder, and the readers the rest of the
// program uses (town-hall level, wall segment levels, collector levels).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/value.h"
#include "inventory/base_scan_rules.h"

namespace sarvik::inventory {

inline constexpr int SCHEMA_VERSION = 1;
inline constexpr const char* DEFAULT_ACCOUNT = "default";
inline constexpr const char* TOWN_HALL_ELEMENT_ID = "town_hall";
inline constexpr const char* WALL_ELEMENT_ID = "wall";

struct Snapshot {
  int schema = SCHEMA_VERSION;
  std::string account = DEFAULT_ACCOUNT;
  double scanned_at = 0;  // seconds since the Unix epoch
  std::string scanned_at_iso;
  std::optional<int> town_hall_level;
  InventoryItems items;
  int total_slots = 0;
  int unknown_type_slots = 0;
  int unknown_level_slots = 0;
};

// A file name that can never leave the folder: separators and other characters become "_",
// leading/trailing "." and "_" go, at most 80 characters; nothing left gives "default".
std::string sanitize_account_name(const std::string& name);

// "2024-05-01T12:34:56+00:00".
std::string iso_time_utc(double unix_seconds);
Snapshot build_snapshot(const std::string& account, const Aggregation& scan,
                        std::optional<int> town_hall_level = std::nullopt, std::optional<double> now = std::nullopt);

// The JSON text of a snapshot (UTF-8, indented by 2) and back; absent (with the reason) for
// anything but an object of a schema this program knows.
std::string snapshot_to_text(const Snapshot& snapshot);
// The same as a value tree, for readers that take the snapshot's file form.
Value snapshot_to_value(const Snapshot& snapshot);
std::optional<Snapshot> snapshot_from_text(const std::string& text, std::string* error = nullptr);

// <user data folder>/base_inventory, where snapshots are written.
std::string inventory_dir();
// base_inventory beside the program: read, never written.
std::string legacy_inventory_dir();
std::string snapshot_path(const std::string& account, const std::string& folder);

// With `base_dir` the reads and writes use that folder alone; without it, writes go to the
// user data folder and reads look there first and then in the legacy folder.
bool save_inventory(const std::string& account, const Snapshot& snapshot,
                    const std::optional<std::string>& base_dir = std::nullopt);
std::optional<Snapshot> load_inventory(const std::string& account,
                                       const std::optional<std::string>& base_dir = std::nullopt);
// Builds and saves; the snapshot is returned whether or not the write succeeded.
Snapshot update_inventory(const std::string& account, const Aggregation& scan,
                          std::optional<int> town_hall_level = std::nullopt,
                          const std::optional<std::string>& base_dir = std::nullopt,
                          std::optional<double> now = std::nullopt);
std::vector<std::string> list_accounts(const std::optional<std::string>& base_dir = std::nullopt);

// "hech qachon", "hozirgina", "5 daqiqa oldin", "3 soat oldin", "2 kun oldin".
std::string format_scanned_age(std::optional<double> scanned_at, std::optional<double> now = std::nullopt);
double unix_now();

// Scanner type -> element id of the element database, in the configuration's order
// (`base_scan.type_map`).
using TypeMap = std::vector<std::pair<std::string, std::string>>;
TypeMap type_map_from_config(const Value& config);
// The scanner types mapped to an element id, in map order.
std::vector<std::string> scanner_types_for(const TypeMap& type_map, const std::string& element_id);

// The level of every wall segment, ascending: the item of the type mapped to "wall" (else
// "devor"), else the item named "wall".
std::vector<int> wall_levels(const Snapshot& snapshot, const TypeMap& type_map);

// Collectors of one element id at one level.
struct CollectorLevel {
  std::string element_id;  // gold_mine, elixir_collector, dark_elixir_drill
  int level = 0;
  int count = 0;
};
// From the items whose type maps to a collector element; buildings without a read level
// are left out.
std::vector<CollectorLevel> collector_levels(const Snapshot& snapshot, const TypeMap& type_map);

}  // namespace sarvik::inventory
