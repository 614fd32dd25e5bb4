// A scanner calibration set cut from the simulated game (geometry, digit glyphs, tray icons),
// made once per size and test binary, and the scanner wired to an in-process world.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "../../tools/vdevice/world/layout_editor.h"
#include "../../tools/vdevice/world/scenario.h"
#include "inventory/base_scan.h"
#include "inventory/base_scan_digits.h"
#include "inventory/base_scan_geometry.h"
#include "inventory/base_scan_types.h"
#include "support/temp_dir.h"
#include "vision/ocr_engine.h"
#include "world_device.h"

namespace sarvik::testing {

struct ScanSet {
  TempDir dir;
  std::string geometry_file;
  std::string digit_dir;
  std::string type_dir;
  inventory::ScanGeometry geometry;  // with short pauses
  std::unique_ptr<inventory::DigitReader> digits;
  std::unique_ptr<inventory::TypeIdentifier> types;
};

// Pauses of a few milliseconds: the in-process world reacts at once.
inline inventory::ScanGeometry fast(inventory::ScanGeometry g) {
  auto& t = g.timing;
  t.after_editor_entry_ms = t.after_slot_select_ms = t.after_edit_confirm_ms = 100;
  t.after_swipe_ms = t.after_wrench_ms = t.after_cancel_ms = t.after_exit_ms = 100;
  return g;
}

inline const ScanSet& scan_set(cv::Size size = {1600, 900}) {
  static std::map<std::pair<int, int>, std::unique_ptr<ScanSet>> sets;
  auto& s = sets[{size.width, size.height}];
  if (!s) {
    s = std::make_unique<ScanSet>();
    const auto scenario = vdevice::world::parse_scenario(yaml::parse("source: game\n"));
    vdevice::world::export_base_scan_set(s->dir.path(), size, scenario);
    s->geometry_file = s->dir.file("base_scan_geometry.yaml");
    s->digit_dir = s->dir.file("templates/base_digits");
    s->type_dir = s->dir.file("templates/base_types");
    s->geometry = fast(inventory::geometry_from_map(inventory::load_geometry(s->geometry_file)));
    s->digits = std::make_unique<inventory::DigitReader>(s->digit_dir);
    s->types = std::make_unique<inventory::TypeIdentifier>(s->type_dir);
  }
  return *s;
}

inline inventory::OcrFunction shared_ocr() {
  static auto engine = std::make_shared<vision::OcrEngine>(vision::find_tesseract("auto"));
  return [](const cv::Mat& image, int psm, const std::string& whitelist) { return engine->read(image, psm, whitelist); };
}

inline inventory::ScanReaders readers_of(const ScanSet& set) {
  return {set.types.get(), set.digits.get(), shared_ocr()};
}

// A scanner whose pauses move the world device's clock.
inline inventory::BaseScanner make_scanner(WorldDevice& device, const inventory::ScanGeometry& geometry,
                                           const inventory::ScanReaders& readers,
                                           std::function<bool()> should_stop = {}) {
  inventory::ScannerOptions o;
  o.sleep = [&device](double s) { device.advance(s); };
  o.should_stop = std::move(should_stop);
  return inventory::BaseScanner(device, geometry, readers, o);
}

}  // namespace sarvik::testing
