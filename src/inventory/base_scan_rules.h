// The base scanner's pure pieces: badge texts, tray geometry, the tray's movement between two
// frames, which frame each slot is read from, and the aggregation of the slots into an
// inventory.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace sarvik::inventory {

// A level text ("ур.5", "Lv 12") → 1..30, look-alike letters read as digits.
std::optional<int> parse_building_level(const std::optional<std::string>& raw);
// An "xN" group-badge text → 1..400; 1 when there is no "x" followed by digits.
int parse_slot_count(const std::optional<std::string>& raw);
// Trimmed, lower case, letters/digits/_ only, blanks as "_"; absent when nothing is left.
std::optional<std::string> normalize_building_type(const std::optional<std::string>& raw);

// Swipe start and end with the device's touch slop added in the direction of travel.
std::pair<double, double> tray_swipe_targets(double from_x, double to_x, double touch_slop = 14);

struct StripShift {
  double shift = 0.0;  // px the content moved left since the previous strip
  double score = 0.0;
};
// Two grey strips of the tray's bottom band; (0, 0) when they cannot be compared.
StripShift measure_strip_shift(const cv::Mat& prev_strip, const cv::Mat& cur_strip,
                               std::pair<int, int> window = {150, 750});

struct PlannedSlot {
  int slot = 0;   // position in the whole tray, from 0
  int frame = 0;  // index of the frame it is read from
  int x = 0;      // screen x of its centre in that frame
  bool operator==(const PlannedSlot&) const = default;
};
std::vector<PlannedSlot> plan_absolute_slots(const std::vector<double>& offsets, double first_abs, double pitch,
                                             int screen_w, double left_margin = 74, double right_margin = 1400,
                                             double center_x = 780);

// One slot of the tray as read.
struct SlotRecord {
  std::optional<std::string> type;
  std::optional<int> level;
  int count = 1;
  int abs_index = 0;
  int x = 0;
  int y = 0;
};

// Buildings of one type.
struct InventoryItem {
  int count = 0;                   // buildings, the group counts added
  std::vector<int> levels;         // one per slot whose level was read, ascending
  std::map<int, int> level_counts; // level -> buildings
  int unknown_level_count = 0;     // buildings in slots without a readable level
  std::optional<int> min_level;
  std::optional<int> max_level;
  bool operator==(const InventoryItem&) const = default;
};
// Types in the order they first appear.
using InventoryItems = std::vector<std::pair<std::string, InventoryItem>>;
const InventoryItem* find_item(const InventoryItems& items, const std::string& type);

struct Aggregation {
  InventoryItems items;
  int total_slots = 0;
  int total_buildings = 0;
  int unknown_type_slots = 0;
  int unknown_level_slots = 0;
};
Aggregation aggregate_inventory(const std::vector<SlotRecord>& slots);

}  // namespace sarvik::inventory
