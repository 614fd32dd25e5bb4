// The OCR text parsers (loot numbers, army counters) on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vision/ocr_parse.h"

// Passes the input to both parsers, then hands what they read to the functions that pick one value
// from several readings.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sarvik::vision;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto loot = parse_loot_number(text);
  // No text may give a negative loot number.
  if (loot && *loot < 0) __builtin_trap();
  (void)pick_loot_value({loot, loot, std::nullopt});
  auto army = parse_army_count(text);
  std::vector<ArmyCount> readings;
  if (army) readings = {*army, *army};
  (void)pick_army_count(readings);
  return 0;
}
