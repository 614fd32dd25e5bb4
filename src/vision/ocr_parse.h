// Pure readers of the game's number formats and the vote over several OCR readings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace sarvik::vision {

// "1 937 287" -> 1937287, "12.5K" -> 12500, "1,2M" -> 1200000; absent when nothing usable.
std::optional<int64_t> parse_loot_number(std::optional<std::string_view> raw);

// Most frequent reading; ties go to more digits, then to the larger value.
std::optional<int64_t> pick_loot_value(const std::vector<std::optional<int64_t>>& values);

struct ArmyCount {
  int64_t current = 0;
  int64_t capacity = 0;
  bool operator==(const ArmyCount&) const = default;
};

// "180 / 200" -> (180, 200); absent without a slash or without digits on either side.
std::optional<ArmyCount> parse_army_count(std::optional<std::string_view> raw);

// Most frequent pair; the earliest read wins among equally frequent ones.
std::optional<ArmyCount> pick_army_count(const std::vector<ArmyCount>& readings);

}  // namespace sarvik::vision
