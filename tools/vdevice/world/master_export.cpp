// The master templates of the automatic calibration, cut from the simulated game's own frames.
#include <filesystem>

#include "app/file_util.h"
#include "app/yaml_io.h"
#include "game_world.h"
#include "image_codec/image_codec.h"

namespace vdevice::world {

void write_master_templates(const std::string& dir, const Scenario& scenario, cv::Size size) {
  namespace fs = std::filesystem;
  // Made first because every later write goes into this directory; an existing one is accepted.
  fs::create_directories(dir);
  sarvik::ValueMap rois;
  for (const CalibrationShot& shot : calibration_shots(scenario, size, 2.0)) {
    for (const auto& [name, r] : shot.elements) {
      // A name with "_roi" anywhere, or starting with "battle_loot_", also records its rectangle.
      // A "_roi" element therefore yields both a metadata entry and a PNG, while "battle_loot_"
      // gives only the entry.
      const bool roi = name.find("_roi") != std::string::npos || name.rfind("battle_loot_", 0) == 0;
      if (roi) rois.set(name, sarvik::Value::map({{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}}));
      if (name.rfind("battle_loot_", 0) == 0) continue;  // a region only
      // shot.frame(r) is a view into the whole frame, so clone() gives the encoder a compact image
      // of its own.
      if (!sarvik::image_codec::write_file((fs::path(dir) / (name + ".png")).string(), shot.frame(r).clone()))
        throw std::runtime_error("cannot write master " + name);
    }
  }
  // Sorting makes the order of insertion independent of the order in which the shots list their
  // elements.
  std::vector<std::string> keys = rois.keys();
  std::sort(keys.begin(), keys.end());
  sarvik::ValueMap sorted;
  for (const std::string& k : keys) sorted.set(k, *rois.find(k));
  sarvik::ValueMap meta;
  meta.set("resolution", sarvik::Value::map({{"width", size.width}, {"height", size.height}}));
  meta.set("roi", sarvik::Value(sorted));
  // Written last, so a template that fails to write throws before the metadata is replaced.
  sarvik::write_file_atomic((fs::path(dir) / "master_meta.yaml").string(), sarvik::yaml::dump(sarvik::Value(meta)));
}

}  // namespace vdevice::world
