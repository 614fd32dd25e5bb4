// roi_config.yaml on any bytes: read, every entry turned into a region, scaled to odd sizes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/yaml_io.h"
#include "vision/regions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sarvik::Value roi;
  try {
    roi = sarvik::yaml::parse(text, "roi_config.yaml");
  } catch (const sarvik::yaml::YamlError&) {
    return 0;
  }
  if (roi.is_map()) {
    for (const auto& [name, entry] : roi.as_map()) {
      (void)sarvik::vision::is_roi_entry(entry);
      (void)sarvik::vision::region_from_entry(entry);
      (void)sarvik::vision::region_from_list(entry);
    }
  }
  for (auto [w, h] : {std::pair{1280.0, 720.0}, std::pair{1.0, 1.0}, std::pair{7680.0, 4320.0}})
    (void)sarvik::vision::scale_roi_config(roi, w, h);
  return 0;
}

// The region file is read without a Vision; the calls into it (when a bot applies the
// regions) are never reached from here.
#include "vision/vision.h"
std::vector<double> sarvik::vision::Vision::set_screen_width(std::optional<int>) { __builtin_trap(); }
void sarvik::vision::Vision::set_search_regions(std::map<std::string, Region>) { __builtin_trap(); }
